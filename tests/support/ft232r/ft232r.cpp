#include "ft232r.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cerrno>

namespace ftdi_emulation {

namespace {
// A function-local static, so the list exists before the first chip registers, whatever the order
// in which static objects are built.
std::vector<Ft232r*>& Bus() {
  static std::vector<Ft232r*> chips;
  return chips;
}
}  // namespace

// The simulated chip's error codes are handed back to libftdi unchanged, so they must equal
// libusb's.
static_assert(int{sim::Ft232r::kIoError} == int{LIBUSB_ERROR_IO});
static_assert(int{sim::Ft232r::kNoDevice} == int{LIBUSB_ERROR_NO_DEVICE});
static_assert(int{sim::Ft232r::kTimeout} == int{LIBUSB_ERROR_TIMEOUT});
static_assert(int{sim::Ft232r::kStall} == int{LIBUSB_ERROR_PIPE});

Ft232r::Ft232r(sim::VirtualClock& clock, sim::I2cSlave& slave) : sim::Ft232r(clock, slave) {
  KeepRecords(true);
  Bus().push_back(this);
}

Ft232r::~Ft232r() { std::erase(Bus(), this); }

Ft232r* Ft232r::Attached() { return Bus().empty() ? nullptr : Bus().front(); }

const std::vector<Ft232r*>& Ft232r::AllAttached() { return Bus(); }

int Ft232r::Open(uint64_t generation) {
  if (!present() || generation != this->generation()) return LIBUSB_ERROR_NO_DEVICE;
  if (access_denied_) return LIBUSB_ERROR_ACCESS;
  ++open_handles_;
  return LIBUSB_SUCCESS;
}

int Ft232r::Detach(uint64_t generation) {
  if (!present() || generation != this->generation()) return LIBUSB_ERROR_NO_DEVICE;
  if (!kernel_driver_attached_) {
    errno = ENODATA;  // as Linux answers the ioctl, and libftdi looks at errno
    return LIBUSB_ERROR_NOT_FOUND;
  }
  kernel_driver_attached_ = false;
  return LIBUSB_SUCCESS;
}

int Ft232r::Claim(uint64_t generation) {
  if (!present() || generation != this->generation()) return LIBUSB_ERROR_NO_DEVICE;
  // Claiming needs the kernel's serial driver detached first. Another program holding the device
  // also gives BUSY.
  if (busy_ || kernel_driver_attached_) return LIBUSB_ERROR_BUSY;
  claimed_ = generation;
  return LIBUSB_SUCCESS;
}

int Ft232r::Release(uint64_t generation) {
  if (!present() || generation != this->generation()) return LIBUSB_ERROR_NO_DEVICE;
  // Not compared with claimed_. Releasing clears any claim, and releasing with nothing claimed
  // still succeeds.
  claimed_ = 0;
  return LIBUSB_SUCCESS;
}

}  // namespace ftdi_emulation
