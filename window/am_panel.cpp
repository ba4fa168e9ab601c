// The AM panel: tune a frequency in kHz, seek up or down with a spacing chosen from the frequency
// field, a one-off reading of signal strength, SNR and antenna capacitance, the volume, and the
// poll Timer1 that follows a tune or a seek until two reads give the same frequency.
#include "window/field_to_int.h"
#include "window/form.h"

namespace app {

namespace {

constexpr double kTuneCancelGapMs = 20;  // between the cancelling status read and the tune
constexpr double kTuneSettleMs = 100;    // after the tune, before the poll starts
constexpr double kPollRsqGapMs = 50;     // poll: before the signal quality read
constexpr double kPollEndMs = 20;        // poll: at the end of the tick

// AM_SEEK_FREQ_SPACING from the frequency field: three independent tests in this order.
constexpr uint16_t kSpacingFieldSplitKhz = 2300;  // below: 9 kHz; above: 5 kHz; equal: none
constexpr uint16_t kFineSpacingBelowKhz = 500;    // below: 1 kHz
constexpr uint16_t kMediumWaveSpacingKhz = 9;
constexpr uint16_t kShortWaveSpacingKhz = 5;
constexpr uint16_t kFineSpacingKhz = 1;

QString Dbuv(const tuner::SignalQuality& signal) {
  return QString::number(signal.rssi_dbuv) + QStringLiteral(" dBuV");
}
QString DbSnr(const tuner::SignalQuality& signal) {
  return QString::number(signal.snr_db) + QStringLiteral(" dB SNR");
}

}  // namespace

void TForm1::Button3Click() {
  BeginAction();
  SwitchOff(Timer1);
  tuner_.AmTuneStatus(tuner::kCancelAndAck);  // stops a running seek
  const int32_t value = FieldToInt(Edit1.text().toStdString());
  clock_.DelayMs(kTuneCancelGapMs);
  tuner_.AmTuneFreq(FrequencyWord(value));
  clock_.DelayMs(kTuneSettleMs);
  SwitchOn(Timer1);  // a full period from now
}

void TForm1::Button7Click() { AmSeek(tuner::kSeekUp); }
void TForm1::Button8Click() { AmSeek(tuner::kSeekDown); }

// The field only chooses the spacing; it is not tuned. A running seek is not cancelled.
void TForm1::AmSeek(uint8_t direction) {
  BeginAction();
  tuner_.WaitTunerReady();
  const uint16_t field_khz = FrequencyWord(FieldToInt(Edit1.text().toStdString()));
  SwitchOn(Timer1);
  if (field_khz < kSpacingFieldSplitKhz) {
    tuner_.SetTunerProperty(tuner::kAmSeekFreqSpacing, kMediumWaveSpacingKhz);
  }
  if (field_khz > kSpacingFieldSplitKhz) {
    tuner_.SetTunerProperty(tuner::kAmSeekFreqSpacing, kShortWaveSpacingKhz);
  }
  if (field_khz < kFineSpacingBelowKhz) {
    tuner_.SetTunerProperty(tuner::kAmSeekFreqSpacing, kFineSpacingKhz);
  }
  tuner_.AmSeekStart(direction);
}

// Timer1 and LastFrequency stay as they are; a frequency of 0 is shown as "0". A read whose
// transfer failed ends the handler: the fields keep what they showed.
void TForm1::Button5Click() {
  BeginAction();
  const devicelink::Port::FailureMark mark = port_.Mark();
  tuner_.WaitTunerReady();
  const tuner::SignalQuality signal = tuner_.AmRsqStatus();
  if (port_.FailedSince(mark)) return;
  Edit3.setText(Dbuv(signal));
  Edit4.setText(DbSnr(signal));
  tuner_.WaitTunerReady();
  const tuner::TuneStatus status = tuner_.AmTuneStatus(tuner::kCancelAndAck);
  if (port_.FailedSince(mark)) return;
  CurrentFrequency = status.word;
  Edit1.setText(QString::number(CurrentFrequency));
  AntennaCapacitance = tuner::AntennaCapacitancePf(status.antenna_code);
  Edit5.setText(QString::number(AntennaCapacitance) + QStringLiteral(" pF"));
}

void TForm1::ScrollBar1Change() {
  BeginAction();
  tuner_.WaitTunerReady();
  tuner_.SetVolume(static_cast<uint16_t>(ScrollBar1.value()));
}

// The poll. It stops itself when it reads the frequency of the tick before (the end of a seek or
// a tune), comparing the value as read, before 0 is replaced by the start value. Everything it
// shows of the tune status is taken before messages run, since a handler run then may replace
// the response bytes. A read whose transfer failed ends the tick before it touches a field or the
// tuning state.
void TForm1::Timer1Timer() {
  if (ErrorBoxOpen()) return;  // the box interrupted an exchange: leave the bus alone
  BeginAction();
  tuner_.WaitTunerReady();
  if (!tuner_.TunerReady()) return;
  const devicelink::Port::FailureMark mark = port_.Mark();
  const tuner::TuneStatus status = tuner_.AmTuneStatus(tuner::kPlainStatus);
  if (port_.FailedSince(mark)) return;
  CurrentFrequency = status.word;
  const int32_t capacitance_pf = tuner::AntennaCapacitancePf(status.antenna_code);
  if (CurrentFrequency == LastFrequency) {
    SwitchOff(Timer1);
    radio_.ReportPollSettled(Band::kAm, CurrentFrequency);
  }
  LastFrequency = CurrentFrequency;
  if (CurrentFrequency == 0) CurrentFrequency = kAmStartKhz;
  Edit1.setText(QString::number(CurrentFrequency));
  ProcessMessages();  // the new frequency is drawn at once
  AntennaCapacitance = capacitance_pf;
  Edit5.setText(QString::number(AntennaCapacitance) + QStringLiteral(" pF"));
  clock_.DelayMs(kPollRsqGapMs);
  const devicelink::Port::FailureMark signal_mark = port_.Mark();
  const tuner::SignalQuality signal = tuner_.AmRsqStatus();
  if (port_.FailedSince(signal_mark)) return;
  Edit3.setText(Dbuv(signal));
  Edit4.setText(DbSnr(signal));
  clock_.DelayMs(kPollEndMs);
}

}  // namespace app
