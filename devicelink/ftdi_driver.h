// The real board: an FT232R through libftdi1, in synchronous bit-bang mode; the first one, or the
// one the user chose.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "devicelink/counter_source.h"
#include "devicelink/usb_driver.h"

struct ftdi_context;

namespace devicelink {

class FtdiDriver final : public UsbDriver {
 public:
  // The board's chip: FTDI's FT232R. Other FTDI products on the bus are never opened.
  static constexpr int kVendorId = 0x0403;
  static constexpr int kProductId = 0x6001;
  // How long a read waits for its samples, and each USB transfer at most.
  static constexpr std::chrono::milliseconds kReadDeadline{1000};
  static constexpr std::chrono::milliseconds kTransferTimeout{1000};
  // A purge's requests: a chip that answers no control request for this long is not waited for.
  static constexpr std::chrono::milliseconds kPurgeTimeout{100};

  // The read deadline is measured on `counter`. `latency_timer_ms` (1 to 255) is set on the chip
  // each time the device is configured.
  explicit FtdiDriver(CounterSource& counter, int latency_timer_ms = kDefaultLatencyTimerMs);
  explicit FtdiDriver(int latency_timer_ms = kDefaultLatencyTimerMs)
      : FtdiDriver(own_counter_, latency_timer_ms) {}
  ~FtdiDriver() override;
  FtdiDriver(const FtdiDriver&) = delete;
  FtdiDriver& operator=(const FtdiDriver&) = delete;

  // An FT232R on the bus, as --list-devices shows it.
  struct Listing {
    std::string serial;  // empty when the chip has none or it could not be read
    int bus = 0;
    int address = 0;
    std::string product;
    std::string Place() const;  // "BUS:ADDR", as --device takes it
    std::string Line() const;   // "SERIAL  BUS:ADDR  PRODUCT"
  };
  // Every FT232R on the bus, in libusb's order (other FTDI products are left alone). False, with
  // the reason in `error`, when the bus cannot be listed.
  static bool ListDevices(std::vector<Listing>& devices, std::string& error);

  // The board to open: a serial number, or "BUS:ADDR"; empty for the first FT232R.
  void SelectDevice(std::string wanted) { wanted_ = std::move(wanted); }

  // Opens the FT232R chosen with SelectDevice, or else number `device_number` in libusb's list of
  // them (0: the first). With no choice and more than one present, the terminal says once which
  // one was taken and how to choose another.
  uint32_t Open(int32_t device_number, DriverHandle& handle) override;
  uint32_t Close(DriverHandle handle) override;
  uint32_t SetBitMode(DriverHandle handle, uint8_t mask, uint8_t mode) override;
  // Sets the step rate, then the latency timer that paces the samples' return. A latency timer
  // the chip refuses leaves it at its own and is only a notice: exchanges work, more slowly.
  uint32_t SetBaudRate(DriverHandle handle, int32_t rate) override;
  uint32_t Write(DriverHandle handle, const uint8_t* data, uint32_t count,
                 uint32_t& written) override;
  // Loops on libftdi's reads until all samples are in; gives up at the read deadline, each USB
  // transfer waiting only for the time that is left.
  uint32_t Read(DriverHandle handle, uint8_t* data, uint32_t count, uint32_t& read) override;
  // Empties both of the chip's FIFOs and libftdi's own read buffer.
  uint32_t Purge(DriverHandle handle) override;
  std::string FailureAdvice() const override { return failure_advice_; }
  std::string Notice() const override { return notice_; }

  // The last failure in words, for a hobbyist looking at the terminal: the call, and libftdi's
  // own words when it was a libftdi call that failed.
  const std::string& last_error() const { return last_error_; }

  // The divisor setting libftdi must be given for a D2XX rate: libftdi multiplies the value by 4
  // once bit-bang mode is on, D2XX does not.
  static int LibftdiRate(int32_t d2xx_rate, bool bitbang_on);

 private:
  bool IsOpen(DriverHandle handle) const;
  // A failure of our own making; the message names it alone.
  uint32_t Fail(uint32_t status, const std::string& what);
  // A libftdi call returned `result` < 0: its own error string goes with the message.
  uint32_t FailInLibftdi(uint32_t status, const std::string& what, int result);
  // Whether libftdi takes bit-bang mode as on: it alone decides how it scales a rate.
  bool BitBangOn() const;

  MonotonicCounter own_counter_;
  CounterSource& counter_;
  ftdi_context* context_ = nullptr;
  DriverHandle open_handle_ = 0;
  DriverHandle next_handle_ = 1;
  int latency_timer_ms_;
  std::string wanted_;
  bool told_which_ = false;
  std::string last_error_;
  std::string failure_advice_;
  std::string notice_;
};

}  // namespace devicelink
