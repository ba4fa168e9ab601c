// The FT232R on the simulated board, at the level of its USB transfers, on the board's clock: the
// vendor control requests, bulk OUT into the chip's 128-byte receive FIFO, the synchronous
// bit-bang clock that turns each byte into one pin sample (taken before the byte is applied) in
// the 256-byte transmit FIFO, and bulk IN packets of 64 bytes, two status bytes and up to 62
// samples. Behind the pins sits the board's I2C bus with the tuner chip. It has two faces: the
// USB driver's calls (sim/usb_chip.h, what --simulate uses) and libusb's, for the tests beneath
// the real libftdi (tests/support/ft232r).
//
// The time line:
// - The host puts a control transfer or a bulk OUT on the bus at the start of the next 1 ms
//   frame. A packet takes its time on the wire (about 50 us for 64 bytes at full speed); the
//   bytes of an OUT packet enter the receive FIFO as it arrives, and the chip NAKs a packet it has
//   no room for.
// - The step clock takes one byte a step at the divisor's rate (48 MHz / divisor), or at a rate
//   set here (with random gaps, since silicon is slower and uneven), the first byte of a packet a
//   step after it arrived, and only while the transmit FIFO has room.
// - A pending bulk IN is polled all through the frame. The chip answers it with a full packet as
//   soon as 62 samples wait, and the transfer goes on; otherwise it waits for its latency timer,
//   which restarts with each packet sent, and then sends a short packet: the status bytes and what
//   waits, perhaps nothing. That ends the transfer. A timer that ran out while no IN was pending
//   has the next IN answered at once.
// Steps run at their own times while a transfer waits; the tuner chip behind the pins sees each at
// its time, or (between two transfers) at the next one.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "sim/i2c_slave.h"
#include "sim/sim_clock.h"

namespace sim {

// How the board wires the chip's data pins, the one place the simulated board says it: D0 to the
// tuner's reset line, D2 to SCL, D4 drives SDA through an open-drain transistor, D3 reads SDA
// back. The program keeps its own idea of this (devicelink/port.h); the two are independent on
// purpose, so that a wrong pin in the program shows on the board.
namespace wiring {
constexpr uint8_t kPinReset = 0x01;
constexpr uint8_t kPinScl = 0x04;
constexpr uint8_t kPinSdaIn = 0x08;
constexpr uint8_t kPinSdaOut = 0x10;
constexpr uint8_t kUnusedInputs = 0xE2;  // D1, D5-D7: nothing attached
}  // namespace wiring

// Faults on the data line: held high (a chip that does not answer), held low, or noise (every
// reading a coin toss, from a fixed seed).
enum class SdaFault { kNone, kStuckHigh, kStuckLow, kNoise };

class Ft232r {
 public:
  static constexpr uint16_t kVendorId = 0x0403;
  static constexpr uint16_t kProductId = 0x6001;
  static constexpr uint16_t kBcdDevice = 0x0600;  // FT232R
  static constexpr size_t kReceiveFifo = 128;     // host to chip
  static constexpr size_t kTransmitFifo = 256;    // chip to host
  static constexpr size_t kPacketSize = 64;
  static constexpr size_t kStatusBytes = 2;
  static constexpr size_t kPacketSamples = kPacketSize - kStatusBytes;
  static constexpr uint8_t kEndpointIn = 0x81;
  static constexpr uint8_t kEndpointOut = 0x02;
  static constexpr int64_t kUsbFrameNs = 1000000;
  static constexpr uint8_t kPowerOnPins = 0x15;
  static constexpr int kPowerOnLatencyMs = 16;

  // Vendor requests (bmRequestType 0x40 out, 0xC0 in).
  static constexpr uint8_t kVendorOut = 0x40;
  static constexpr uint8_t kVendorIn = 0xC0;
  static constexpr uint8_t kRequestReset = 0x00;
  static constexpr uint8_t kRequestModemStatus = 0x05;
  static constexpr uint8_t kRequestBaudDivisor = 0x03;
  static constexpr uint8_t kRequestSetLatency = 0x09;
  static constexpr uint8_t kRequestGetLatency = 0x0A;
  static constexpr uint8_t kRequestBitMode = 0x0B;
  static constexpr uint8_t kRequestReadPins = 0x0C;
  static constexpr uint16_t kResetPort = 0;
  static constexpr uint16_t kPurgeReceive = 1;
  static constexpr uint16_t kPurgeTransmit = 2;
  static constexpr uint8_t kSyncBitBang = 0x04;

  // How a transfer ends when it does not succeed (the numbers are libusb's, for its face).
  enum Result : int {
    kOk = 0,
    kIoError = -1,
    kNoDevice = -4,
    kTimeout = -7,
    kStall = -9,
  };

  Ft232r(SimClock& clock, I2cSlave& slave) : clock_(clock), slave_(slave) {}
  Ft232r(const Ft232r&) = delete;
  Ft232r& operator=(const Ft232r&) = delete;

  // ---- Settings ----
  // The step clock at `steps_per_second` (0: the divisor's rate, 48 MHz / divisor); after a step,
  // one time in eight, a gap of up to `max_gap_ns` (drawn from a fixed seed).
  void SetStepClock(double steps_per_second, int64_t max_gap_ns = 0);
  // What the unused inputs read (the chip's own pull-ups unless the board ties them).
  void SetUnusedInputLevel(uint8_t level) { unused_inputs_ = level & wiring::kUnusedInputs; }
  // The latency timer, as if set by its request but taking no time.
  void SetLatencyTimer(int ms) { latency_ms_ = ms; }
  // Keeps every byte clocked and every control request (for tests; off, they are not kept).
  void KeepRecords(bool keep) { keep_records_ = keep; }

  // ---- Fault switches ----
  // Pulled off the bus: every later transfer fails as for a vanished device.
  void Unplug();
  // Plugged in again: a new device (a new generation), UART mode, power-on settings, FIFOs empty.
  void Plug();
  // Where in an exchange (a bulk OUT and the bulk INs after it) the board is pulled: before its
  // OUT, before its first IN, or before its second IN (or the next OUT, when its samples all came
  // in the first).
  enum class Moment { kWrite, kRead, kSecondRead };
  // Pulled at `moment` of the n-th exchange from now (1: the next one).
  void UnplugAtExchange(int n, Moment moment);
  // From the next bulk IN on (after `after_ms` more), the chip is hung for `ms`: it answers no
  // transfer (bulk IN, bulk OUT, control) and clocks no step; what it held goes out afterwards.
  void HangFromNextIn(int64_t ms, int64_t after_ms = 0) {
    hang_arm_ms_ = ms;
    hang_delay_ms_ = after_ms;
  }
  // From the next bulk IN on, for `ms`, the chip is alive but its samples are late: it answers
  // each IN with the status bytes alone when its latency timer runs out.
  void LateSamples(int64_t ms) { late_arm_ms_ = ms; }
  // The next bulk IN that finds samples waiting brings only `samples` of them, when the latency
  // timer runs out; the rest are late for `ms` as with LateSamples.
  void ShortIn(size_t samples, int64_t ms);
  // After `after_steps` more steps the step clock stops for `ms` (again after every
  // `after_steps` steps when `repeat`): an IN then gets part of a write's samples, then status
  // packets, then the rest.
  void PauseStepClock(size_t after_steps, int64_t ms, bool repeat = false);
  // A byte that lands in the transmit FIFO just before the next bit mode is set.
  void StrayByteBeforeBitMode(uint8_t byte) { stray_byte_ = byte; }
  // The next vendor request `request` (with wValue `value`, or any when -1) stalls.
  void StallNextRequest(uint8_t request, int value = -1) {
    stall_request_ = request;
    stall_value_ = value;
  }
  void SetSdaFault(SdaFault fault) { sda_fault_ = fault; }

  // ---- What tests read ----
  bool present() const { return present_; }
  uint64_t generation() const { return generation_; }
  uint8_t bit_mode() const { return bit_mode_; }
  uint8_t pin_mask() const { return mask_; }
  uint8_t pins() const { return pins_; }
  int latency_ms() const { return latency_ms_; }
  // Steps per second of the bit-bang clock at the current divisor.
  double StepRate() const;
  // Samples waiting in the transmit FIFO, and bytes in the receive FIFO not yet clocked.
  size_t samples_waiting() const { return transmit_.size(); }
  size_t bytes_waiting() const { return receive_.size(); }
  struct ControlRequest {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    bool operator==(const ControlRequest&) const = default;
  };
  // Kept only with KeepRecords(true).
  const std::vector<ControlRequest>& control_log() const { return control_log_; }
  void ClearControlLog() { control_log_.clear(); }
  // Every byte clocked onto the pins in synchronous bit-bang mode (KeepRecords(true)).
  const std::vector<uint8_t>& steps() const { return steps_; }
  // Transfers, counted from the start.
  struct Counts {
    uint64_t outs = 0;       // bulk OUT transfers
    uint64_t ins = 0;        // bulk IN transfers
    uint64_t empty_ins = 0;  // bulk INs answered with the status bytes alone
    uint64_t timed_out = 0;  // transfers that ended at their time-out
    unsigned longest_timeout_ms = 0;
    uint64_t unbounded = 0;                     // transfers with no time-out (0)
    std::vector<unsigned> control_timeouts_ms;  // of each control request (KeepRecords(true))
  };
  const Counts& counts() const { return counts_; }

  // ---- The transfers, for the faces. A time-out of 0 is none. ----
  // The data stage's length in bytes, or a Result.
  int Control(uint64_t generation, uint8_t request_type, uint8_t request, uint16_t value,
              uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout_ms);
  Result BulkOut(uint64_t generation, const unsigned char* data, int length, int* transferred,
                 unsigned int timeout_ms);
  // Packets laid end to end into `data`, each with its status bytes.
  Result BulkIn(uint64_t generation, unsigned char* data, int length, int* transferred,
                unsigned int timeout_ms);
  // Lets time pass up to `t`, clocking each step at its own time.
  void Pass(int64_t t);
  // Takes the samples waiting in the transmit FIFO, with no transfer (a face's shortcut for the
  // samples a read gives up on).
  std::vector<uint8_t> TakeWaiting();
  // Back in UART mode, at once.
  void LeaveBitMode() { bit_mode_ = 0; }

 private:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  enum class Kind { kControl, kOut, kIn };
  // Counts a transfer; false when the device is gone (or goes now).
  bool TransferReaches(uint64_t generation, Kind kind);
  // The time a transfer that starts now with `timeout_ms` gives up.
  int64_t Deadline(unsigned int timeout_ms);
  // When the next step can be clocked, or kNever while there is nothing to clock or no room.
  int64_t NextStepAt() const;
  // Work arrived at `t` (bytes, or room for samples) for a step clock that may have had none.
  void Wake(int64_t was_next_step_at, int64_t t);
  void Step();
  uint8_t Sample() const;
  bool WireSda() const;
  int64_t StepNs() const;
  bool Hung() const;
  int64_t LatencyExpiresAt() const;
  // Sends one IN packet of the status bytes and `samples` samples into `data`.
  size_t SendPacket(unsigned char* data, size_t samples);

  SimClock& clock_;
  I2cSlave& slave_;
  bool present_ = true;
  uint64_t generation_ = 1;
  uint8_t bit_mode_ = 0;
  uint8_t mask_ = 0;
  uint16_t divisor_value_ = 0x4138;  // 9600 Bd
  uint16_t divisor_index_ = 0;
  int latency_ms_ = kPowerOnLatencyMs;
  int64_t latency_restart_ns_ = std::numeric_limits<int64_t>::min() / 2;  // long ago
  uint8_t pins_ = kPowerOnPins;
  uint8_t unused_inputs_ = wiring::kUnusedInputs;
  std::deque<uint8_t> receive_;   // bytes not yet clocked out
  std::deque<uint8_t> transmit_;  // samples waiting for the host
  int64_t next_step_ns_ = 0;
  double steps_per_second_ = 0;
  int64_t max_gap_ns_ = 0;
  uint64_t gap_seed_ = 0x2545F4914F6CDD1DULL;
  size_t pause_after_steps_ = 0;
  size_t pause_countdown_ = 0;
  int64_t pause_ns_ = 0;
  bool pause_repeats_ = false;
  int64_t step_clock_stopped_until_ns_ = 0;
  int64_t hang_arm_ms_ = -1;
  int64_t hang_delay_ms_ = 0;
  int64_t hang_from_ns_ = 0;
  int64_t hang_until_ns_ = 0;
  int64_t late_arm_ms_ = -1;
  int64_t late_until_ns_ = 0;
  size_t short_in_samples_ = 0;
  int64_t short_in_ms_ = -1;
  int stray_byte_ = -1;
  int stall_request_ = -1;
  int stall_value_ = -1;
  int unplug_outs_ = 0;  // OUTs to go until the exchange that is pulled, its own included
  Moment unplug_moment_ = Moment::kWrite;
  int unplug_ins_ = 0;  // INs to go in that exchange until the pull
  SdaFault sda_fault_ = SdaFault::kNone;
  mutable uint64_t noise_ = 4735;
  bool keep_records_ = false;
  Counts counts_;
  std::vector<ControlRequest> control_log_;
  std::vector<uint8_t> steps_;
};

}  // namespace sim
