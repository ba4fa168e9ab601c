#include "devicelink/port.h"

#include "devicelink/exchange_trace.h"

namespace devicelink {

namespace {

constexpr double kResetPulseMs = 10;

// Texts of the error box, by status code. Each brings its own leading space.
constexpr const char* kStatusTexts[] = {
    "",                                 // 0: never shown
    " - Invalid handle...",             // 1
    " - Device not found...",           // 2
    " - Device not opened...",          // 3
    " - General IO error...",           // 4
    " - Insufficient resources...",     // 5
    " - Invalid parameter...",          // 6
    " - Invalid baud rate...",          // 7
    " Device not opened for erase...",  // 8
    " Device not opened for write...",  // 9
    " - Failed to write...",            // 10
    " - EEPROM read failed...",         // 11
    " - EEPROM write failed...",        // 12
    " - EEPROM erase failed...",        // 13
    " - EEPROM not present...",         // 14
    " - EEPROM not programmed...",      // 15
    " - Invalid arguments...",          // 16
    " - Other error ...",               // 17
};

}  // namespace

std::string PortErrorMessage(const std::string& name, uint32_t status) {
  if (status < std::size(kStatusTexts)) return name + kStatusTexts[status];
  return name + " - Unknown driver status " + std::to_string(status) + "...";
}

void Port::ReportPortError(const std::string& name, uint32_t status) {
  if (status == kStatusOk) return;
  errors_.ShowError(PortErrorMessage(name, status));
}

void Port::Outcome(const char* name, uint32_t status) {
  if (status == kStatusOk) {
    if (failed_) {
      failed_ = false;
      if (failed_listener_) failed_listener_(false);
    }
    return;
  }
  ++failures_;
  retry_allowed_ = false;  // the rest of this action leaves the board alone
  if (failed_) return;     // this failure has had its box
  failed_ = true;
  if (failed_listener_) failed_listener_(true);
  errors_.ShowErrorWithDetail(PortErrorMessage(name, status), driver_.FailureAdvice());
}

bool Port::MayExchange() {
  if (!failed_) return true;
  if (!retry_allowed_) return false;
  retry_allowed_ = false;
  return true;
}

uint32_t Port::OpenPort() {
  const uint32_t status = driver_.Open(0, PortHandle);
  if (status == kStatusOk) purge_due_ = true;  // whatever the chip held before is not ours
  Outcome("FT_Open", status);
  return status;
}

uint32_t Port::ClosePort() {
  const uint32_t status = driver_.Close(PortHandle);
  Outcome("FT_Close", status);
  return status;
}

uint32_t Port::SetPortBitMode(uint8_t mask, uint8_t mode) {
  const uint32_t status = driver_.SetBitMode(PortHandle, mask, mode);
  Outcome("FT_SetBitMode ", status);
  return status;
}

uint32_t Port::SetPortBaudRate() {
  const uint32_t status = driver_.SetBaudRate(PortHandle, PortBaudRate);
  Outcome("FT_SetBaudRate", status);
  return status;
}

uint32_t Port::RefuseCount(const char* name) {
  PortStatus = kStatusInvalidParameter;
  ReportPortError(name, PortStatus);
  return 0;
}

void Port::LoseStepWithChip() {
  purge_due_ = true;
  driver_.Purge(PortHandle);  // may fail with the board gone; it is tried again before a write
}

bool Port::Resynchronise() {
  if (!purge_due_) return true;
  const uint32_t status = driver_.Purge(PortHandle);
  if (status == kStatusOk) {
    purge_due_ = false;
    return true;
  }
  PortStatus = status;
  Outcome("FT_Write", status);  // the write that could not be made
  return false;
}

uint32_t Port::WritePort(uint32_t count) {
  // A count beyond the buffer would send bytes from outside it: refuse it, move nothing.
  if (count > kPortBufferSize) return RefuseCount("FT_Write");
  if (!MayExchange()) return 0;
  if (!Resynchronise()) return 0;
  uint32_t written = 0;
  if (trace_) trace_->RecordWrite(TxBuffer.data(), count);
  PortStatus = driver_.Write(PortHandle, TxBuffer.data(), count, written);
  if (written > count) written = count;
  if (PortStatus != kStatusOk || written < count) LoseStepWithChip();
  // Steps missing without a word from the driver: they never went out.
  if (PortStatus == kStatusOk && written < count) PortStatus = kStatusIoError;
  Outcome("FT_Write", PortStatus);
  return written;
}

uint32_t Port::ReadPort(uint32_t count) {
  if (count > kPortBufferSize) return RefuseCount("FT_Read");
  if (!MayExchange()) return 0;
  uint32_t read = 0;
  PortStatus = driver_.Read(PortHandle, RxBuffer.data(), count, read);
  if (read > count) read = count;
  if (trace_) trace_->RecordRead(RxBuffer.data(), read);
  if (PortStatus != kStatusOk || read < count) LoseStepWithChip();
  // Samples missing without a word from the driver: they never came.
  if (PortStatus == kStatusOk && read < count) PortStatus = kStatusIoError;
  Outcome("FT_Read", PortStatus);
  return read;
}

uint32_t Port::Reconnect() {
  if (PortHandle != 0) {
    driver_.Close(PortHandle);  // a stale handle: nothing to tell the user
    PortHandle = 0;
  }
  const uint32_t status = OpenPort();
  SetPortBitMode(kPinMask, kBitModeSyncBitBang);
  PortBaudRate = kPortRate;
  SetPortBaudRate();
  ResetTuner();
  return status;
}

void Port::ResetTuner() {
  TxBuffer[0] = kBusIdleImage & ~kPinReset;  // 0x14: reset low, SCL high, SDA released
  WritePort(1);
  ReadPort(1);
  clock_.DelayMs(kResetPulseMs);
  TxBuffer[0] = kBusIdleImage;  // 0x15: tuner running, bus idle
  WritePort(1);
  ReadPort(1);
  clock_.DelayMs(kResetPulseMs);
}

}  // namespace devicelink
