// Band switching: selecting a tab shows its panel; "FM" and "AM" also power the chip up again in
// that band, set its reference clock and volume, tune the band's frequency field and start the
// band's poll timer.
#include "window/field_to_int.h"
#include "window/form.h"

namespace app {

namespace {
constexpr double kPowerDownGapMs = 50;   // around POWER_DOWN
constexpr double kPowerUpExtraMs = 200;  // after POWER_UP and its own 550 ms
}  // namespace

// Three blocks, each guarded by its own fresh look at the selected tab. Each block lets pending
// messages run near its start; a tab change handled there runs this handler again, nested, and
// that call does the whole switch. The interrupted call then ends: the chip is always left in
// the band of the panel that is shown.
void TForm1::TabControl1Change() {
  CancelRoutine();  // a routine running ends first, as for any handler
  if (TabControl1.currentIndex() == kTabStart) {
    ShowStartPanel();
    if (TabControl1.currentIndex() != kTabStart) return;
  }
  if (TabControl1.currentIndex() == kTabFm) {
    if (!SwitchToFm()) return;
  }
  if (TabControl1.currentIndex() == kTabAm) {
    SwitchToAm();
  }
}

// The chip stays in its band and every timer as it is.
void TForm1::ShowStartPanel() {
  ShowPanels(/*start=*/true, /*fm=*/false, /*am=*/false);
  ProcessMessages();
}

void TForm1::ReconnectIfFailed() {
  BeginAction();
  if (!port_.failed()) return;
  port_.Reconnect();
  ShowBoardState();  // a notice of the driver's from the new configuration
}

bool TForm1::SwitchToFm() {
  ShowPanels(/*start=*/false, /*fm=*/true, /*am=*/false);
  ProcessMessages();  // the panel is drawn before the chip sequence blocks the window
  if (TabControl1.currentIndex() != kTabFm) return false;
  ReconnectIfFailed();

  const devicelink::Port::FailureMark mark = port_.Mark();
  tuner_.PowerDown();
  clock_.DelayMs(kPowerDownGapMs);
  tuner_.PowerUpFm();
  clock_.DelayMs(kPowerUpExtraMs);
  tuner_.SetReferenceClock();
  tuner_.SetVolume(static_cast<uint16_t>(ScrollBar2.value()));
  CurrentFrequency = FieldToInt(Edit2.text().toStdString());
  tuner_.EnableRds();
  const tuner::TuneCauseScope cause(tuner_, tuner::TuneCause::kBandSwitch);
  tuner_.FmTuneFreq(FrequencyWord(CurrentFrequency));
  radio_.ReportBandSwitched(Band::kFm, FrequencyWord(CurrentFrequency),
                           !port_.FailedSince(mark));
  SwitchOff(Timer1);
  SwitchOn(Timer2);
  return true;
}

// RDS decoding pauses (RdsRunning stays); the FM poll brings it back after a switch to FM. When a
// tab change at the message step takes over, Timer3 is put back as it was: the chip has stayed
// in FM, or gone back to it.
bool TForm1::SwitchToAm() {
  const bool timer3 = Timer3.isActive();
  SwitchOff(Timer3);
  // The AM panel is shown before the FM panel is hidden, so that a focus on the FM panel moves
  // on to the AM panel's first control.
  PanelStart.setVisible(false);
  PanelAM.setVisible(true);
  PanelFM.setVisible(false);
  ProcessMessages();
  if (TabControl1.currentIndex() != kTabAm) {
    if (timer3) SwitchOn(Timer3);
    return false;
  }
  ReconnectIfFailed();

  const devicelink::Port::FailureMark mark = port_.Mark();
  clock_.DelayMs(kPowerDownGapMs);
  tuner_.PowerDown();
  clock_.DelayMs(kPowerDownGapMs);
  tuner_.PowerUpAm();
  clock_.DelayMs(kPowerUpExtraMs);
  tuner_.SetReferenceClock();
  tuner_.SetVolume(static_cast<uint16_t>(ScrollBar1.value()));
  CurrentFrequency = FieldToInt(Edit1.text().toStdString());
  const tuner::TuneCauseScope cause(tuner_, tuner::TuneCause::kBandSwitch);
  tuner_.AmTuneFreq(FrequencyWord(CurrentFrequency));
  radio_.ReportBandSwitched(Band::kAm, FrequencyWord(CurrentFrequency),
                           !port_.FailedSince(mark));
  SwitchOff(Timer2);
  SwitchOn(Timer1);
  return true;
}

}  // namespace app
