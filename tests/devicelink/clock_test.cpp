/*
 * Tests devicelink::Clock against three counter sources: a stepping counter written here, the
 * simulated virtual clock, and the monotonic counter. Before StartClock, waits are converted with
 * a fixed calibration of 0.000838 ms per tick, whatever rate the counter reports. After
 * StartClock, the counter's own TicksPerSecond sets the rate. DelayMs polls the counter until
 * enough ticks have passed, so the stepping counter's read count shows how often it polled.
 */
#include <gtest/gtest.h>

#include "devicelink/clock.h"
#include "sim/sim_clock.h"

namespace {

// A counter that advances by a fixed number of ticks on every read.
class SteppingCounter final : public devicelink::CounterSource {
 public:
  SteppingCounter(int64_t rate, int64_t step) : rate_(rate), step_(step) {}
  int64_t TicksPerSecond() override { return rate_; }
  // Each read moves time forward by the step and counts the read, so the tests see both how much
  // time passed and how often the clock polled.
  int64_t Ticks() override {
    ++reads;
    return now += step_;
  }
  int64_t now = 0;
  int reads = 0;

 private:
  int64_t rate_, step_;
};

TEST(Clock, BeforeStartWaitsAreMeasuredWithTheInitialCalibration) {
  // Whatever the counter's rate, 10 ms before StartClock is about 11,933 ticks.
  for (int64_t rate : {1193182LL, 10000000LL, 1000000000LL}) {
    SteppingCounter counter(rate, 1);
    devicelink::Clock clock(counter);
    // ElapsedMs takes one reading, which is one tick of step 1, and converts it at 0.000838 ms per
    // tick even at a rate of 1e9.
    EXPECT_DOUBLE_EQ(clock.ElapsedMs(), 1 * 0.000838);
    const int64_t before = counter.now;
    clock.DelayMs(10);
    // 10 ms / 0.000838 ms per tick ≈ 11,933 ticks. The tolerance of 2 covers the readings taken at
    // the start and end of the wait.
    EXPECT_NEAR(static_cast<double>(counter.now - before), 11933.0, 2.0) << rate;
  }
}

TEST(Clock, AfterStartWaitsFollowTheCounterRate) {
  for (int64_t rate : {1193182LL, 10000000LL}) {
    SteppingCounter counter(rate, 7);
    devicelink::Clock clock(counter);
    clock.StartClock();
    EXPECT_DOUBLE_EQ(clock.MsPerTick(), 1000.0 / static_cast<double>(rate));
    const double elapsed = clock.ElapsedMs();
    EXPECT_GE(elapsed, 0.0);
    EXPECT_LT(elapsed, 0.01);
    const int64_t before = counter.now;
    clock.DelayMs(550);
    const double waited_ticks = static_cast<double>(counter.now - before);
    const double wanted_ticks = 550.0 * static_cast<double>(rate) / 1000.0;
    EXPECT_GE(waited_ticks, wanted_ticks - 7);  // the first reading of the wait is its start
    // Each reading jumps 7 ticks, so the last reading can pass the target by up to two steps.
    EXPECT_LE(waited_ticks, wanted_ticks + 14);
  }
}

TEST(Clock, ZeroAndNegativeWaitsReturnAfterOneFurtherReading) {
  for (double ms : {0.0, -5.0}) {
    SteppingCounter counter(1000000, 1);
    devicelink::Clock clock(counter);
    clock.StartClock();
    const int reads = counter.reads;
    clock.DelayMs(ms);
    EXPECT_EQ(counter.reads - reads, 2);  // the start reading and one more
  }
}

TEST(Clock, VirtualTimeAdvancesOnlyAsTheSimulatedWorldSays) {
  sim::VirtualClock time;
  devicelink::Clock clock(time);
  clock.StartClock();
  const int64_t before = time.NowNs();
  clock.DelayMs(550);
  const int64_t waited = time.NowNs() - before;
  // DelayMs moves virtual time forward by at least 550 ms and by less than 10 µs more.
  EXPECT_GE(waited, 550000000);
  EXPECT_LT(waited, 550000000 + 10000);
  time.Advance(1000000);
  // ElapsedMs follows time advanced outside the clock, and it matches the virtual clock's total in
  // milliseconds.
  EXPECT_NEAR(clock.ElapsedMs(), static_cast<double>(time.NowNs()) / 1e6, 0.01);
}

TEST(MonotonicCounter, RunsAtTheClassicTimerRate) {
  devicelink::MonotonicCounter counter;
  // 1,193,182 ticks per second, so one tick is about 0.000838 ms, the calibration used before
  // StartClock.
  EXPECT_EQ(counter.TicksPerSecond(), 1193182);
  const int64_t a = counter.Ticks();
  const int64_t b = counter.Ticks();
  EXPECT_GE(b, a);
}

}  // namespace
