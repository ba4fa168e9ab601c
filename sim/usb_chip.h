// The simulated FTDI chip in synchronous bit-bang mode, behind the same driver interface as the
// real board. Each step byte written goes to the output pins; one sample per byte comes back,
// taken before the byte is applied. Bit 3 of a sample is SDA on the wire: the master's level AND
// the I2C slave's drive. Samples that a failed, short or stalled read did not bring stay in the
// chip and come with the next read, as on the real chip, until the driver purges them.
//
// This is the driver's face of the board's FT232R (sim/ft232r.h): each call makes the chip's USB
// transfers, as the driver on the real board would, and costs their time on the board's clock:
// - Open sends the chip's reset and the rate it opens with; the rate sends the divisor, then the
//   latency timer; a purge empties the receive FIFO, then the transmit FIFO; each control request
//   goes in a frame of its own.
// - A write is one bulk OUT, back to back from the next frame on.
// - A read runs bulk IN transfers until the samples asked for are in; samples a transfer brought
//   beyond those wait in the driver for the next read. So an exchange costs about the longer of
//   one frame and one latency period, not their sum.
// The step clock runs at a fixed rate (kStepNs), and the board ties the chip's unused inputs low.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "devicelink/usb_driver.h"
#include "sim/ft232r.h"
#include "sim/i2c_slave.h"
#include "sim/sim_clock.h"

namespace sim {

enum class DriverCall { kOpen, kClose, kSetBitMode, kSetBaudRate, kWrite, kRead, kPurge };

class UsbChip final : public devicelink::UsbDriver {
 public:
  static constexpr int64_t kUsbFrameNs = 1000000;  // a write waits for the next 1 ms frame
  static constexpr int64_t kStepNs = 13000;        // ~2 x 38400 steps a second
  static constexpr int64_t kReadDeadlineNs = 1000000000;  // the port's read deadline

  UsbChip(SimClock& clock, I2cSlave& slave);

  uint32_t Open(int32_t device_number, devicelink::DriverHandle& handle) override;
  uint32_t Close(devicelink::DriverHandle handle) override;
  uint32_t SetBitMode(devicelink::DriverHandle handle, uint8_t mask, uint8_t mode) override;
  uint32_t SetBaudRate(devicelink::DriverHandle handle, int32_t rate) override;
  uint32_t Write(devicelink::DriverHandle handle, const uint8_t* data, uint32_t count,
                 uint32_t& written) override;
  uint32_t Read(devicelink::DriverHandle handle, uint8_t* data, uint32_t count,
                uint32_t& read) override;
  uint32_t Purge(devicelink::DriverHandle handle) override;

  // ---- Settings and fault switches ----
  // The latency timer the driver sets when the rate is set; it holds at once.
  void SetLatencyTimerMs(int ms) {
    latency_ms_ = ms;
    chip_.SetLatencyTimer(ms);
  }
  // The next call of this kind returns `status` and does nothing.
  void FailNext(DriverCall call, uint32_t status) { fail_next_[Index(call)] = status; }
  // Unplugged: every call fails until Plug(). A board that is plugged back in must be reopened.
  void Unplug();
  void Plug() { present_ = true; }
  // Unplugged just before the n-th exchange from now (1: the next one).
  void UnplugBeforeExchange(int n) { unplug_after_calls_ = n; }
  bool present() const { return present_; }
  // The next `reads` reads deliver only half of the samples asked for, with status 0; the rest
  // stay in the chip.
  void ShortReads(int reads) { short_reads_ = reads; }
  // Reads never complete: each one fails with status 4 when the read deadline has passed, and the
  // samples it waited for stay in the chip.
  void StallReads(bool stall) { stall_reads_ = stall; }
  void SetSdaFault(SdaFault fault) { chip_.SetSdaFault(fault); }

  // ---- What tests read ----
  uint8_t pins() const { return chip_.pins(); }
  bool is_open() const { return open_handle_ != 0; }
  uint8_t bit_mode() const { return chip_.bit_mode(); }
  int32_t baud_rate() const { return baud_rate_; }
  uint64_t exchanges() const { return writes_; }
  uint64_t driver_calls() const { return calls_; }
  uint64_t purges() const { return purges_; }
  size_t samples_waiting() const { return received_.size() + chip_.samples_waiting(); }
  Ft232r& chip() { return chip_; }

 private:
  static size_t Index(DriverCall call) { return static_cast<size_t>(call); }
  std::optional<uint32_t> Refuse(DriverCall call, devicelink::DriverHandle handle, bool needs_open);
  // A vendor request with no data stage.
  void Request(uint8_t request, uint16_t value, uint16_t index);
  // Samples received and those still to come from the chip.
  size_t SamplesToCome() const;

  SimClock& clock_;
  int latency_ms_ = devicelink::kDefaultLatencyTimerMs;
  bool present_ = true;
  devicelink::DriverHandle open_handle_ = 0;
  devicelink::DriverHandle next_handle_ = 0x1000;
  int32_t baud_rate_ = 0;
  Ft232r chip_;
  std::deque<uint8_t> received_;  // samples the chip sent that no read took yet
  uint32_t fail_next_[7] = {};
  int short_reads_ = 0;
  bool stall_reads_ = false;
  int unplug_after_calls_ = 0;
  uint64_t writes_ = 0;
  uint64_t calls_ = 0;
  uint64_t purges_ = 0;
};

}  // namespace sim
