// Figures for remote control on the simulated board, in simulated time on the virtual clock: a
// client on a real loopback socket scans the FM band, 87.50 to 108.00 MHz in 100 kHz steps (206
// channels), the way public scanners do. Printed: the tunes alone ("F" each channel), the scan
// ("F" then "l" each channel), and the sweep of the public C scanner ("F", "f", then three "l"),
// each as the time the radio spent on it. Nothing is asserted.
#include <QApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "window/form.h"
#include "remote/remote_control.h"
#include "devicelink/error_sink.h"
#include "program/board.h"
#include "sim/board.h"
#include "sim/sim_clock.h"

namespace {

constexpr qint64 kFirstHz = 87'500'000;
constexpr qint64 kLastHz = 108'000'000;
constexpr qint64 kStepHz = 100'000;
constexpr int kLatenciesMs[] = {1, 2, 16};
constexpr int kReplyDeadlineMs = 10'000;

// Sends one line and waits for the first line of its reply.
QByteArray Ask(QTcpSocket& socket, const QByteArray& line) {
  socket.write(line + '\n');
  socket.flush();
  const QDeadlineTimer deadline(kReplyDeadlineMs);
  while (!socket.canReadLine() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return socket.readLine().trimmed();
}

struct Figures {
  double ms = 0;
  int failures = 0;  // replies that were not what a working radio answers
  int polls = 0;     // poll ticks of the window meanwhile (none expected: each tune restarts it)
};

// Runs `per_channel` for every channel of the band on a fresh window and remote control.
Figures Scan(int latency_ms,
             const std::function<int(QTcpSocket&, const QByteArray& hz)>& per_channel) {
  sim::VirtualClock time;
  app::ProgramBoard program_board(time, sim::DefaultBand(), latency_ms);
  devicelink::RecordingErrorSink errors;
  app::TForm1 form(program_board.driver(), program_board.counter(), &errors, [] {});
  form.FormCreate();
  form.TabControl1.setCurrentIndex(app::TForm1::kTabFm);
  app::RemoteControl remote(form.radio(), QStringLiteral("bench"));
  Figures figures;
  if (!remote.Listen(0)) {
    figures.failures = -1;
    return figures;
  }
  QObject::connect(&form.Timer2, &QTimer::timeout, [&figures] { ++figures.polls; });
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), remote.port());
  if (!socket.waitForConnected(kReplyDeadlineMs)) {
    figures.failures = -1;
    return figures;
  }
  const double start = time.NowMs();
  for (qint64 hz = kFirstHz; hz <= kLastHz; hz += kStepHz) {
    figures.failures += per_channel(socket, QByteArray::number(hz));
  }
  figures.ms = time.NowMs() - start;
  figures.failures += static_cast<int>(errors.messages.size());
  return figures;
}

int Tune(QTcpSocket& socket, const QByteArray& hz) {
  return Ask(socket, "F " + hz) == "RPRT 0" ? 0 : 1;
}

int Level(QTcpSocket& socket) { return Ask(socket, "l").startsWith('-') ? 0 : 1; }

void Print(const char* what, const Figures& f, double tunes_ms) {
  std::printf("  %-34s %8.1f s", what, f.ms / 1000.0);
  if (tunes_ms > 0) std::printf("  (%+.1f %% over the tunes)", (f.ms / tunes_ms - 1.0) * 100.0);
  if (f.failures != 0) std::printf("  [%d failed replies]", f.failures);
  if (f.polls != 0) std::printf("  [%d poll ticks]", f.polls);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::printf("remote scan of the FM band, 206 channels, simulated time:\n");
  for (int latency_ms : kLatenciesMs) {
    std::printf("latency timer %d ms:\n", latency_ms);
    const Figures tunes = Scan(latency_ms, Tune);
    const Figures scan = Scan(latency_ms, [](QTcpSocket& socket, const QByteArray& hz) {
      return Tune(socket, hz) + Level(socket);
    });
    const Figures sweep = Scan(latency_ms, [](QTcpSocket& socket, const QByteArray& hz) {
      int failed = Tune(socket, hz) + (Ask(socket, "f") == hz ? 0 : 1);
      for (int i = 0; i < 3; ++i) failed += Level(socket);
      return failed;
    });
    Print("tunes alone (F)", tunes, 0);
    Print("scan (F, l)", scan, tunes.ms);
    Print("sweep scanner (F, f, 3 x l)", sweep, tunes.ms);
  }
  return 0;
}
