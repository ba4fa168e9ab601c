#include "devicelink/port.h"

#include "devicelink/exchange_trace.h"

namespace devicelink {

namespace {

constexpr double kResetPulseMs = 10;

// Texts of the error box, by status code. Each brings its own leading space.
constexpr const char* kStatusTexts[] = {
    "",                               // 0: never shown
    " - Invalid handle...",           // 1
    " - Device not found...",         // 2
    " - Device not opened...",        // 3
    " - General IO error...",         // 4
    " - Insufficient resources...",   // 5
    " - Invalid parameter...",        // 6
    " - Invalid baud rate...",        // 7
    " Device not opened for erase...",  // 8
    " Device not opened for write...",  // 9
    " - Failed to write...",          // 10
    " - EEPROM read failed...",       // 11
    " - EEPROM write failed...",      // 12
    " - EEPROM erase failed...",      // 13
    " - EEPROM not present...",       // 14
    " - EEPROM not programmed...",    // 15
    " - Invalid arguments...",        // 16
    " - Other error ...",             // 17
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

uint32_t Port::OpenPort() {
  const uint32_t status = driver_.Open(0, PortHandle);
  ReportPortError("FT_Open", status);
  return status;
}

uint32_t Port::ClosePort() {
  const uint32_t status = driver_.Close(PortHandle);
  ReportPortError("FT_Close", status);
  return status;
}

uint32_t Port::SetPortBitMode(uint8_t mask, uint8_t mode) {
  const uint32_t status = driver_.SetBitMode(PortHandle, mask, mode);
  ReportPortError("FT_SetBitMode ", status);
  return status;
}

uint32_t Port::SetPortBaudRate() {
  const uint32_t status = driver_.SetBaudRate(PortHandle, PortBaudRate);
  ReportPortError("FT_SetBaudRate", status);
  return status;
}

uint32_t Port::WritePort(uint32_t count) {
  uint32_t written = 0;
  // A count beyond the buffer would send bytes from outside it: refuse it, move nothing.
  if (count > kPortBufferSize) {
    PortStatus = kStatusInvalidParameter;
  } else {
    if (trace_) trace_->RecordWrite(TxBuffer.data(), count);
    PortStatus = driver_.Write(PortHandle, TxBuffer.data(), count, written);
  }
  ReportPortError("FT_Write", PortStatus);
  return written;
}

uint32_t Port::ReadPort(uint32_t count) {
  uint32_t read = 0;
  if (count > kPortBufferSize) {
    PortStatus = kStatusInvalidParameter;
  } else {
    PortStatus = driver_.Read(PortHandle, RxBuffer.data(), count, read);
    if (trace_) trace_->RecordRead(RxBuffer.data(), read > count ? count : read);
  }
  ReportPortError("FT_Read", PortStatus);
  return read;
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
