// The simulated FTDI chip in synchronous bit-bang mode, behind the same driver interface as the
// real board. Each step byte written goes to the output pins; one sample per byte comes back,
// taken before the byte is applied. Bit 3 of a sample is SDA on the wire: the master's level AND
// the I2C slave's drive. Samples that a failed, short or stalled read did not bring stay in the
// chip and come with the next read, as on the real chip, until the driver purges them.
//
// Every call costs time on the simulated board's clock, modelled on the chip's USB timing:
// - A write, and each control request (bit mode; rate and latency timer; purge; the open's two),
//   goes on the bus at the start of the next 1 ms USB frame; a packet of 64 bytes takes about
//   50 us. The chip clocks one byte a step, the first a step after its packet arrived, and takes
//   a packet only when its 128-byte FIFO has room.
// - Samples go back in packets of up to 62: a full one as soon as 62 wait, otherwise a short one
//   (what waits, perhaps nothing) when the latency timer runs out. The timer restarts with every
//   packet sent, so it runs while the next write waits for its frame: an exchange costs about
//   the longer of one frame and one latency period, not their sum.
// Each step reaches the I2C slave at its time, or at the next call after it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "devicelink/usb_driver.h"
#include "sim/i2c_slave.h"
#include "sim/sim_clock.h"

namespace sim {

enum class DriverCall { kOpen, kClose, kSetBitMode, kSetBaudRate, kWrite, kRead, kPurge };

// Faults on the data line, set by tests: held high (a chip that does not answer), held low, or
// noise (every reading a coin toss, from a fixed seed).
enum class SdaFault { kNone, kStuckHigh, kStuckLow, kNoise };

class UsbChip final : public devicelink::UsbDriver {
 public:
  static constexpr int64_t kUsbFrameNs = 1000000;  // a write waits for the next 1 ms frame
  static constexpr int64_t kStepNs = 13000;        // ~2 x 38400 steps a second
  static constexpr uint32_t kPacketSamples = 62;   // 64-byte packet less two status bytes
  static constexpr uint32_t kPacketBytes = 64;
  static constexpr uint32_t kReceiveFifo = 128;           // step bytes the chip holds
  static constexpr int64_t kReadDeadlineNs = 1000000000;  // the port's read deadline
  static constexpr uint8_t kPowerOnPins = 0x15;

  UsbChip(SimClock& clock, I2cSlave& slave) : clock_(clock), slave_(slave) {}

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
  void SetLatencyTimerMs(int ms) { latency_ms_ = ms; }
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
  void SetSdaFault(SdaFault fault) { sda_fault_ = fault; }

  // ---- What tests read ----
  uint8_t pins() const { return pins_; }
  bool is_open() const { return open_handle_ != 0; }
  uint8_t bit_mode() const { return bit_mode_; }
  int32_t baud_rate() const { return baud_rate_; }
  uint64_t exchanges() const { return writes_; }
  uint64_t driver_calls() const { return calls_; }
  uint64_t purges() const { return purges_; }
  size_t samples_waiting() const { return pending_.size(); }

 private:
  static size_t Index(DriverCall call) { return static_cast<size_t>(call); }
  std::optional<uint32_t> Refuse(DriverCall call, devicelink::DriverHandle handle, bool needs_open);
  // `requests` control requests, each in a frame of its own.
  void ControlRequests(int requests);
  // Lets time pass until `until_ns`, clocking each step byte at its time.
  void Pass(int64_t until_ns);
  // Samples waiting, and those of bytes not yet clocked.
  size_t SamplesToCome() const;
  // When sample i of those (0: the first waiting) is taken.
  int64_t ReadyAt(size_t i) const;
  // A packet of `bytes` on the wire, in ns.
  static int64_t WireNs(uint32_t bytes);
  bool WireSda() const;
  uint8_t Sample() const;

  SimClock& clock_;
  I2cSlave& slave_;
  int latency_ms_ = devicelink::kDefaultLatencyTimerMs;
  bool present_ = true;
  devicelink::DriverHandle open_handle_ = 0;
  devicelink::DriverHandle next_handle_ = 0x1000;
  uint8_t mask_ = 0;
  uint8_t bit_mode_ = 0;
  int32_t baud_rate_ = 0;
  uint8_t pins_ = kPowerOnPins;
  struct QueuedStep {
    uint8_t byte;
    int64_t at_ns;  // when it is clocked
  };
  std::deque<QueuedStep> queued_;            // step bytes in the chip, not yet clocked
  std::vector<uint8_t> pending_;             // samples waiting to be read
  std::vector<int64_t> ready_ns_;            // when each was taken
  int64_t last_packet_ns_ = -1'000'000'000;  // the latency timer restarted then
  uint32_t fail_next_[7] = {};
  int short_reads_ = 0;
  bool stall_reads_ = false;
  SdaFault sda_fault_ = SdaFault::kNone;
  mutable uint64_t noise_ = 4735;
  int unplug_after_calls_ = 0;
  uint64_t writes_ = 0;
  uint64_t calls_ = 0;
  uint64_t purges_ = 0;
};

}  // namespace sim
