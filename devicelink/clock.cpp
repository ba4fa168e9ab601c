/*
 * Turns counter ticks into milliseconds: MonotonicCounter derives ticks from the steady clock,
 * while Clock keeps a start tick set by StartClock, which must run before ElapsedMs scales the
 * ticks since then and DelayMs spins on it.
 */
#include "devicelink/clock.h"

#include <chrono>

namespace devicelink {

int64_t MonotonicCounter::Ticks() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // ns * 1193182 / 1e9 without overflow for centuries of uptime.
  const int64_t seconds = ns / 1000000000;
  const int64_t rest_ns = ns % 1000000000;
  // Whole seconds and the remainder are scaled apart, so each product stays small; 2.5 s gives 2 ×
  // kTicksPerSecond plus half of it.
  return seconds * kTicksPerSecond + rest_ns * kTicksPerSecond / 1000000000;
}

void Clock::StartClock() {
  const int64_t ticks_per_second = counter_.TicksPerSecond();
  ms_per_tick_ = static_cast<double>(1000.0L / static_cast<long double>(ticks_per_second));
  clock_start_ = counter_.Ticks();
}

double Clock::ElapsedMs() {
  const int64_t elapsed_ticks = counter_.Ticks() - clock_start_;
  return static_cast<double>(elapsed_ticks) * ms_per_tick_;
}

void Clock::DelayMs(double ms) {
  const double start = ElapsedMs();
  // Busy-waits without yielding the thread; zero or negative ms returns at once.
  while (ElapsedMs() < start + ms) {
  }
}

}  // namespace devicelink
