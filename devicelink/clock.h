// Millisecond clock and busy-wait delay over a counter source.
#pragma once

#include <cstdint>

#include "devicelink/counter_source.h"

namespace devicelink {

class Clock {
 public:
  static constexpr double kInitialMsPerTick = 0.000838;

  explicit Clock(CounterSource& counter) : counter_(counter) {}

  // Calibrates the clock on the counter's rate and makes now its zero point.
  void StartClock();
  // Milliseconds since StartClock (before it: the raw count times the initial calibration).
  double ElapsedMs();
  // Spins until at least `ms` milliseconds have passed; processes nothing meanwhile.
  void DelayMs(double ms);

  double MsPerTick() const { return ms_per_tick_; }

 private:
  CounterSource& counter_;
  double ms_per_tick_ = kInitialMsPerTick;
  int64_t clock_start_ = 0;
};

}  // namespace devicelink
