/*
 * Implements the virtual clock's counter reads and the real-time clock's sleeping Spend; each
 * clock measures from its own zero origin.
 */
#include "sim/sim_clock.h"

#include <chrono>
#include <thread>

namespace sim {

int64_t VirtualClock::Ticks() {
  now_ns_ += read_cost_ns_;
  // Whole seconds and the remainder are scaled apart, so now_ns_ is never multiplied by the rate
  // as a whole, which could overflow int64.
  return (now_ns_ / 1000000000) * ticks_per_second_ +
         (now_ns_ % 1000000000) * ticks_per_second_ / 1000000000;
}

namespace {
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

RealTimeClock::RealTimeClock() : origin_ns_(SteadyNs()) {}

int64_t RealTimeClock::NowNs() { return SteadyNs() - origin_ns_; }

void RealTimeClock::Spend(int64_t ns) {
  if (ns <= 0) return;
  const int64_t now = NowNs();
  // Within the slack, the new spend continues from the last end; otherwise it starts now.
  const int64_t from = now - spent_until_ns_ < kHostSlackNs ? spent_until_ns_ : now;
  spent_until_ns_ = from + ns;
  if (spent_until_ns_ <= now) return;
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(origin_ns_ + spent_until_ns_)));
}

}  // namespace sim
