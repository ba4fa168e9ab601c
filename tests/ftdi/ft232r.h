// An FT232R on the USB bus, at the level of libusb calls: the device as libusb lists and opens it,
// the vendor control requests libftdi sends, bulk OUT into the chip's 128-byte receive FIFO, the
// synchronous bit-bang clock that turns each byte into one pin sample (taken before the byte is
// applied) in the 256-byte transmit FIFO, and bulk IN packets of 64 bytes, two status bytes and up
// to 62 samples, a short packet going out when the latency timer runs out. Behind the pins sits
// the simulated board's I2C bus with the tuner chip. Time is the board's virtual clock.
//
// The libusb stand-ins of this directory reach the device that is on the bus through Attached():
// libusb's functions carry no pointer of ours, so the one device a test plugs in is found there.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/i2c_slave.h"
#include "sim/sim_clock.h"

namespace ftdi_emulation {

// One control request as the chip received it.
struct ControlRequest {
  uint8_t request_type;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  bool operator==(const ControlRequest&) const = default;
};

class Ft232r {
 public:
  static constexpr uint16_t kVendorId = 0x0403;
  static constexpr uint16_t kProductId = 0x6001;
  static constexpr uint16_t kBcdDevice = 0x0600;  // FT232R
  static constexpr size_t kReceiveFifo = 128;     // host to chip
  static constexpr size_t kTransmitFifo = 256;    // chip to host
  static constexpr size_t kPacketSize = 64;
  static constexpr size_t kStatusBytes = 2;
  static constexpr uint8_t kEndpointIn = 0x81;
  static constexpr uint8_t kEndpointOut = 0x02;
  static constexpr int64_t kUsbFrameNs = 1000000;
  static constexpr uint8_t kPowerOnPins = 0x15;

  Ft232r(sim::VirtualClock& clock, sim::I2cSlave& slave);
  ~Ft232r();
  Ft232r(const Ft232r&) = delete;
  Ft232r& operator=(const Ft232r&) = delete;

  // The device the libusb stand-ins talk to, or nullptr.
  static Ft232r* Attached();

  // ---- Fault switches ----
  // Pulled off the bus: every later call on an open handle fails as for a vanished device.
  void Unplug();
  // Plugged in again: a new device, the kernel's serial driver bound, UART mode, FIFOs empty.
  void Plug();
  // Pulled just before the n-th control or bulk transfer from now (1: the next one).
  void UnplugAtTransfer(int n) { unplug_countdown_ = n; }
  // From the next bulk IN on, the chip answers nothing for `ms`: reads time out, and the samples
  // it holds go out afterwards.
  void HoldSamples(int64_t ms);
  // The next bulk IN that finds samples waiting brings only `samples` of them; the chip then
  // answers nothing for `ms`.
  void ShortIn(size_t samples, int64_t ms);
  // A byte that lands in the transmit FIFO just before the next bit mode is set.
  void StrayByteBeforeBitMode(uint8_t byte) { stray_byte_ = byte; }
  // The next vendor request `request` stalls.
  void StallNextRequest(uint8_t request) { stall_request_ = request; }
  // Another program holds the device: claiming its interface fails with BUSY.
  void SetBusy(bool busy) { busy_ = busy; }

  // ---- What tests read ----
  bool present() const { return present_; }
  bool kernel_driver_attached() const { return kernel_driver_attached_; }
  uint8_t bit_mode() const { return bit_mode_; }
  uint8_t pin_mask() const { return mask_; }
  uint8_t pins() const { return pins_; }
  int latency_ms() const { return latency_ms_; }
  // Steps per second of the bit-bang clock at the current divisor.
  double StepRate() const;
  const std::vector<ControlRequest>& control_log() const { return control_log_; }
  void ClearControlLog() { control_log_.clear(); }
  // Every byte clocked onto the pins in synchronous bit-bang mode.
  const std::vector<uint8_t>& steps() const { return steps_; }
  int open_handles() const { return open_handles_; }
  int libusb_contexts() const { return contexts_; }

  // ---- The libusb side, for the stand-ins ----
  uint64_t generation() const { return generation_; }
  void ContextMade() { ++contexts_; }
  void ContextGone() { --contexts_; }
  // libusb error codes.
  int Open(uint64_t generation);
  void Close() { --open_handles_; }
  int Detach(uint64_t generation);
  int Claim(uint64_t generation);
  int Release(uint64_t generation);
  int Control(uint64_t generation, uint8_t request_type, uint8_t request, uint16_t value,
              uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout_ms);
  int BulkOut(uint64_t generation, const unsigned char* data, int length, int* transferred,
              unsigned int timeout_ms);
  int BulkIn(uint64_t generation, unsigned char* data, int length, int* transferred,
             unsigned int timeout_ms);

 private:
  // Counts a transfer; false when the device is gone (or goes now).
  bool TransferReaches(uint64_t generation);
  // Clocks bytes from the receive FIFO onto the pins while the transmit FIFO has room.
  void Clock();
  uint8_t Sample() const;
  bool WireSda() const;
  int64_t StepNs() const;

  sim::VirtualClock& clock_;
  sim::I2cSlave& slave_;
  bool present_ = true;
  uint64_t generation_ = 1;
  bool kernel_driver_attached_ = true;
  bool claimed_ = false;
  bool busy_ = false;
  int open_handles_ = 0;
  int contexts_ = 0;
  uint8_t bit_mode_ = 0;
  uint8_t mask_ = 0;
  uint16_t divisor_value_ = 0x4138;  // 9600 Bd
  uint16_t divisor_index_ = 0;
  int latency_ms_ = 16;
  uint8_t pins_ = kPowerOnPins;
  std::deque<uint8_t> receive_;   // bytes not yet clocked out
  std::deque<uint8_t> transmit_;  // samples waiting for the host
  int64_t silent_until_ns_ = 0;   // the chip answers no bulk IN before this
  int64_t hold_ms_ = -1;          // armed: the next bulk IN starts a silence
  size_t short_in_samples_ = 0;
  int64_t short_in_ms_ = -1;
  int stray_byte_ = -1;
  int stall_request_ = -1;
  int unplug_countdown_ = 0;
  std::vector<ControlRequest> control_log_;
  std::vector<uint8_t> steps_;
};

}  // namespace ftdi_emulation
