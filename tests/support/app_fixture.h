// The window on the simulated board, on virtual time: a 550 ms wait costs microseconds and every
// run is the same. Failed driver calls are recorded instead of shown. The message pump counts its
// calls and can run one action inside the handler that lets messages through, the way a click or
// a tick waiting in the queue would run.
#pragma once

#include <QString>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "window/form.h"
#include "devicelink/error_sink.h"
#include "sim/board.h"
#include "sim/sim_clock.h"

namespace app_test {

// Records every message; can run an action while the "box" is open.
class HookedErrorSink final : public devicelink::ErrorSink {
 public:
  void ShowError(const std::string& message) override {
    messages.push_back(message);
    if (while_open) while_open();
  }
  std::vector<std::string> messages;
  std::function<void()> while_open;
};

struct AppFixture {
  static constexpr int64_t kNsPerMs = 1'000'000;

  AppFixture() : AppFixture(sim::DefaultBand(sim::Fading::kOff)) {}
  explicit AppFixture(sim::Band band) : board(time, std::move(band)) {}

  // Lets `ms` of time pass on the board, as between two timer ticks.
  void Elapse(int64_t ms) { time.Advance(ms * kNsPerMs); }

  // Where the chip's command log stands now.
  size_t Mark() { return board.chip().command_log().size(); }

  // The commands the chip accepted since `mark`, readiness polls (GET_INT_STATUS) left out, as
  // hex bytes: "11; 01 00 05; 12 00 40 00 00 2F".
  QString CommandsSince(size_t mark) {
    const auto& log = board.chip().command_log();
    QStringList commands;
    for (size_t i = mark; i < log.size(); ++i) {
      if (!log[i].bytes.empty() && log[i].bytes[0] == sim::TunerChip::kGetIntStatus) continue;
      QStringList bytes;
      for (uint8_t b : log[i].bytes) bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
      commands << bytes.join(QLatin1Char(' ')).toUpper();
    }
    return commands.join(QStringLiteral("; "));
  }

  // The first command since `mark` that starts with `code`, or nullptr.
  const sim::ChipCommand* FindCommand(size_t mark, uint8_t code) {
    const auto& log = board.chip().command_log();
    for (size_t i = mark; i < log.size(); ++i) {
      if (!log[i].bytes.empty() && log[i].bytes[0] == code) return &log[i];
    }
    return nullptr;
  }

  // The time of the first command since `mark` whose bytes begin with `prefix` (hex, as
  // CommandsSince writes them), or -1.
  int64_t CommandTime(size_t mark, const QString& prefix) {
    const auto& log = board.chip().command_log();
    for (size_t i = mark; i < log.size(); ++i) {
      QStringList bytes;
      for (uint8_t b : log[i].bytes) bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
      if (bytes.join(QLatin1Char(' ')).toUpper().startsWith(prefix)) return log[i].time_ns;
    }
    return -1;
  }

  // The longest stretch from `from_ns` to `to_ns` in which the bus carried no transaction.
  int64_t LongestQuietNs(int64_t from_ns, int64_t to_ns) {
    int64_t longest = 0;
    int64_t quiet_since = from_ns;
    for (const sim::BusTransaction& t : board.chip().bus_log()) {
      if (t.end_ns < from_ns) continue;
      if (t.begin_ns > to_ns) break;
      longest = std::max(longest, t.begin_ns - quiet_since);
      quiet_since = std::max(quiet_since, t.end_ns);
    }
    return std::max(longest, to_ns - quiet_since);
  }

  // Runs `action` at the next point where a handler lets messages through (once).
  void AtNextPump(std::function<void()> action) { during_pump = std::move(action); }

  // After a case: the program never wrote to a busy chip and no driver call failed.
  void CheckCleanRun() {
    QCOMPARE(board.chip().host_mistakes(), size_t{0});
    QVERIFY(errors.messages.empty());
  }

  sim::VirtualClock time;
  sim::Board board;
  HookedErrorSink errors;
  int pumps = 0;
  int64_t last_pump_ns = 0;
  std::function<void()> during_pump;
  // Runs at every point where a handler lets messages through, after `during_pump`.
  std::function<void()> message_loop;
  app::TForm1 form{board.driver(), time, &errors, [this] {
                     ++pumps;
                     last_pump_ns = time.NowNs();
                     if (during_pump) std::exchange(during_pump, {})();
                     if (message_loop) message_loop();
                   }};
};

// A fixture with FormCreate done and, optionally, a band selected.
inline std::unique_ptr<AppFixture> StartedBoard(int tab = app::TForm1::kTabStart) {
  auto f = std::make_unique<AppFixture>();
  f->form.FormCreate();
  if (tab != app::TForm1::kTabStart) f->form.TabControl1.setCurrentIndex(tab);
  return f;
}

}  // namespace app_test
