// A driver seen from above: passes every call on to the driver beneath and times it on the
// board's virtual clock. What the window waits for in each call, and in an exchange.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "devicelink/usb_driver.h"
#include "sim/sim_clock.h"

namespace ftdi_emulation {

// Each call's duration is measured on the virtual clock, so a call that does not advance that
// clock records 0 ns.
class TimedDriver final : public devicelink::UsbDriver {
 public:
  // kCalls is the number of kinds and sizes the table of times.
  enum Call { kOpen, kClose, kSetBitMode, kSetBaudRate, kWrite, kRead, kPurge, kCalls };
  struct Times {
    uint64_t calls = 0;
    int64_t total_ns = 0;
    int64_t longest_ns = 0;
  };

  TimedDriver(devicelink::UsbDriver& driver, sim::VirtualClock& time)
      : driver_(driver), time_(time) {}

  uint32_t Open(int32_t device_number, devicelink::DriverHandle& handle) override {
    return Timed(kOpen, [&] { return driver_.Open(device_number, handle); });
  }
  uint32_t Close(devicelink::DriverHandle handle) override {
    return Timed(kClose, [&] { return driver_.Close(handle); });
  }
  uint32_t SetBitMode(devicelink::DriverHandle handle, uint8_t mask, uint8_t mode) override {
    return Timed(kSetBitMode, [&] { return driver_.SetBitMode(handle, mask, mode); });
  }
  uint32_t SetBaudRate(devicelink::DriverHandle handle, int32_t rate) override {
    return Timed(kSetBaudRate, [&] { return driver_.SetBaudRate(handle, rate); });
  }
  uint32_t Write(devicelink::DriverHandle handle, const uint8_t* data, uint32_t count,
                 uint32_t& written) override {
    // Marks the start of an exchange. A second write before any read moves the start to the later
    // write.
    exchange_start_ns_ = time_.NowNs();
    return Timed(kWrite, [&] { return driver_.Write(handle, data, count, written); });
  }
  uint32_t Read(devicelink::DriverHandle handle, uint8_t* data, uint32_t count,
                uint32_t& read) override {
    const uint32_t status = Timed(kRead, [&] { return driver_.Read(handle, data, count, read); });
    // Only a read after a write counts as an exchange. Clearing the start to -1 keeps a second
    // read from counting.
    if (exchange_start_ns_ >= 0) {
      // Spans from the start of the write to the end of the read, including any time spent between
      // the two calls.
      const int64_t ns = time_.NowNs() - exchange_start_ns_;
      ++exchanges_.calls;
      exchanges_.total_ns += ns;
      exchanges_.longest_ns = std::max(exchanges_.longest_ns, ns);
      exchange_start_ns_ = -1;
    }
    return status;
  }
  uint32_t Purge(devicelink::DriverHandle handle) override {
    return Timed(kPurge, [&] { return driver_.Purge(handle); });
  }
  std::string FailureAdvice() const override { return driver_.FailureAdvice(); }
  std::string Notice() const override { return driver_.Notice(); }

  const Times& times(Call call) const { return times_[call]; }
  // A write and the read after it.
  const Times& exchanges() const { return exchanges_; }
  // The longest single call of any kind, and which.
  int64_t LongestCallNs(Call* which = nullptr) const {
    int64_t longest = 0;
    for (int c = 0; c < kCalls; ++c) {
      if (times_[c].longest_ns > longest) {
        longest = times_[c].longest_ns;
        if (which) *which = static_cast<Call>(c);
      }
    }
    return longest;
  }
  // The pending exchange start is kept, so a write before Reset still pairs with the next read.
  void Reset() {
    times_ = {};
    exchanges_ = {};
  }

 private:
  template <class F>
  uint32_t Timed(Call call, F&& f) {
    const int64_t start = time_.NowNs();
    const uint32_t status = f();
    Times& t = times_[call];
    // Status and result come from the driver beneath unchanged; only the elapsed time is added to
    // the call's kind.
    const int64_t ns = time_.NowNs() - start;
    ++t.calls;
    t.total_ns += ns;
    t.longest_ns = std::max(t.longest_ns, ns);
    return status;
  }

  devicelink::UsbDriver& driver_;
  sim::VirtualClock& time_;
  std::array<Times, kCalls> times_{};
  Times exchanges_;
  int64_t exchange_start_ns_ = -1;
};

}  // namespace ftdi_emulation
