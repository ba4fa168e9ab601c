// How a run ends: the same way whatever asks for it. A close request the window accepts, SIGINT
// and SIGTERM all end the message loop with status 0; the program then finishes what it writes
// (the bus trace, the RDS log) and closes its remote clients, as after any end.
//
// Why the program ends the loop itself: Qt ends it on the last window's close only through a
// posted "quit" event, and Qt withdraws that event whenever a message loop is entered or a window
// is shown before the event is delivered (an error box, say, in the handler that was running when
// the close arrived). The end asked for here cannot be withdrawn: every message loop running is
// told to return, and one entered later returns at once.
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace app {

class RunEnd final : public QObject {
  Q_OBJECT

 public:
  RunEnd();
  ~RunEnd() override;
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;

  // From now on a close request that reaches `window` ends the run. A request Qt drops while a
  // modal box blocks the window never reaches it, so it ends nothing.
  void EndOnClose(QWidget& window);

  // From now on SIGINT and SIGTERM end the run. The signal handler only writes a byte to a pipe;
  // the run ends when the message loop reads it (at once when idle, at a handler's message step,
  // or when the handler that was running returns). False, with the system's reason in `error`,
  // when the pipe or the handlers cannot be had.
  bool EndOnSignals(QString& error);

  // Ends the run: every running message loop returns with status 0. Emits Ending first.
  void End();

  // True once End has run, even before the message loop was started: then there is no loop to
  // run, and Run returns 0 at once.
  bool ended() const { return ended_; }

  // The application's message loop, until the end; its status.
  int Run();

 signals:
  // The run is ending (a close, a signal, End): what runs between steps (a routine, a scan)
  // should stop at its next step rather than run to its end.
  void Ending();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SignalArrived();

  QWidget* window_ = nullptr;
  bool ended_ = false;
  std::unique_ptr<QSocketNotifier> signals_;
};

}  // namespace app
