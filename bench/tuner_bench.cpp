// Figures of the tuner command set on the simulated board: the bus time of every command routine,
// its readiness wait included, at the default USB latency timer and at 16 ms; the host CPU time of
// a status read of the RDS FIFO.
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "radio_board.h"

int main() {
  using Routine = std::pair<const char*, std::function<void(tuner::Tuner&)>>;
  const std::vector<Routine> routines = {
      {"PowerDown", [](tuner::Tuner& t) { t.PowerDown(); }},
      {"PowerUpFm (550 ms settle)", [](tuner::Tuner& t) { t.PowerUpFm(); }},
      {"SetReferenceClock (10 ms gap)", [](tuner::Tuner& t) { t.SetReferenceClock(); }},
      {"SetVolume", [](tuner::Tuner& t) { t.SetVolume(47); }},
      {"EnableRds", [](tuner::Tuner& t) { t.EnableRds(); }},
      {"FmTuneFreq", [](tuner::Tuner& t) { t.FmTuneFreq(8880); }},
      {"FmTuneStatus", [](tuner::Tuner& t) { t.FmTuneStatus(0); }},
      {"FmRsqStatus", [](tuner::Tuner& t) { t.FmRsqStatus(); }},
      {"FmRdsStatus", [](tuner::Tuner& t) { t.FmRdsStatus(); }},
      {"FmSeekStart", [](tuner::Tuner& t) { t.FmSeekStart(tuner::kSeekUp); }},
      {"FmTuneStatus (cancel)", [](tuner::Tuner& t) { t.FmTuneStatus(tuner::kCancelAndAck); }},
      {"PowerDown", [](tuner::Tuner& t) { t.PowerDown(); }},
      {"PowerUpAm (550 ms settle)", [](tuner::Tuner& t) { t.PowerUpAm(); }},
      {"AmTuneFreq", [](tuner::Tuner& t) { t.AmTuneFreq(6075); }},
      {"AmTuneStatus", [](tuner::Tuner& t) { t.AmTuneStatus(0); }},
      {"AmRsqStatus", [](tuner::Tuner& t) { t.AmRsqStatus(); }},
      {"SetTunerProperty", [](tuner::Tuner& t) { t.SetTunerProperty(0x3402, 9); }},
      {"AmSeekStart", [](tuner::Tuner& t) { t.AmSeekStart(tuner::kSeekUp); }},
  };
  std::printf("Simulated bus time of each command routine, readiness wait included (ms)\n");
  std::printf("%-32s %11s%d %12s %8s\n", "routine", "latency ", devicelink::kDefaultLatencyTimerMs,
              "latency 16", "polls");
  testing_board::RadioBoard fast(sim::DefaultBand(), devicelink::kDefaultLatencyTimerMs);
  testing_board::RadioBoard slow(sim::DefaultBand(), 16);
  // Routines run in list order on both boards, so each call finds the chip in the state the
  // previous ones left it in: FmTuneStatus follows FmTuneFreq, the cancel follows FmSeekStart, and
  // PowerUpAm follows a PowerDown. Reordering the list changes what is measured.
  for (const auto& [name, call] : routines) {
    double ms[2];
    uint64_t polls = 0;
    int i = 0;
    // Both boards start from the same band and are driven through the same sequence, so they stay
    // in step and the two columns differ only in the latency timer.
    for (testing_board::RadioBoard* radio : {&fast, &slow}) {
      const int64_t before = radio->time.NowNs();
      const uint64_t polls_before = radio->tuner.polls();
      call(radio->tuner);
      // Elapsed time on that board's own simulated clock, converted from nanoseconds to
      // milliseconds.
      ms[i++] = static_cast<double>(radio->time.NowNs() - before) / 1e6;
      // Overwritten on each pass, so the polls column holds the count from the 16 ms board, the
      // last in this loop.
      polls = radio->tuner.polls() - polls_before;
    }
    std::printf("%-32s %12.2f %12.2f %8llu\n", name, ms[0], ms[1],
                static_cast<unsigned long long>(polls));
  }
  // A third board at its defaults, powered up for FM and tuned to 8880, gives the RDS status read
  // a tuned station. Its cost is measured in host CPU time over 5000 calls, not in simulated bus
  // time.
  testing_board::RadioBoard radio;
  radio.PowerUpFm();
  radio.tuner.FmTuneFreq(8880);
  const double us = bench::CpuMicrosPerCall(5000, [&] { radio.tuner.FmRdsStatus(); });
  std::printf("\nhost CPU time of an FmRdsStatus (poll + 17 exchanges): %.1f us\n", us);
  return 0;
}
