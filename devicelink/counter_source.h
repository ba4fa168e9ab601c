// The counter the millisecond clock is measured on.
#pragma once

#include <cstdint>

namespace devicelink {

class CounterSource {
 public:
  virtual ~CounterSource() = default;
  virtual int64_t TicksPerSecond() = 0;
  virtual int64_t Ticks() = 0;
};

// The production counter: the monotonic clock scaled to 1,193,182 ticks a second, the rate of the
// PC's classic timer chip. At this rate the clock's uncalibrated 0.000838 ms a tick is close to
// right, so the waits made before the clock is started (the tuner's reset pulse) last what they
// say.
class MonotonicCounter final : public CounterSource {
 public:
  static constexpr int64_t kTicksPerSecond = 1193182;
  int64_t TicksPerSecond() override { return kTicksPerSecond; }
  int64_t Ticks() override;
};

}  // namespace devicelink
