// Figures of the real driver: the program's libftdi driver and the unmodified libftdi on the
// FT232R emulated beneath them (tests/support/ft232r), beside the simulated board's bus model, both with
// the same tuner chip behind the pins and the real window on top, on virtual time. For USB
// latency timers of 1, 2 and 16 ms it prints how long an FM band switch, a tune and a poll keep
// the window, the mean time of an exchange (a write and its read), and for 120 s of RDS on Rhein
// FM: the time of one decoding pass, the groups lost to the chip's full RDS FIFO, the share of
// time the window is busy in its handlers, and when the station name was first shown.
#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "window/form.h"
#include "devicelink/error_sink.h"
#include "devicelink/ftdi_driver.h"
#include "emulated_board.h"
#include "ft232r.h"
#include "sim/usb_chip.h"
#include "timed_driver.h"
#include "virtual_message_loop.h"

namespace {

constexpr uint16_t kStation = 8880;       // Rhein FM
constexpr uint16_t kQuietStation = 9030;  // a station without RDS, tuned first
constexpr int64_t kNsPerS = 1'000'000'000;
constexpr int64_t kRunS = 120;
constexpr int64_t kSteadyFromS = 5;
constexpr int kLatenciesMs[] = {1, 2, 16};

struct Figures {
  double fm_switch_ms = 0;
  double tune_ms = 0;
  double poll_ms = 0;
  double exchange_ms = 0;  // mean over the switch, the tune and the poll
  double pass_ms = 0;
  double lost_percent = 0;
  double busy_percent = 0;
  double name_s = -1;
  size_t errors = 0;
};

// The window on `driver`, whose board's time is `parts.time`.
Figures Measure(ftdi_emulation::BoardParts& parts, devicelink::UsbDriver& driver) {
  sim::VirtualClock& time = parts.time;
  ftdi_emulation::TimedDriver timed(driver, time);
  devicelink::RecordingErrorSink errors;
  app_test::VirtualMessageLoop* loop_ptr = nullptr;
  app::TForm1 form(timed, time, &errors, [&] { loop_ptr->ProcessPending(); });
  app_test::VirtualMessageLoop loop(form, time);
  loop_ptr = &loop;
  auto blocked_ms = [&](const std::function<void()>& action) {
    const int64_t start = time.NowNs();
    loop.Run(action);
    return static_cast<double>(time.NowNs() - start) / 1e6;
  };

  Figures f;
  form.FormCreate();
  form.Edit2.setText(QString::number(kQuietStation));
  timed.Reset();
  f.fm_switch_ms = blocked_ms([&] { form.TabControl1.setCurrentIndex(app::TForm1::kTabFm); });
  loop.RunUntil(time.NowNs() + 3 * kNsPerS);
  form.Timer2.stop();  // the poll is measured by itself
  f.poll_ms = blocked_ms([&] { form.Timer2Timer(); });
  const ftdi_emulation::TimedDriver::Times before_rds = timed.exchanges();
  loop.Run([&] { form.Button1Click(); });  // RDSstart
  loop.RunUntil(time.NowNs() + 2 * kNsPerS);

  form.Edit2.setText(QString::number(kStation));
  const int64_t tuned = time.NowNs();
  const ftdi_emulation::TimedDriver::Times at_tune = timed.exchanges();
  f.tune_ms = blocked_ms([&] { form.Button9Click(); });  // "MHz/100"
  const ftdi_emulation::TimedDriver::Times after_tune = timed.exchanges();
  f.exchange_ms =
      static_cast<double>(before_rds.total_ns + after_tune.total_ns - at_tune.total_ns) / 1e6 /
      static_cast<double>(before_rds.calls + after_tune.calls - at_tune.calls);

  const int64_t kept_before = parts.chip.rds_groups_kept();
  const int64_t lost_before = parts.chip.rds_groups_overflowed();
  loop.after_tick = [&] {
    if (f.name_s < 0 && form.Edit9.text() == QStringLiteral("RHEIN FM")) {
      f.name_s = static_cast<double>(time.NowNs() - tuned) / 1e9;
    }
  };
  loop.RunUntil(tuned + kSteadyFromS * kNsPerS);
  const int64_t busy_from = loop.busy_ns();
  const int64_t steady_from = time.NowNs();
  int passes = 0;
  auto name_watch = loop.after_tick;
  loop.after_tick = [&] {
    name_watch();
    ++passes;
  };
  loop.RunUntil(tuned + kRunS * kNsPerS);
  const int64_t busy_ns = loop.busy_ns() - busy_from;
  const double kept = static_cast<double>(parts.chip.rds_groups_kept() - kept_before);
  const double lost = static_cast<double>(parts.chip.rds_groups_overflowed() - lost_before);
  f.lost_percent = kept > 0 ? 100.0 * lost / kept : 0;
  f.busy_percent =
      100.0 * static_cast<double>(busy_ns) / static_cast<double>(time.NowNs() - steady_from);
  f.pass_ms = passes > 0 ? static_cast<double>(busy_ns) / 1e6 / passes : 0;
  f.errors = errors.messages.size();
  return f;
}

// `model_steps`: the step clock at the bus model's rate instead of the divisor's.
Figures OnEmulatedChip(int latency_ms, bool model_steps) {
  ftdi_emulation::BoardParts parts;
  ftdi_emulation::Ft232r ft232r(parts.time, parts.slave);
  if (model_steps) ft232r.SetStepClock(1e9 / static_cast<double>(sim::UsbChip::kStepNs));
  devicelink::FtdiDriver driver(parts.time, latency_ms);
  return Measure(parts, driver);
}

Figures OnBusModel(int latency_ms) {
  ftdi_emulation::BoardParts parts;
  sim::UsbChip usb(parts.time, parts.slave);
  usb.SetLatencyTimerMs(latency_ms);
  return Measure(parts, usb);
}

std::string Seconds(double s) {
  if (s < 0) return "never";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

void Print(const char* board, int latency_ms, const Figures& f) {
  std::printf("%5d ms | %-13s | %8.1f | %6.1f | %6.1f | %7.2f | %6.0f | %5.1f %% | %4.0f %% | %7s",
              latency_ms, board, f.fm_switch_ms, f.tune_ms, f.poll_ms, f.exchange_ms, f.pass_ms,
              f.lost_percent, f.busy_percent, Seconds(f.name_s).c_str());
  if (f.errors > 0) std::printf("  (%zu driver errors)", f.errors);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::printf(
      "The window through the libftdi driver on the emulated FT232R, and on the simulated\n"
      "board's bus model; virtual time, RDS for %lld s on Rhein FM after a tune.\n\n",
      static_cast<long long>(kRunS));
  std::printf(
      " latency | board         | FM switch | tune | poll | exchange | RDS pass | "
      "lost | busy | name\n");
  std::printf(
      "         |               |    ms    |  ms  |  ms  |    ms    |    ms    |      "
      "|      | shown\n");
  for (int latency_ms : kLatenciesMs) {
    Print("emulated 16x", latency_ms, OnEmulatedChip(latency_ms, false));
    Print("emulated 2x", latency_ms, OnEmulatedChip(latency_ms, true));
    Print("bus model", latency_ms, OnBusModel(latency_ms));
  }
  return 0;
}
