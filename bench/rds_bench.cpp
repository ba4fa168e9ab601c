// Figures of RDS reception in the window on the simulated board, on virtual time. The real window
// runs: its handlers, its three timers ticking by Qt's rule for a precise repeating timer (see
// tests/support/virtual_message_loop.h), RDS started and then a tune with "MHz/100". For latency
// timers of 1, 2 and 16 ms it prints the seconds from the tune to the complete station name and
// the complete radiotext (beside the air-time floor of the station's group mix), the share of the
// station's groups lost to FIFO overflow over 120 s, and the share of time the window is busy in
// its handlers (and so does not answer a click) while RDS runs.
//
// First it checks Qt's timer rule on this machine with a real precise QTimer.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "window/form.h"
#include "devicelink/error_sink.h"
#include "program/board.h"
#include "sim/board.h"
#include "sim/rds_generator.h"
#include "sim/sim_clock.h"
#include "virtual_message_loop.h"

namespace {

constexpr uint16_t kStation = 8880;       // Rhein FM
constexpr uint16_t kQuietStation = 9030;  // a station without RDS, tuned first
constexpr int64_t kNsPerS = 1'000'000'000;
constexpr int64_t kRunS = 120;
constexpr int64_t kSteadyFromS = 5;  // the busy share is taken from here on, after the poll stopped
constexpr int kLatenciesMs[] = {1, 2, 16};

std::string UpToCr(const std::string& text) {
  std::string out = text.substr(0, text.find('\r'));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Air-time floor: how long the station needs to send every PS segment and every segment of its
// first radiotext, counted from a fresh start of its groups.
void AirTimeFloor(const sim::Station& station, double& ps_s, double& rt_s) {
  sim::RdsSource source(station, sim::Band::kDefaultUtcStartS);
  const auto& programme = std::get<sim::RdsProgramme>(station.rds);
  const size_t rt_segments = (UpToCr(programme.radiotexts[0]).size() + 1 + 3) / 4;
  unsigned ps_seen = 0, rt_seen = 0;
  ps_s = rt_s = -1;
  for (int64_t k = 1; k < 2000 && (ps_s < 0 || rt_s < 0); ++k) {
    const sim::RdsGroup g = source.Next(sim::RdsGroupsEndNs(k));
    const double t = static_cast<double>(sim::RdsGroupsEndNs(k)) / 1e9;
    const int type = g.blocks[1] >> 11;
    if (type == 0) ps_seen |= 1u << (g.blocks[1] & 3);
    if (type == 4 && ((g.blocks[1] >> 4) & 1) == 0) rt_seen |= 1u << (g.blocks[1] & 15);
    if (ps_s < 0 && ps_seen == 0xF) ps_s = t;
    if (rt_s < 0 && rt_seen == (1u << rt_segments) - 1) rt_s = t;
  }
}

// A real precise QTimer of `period_ms` whose handler busy-waits `handler_ms`: the mean time
// between its ticks, over `ticks` ticks.
double RealTickSpacingMs(int period_ms, int handler_ms, int ticks) {
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(period_ms);
  QElapsedTimer clock;
  std::vector<qint64> at;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    at.push_back(clock.nsecsElapsed());
    const qint64 until = clock.nsecsElapsed() + qint64{handler_ms} * 1'000'000;
    while (clock.nsecsElapsed() < until) {
    }
    if (static_cast<int>(at.size()) > ticks) QCoreApplication::quit();
  });
  clock.start();
  timer.start();
  QCoreApplication::exec();
  return static_cast<double>(at.back() - at[1]) / 1e6 / static_cast<double>(at.size() - 2);
}

// "2.22 s", or "never" within the run.
std::string Seconds(double s) {
  if (s < 0) return "never";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

struct Figures {
  double ps_s = -1;
  double rt_s = -1;
  double lost_percent = 0;
  double busy_percent = 0;
  double pass_ms = 0;
};

Figures Measure(int latency_ms) {
  sim::VirtualClock time;
  app::ProgramBoard program_board(time, sim::DefaultBand(), latency_ms);
  sim::Board& board = *program_board.simulated();
  devicelink::RecordingErrorSink errors;
  app_test::VirtualMessageLoop* loop_ptr = nullptr;
  app::TForm1 form(program_board.driver(), program_board.counter(), &errors,
                   [&] { loop_ptr->ProcessPending(); });
  app_test::VirtualMessageLoop loop(form, time);
  loop_ptr = &loop;
  const sim::Station& station = board.chip().band().stations[static_cast<size_t>(
      sim::StationAt(board.chip().band(), sim::Waveband::kFm, kStation))];
  const auto& programme = std::get<sim::RdsProgramme>(station.rds);

  form.FormCreate();
  form.Edit2.setText(QString::number(kQuietStation));
  loop.Run([&] { form.TabControl1.setCurrentIndex(app::TForm1::kTabFm); });
  loop.RunUntil(time.NowNs() + 3 * kNsPerS);
  loop.Run([&] { form.Button1Click(); });  // RDSstart
  loop.RunUntil(time.NowNs() + 2 * kNsPerS);

  Figures figures;
  form.Edit2.setText(QString::number(kStation));
  const int64_t tuned = time.NowNs();
  const int64_t kept_before = board.chip().rds_groups_kept();
  const int64_t lost_before = board.chip().rds_groups_overflowed();
  loop.Run([&] { form.Button9Click(); });  // "MHz/100"
  loop.after_tick = [&] {
    const double t = static_cast<double>(time.NowNs() - tuned) / 1e9;
    if (figures.ps_s < 0 && form.Edit9.text().toStdString() == programme.ps) figures.ps_s = t;
    for (const std::string& text : programme.radiotexts) {
      if (figures.rt_s < 0 && UpToCr(form.Edit8.text().toStdString()) == UpToCr(text)) {
        figures.rt_s = t;
      }
    }
  };
  int passes = 0;
  loop.RunUntil(tuned + kSteadyFromS * kNsPerS);
  const int64_t busy_from = loop.busy_ns();
  const int64_t steady_from = time.NowNs();
  // Passes in the steady state, timed one by one.
  auto previous_after_tick = loop.after_tick;
  loop.after_tick = [&] {
    previous_after_tick();
    ++passes;
  };
  loop.RunUntil(tuned + kRunS * kNsPerS);
  const int64_t steady_ns = time.NowNs() - steady_from;
  const int64_t pass_ns = loop.busy_ns() - busy_from;

  const double kept = static_cast<double>(board.chip().rds_groups_kept() - kept_before);
  const double lost = static_cast<double>(board.chip().rds_groups_overflowed() - lost_before);
  figures.lost_percent = kept > 0 ? 100.0 * lost / kept : 0;
  figures.busy_percent = 100.0 * static_cast<double>(pass_ns) / static_cast<double>(steady_ns);
  figures.pass_ms = passes > 0 ? static_cast<double>(pass_ns) / 1e6 / passes : 0;
  if (!errors.messages.empty()) std::printf("  (%zu driver errors)\n", errors.messages.size());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  std::printf("Qt's rule for a precise repeating timer, measured here with a real QTimer:\n");
  std::printf("  500 ms timer, 300 ms handler: a tick every %.1f ms (the rule: 500)\n",
              RealTickSpacingMs(500, 300, 4));
  std::printf("  500 ms timer, 514 ms handler: a tick every %.1f ms (the rule: 514)\n\n",
              RealTickSpacingMs(500, 514, 4));

  sim::Band band = sim::DefaultBand();
  const sim::Station& station =
      band.stations[static_cast<size_t>(sim::StationAt(band, sim::Waveband::kFm, kStation))];
  double floor_ps = 0, floor_rt = 0;
  AirTimeFloor(station, floor_ps, floor_rt);
  std::printf("RDS in the window on the simulated station at %.2f MHz (%s), %lld s after a tune\n",
              kStation / 100.0, station.name.c_str(), static_cast<long long>(kRunS));
  std::printf("air-time floor of its group mix: station name %.2f s, radiotext %.2f s\n\n",
              floor_ps, floor_rt);
  std::printf("latency | station name | radiotext | groups lost | window busy | one pass\n");
  for (int latency_ms : kLatenciesMs) {
    const Figures f = Measure(latency_ms);
    std::printf("%4d ms | %12s | %9s | %9.1f %% | %9.0f %% | %5.0f ms\n", latency_ms,
                Seconds(f.ps_s).c_str(), Seconds(f.rt_s).c_str(), f.lost_percent, f.busy_percent,
                f.pass_ms);
  }
  return 0;
}
