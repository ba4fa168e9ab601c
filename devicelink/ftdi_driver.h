// The real board: the first FTDI device through libftdi1, in synchronous bit-bang mode.
#pragma once

#include <chrono>
#include <string>

#include "devicelink/counter_source.h"
#include "devicelink/usb_driver.h"

struct ftdi_context;

namespace devicelink {

class FtdiDriver final : public UsbDriver {
 public:
  static constexpr std::chrono::milliseconds kReadDeadline{1000};

  // The read deadline is measured on `counter`. `latency_timer_ms` (1 to 255) is set on the chip
  // each time the device is configured.
  explicit FtdiDriver(CounterSource& counter, int latency_timer_ms = kDefaultLatencyTimerMs);
  explicit FtdiDriver(int latency_timer_ms = kDefaultLatencyTimerMs)
      : FtdiDriver(own_counter_, latency_timer_ms) {}
  ~FtdiDriver() override;
  FtdiDriver(const FtdiDriver&) = delete;
  FtdiDriver& operator=(const FtdiDriver&) = delete;

  uint32_t Open(int32_t device_number, DriverHandle& handle) override;
  uint32_t Close(DriverHandle handle) override;
  uint32_t SetBitMode(DriverHandle handle, uint8_t mask, uint8_t mode) override;
  // Sets the step rate, then the latency timer that paces the samples' return.
  uint32_t SetBaudRate(DriverHandle handle, int32_t rate) override;
  uint32_t Write(DriverHandle handle, const uint8_t* data, uint32_t count,
                 uint32_t& written) override;
  uint32_t Read(DriverHandle handle, uint8_t* data, uint32_t count, uint32_t& read) override;
  // Empties both of the chip's FIFOs and libftdi's own read buffer.
  uint32_t Purge(DriverHandle handle) override;

  // libftdi's words for the last failure, for a hobbyist looking at the terminal.
  const std::string& last_error() const { return last_error_; }

  // The divisor setting libftdi must be given for a D2XX rate: libftdi multiplies the value by 4
  // once bit-bang mode is on, D2XX does not.
  static int LibftdiRate(int32_t d2xx_rate, bool bitbang_on);

 private:
  bool IsOpen(DriverHandle handle) const;
  uint32_t Fail(uint32_t status, const char* what);
  // Whether libftdi takes bit-bang mode as on: it alone decides how it scales a rate.
  bool BitBangOn() const;

  MonotonicCounter own_counter_;
  CounterSource& counter_;
  ftdi_context* context_ = nullptr;
  DriverHandle open_handle_ = 0;
  DriverHandle next_handle_ = 1;
  int latency_timer_ms_;
  std::string last_error_;
};

}  // namespace devicelink
