// The board's FT232R (sim/ft232r.h) as libusb lists and opens it: the device's place on the bus,
// the kernel's serial driver bound to it until libftdi detaches it, the interface claimed, and the
// faults of opening it. The libusb stand-ins of this directory reach the chip that is on the bus
// through Attached(): libusb's functions carry no pointer of ours.
//
// libusb lists another FTDI product (a dual-port FT2232H, its serial driver bound) first, then
// each FT232R attached, in the order they were made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ft232r.h"
#include "sim/i2c_slave.h"
#include "sim/sim_clock.h"

namespace ftdi_emulation {

using ControlRequest = sim::Ft232r::ControlRequest;

// The other FTDI product on the bus. The program must leave it alone.
struct Bystander {
  static constexpr uint16_t kProductId = 0x6010;  // FT2232H, two serial ports
  static constexpr uint16_t kBcdDevice = 0x0700;
  int opens = 0;
  int detaches = 0;
  int requests = 0;  // control and bulk transfers it was sent
  bool kernel_driver_attached = true;
};

class Ft232r : public sim::Ft232r {
 public:
  Ft232r(sim::VirtualClock& clock, sim::I2cSlave& slave);
  ~Ft232r();

  // The first FT232R on the bus (it also holds the other FTDI product), or nullptr.
  static Ft232r* Attached();
  // Every FT232R on the bus, in the order they were attached.
  static const std::vector<Ft232r*>& AllAttached();

  // Where libusb finds it, and the strings it reads from it.
  struct Identity {
    std::string serial = "A10K4735";
    std::string product = "FT232R USB UART";
    int bus = 1;
    int address = 4;
  };
  Identity identity;

  // Pulled off the bus, or plugged in again (a new device, the kernel's serial driver bound).
  void Unplug() { sim::Ft232r::Unplug(); }
  void Plug() {
    sim::Ft232r::Plug();
    kernel_driver_attached_ = true;
  }
  // Another program holds the device: claiming its interface fails with BUSY.
  void SetBusy(bool busy) { busy_ = busy; }
  // The user may not open the device node (no udev rule, not in the group): libusb_open fails
  // with ACCESS.
  void SetAccessDenied(bool denied) { access_denied_ = denied; }

  bool kernel_driver_attached() const { return kernel_driver_attached_; }
  int open_handles() const { return open_handles_; }
  int libusb_contexts() const { return contexts_; }
  Bystander& bystander() { return bystander_; }

  // ---- The libusb side, for the stand-ins (libusb error codes) ----
  void ContextMade() { ++contexts_; }
  void ContextGone() { --contexts_; }
  int Open(uint64_t generation);
  void Close() { --open_handles_; }
  int Detach(uint64_t generation);
  int Claim(uint64_t generation);
  int Release(uint64_t generation);
  // Bulk transfers need the interface claimed.
  bool Claimed(uint64_t generation) const { return present() && claimed_ == generation; }

 private:
  bool kernel_driver_attached_ = true;
  uint64_t claimed_ = 0;  // the generation whose interface is claimed
  bool busy_ = false;
  bool access_denied_ = false;
  int open_handles_ = 0;
  int contexts_ = 0;
  Bystander bystander_;
};

}  // namespace ftdi_emulation
