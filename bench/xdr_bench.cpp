// Figures for the XDR tuner, on the real clock: the window on the simulated board in real time
// (as `tunavo --simulate` runs), RDS running on Rhein FM, with 2 XDR clients, 20 pages of --web
// and a remote control client asking for the strength four times a second, for kRunS seconds.
// Each client reads on a thread of its own, so what it sees is the server's pace, not the
// bench's.
//
// Printed:
// - the signal line's interval at the XDR clients, p50/p95/max, and the age of the door's signal
//   reading behind each line (from the door's last reading to the line's arrival), p50/p95/max;
// - from a `T` to its echo, p50/p95, against the window's own tune (from the `T` to the tune
//   command, as the door reports it; the chip's tune itself completes after that);
// - RDS groups kept by the chip and lost to its full FIFO.
// Nothing is asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/counter_source.h"
#include "page_client.h"
#include "program/display_check.h"
#include "radio/turns.h"
#include "remote/remote_control.h"
#include "sim/board.h"
#include "sim/sim_clock.h"
#include "web/web_page.h"
#include "window/form.h"
#include "xdr/xdr_tuner.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRunS = 30;
constexpr int kPages = 20;
constexpr int kTuneEveryMs = 3000;


double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

int Connect(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The door's last signal reading, in steady-clock nanoseconds, for the clients' threads.
std::atomic<int64_t> last_reading_ns{0};
int64_t NowNs() { return Clock::now().time_since_epoch().count(); }

struct XdrClient {
  explicit XdrClient(quint16 port, bool tunes) : tunes_(tunes) {
    fd_ = Connect(port);
    if (fd_ >= 0) reader_ = std::thread([this] { Read(); });
  }
  ~XdrClient() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  void Read() {
    std::string pending;
    bool salted = false;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      const int64_t now = NowNs();
      pending.append(buffer, static_cast<size_t>(n));
      if (!salted && pending.size() >= 17) {
        salted = true;
        const QByteArray salt = QByteArray::fromStdString(pending.substr(0, 16));
        pending.erase(0, 17);
        const QByteArray login = QCryptographicHash::hash(salt, QCryptographicHash::Sha1).toHex() + "\nx\n";
        ::send(fd_, login.constData(), static_cast<size_t>(login.size()), MSG_NOSIGNAL);
      }
      size_t end;
      while (salted && (end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::lock_guard lock(mutex);
        if (line.size() > 2 && line[0] == 'S' && (line[1] == 's' || line[1] == 'm')) {
          if (last_line_ns != 0) intervals.push_back((now - last_line_ns) / 1e6);
          last_line_ns = now;
          ages.push_back((now - last_reading_ns.load()) / 1e6);
        } else if (tunes_ && line == asked && sent_ns != 0) {
          echoes.push_back((now - sent_ns) / 1e6);
          sent_ns = 0;
        }
      }
    }
  }
  void Tune(const std::string& line) {
    {
      std::lock_guard lock(mutex);
      asked = line;
      sent_ns = NowNs();
    }
    const std::string out = line + "\n";
    ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }

  bool tunes_;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex;
  std::vector<double> intervals, ages, echoes;
  int64_t last_line_ns = 0;
  std::string asked;
  int64_t sent_ns = 0;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  sim::RealTimeClock board_time;
  sim::Board board(board_time);
  devicelink::MonotonicCounter counter;
  app::TerminalErrorSink errors;
  app::TForm1 form(board.driver(), counter, &errors);
  form.FormCreate();
  form.TabControl1.setCurrentIndex(app::TForm1::kTabFm);
  app::Radio& radio = form.radio();
  app::Turns turns(radio);

  app::XdrTuner xdr(radio, turns);
  if (!xdr.Listen({})) return 1;
  app::WebAddress web_where;
  app::WebPage page = app::StartWebPage(radio, turns, web_where, QStringLiteral("bench"));
  app::RemoteControl remote(radio, QStringLiteral("bench"), nullptr, {}, &turns);
  if (!page.server || !remote.Listen(0)) return 1;

  QObject::connect(&radio, &app::Radio::SignalWatched, &xdr,
                   [] { last_reading_ns = NowNs(); });
  std::vector<double> tune_commands;  // from a client's T to the tune command
  int64_t tune_asked_ns = 0;
  QObject::connect(&radio, &app::Radio::Tuned, &xdr, [&](app::Band, int32_t, app::TuneCause cause) {
    if (cause != app::TuneCause::kHandler) return;
    if (tune_asked_ns != 0) tune_commands.push_back((NowNs() - tune_asked_ns) / 1e6);
    tune_asked_ns = 0;
  });

  XdrClient tuner(xdr.server().port(), true);
  XdrClient listener(xdr.server().port(), false);
  std::vector<std::unique_ptr<app_test::PageClient>> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<app_test::PageClient>(page.server->port()));
  }
  std::atomic<bool> polling{true};
  std::thread poller([&] {
    const int fd = Connect(remote.port());
    char buffer[256];
    while (polling && fd >= 0) {
      ::send(fd, "l STRENGTH\n", 11, MSG_NOSIGNAL);
      (void)::recv(fd, buffer, sizeof buffer, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (fd >= 0) ::close(fd);
  });

  const sim::TunerChip& chip = board.chip();
  int64_t kept = 0;
  int64_t lost = 0;
  QTimer::singleShot(2000, &application, [&] {  // RDS started, the first poll settled
    kept = chip.rds_groups_kept();
    lost = chip.rds_groups_overflowed();
  });
  int tunes = 0;
  QTimer tune_timer;
  QObject::connect(&tune_timer, &QTimer::timeout, &application, [&] {
    tune_asked_ns = NowNs();
    tuner.Tune(++tunes % 2 ? "T97700" : "T88800");
  });
  tune_timer.start(kTuneEveryMs);
  QTimer::singleShot(kRunS * 1000, &application, &QApplication::quit);
  application.exec();
  polling = false;
  poller.join();

  std::vector<double> intervals, ages;
  for (XdrClient* c : {&tuner, &listener}) {
    std::lock_guard lock(c->mutex);
    intervals.insert(intervals.end(), c->intervals.begin(), c->intervals.end());
    ages.insert(ages.end(), c->ages.begin(), c->ages.end());
  }
  const int64_t groups = chip.rds_groups_kept() - kept;
  const int64_t overflowed = chip.rds_groups_overflowed() - lost;
  std::printf("XDR tuner, %d s real time: 2 XDR clients, %d pages, a remote poller, RDS on\n",
              kRunS, kPages);
  std::printf("signal line interval (ms): p50 %.1f  p95 %.1f  max %.1f  (%zu lines)\n",
              Percentile(intervals, 0.5), Percentile(intervals, 0.95), Percentile(intervals, 1),
              intervals.size());
  std::printf("reading age at each line (ms): p50 %.1f  p95 %.1f  max %.1f\n",
              Percentile(ages, 0.5), Percentile(ages, 0.95), Percentile(ages, 1));
  std::printf("T to its echo (ms): p50 %.1f  p95 %.1f  (%zu tunes); T to the tune command: p50 "
              "%.1f  p95 %.1f\n",
              Percentile(tuner.echoes, 0.5), Percentile(tuner.echoes, 0.95), tuner.echoes.size(),
              Percentile(tune_commands, 0.5), Percentile(tune_commands, 0.95));
  std::printf("RDS groups kept %lld, lost to a full FIFO %lld (%.2f %%)\n",
              static_cast<long long>(groups), static_cast<long long>(overflowed),
              groups > 0 ? 100.0 * static_cast<double>(overflowed) / static_cast<double>(groups)
                         : 0.0);
  std::printf("pages open %d, XDR clients logged in %d\n", page.server->pages(),
              xdr.server().logged_in());
  return 0;
}
