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
constexpr uint8_t kPinMask = 0x15;         // reset, SCL and SDA-out are outputs
constexpr uint8_t kBitModeSyncBitBang = 4;
constexpr int32_t kPortRate = 38400;
constexpr uint8_t kBusIdleImage = 0x15;    // reset high, SCL high, SDA released
constexpr uint32_t kPortBufferSize = 65536;

// The message of the error box for a failed driver call: the call's name, then the status text.
std::string PortErrorMessage(const std::string& name, uint32_t status);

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
  ExchangeTrace* trace_ = nullptr;
};

}  // namespace devicelink
