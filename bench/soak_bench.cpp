// Memory over a long run, as someone leaves a radio on: the real window on the simulated board,
// its three timers ticking on the board's virtual time by Qt's rule (tests/app's message loop),
// for 24 simulated hours. RDS decodes throughout; every simulated minute the band switches to AM
// and back to FM and the next FM station is tuned; every simulated minute a remote client
// connects over loopback (the program's own remote control on a free port), asks a few things
// and leaves, by "q" or by dropping the connection.
//
// It prints the resident memory at every few simulated hours, the peak (VmHWM), the growth per
// simulated hour after the first hour, and the wall time the run took.
//
// With --real it runs instead what `tunavo --simulate` runs, on the real clock, with the FM tab
// selected and RDS started as a user would (the program has no option that starts RDS), and
// samples the resident memory every real minute.
//
// Usage: soak_bench [HOURS]          (default 24 simulated hours)
//        soak_bench --real [MINUTES] (default 10 real minutes)
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "program/board.h"
#include "window/form.h"
#include "remote/remote_control.h"
#include "devicelink/counter_source.h"
#include "devicelink/error_sink.h"
#include "sim/board.h"
#include "sim/sim_clock.h"
#include "virtual_message_loop.h"

namespace {

constexpr int64_t kNsPerS = 1'000'000'000;
constexpr int64_t kMinuteNs = 60 * kNsPerS;
constexpr int64_t kHourNs = 60 * kMinuteNs;
constexpr int kDefaultHours = 24;
constexpr int kDefaultRealMinutes = 10;
constexpr int kMsPerMinute = 60'000;
constexpr int kPrintEveryHours = 3;

// Within each simulated minute: AM from the start, FM again from here, a client from here.
constexpr int64_t kBackToFmNs = 5 * kNsPerS;
constexpr int64_t kClientNs = 30 * kNsPerS;

constexpr const char* kFmStations[] = {"8880", "9770", "10150", "10020"};  // all send RDS
constexpr const char* kAmStations[] = {"6075", "531", "999"};
constexpr int kClientWaitMs = 5000;  // real time, for a loopback reply

// A line of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB; -1 when missing.
long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = field;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

// Bytes the program has allocated and not freed (glibc's count): finer than the resident size,
// which moves by whole pages and keeps pages that freed memory left behind.
long HeapInUseKib() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// The window's timers tick on virtual time only: their real-time ticks, which the event loop
// would deliver while remote clients are served, are dropped here.
class DropTimerEvents final : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Timer; }
};

// Counts failed driver calls; keeps no messages.
class CountingSink final : public devicelink::ErrorSink {
 public:
  void ShowError(const std::string&) override { ++count; }
  long count = 0;
};

// Runs Qt's event loop (sockets, the remote control's queue, deferred deletes) until `done`, or
// until `ms` of real time have passed. True when done.
template <typename Done>
bool Serve(Done done, int ms = kClientWaitMs) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// One remote client: connects, asks, leaves. False when something did not come back.
bool RemoteVisit(quint16 port, int visit, const app::RemoteControl& remote) {
  auto socket = std::make_unique<QTcpSocket>();
  QByteArray received;
  QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                   [&] { received += socket->readAll(); });
  socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  if (!Serve([&] { return socket->state() == QAbstractSocket::ConnectedState; })) return false;
  // "f", "m" (two lines), "p RDS_PS_NAME", "l SNR" (which runs the FM panel's "S-Meter").
  socket->write("f\nm\np RDS_PS_NAME\nl SNR\n");
  if (!Serve([&] { return received.count('\n') >= 5; })) return false;
  if (visit % 2 == 0) {
    socket->write("q\n");
    Serve([&] { return socket->state() == QAbstractSocket::UnconnectedState; });
  }
  socket->abort();
  socket.reset();
  return Serve([&] { return remote.clients() == 0; });
}

struct Sample {
  double hours;
  long rss_kib;
  long heap_kib;
};

// The objects `tunavo --simulate` makes, in the same order: the board on the real clock, the
// window counting real time, showing its own error box and letting messages through by Qt's own
// event processing. Then FM and RDSstart, and Qt's event loop for `minutes` of real time.
int RealClockRun(int minutes) {
  app::InstallFonts();
  app::ProgramBoard board;
  app::TForm1 form(board.driver(), board.counter());
  form.FormCreate();
  form.show();
  form.TabControl1.setCurrentIndex(app::TForm1::kTabFm);
  form.Button1Click();  // RDSstart

  std::printf(
      "what tunavo --simulate runs, on the real clock, FM and RDS started, for %d real "
      "minutes\n\n",
      minutes);
  std::printf("real      | resident  | peak\n");
  std::vector<long> rss{StatusKib("VmRSS:")};
  std::printf("%5d min | %5ld KiB | %5ld KiB\n", 0, rss.back(), StatusKib("VmHWM:"));
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] {
    rss.push_back(StatusKib("VmRSS:"));
    std::printf("%5zu min | %5ld KiB | %5ld KiB\n", rss.size() - 1, rss.back(),
                StatusKib("VmHWM:"));
    std::fflush(stdout);
    if (static_cast<int>(rss.size()) > minutes) QCoreApplication::quit();
  });
  sample.start(kMsPerMinute);
  QApplication::exec();
  std::printf("\ngrowth: %+ld KiB over %d minutes, %+ld KiB after the first minute\n",
              rss.back() - rss.front(), minutes, rss.back() - rss[1]);
  std::printf("RDS: station name \"%s\", radiotext \"%s\"\n",
              form.Edit9.text().toStdString().c_str(),
              form.Edit8.text().trimmed().toStdString().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--real") {
    const int minutes = argc > 2 ? std::atoi(argv[2]) : kDefaultRealMinutes;
    if (minutes < 2) {
      std::fprintf(stderr, "soak_bench: MINUTES must be 2 or more\n");
      return 2;
    }
    return RealClockRun(minutes);
  }
  const int hours = argc > 1 ? std::atoi(argv[1]) : kDefaultHours;
  if (hours < 2) {
    std::fprintf(stderr, "soak_bench: HOURS must be 2 or more\n");
    return 2;
  }

  QElapsedTimer wall;
  wall.start();
  sim::VirtualClock time;
  app::ProgramBoard program_board(time);
  CountingSink errors;
  app_test::VirtualMessageLoop* loop_ptr = nullptr;
  app::TForm1 form(program_board.driver(), program_board.counter(), &errors,
                   [&] { loop_ptr->ProcessPending(); });
  app_test::VirtualMessageLoop loop(form, time);
  loop_ptr = &loop;
  DropTimerEvents drop;
  for (QTimer* t : {&form.Timer1, &form.Timer2, &form.Timer3}) t->installEventFilter(&drop);

  form.FormCreate();
  app::Turns turns(form.radio());
  QString said;
  const std::unique_ptr<app::RemoteControl> remote =
      app::StartRemoteControl(form.radio(), turns, 0, QStringLiteral("soak"), said);
  if (!remote) return 1;
  loop.Run([&] { form.TabControl1.setCurrentIndex(app::TForm1::kTabFm); });
  loop.Run([&] { form.Button1Click(); });  // RDSstart

  std::printf(
      "soak: the window on virtual time, RDS decoding, each simulated minute a band\n"
      "switch to AM and back, a tune and a remote client, for %d simulated hours\n\n",
      hours);
  std::printf("simulated | resident  | peak      | heap in use | wall\n");
  std::vector<Sample> samples;
  long failed_visits = 0;
  const int64_t start = time.NowNs();
  const int minutes = hours * 60;
  for (int minute = 0; minute < minutes; ++minute) {
    const int64_t at = start + minute * kMinuteNs;
    form.Edit1.setText(QString::fromLatin1(kAmStations[minute % std::size(kAmStations)]));
    loop.Run([&] { form.TabControl1.setCurrentIndex(app::TForm1::kTabAm); });
    loop.RunUntil(at + kBackToFmNs);
    loop.Run([&] { form.TabControl1.setCurrentIndex(app::TForm1::kTabFm); });
    form.Edit2.setText(QString::fromLatin1(kFmStations[minute % std::size(kFmStations)]));
    loop.Run([&] { form.Button9Click(); });  // "MHz/100"
    loop.RunUntil(at + kClientNs);
    if (!RemoteVisit(remote->port(), minute, *remote)) ++failed_visits;
    loop.RunUntil(at + kMinuteNs);

    if ((minute + 1) % 60 == 0) {
      const double h = static_cast<double>(time.NowNs() - start) / static_cast<double>(kHourNs);
      samples.push_back({h, StatusKib("VmRSS:"), HeapInUseKib()});
      const int hour = (minute + 1) / 60;
      if (hour == 1 || hour % kPrintEveryHours == 0 || hour == hours) {
        std::printf("%7.0f h | %5ld KiB | %5ld KiB | %7ld KiB | %6.1f s\n", h,
                    samples.back().rss_kib, StatusKib("VmHWM:"), samples.back().heap_kib,
                    static_cast<double>(wall.elapsed()) / 1e3);
        std::fflush(stdout);
      }
    }
  }

  const Sample& first = samples.front();
  const Sample& last = samples.back();
  const double growth_kib_per_h =
      static_cast<double>(last.rss_kib - first.rss_kib) / (last.hours - first.hours);
  std::printf("\npeak resident (VmHWM): %ld KiB\n", StatusKib("VmHWM:"));
  std::printf(
      "growth after the first hour: %+.1f KiB per simulated hour (%ld KiB at %.0f h, "
      "%ld KiB at %.0f h)\n",
      growth_kib_per_h, first.rss_kib, first.hours, last.rss_kib, last.hours);
  std::printf("heap in use after the first hour: %+.1f KiB per simulated hour\n",
              static_cast<double>(last.heap_kib - first.heap_kib) / (last.hours - first.hours));
  std::printf("wall time: %.1f s for %d simulated hours\n",
              static_cast<double>(wall.elapsed()) / 1e3, hours);
  std::printf("RDS: station name \"%s\"; driver errors: %ld; remote visits that failed: %ld\n",
              form.Edit9.text().toStdString().c_str(), errors.count, failed_visits);
  return 0;
}
