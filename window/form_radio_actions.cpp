// What the window does for the radio (radio_actions.h): each action runs what the user's clicks
// run (the field typed, then its button; the tab selected; the bar moved), and the routine runs as
// a handler runs, its tunes told as its own (the tuner tells the radio what each command did).
#include <QApplication>
#include <QEvent>
#include <algorithm>

#include "radio/routine_steps.h"
#include "window/field_to_int.h"
#include "window/form.h"

namespace app {

namespace {

constexpr double kRoutineSettleMs = 100;  // after tuning back, as after the tune buttons

int TabOf(Band band) { return band == Band::kFm ? TForm1::kTabFm : TForm1::kTabAm; }

}  // namespace

int32_t TForm1::FieldWord(Band band) const {
  return FieldToInt((band == Band::kFm ? Edit2 : Edit1).text().toStdString());
}

int TForm1::Volume(Band band) const {
  return (band == Band::kFm ? ScrollBar2 : ScrollBar1).value();
}

bool TForm1::TuneTo(Band band, bool switch_first, int32_t word) {
  const devicelink::Port::FailureMark mark = port_.Mark();
  QLineEdit& field = band == Band::kFm ? Edit2 : Edit1;
  const QString text = QString::number(word);
  if (switch_first) {
    field.setText(text);
    TabControl1.setCurrentIndex(TabOf(band));
    // A tab change the user made while the switch let messages through has the last word.
    if (TabControl1.currentIndex() != TabOf(band)) return false;
  }
  field.setText(text);
  if (band == Band::kFm) {
    Button9Click();
  } else {
    Button3Click();
  }
  return !port_.FailedSince(mark);
}

bool TForm1::SwitchBand(Band band) {
  const devicelink::Port::FailureMark mark = port_.Mark();
  TabControl1.setCurrentIndex(TabOf(band));
  return TabControl1.currentIndex() == TabOf(band) && !port_.FailedSince(mark);
}

bool TForm1::ReadSignal(Band band) {
  const devicelink::Port::FailureMark mark = port_.Mark();
  if (band == Band::kFm) {
    Button15Click();
  } else {
    Button5Click();
  }
  return !port_.FailedSince(mark);
}

bool TForm1::SetVolume(Band band, int volume) {
  const devicelink::Port::FailureMark mark = port_.Mark();
  QScrollBar& bar = band == Band::kFm ? ScrollBar2 : ScrollBar1;
  bar.setValue(std::clamp(volume, bar.minimum(), bar.maximum()));  // its change runs the handler
  return !port_.FailedSince(mark);
}

bool TForm1::Seek(Band band, bool up) {
  const devicelink::Port::FailureMark mark = port_.Mark();
  if (band == Band::kFm) {
    up ? Button13Click() : Button14Click();
  } else {
    up ? Button7Click() : Button8Click();
  }
  return !port_.FailedSince(mark);
}

bool TForm1::PollNow(Band band) {
  const devicelink::Port::FailureMark mark = port_.Mark();
  if (band == Band::kFm) {
    Timer2Timer();
  } else {
    Timer1Timer();
  }
  return !port_.FailedSince(mark);
}

// Not a handler: no BeginAction (no routine to cancel, no retry of a failed port), and the band
// in force is the one whose panel is shown and whose band switch the radio last heard.
bool TForm1::OneOffSignalRead(Band band) {
  const int tab = band == Band::kFm ? kTabFm : kTabAm;
  if (band == Band::kNone || routine_ != nullptr || InsideHandler() || port_.failed() ||
      band != radio_.band() || TabControl1.currentIndex() != tab) {
    return false;
  }
  const devicelink::Port::FailureMark mark = port_.Mark();
  if (band == Band::kFm) {
    tuner_.FmRsqStatus();
  } else {
    tuner_.AmRsqStatus();
  }
  return !port_.FailedSince(mark);
}

// ---- The routine run as a handler runs ----

RoutineEnd TForm1::RunAsHandler(Band band, const RoutineStep& step) {
  if (routine_ != nullptr || InsideHandler() || band == Band::kNone) return RoutineEnd::kRefused;
  BeginAction();
  const devicelink::Port::FailureMark mark = port_.Mark();
  Routine routine;
  routine.band = band;
  routine.timer1 = Timer1.isActive();
  routine.timer2 = Timer2.isActive();
  routine.timer3 = Timer3.isActive();
  SwitchOff(Timer1);
  SwitchOff(Timer2);
  SwitchOff(Timer3);
  const tuner::TuneStatus where = ReadWhereTuned(tuner_, band);
  routine.word = where.word;
  if (port_.FailedSince(mark) || !where.answered()) {
    // The chip did not tell where it is: nothing to come back to, nothing is tuned.
    if (routine.timer1) SwitchOn(Timer1);
    if (routine.timer2) SwitchOn(Timer2);
    if (routine.timer3) SwitchOn(Timer3);
    return port_.FailedSince(mark) ? RoutineEnd::kBoardFailed : RoutineEnd::kRefused;
  }
  routine_ = &routine;
  qApp->installEventFilter(this);
  const RoutineEnd end =
      RunRoutineSteps(tuner_, port_, mark, step, [this] { ProcessMessages(); }, routine.ended);
  if (!routine.ended) EndRoutine();
  routine_ = nullptr;
  return end;
}

void TForm1::CancelRoutine() {
  if (routine_ != nullptr && !routine_->ended) EndRoutine();
}

// The tune back gets an attempt of its own, whatever failed during the routine. The field shows the
// channel only when the tune went through; else the band's poll is left on, so that it shows
// where the chip is once the board answers again.
void TForm1::EndRoutine() {
  Routine& routine = *routine_;
  routine.ended = true;
  qApp->removeEventFilter(this);
  port_.AllowRetry();
  const devicelink::Port::FailureMark mark = port_.Mark();
  TuneBack(tuner_, routine.band, routine.word);
  const bool back = !port_.FailedSince(mark);
  if (back) (routine.band == Band::kFm ? Edit2 : Edit1).setText(QString::number(routine.word));
  clock_.DelayMs(kRoutineSettleMs);
  if (routine.timer1 || (!back && routine.band == Band::kAm)) SwitchOn(Timer1);
  if (routine.timer2 || (!back && routine.band == Band::kFm)) SwitchOn(Timer2);
  if (routine.timer3) SwitchOn(Timer3);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && (widget == this || isAncestorOf(widget))) CancelRoutine();
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app
