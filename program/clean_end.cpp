// The end of a run: close requests and SIGINT/SIGTERM, both ending the message loop the same way.
#include "program/clean_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QWidget>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace app {

namespace {

constexpr std::array kEndingSignals = {SIGINT, SIGTERM};

// The self-pipe: the handler writes to its end, the message loop reads the other. Made once for
// the process; the handler may run at any moment, so it only touches these two numbers.
int signal_pipe[2] = {-1, -1};

void WriteSignal(int /*signal*/) {
  const int saved_errno = errno;
  const char byte = 1;
  // A full pipe already holds a wake-up: nothing is lost by a write that fails.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

RunEnd::RunEnd() = default;

RunEnd::~RunEnd() {
  if (!signals_) return;
  for (int signal : kEndingSignals) std::signal(signal, SIG_DFL);
}

void RunEnd::EndOnClose(QWidget& window) {
  if (window_) window_->removeEventFilter(this);
  window_ = &window;
  window.installEventFilter(this);
}

bool RunEnd::eventFilter(QObject* watched, QEvent* event) {
  // The window has no close handler of its own: every close that reaches it is accepted.
  if (watched == window_ && event->type() == QEvent::Close) End();
  return false;
}

bool RunEnd::EndOnSignals(QString& error) {
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  signals_ = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
  connect(signals_.get(), &QSocketNotifier::activated, this, &RunEnd::SignalArrived);
  struct sigaction action = {};
  action.sa_handler = WriteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a write to a file the signal interrupts goes on whole
  for (int signal : kEndingSignals) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      error = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
  }
  return true;
}

void RunEnd::SignalArrived() {
  char bytes[16];
  while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
  }
  End();
}

void RunEnd::End() {
  const bool first = !ended_;
  ended_ = true;
  QCoreApplication::exit(0);
  if (first) emit Ending();
}

int RunEnd::Run() {
  if (ended_) return 0;
  return QCoreApplication::exec();
}

}  // namespace app
