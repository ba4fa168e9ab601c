// Figures for the page in a browser: the real window on the simulated board, on virtual time, with
// the page's server on its own thread and 0, 1 or 20 pages open (WebSocket clients on loopback,
// each reading on a thread of its own). The window listens to Rhein FM with RDS running for 60
// simulated seconds, then tunes between two RDS stations every 6 simulated seconds.
//
// Printed, for each number of pages:
// - from a chip status to the page: the real time from the radio's report of what the chip did
//   (a tune, a band switch, a group read in an RDS pass, a seek's start and end), when it changed
//   what the page shows, to its arrival in each open page, p50 and p95 over every page and every such status;
// - the window's own work for the page: the real time its thread spent taking the state and
//   handing it to the server, per status;
// - the RDS pass and the groups lost to the chip's full FIFO while the window listens (virtual
//   time, as `rds_bench` counts them), with the live meter running while any page is open;
// - the live meter's readings a (simulated) second at each page, the fewest and the most.
// Nothing is asserted.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "window/form.h"
#include "radio/turns.h"
#include "web/web_protocol.h"
#include "web/web_radio_link.h"
#include "serve/web_server.h"
#include "devicelink/error_sink.h"
#include "page_client.h"
#include "program/board.h"
#include "sim/board.h"
#include "sim/sim_clock.h"
#include "virtual_message_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kNsPerS = 1'000'000'000;
constexpr int64_t kListenS = 60;
constexpr int64_t kSteadyFromS = 5;
constexpr int kTunes = 30;
constexpr int64_t kTuneEveryS = 6;
constexpr int32_t kStations[] = {8880, 9770};

// A state message without its clock: what the page is shown.
QJsonObject Shown(const QByteArray& message) {
  QJsonObject object = QJsonDocument::fromJson(message).object();
  object.remove(QStringLiteral("now"));
  return object;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

struct Figures {
  double p50_ms = -1;
  double p95_ms = -1;
  double max_ms = -1;
  size_t samples = 0;
  size_t statuses = 0;
  double window_us = 0;  // the window's work per status, mean
  double pass_ms = 0;
  double lost_percent = 0;
  double meter_min_per_s = 0;
  double meter_max_per_s = 0;
};

Figures Measure(int pages) {
  sim::VirtualClock time;
  app::ProgramBoard program_board(time);
  sim::Board& board = *program_board.simulated();
  devicelink::RecordingErrorSink errors;
  app_test::VirtualMessageLoop* loop_ptr = nullptr;
  app::TForm1 form(program_board.driver(), program_board.counter(), &errors,
                   [&] { loop_ptr->ProcessPending(); });
  app_test::VirtualMessageLoop loop(form, time);
  loop_ptr = &loop;
  form.FormCreate();
  app::Radio& radio = form.radio();
  // The signal watch's timer on the virtual clock: a step at each of its periods.
  radio.SetSignalWatchTimerEnabled(false);
  const auto run_until = [&](int64_t until_ns) {
    constexpr int64_t kPeriodNs = int64_t{app::Radio::kSignalWatchPeriodMs} * 1'000'000;
    for (int64_t next = time.NowNs() + kPeriodNs; next <= until_ns; next += kPeriodNs) {
      loop.RunUntil(next);
      radio.SignalWatchTick();
    }
    loop.RunUntil(until_ns);
  };

  // Each status the radio reports: when it came (before the link takes it) and, when the page's
  // picture changed, what the page is sent.
  Clock::time_point reported;
  struct Sent {
    Clock::time_point at;
    QJsonObject shown;
  };
  std::vector<Sent> sent;
  double window_ns = 0;
  size_t reports = 0;
  QObject before;
  const auto mark = [&] { reported = Clock::now(); };
  // Every report the link follows, before it and after it.
  const auto follow = [&radio](QObject& receiver, const std::function<void()>& slot) {
    QObject::connect(&radio, &app::Radio::Tuned, &receiver,
                     [slot](app::Band, int32_t, app::TuneCause cause) {
                       if (cause == app::TuneCause::kHandler) slot();
                     });
    QObject::connect(&radio, &app::Radio::BandSwitched, &receiver, slot);
    QObject::connect(&radio, &app::Radio::SeekStarted, &receiver, slot);
    QObject::connect(&radio, &app::Radio::SeekEnded, &receiver, slot);
    QObject::connect(&radio, &app::Radio::RdsGroupRead, &receiver, slot);
    QObject::connect(&radio, &app::Radio::BoardFailed, &receiver, slot);
    QObject::connect(&radio, &app::Radio::BoardBack, &receiver, slot);
  };
  follow(before, mark);

  app::Turns turns(radio);
  app::WebServer server;
  app::WebRadioLink link(radio, turns, server, QStringLiteral("bench"));
  if (!server.Listen(app::WebAddress{std::nullopt, 0, false})) {
    std::printf("no server: %s\n", qPrintable(server.error()));
    return {};
  }
  QJsonObject last;
  QObject after;
  const auto taken = [&] {
    window_ns += static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - reported).count());
    ++reports;
    app::WebState state = link.state();
    const QJsonObject shown = Shown(app::StateMessage(state));
    if (shown == last) return;
    last = shown;
    sent.push_back({reported, shown});
  };
  follow(after, taken);

  std::vector<std::unique_ptr<app_test::PageClient>> clients;
  for (int i = 0; i < pages; ++i) {
    clients.push_back(std::make_unique<app_test::PageClient>(server.port()));
  }
  for (auto& client : clients) {
    client->WaitFor([](const QJsonObject& m) {
      return m.value(QLatin1String("type")) == QLatin1String("state");
    });
  }

  Figures figures;
  const int64_t started_ns = time.NowNs();
  loop.Run([&] { form.TabControl1.setCurrentIndex(app::TForm1::kTabFm); });
  run_until(time.NowNs() + 3 * kNsPerS);
  loop.Run([&] { form.Button1Click(); });  // RDSstart
  form.Edit2.setText(QString::number(kStations[0]));
  loop.Run([&] { form.Button9Click(); });  // "MHz/100"
  const int64_t tuned = time.NowNs();
  run_until(tuned + kSteadyFromS * kNsPerS);
  const int64_t busy_from = loop.busy_ns();
  const int64_t kept_before = board.chip().rds_groups_kept();
  const int64_t lost_before = board.chip().rds_groups_overflowed();
  int passes = 0;
  loop.after_tick = [&] { ++passes; };
  run_until(tuned + kListenS * kNsPerS);
  loop.after_tick = nullptr;
  const double kept = static_cast<double>(board.chip().rds_groups_kept() - kept_before);
  const double lost = static_cast<double>(board.chip().rds_groups_overflowed() - lost_before);
  figures.lost_percent = kept > 0 ? 100.0 * lost / kept : 0;
  figures.pass_ms =
      passes > 0 ? static_cast<double>(loop.busy_ns() - busy_from) / 1e6 / passes : 0;

  for (int i = 1; i <= kTunes; ++i) {
    form.Edit2.setText(QString::number(kStations[i % 2]));
    loop.Run([&] { form.Button9Click(); });
    run_until(time.NowNs() + kTuneEveryS * kNsPerS);
  }
  // What is still on its way arrives.
  for (auto& client : clients) client->WaitFor([](const QJsonObject&) { return false; },
                                               std::chrono::milliseconds(200));

  const double seconds = static_cast<double>(time.NowNs() - started_ns) / kNsPerS;
  figures.meter_min_per_s = clients.empty() ? 0 : 1e9;
  for (auto& client : clients) {
    size_t readings = 0;
    for (const auto& [at, message] : client->Received()) {
      readings += message.contains("\"type\":\"signal\"") ? 1 : 0;
    }
    const double per_s = static_cast<double>(readings) / seconds;
    figures.meter_min_per_s = std::min(figures.meter_min_per_s, per_s);
    figures.meter_max_per_s = std::max(figures.meter_max_per_s, per_s);
  }

  std::vector<double> latencies;
  for (auto& client : clients) {
    size_t next = 0;  // the pages get the states in the order they were sent
    for (const auto& [at, message] : client->Received()) {
      const QJsonObject shown = Shown(message);
      for (size_t k = next; k < sent.size(); ++k) {
        if (sent[k].shown == shown) {
          latencies.push_back(
              std::chrono::duration<double, std::milli>(at - sent[k].at).count());
          next = k + 1;
          break;
        }
      }
    }
  }
  figures.samples = latencies.size();
  figures.statuses = sent.size();
  figures.p50_ms = Percentile(latencies, 0.50);
  figures.p95_ms = Percentile(latencies, 0.95);
  figures.max_ms = Percentile(latencies, 1.0);
  figures.window_us = reports > 0 ? window_ns / 1e3 / static_cast<double>(reports) : 0;
  if (!errors.messages.empty()) std::printf("  (%zu driver errors)\n", errors.messages.size());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::printf("The page: the window on the simulated board with RDS running, %lld s on Rhein FM, "
              "then %d tunes\n\n",
              static_cast<long long>(kListenS), kTunes);
  std::printf("pages | statuses | arrivals | status to page p50 | p95 | max | window's work per "
              "status | RDS pass | groups lost | meter readings/s at a page, fewest-most\n");
  for (int pages : {0, 1, 20}) {
    const Figures f = Measure(pages);
    if (pages == 0) {
      std::printf("%5d | %8zu | %8s | %18s | %3s | %3s | %21.0f us | %5.0f ms | %8.1f %% | -\n",
                  pages, f.statuses, "-", "-", "-", "-", f.window_us, f.pass_ms, f.lost_percent);
    } else {
      std::printf(
          "%5d | %8zu | %8zu | %15.1f ms | %.1f ms | %.1f ms | %21.0f us | %5.0f ms | %8.1f %% | "
          "%.1f-%.1f\n",
          pages, f.statuses, f.samples, f.p50_ms, f.p95_ms, f.max_ms, f.window_us, f.pass_ms,
          f.lost_percent, f.meter_min_per_s, f.meter_max_per_s);
    }
  }
  return 0;
}
