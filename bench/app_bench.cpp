// Figures for the window, nothing asserted:
//   - start-up: wall time from the program's start to the window shown, and peak memory, on the
//     simulated board in real time (as `tunavo --simulate` runs), offscreen;
//   - how long the window is blocked by an FM and an AM band switch, a tune and a poll tick, in
//     simulated time on the virtual clock, at USB latency timers of 1 ms (the program's default),
//     2 ms and 16 ms (the chip's own default).

#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <functional>

#include "program/board.h"
#include "window/form.h"
#include "devicelink/counter_source.h"
#include "sim/board.h"
#include "sim/sim_clock.h"

namespace {

constexpr int kLatenciesMs[] = {1, 2, 16};

double WallMsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double PeakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux reports KiB
}

// Simulated milliseconds that `action` keeps the window's thread.
double BlockedMs(sim::VirtualClock& time, const std::function<void()>& action) {
  const double start = time.NowMs();
  action();
  return time.NowMs() - start;
}

void PrintBlockedTimes(int latency_ms) {
  sim::VirtualClock time;
  app::ProgramBoard program_board(time, sim::DefaultBand(), latency_ms);
  devicelink::RecordingErrorSink errors;
  app::TForm1 form(program_board.driver(), program_board.counter(), &errors, [] {});
  form.FormCreate();

  const double fm_switch =
      BlockedMs(time, [&] { form.TabControl1.setCurrentIndex(app::TForm1::kTabFm); });
  time.Advance(1'000'000'000);
  const double fm_tune = BlockedMs(time, [&] { form.Button9Click(); });
  time.Advance(1'000'000'000);
  const double fm_poll = BlockedMs(time, [&] { form.Timer2Timer(); });
  const double am_switch =
      BlockedMs(time, [&] { form.TabControl1.setCurrentIndex(app::TForm1::kTabAm); });
  time.Advance(1'000'000'000);
  const double am_tune = BlockedMs(time, [&] { form.Button3Click(); });
  time.Advance(1'000'000'000);
  const double am_poll = BlockedMs(time, [&] { form.Timer1Timer(); });

  std::printf("latency timer %2d ms: FM switch %7.1f ms, AM switch %7.1f ms\n", latency_ms,
              fm_switch, am_switch);
  std::printf("                     FM tune   %7.1f ms, AM tune   %7.1f ms\n", fm_tune, am_tune);
  std::printf("                     FM poll   %7.1f ms, AM poll   %7.1f ms\n", fm_poll, am_poll);
  if (!errors.messages.empty()) std::printf("  (%zu driver errors)\n", errors.messages.size());
}

}  // namespace

int main(int argc, char** argv) {
  const auto program_start = std::chrono::steady_clock::now();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  app::InstallFonts();
  {
    app::ProgramBoard board;  // as `tunavo --simulate` makes it
    app::TForm1 form(board.driver(), board.counter());
    form.FormCreate();
    form.show();
    QCoreApplication::processEvents();
    std::printf("start-up to the window shown: %.1f ms (wall), peak memory %.1f MiB\n",
                WallMsSince(program_start), PeakMemoryMiB());
  }
  std::printf("window blocked, in simulated time on the virtual clock:\n");
  for (int latency_ms : kLatenciesMs) PrintBlockedTimes(latency_ms);
  return 0;
}
