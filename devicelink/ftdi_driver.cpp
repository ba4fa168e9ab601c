#include "devicelink/ftdi_driver.h"

#include <libftdi1/ftdi.h>

#include <iostream>

namespace devicelink {

FtdiDriver::FtdiDriver(CounterSource& counter, int latency_timer_ms)
    : counter_(counter), latency_timer_ms_(latency_timer_ms) {}

// The device is left open as it is: still in bit-bang mode and detached from the kernel's serial
// driver, so the pins keep their levels and the radio plays on after the program has ended.
FtdiDriver::~FtdiDriver() {
  if (context_) {
    if (open_handle_ != 0) ftdi_usb_close(context_);
    ftdi_free(context_);
  }
}

int FtdiDriver::LibftdiRate(int32_t d2xx_rate, bool bitbang_on) {
  return bitbang_on ? d2xx_rate / 4 : d2xx_rate;
}

bool FtdiDriver::IsOpen(DriverHandle handle) const {
  return handle != 0 && handle == open_handle_ && context_ != nullptr;
}

bool FtdiDriver::BitBangOn() const { return context_ != nullptr && context_->bitbang_enabled != 0; }

uint32_t FtdiDriver::Fail(uint32_t status, const char* what) {
  const char* detail = context_ ? ftdi_get_error_string(context_) : nullptr;
  last_error_ = std::string(what) + (detail ? std::string(": ") + detail : std::string());
  std::cerr << "tunavo: " << last_error_ << '\n';
  return status;
}

uint32_t FtdiDriver::Open(int32_t device_number, DriverHandle& handle) {
  if (open_handle_ != 0) return Fail(kStatusDeviceNotOpened, "device is already open");
  if (!context_) {
    context_ = ftdi_new();
    if (!context_) return Fail(kStatusInsufficientResources, "ftdi_new");
    // Never hand the device back to the kernel's serial driver: it would drive the pins.
    context_->module_detach_mode = AUTO_DETACH_SIO_MODULE;
  }
  ftdi_device_list* devices = nullptr;
  const int found = ftdi_usb_find_all(context_, &devices, 0, 0);
  if (found < 0) return Fail(kStatusIoError, "ftdi_usb_find_all");
  ftdi_device_list* device = devices;
  for (int32_t i = 0; device && i < device_number; ++i) device = device->next;
  if (device_number < 0 || !device) {
    ftdi_list_free(&devices);
    return Fail(kStatusDeviceNotFound, "no FTDI device found");
  }
  const int opened = ftdi_usb_open_dev(context_, device->dev);
  ftdi_list_free(&devices);
  if (opened < 0) {
    const uint32_t status =
        Fail(kStatusDeviceNotOpened, "ftdi_usb_open_dev (busy, or access rights? see README)");
    // Some failed steps of the open leave the device handle in the context.
    if (context_->usb_dev) ftdi_usb_close(context_);
    return status;
  }
  context_->usb_read_timeout = static_cast<int>(kReadDeadline.count());
  context_->usb_write_timeout = static_cast<int>(kReadDeadline.count());
  open_handle_ = next_handle_++;
  handle = open_handle_;
  return kStatusOk;
}

uint32_t FtdiDriver::Close(DriverHandle handle) {
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  const int result = ftdi_usb_close(context_);
  open_handle_ = 0;
  return result < 0 ? Fail(kStatusIoError, "ftdi_usb_close") : kStatusOk;
}

uint32_t FtdiDriver::SetBitMode(DriverHandle handle, uint8_t mask, uint8_t mode) {
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  if (ftdi_set_bitmode(context_, mask, mode) < 0) return Fail(kStatusIoError, "ftdi_set_bitmode");
  return kStatusOk;
}

uint32_t FtdiDriver::SetBaudRate(DriverHandle handle, int32_t rate) {
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  if (rate <= 0) return kStatusInvalidBaudRate;
  const int result = ftdi_set_baudrate(context_, LibftdiRate(rate, BitBangOn()));
  if (result == -1) return Fail(kStatusInvalidBaudRate, "ftdi_set_baudrate");
  if (result < 0) return Fail(kStatusIoError, "ftdi_set_baudrate");
  if (ftdi_set_latency_timer(context_, static_cast<unsigned char>(latency_timer_ms_)) < 0) {
    return Fail(kStatusIoError, "ftdi_set_latency_timer");
  }
  return kStatusOk;
}

uint32_t FtdiDriver::Purge(DriverHandle handle) {
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  if (ftdi_tcioflush(context_) < 0) return Fail(kStatusIoError, "ftdi_tcioflush");
  return kStatusOk;
}

uint32_t FtdiDriver::Write(DriverHandle handle, const uint8_t* data, uint32_t count,
                           uint32_t& written) {
  written = 0;
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  while (written < count) {
    const int result = ftdi_write_data(context_, data + written, static_cast<int>(count - written));
    if (result <= 0) return Fail(kStatusIoError, "ftdi_write_data");
    written += static_cast<uint32_t>(result);
  }
  return kStatusOk;
}

uint32_t FtdiDriver::Read(DriverHandle handle, uint8_t* data, uint32_t count, uint32_t& read) {
  read = 0;
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  // libftdi may hand back fewer samples than asked, even none: loop, within our own deadline.
  const int64_t deadline =
      counter_.Ticks() + counter_.TicksPerSecond() * kReadDeadline.count() / 1000;
  while (read < count) {
    const int result = ftdi_read_data(context_, data + read, static_cast<int>(count - read));
    if (result < 0) return Fail(kStatusIoError, "ftdi_read_data");
    read += static_cast<uint32_t>(result);
    if (read < count && counter_.Ticks() >= deadline) {
      return Fail(kStatusIoError, "read deadline passed with samples missing");
    }
  }
  return kStatusOk;
}

}  // namespace devicelink
