#include "devicelink/ftdi_driver.h"

#include <libftdi1/ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace devicelink {

namespace {

// libusb's LIBUSB_ERROR_TIMEOUT, which ftdi_read_data passes up as it is.
constexpr int kLibusbTimeout = -7;

// What a failed open means for the user, by libftdi's code, and what to do about it.
std::string OpenAdvice(int code) {
  switch (code) {
    case -4:  // libusb could not open the device node
    case -8:  // the kernel refused (EPERM)
      return "The receiver board (FTDI FT232R, USB 0403:6001) is plugged in, but this user may "
             "not use it.\n"
             "- Install Tunavo's udev rule 60-tunavo-ftdi.rules (the tunavo package puts it in "
             "place) and plug the board in again.\n"
             "- Or be in the plugdev group: sudo adduser $USER plugdev, then log out and in "
             "again.\n"
             "- If another program holds the board, close it.\n"
             "Then select \"FM\" or \"AM\" to try again.";
    case -3:  // the configuration could not be set: the device is in use
    case -5:  // the interface could not be claimed
      return "The receiver board (FTDI FT232R, USB 0403:6001) is plugged in, but another program "
             "holds it: a terminal program, another Tunavo, or a serial driver that would not "
             "let go of it.\n"
             "Close that program, then select \"FM\" or \"AM\" to try again.";
    default:
      return "The receiver board (FTDI FT232R, USB 0403:6001) is plugged in, but did not answer "
             "as it was opened (libftdi code " +
             std::to_string(code) +
             ").\n"
             "Plug it in again, then select \"FM\" or \"AM\" to try again.";
  }
}

// What libusb knows of a listed device without opening it, and the two strings libftdi reads
// from it (it opens the device for that, and closes it again; nothing is claimed).
FtdiDriver::Listing ListingOf(ftdi_context* context, libusb_device* device) {
  FtdiDriver::Listing listing;
  listing.bus = libusb_get_bus_number(device);
  listing.address = libusb_get_device_address(device);
  char product[128] = {};
  char serial[128] = {};
  if (ftdi_usb_get_strings(context, device, nullptr, 0, product, sizeof product, serial,
                           sizeof serial) == 0) {
    listing.product = product;
    listing.serial = serial;
  }
  return listing;
}

bool Matches(const FtdiDriver::Listing& listing, const std::string& wanted) {
  return wanted == listing.Place() || (!listing.serial.empty() && wanted == listing.serial);
}

std::string Present(const std::vector<FtdiDriver::Listing>& listings) {
  if (listings.empty()) return "No FT232R is plugged in.";
  std::string text = "Present:";
  for (const FtdiDriver::Listing& listing : listings) text += "\n  " + listing.Line();
  return text;
}

}  // namespace

std::string FtdiDriver::Listing::Place() const {
  return std::to_string(bus) + ":" + std::to_string(address);
}

std::string FtdiDriver::Listing::Line() const {
  return (serial.empty() ? std::string("(no serial number)") : serial) + "  " + Place() + "  " +
         (product.empty() ? std::string("(no product text)") : product);
}

bool FtdiDriver::ListDevices(std::vector<Listing>& devices, std::string& error) {
  devices.clear();
  std::unique_ptr<ftdi_context, void (*)(ftdi_context*)> context(ftdi_new(), ftdi_free);
  if (!context) {
    error = "ftdi_new failed";
    return false;
  }
  ftdi_device_list* list = nullptr;
  const int found = ftdi_usb_find_all(context.get(), &list, kVendorId, kProductId);
  if (found < 0) {
    const char* detail = ftdi_get_error_string(context.get());
    error = "the USB bus could not be listed (ftdi_usb_find_all " + std::to_string(found) + ")" +
            (detail ? std::string(": ") + detail : std::string());
    return false;
  }
  for (ftdi_device_list* d = list; d; d = d->next) devices.push_back(ListingOf(context.get(), d->dev));
  ftdi_list_free(&list);
  return true;
}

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

uint32_t FtdiDriver::Fail(uint32_t status, const std::string& what) {
  last_error_ = what;
  std::cerr << "tunavo: " << last_error_ << '\n';
  return status;
}

// libftdi sets its error string exactly when one of its calls fails, so the string is this call's.
uint32_t FtdiDriver::FailInLibftdi(uint32_t status, const std::string& what, int result) {
  const char* detail = ftdi_get_error_string(context_);
  return Fail(status, what + " (" + std::to_string(result) + ")" +
                          (detail ? std::string(": ") + detail : std::string()));
}

uint32_t FtdiDriver::Open(int32_t device_number, DriverHandle& handle) {
  failure_advice_.clear();
  if (open_handle_ != 0) return Fail(kStatusDeviceNotOpened, "the device is already open");
  // A fresh context for each open: libftdi keeps what it believes of the device it had open
  // before (whether bit-bang mode is on, and so how it scales every rate), and a device that was
  // plugged in again is in UART mode.
  if (context_) ftdi_free(context_);
  context_ = ftdi_new();
  if (!context_) return Fail(kStatusInsufficientResources, "ftdi_new failed");
  // Never hand the device back to the kernel's serial driver: it would drive the pins.
  context_->module_detach_mode = AUTO_DETACH_SIO_MODULE;
  // Our time-outs from the first request on: the open itself sends two.
  context_->usb_read_timeout = static_cast<int>(kTransferTimeout.count());
  context_->usb_write_timeout = static_cast<int>(kTransferTimeout.count());
  ftdi_device_list* devices = nullptr;
  const int found = ftdi_usb_find_all(context_, &devices, kVendorId, kProductId);
  if (found < 0) return FailInLibftdi(kStatusIoError, "ftdi_usb_find_all", found);
  ftdi_device_list* device = devices;
  if (!wanted_.empty()) {
    // Only the one asked for; the others are not touched beyond reading their strings.
    std::vector<Listing> listings;
    for (device = devices; device; device = device->next) {
      listings.push_back(ListingOf(context_, device->dev));
      if (Matches(listings.back(), wanted_)) break;
    }
    if (!device) {
      ftdi_list_free(&devices);
      failure_advice_ = "Asked for the FT232R \"" + wanted_ +
                        "\" (--device SERIAL or BUS:ADDR), which is not plugged in.\n" +
                        Present(listings);
      const uint32_t status = Fail(kStatusDeviceNotFound, "no FT232R \"" + wanted_ + "\" found");
      std::cerr << failure_advice_ << '\n';
      return status;
    }
  } else {
    for (int32_t i = 0; device && i < device_number; ++i) device = device->next;
    if (device_number < 0 || !device) {
      ftdi_list_free(&devices);
      return Fail(kStatusDeviceNotFound, "no FT232R (USB 0403:6001) found");
    }
    if (found > 1 && !told_which_) {
      told_which_ = true;
      const Listing taken = ListingOf(context_, device->dev);
      std::cerr << "tunavo: " << found << " FT232R are plugged in; using " << taken.Line()
                << ".\nChoose another with --device SERIAL or --device BUS:ADDR (tunavo "
                   "--list-devices lists them).\n";
    }
  }
  const int opened = ftdi_usb_open_dev(context_, device->dev);
  ftdi_list_free(&devices);
  if (opened < 0) {
    failure_advice_ = OpenAdvice(opened);
    const uint32_t status = FailInLibftdi(kStatusDeviceNotOpened, "ftdi_usb_open_dev", opened);
    std::cerr << failure_advice_ << '\n';
    // Some failed steps of the open leave the device handle in the context.
    if (context_->usb_dev) ftdi_usb_close(context_);
    return status;
  }
  notice_.clear();
  open_handle_ = next_handle_++;
  handle = open_handle_;
  return kStatusOk;
}

uint32_t FtdiDriver::Close(DriverHandle handle) {
  failure_advice_.clear();
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  const int result = ftdi_usb_close(context_);  // sets no error string of its own
  open_handle_ = 0;
  return result < 0 ? Fail(kStatusIoError, "ftdi_usb_close failed") : kStatusOk;
}

uint32_t FtdiDriver::SetBitMode(DriverHandle handle, uint8_t mask, uint8_t mode) {
  failure_advice_.clear();
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  if (const int result = ftdi_set_bitmode(context_, mask, mode); result < 0) {
    return FailInLibftdi(kStatusIoError, "ftdi_set_bitmode", result);
  }
  return kStatusOk;
}

uint32_t FtdiDriver::SetBaudRate(DriverHandle handle, int32_t rate) {
  failure_advice_.clear();
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  if (rate <= 0) return kStatusInvalidBaudRate;
  const int result = ftdi_set_baudrate(context_, LibftdiRate(rate, BitBangOn()));
  if (result == -1) return FailInLibftdi(kStatusInvalidBaudRate, "ftdi_set_baudrate", result);
  if (result < 0) return FailInLibftdi(kStatusIoError, "ftdi_set_baudrate", result);
  const int latency =
      ftdi_set_latency_timer(context_, static_cast<unsigned char>(latency_timer_ms_));
  if (latency < 0) {
    const char* detail = ftdi_get_error_string(context_);
    std::cerr << "tunavo: ftdi_set_latency_timer(" << latency_timer_ms_ << ") (" << latency << ")"
              << (detail ? std::string(": ") + detail : std::string())
              << ": the chip keeps the latency timer it has (16 ms after plugging in), so "
                 "every exchange waits longer\n";
    notice_ = "slow: USB latency timer not set";
  } else {
    notice_.clear();
  }
  return kStatusOk;
}

uint32_t FtdiDriver::Purge(DriverHandle handle) {
  failure_advice_.clear();
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  context_->usb_write_timeout = static_cast<int>(kPurgeTimeout.count());
  const int result = ftdi_tcioflush(context_);
  context_->usb_write_timeout = static_cast<int>(kTransferTimeout.count());
  if (result < 0) return FailInLibftdi(kStatusIoError, "ftdi_tcioflush", result);
  return kStatusOk;
}

uint32_t FtdiDriver::Write(DriverHandle handle, const uint8_t* data, uint32_t count,
                           uint32_t& written) {
  failure_advice_.clear();
  written = 0;
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  while (written < count) {
    const int result = ftdi_write_data(context_, data + written, static_cast<int>(count - written));
    if (result < 0) return FailInLibftdi(kStatusIoError, "ftdi_write_data", result);
    if (result == 0) return Fail(kStatusIoError, "ftdi_write_data wrote nothing");
    written += static_cast<uint32_t>(result);
  }
  return kStatusOk;
}

uint32_t FtdiDriver::Read(DriverHandle handle, uint8_t* data, uint32_t count, uint32_t& read) {
  failure_advice_.clear();
  read = 0;
  if (!IsOpen(handle)) return kStatusInvalidHandle;
  // libftdi hands back what the chip has sent, perhaps part of the samples, perhaps none: loop.
  const int64_t per_second = counter_.TicksPerSecond();
  const int64_t deadline = counter_.Ticks() + per_second * kReadDeadline.count() / 1000;
  while (read < count) {
    // Each USB transfer waits only for the whole milliseconds that are left (libusb would take
    // 0 for no time-out at all): the read ends by its deadline.
    const int64_t left_ms = (deadline - counter_.Ticks()) * 1000 / per_second;
    if (left_ms <= 0) return Fail(kStatusIoError, "read deadline passed with samples missing");
    context_->usb_read_timeout =
        static_cast<int>(std::min<int64_t>(left_ms, kTransferTimeout.count()));
    const int result = ftdi_read_data(context_, data + read, static_cast<int>(count - read));
    // A transfer that timed out ran into the deadline.
    if (result == kLibusbTimeout)
      return Fail(kStatusIoError, "read deadline passed with samples missing");
    if (result < 0) return FailInLibftdi(kStatusIoError, "ftdi_read_data", result);
    read += static_cast<uint32_t>(result);
  }
  return kStatusOk;
}

}  // namespace devicelink
