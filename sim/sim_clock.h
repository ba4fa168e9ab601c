// The time base of the simulated board.
#pragma once

#include <cstdint>

#include "devicelink/counter_source.h"

namespace sim {

class SimClock {
 public:
  virtual ~SimClock() = default;
  virtual int64_t NowNs() = 0;
  // Time that passes while the board works (a USB exchange). The virtual clock advances; the
  // real-time clock waits.
  virtual void Spend(int64_t ns) = 0;
};

// A virtual counter for tests and benchmarks: it advances only when the simulated world says so.
// Every read of the counter advances it by `read_cost_ns`, so a busy wait on it ends; every
// simulated exchange advances it by its modelled cost. A 550 ms wait costs microseconds of real
// time, and every timing figure is reproducible.
class VirtualClock final : public SimClock, public devicelink::CounterSource {
 public:
  explicit VirtualClock(int64_t ticks_per_second = devicelink::MonotonicCounter::kTicksPerSecond,
                        int64_t read_cost_ns = 1000)
      : ticks_per_second_(ticks_per_second), read_cost_ns_(read_cost_ns) {}

  int64_t NowNs() override { return now_ns_; }
  void Spend(int64_t ns) override {
    if (ns > 0) now_ns_ += ns;
  }
  void Advance(int64_t ns) { Spend(ns); }
  double NowMs() const { return static_cast<double>(now_ns_) / 1e6; }

  int64_t TicksPerSecond() override { return ticks_per_second_; }
  int64_t Ticks() override;

 private:
  int64_t ticks_per_second_;
  int64_t read_cost_ns_;
  int64_t now_ns_ = 0;
};

// The real monotonic clock, for running the program on the simulated board in real time.
//
// Spend sleeps until the modelled time is over. When the previous spend ended only a moment ago
// (less than kHostSlackNs, one USB frame, which a real write waits for anyway), the new one
// counts on from where that one ended: the host's own work in between (simulating the pins, the
// bus and the chip) then lies inside the modelled time instead of adding to it, and a sleep that
// ends late does not make the next one later. So the program feels the bus model, not the
// simulator.
class RealTimeClock final : public SimClock {
 public:
  static constexpr int64_t kHostSlackNs = 1'000'000;

  RealTimeClock();
  int64_t NowNs() override;
  void Spend(int64_t ns) override;  // sleeps

 private:
  int64_t origin_ns_;
  int64_t spent_until_ns_ = 0;
};

}  // namespace sim
