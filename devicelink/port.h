// The USB bit-bang port: the board's FTDI chip in synchronous bit-bang mode.
//
// Pin assignment of a step byte and of a sample:
//   bit 0 (0x01) output  tuner reset line, 0 holds the tuner in reset
//   bit 2 (0x04) output  SCL, the I2C clock
//   bit 3 (0x08) input   SDA as read on the wire
//   bit 4 (0x10) output  SDA as driven, 0 pulls the line low
// The chip samples its pins before it applies each byte written: sample k shows the pins as step
// k-1 left them, sample 0 as the previous exchange left them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "devicelink/clock.h"
#include "devicelink/error_sink.h"
#include "devicelink/usb_driver.h"

namespace devicelink {

class ExchangeTrace;

constexpr uint8_t kPinReset = 0x01;
constexpr uint8_t kPinScl = 0x04;
constexpr uint8_t kPinSdaIn = 0x08;
constexpr uint8_t kPinSdaOut = 0x10;
constexpr uint8_t kPinMask = 0x15;  // reset, SCL and SDA-out are outputs
constexpr uint8_t kBitModeSyncBitBang = 4;
constexpr int32_t kPortRate = 38400;
constexpr uint8_t kBusIdleImage = 0x15;  // reset high, SCL high, SDA released
constexpr uint32_t kPortBufferSize = 65536;

// The message of the error box for a failed driver call: the call's name, then the status text.
std::string PortErrorMessage(const std::string& name, uint32_t status);

// Failures: the first failing driver call shows its box and puts the port in the failed state;
// further failures show nothing while it lasts, and the first call that succeeds ends it. While
// the port is failed an exchange returns at once without calling the driver, except for one try
// that each new user action may make (AllowRetry). A board that was pulled and plugged back in is
// taken up again by Reconnect.
//
// Resynchronising: samples of a failed, short or late read, or of a write that went out only in
// part, may still arrive. After such an exchange, and before the first exchange on a freshly
// opened device (bit mode and rate set by then), the port purges the chip and the driver, so
// that every read brings the samples of its own write and nothing else. A count beyond the
// buffers is a mistake of the caller, not of the board: it shows its box and leaves the failed
// state as it was.
class Port {
 public:
  Port(UsbDriver& driver, Clock& clock, ErrorSink& errors)
      : driver_(driver), clock_(clock), errors_(errors) {}

  uint32_t OpenPort();
  uint32_t ClosePort();
  uint32_t SetPortBitMode(uint8_t mask, uint8_t mode);
  uint32_t SetPortBaudRate();
  // Sends TxBuffer[0..count-1]; returns the count the driver reports written.
  uint32_t WritePort(uint32_t count);
  // Reads count samples into RxBuffer[0..count-1]; returns the count the driver reports read.
  uint32_t ReadPort(uint32_t count);
  // Shows the box for a failed call; nothing for status 0.
  void ReportPortError(const std::string& name, uint32_t status);
  // The reset pulse: 0x14, 10 ms, 0x15, 10 ms, each step its own exchange.
  void ResetTuner();

  // ---- Failed state ----
  bool failed() const { return failed_; }
  // Failed driver calls since start, shown or not.
  uint64_t failures() const { return failures_; }
  // A point in the port's history of failures, for FailedSince.
  class FailureMark {
    friend class Port;
    uint64_t failures_ = 0;
  };
  FailureMark Mark() const {
    FailureMark mark;
    mark.failures_ = failures_;
    return mark;
  }
  // Did the port fail since `mark`: a driver call has failed since, or the port is in the failed
  // state now (its exchanges are skipped then, so nothing since the mark came from the board).
  bool FailedSince(FailureMark mark) const { return failures_ != mark.failures_ || failed_; }
  // A new action begins: while the port is failed, its next exchange may try the driver again.
  void AllowRetry() { retry_allowed_ = failed_; }
  // Opens the device again as at start-up (the old handle is closed without a word): open, bit
  // mode, rate and the tuner's reset pulse. Returns the status of the open.
  uint32_t Reconnect();
  // Called whenever the port enters or leaves the failed state.
  void SetFailedListener(std::function<void(bool failed)> listener) {
    failed_listener_ = std::move(listener);
  }

  // Records every exchange while set (nullptr: no trace).
  void SetTrace(ExchangeTrace* trace) { trace_ = trace; }
  Clock& clock() { return clock_; }

  DriverHandle PortHandle = 0;
  uint32_t PortStatus = 0;
  int32_t PortBaudRate = 0;
  std::array<uint8_t, kPortBufferSize> TxBuffer{};
  std::array<uint8_t, kPortBufferSize> RxBuffer{};
  int32_t PortImage = kBusIdleImage;

 private:
  UsbDriver& driver_;
  Clock& clock_;
  ErrorSink& errors_;
  // Records the outcome of a driver call: the box for the first failure, the state change.
  void Outcome(const char* name, uint32_t status);
  // True when an exchange may call the driver now.
  bool MayExchange();
  // The exchange just made went wrong: purge now, and again before the next write.
  void LoseStepWithChip();
  // Before a write: purges if samples from earlier may be under way. False if the purge failed,
  // which is the write's failure.
  bool Resynchronise();
  // The box for a count beyond the buffers.
  uint32_t RefuseCount(const char* name);

  ExchangeTrace* trace_ = nullptr;
  bool failed_ = false;
  bool retry_allowed_ = false;
  bool purge_due_ = false;
  uint64_t failures_ = 0;
  std::function<void(bool)> failed_listener_;
};

}  // namespace devicelink
