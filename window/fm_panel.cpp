// The FM panel: tune a frequency in units of 10 kHz, seek up or down, a one-off reading of signal
// strength and SNR, the volume, and the poll Timer2 that follows a tune or a seek until two reads
// give the same frequency. Tune and seek pause RDS decoding (Timer3) and blank the RDS buffers and
// fields; while the user wants RDS (RdsRunning) the poll brings Timer3 back.
#include "window/field_to_int.h"
#include "window/form.h"

namespace app {

namespace {

constexpr double kTuneCancelGapMs = 100;  // between the cancelling status read and the tune
constexpr double kTuneSettleMs = 100;     // after the tune, before the poll starts
constexpr double kSeekLeadMs = 200;       // before a seek starts
constexpr double kReadingGapMs = 20;      // "S-Meter": around the signal quality read

QString Dbuv(const tuner::SignalQuality& signal) {
  return QString::number(signal.rssi_dbuv) + QStringLiteral(" dBuV");
}
QString DbSnr(const tuner::SignalQuality& signal) {
  return QString::number(signal.snr_db) + QStringLiteral(" dB SNR");
}

}  // namespace

void TForm1::Button9Click() {
  BeginAction();
  tuner_.WaitTunerReady();
  SwitchOff(Timer2);
  SwitchOff(Timer3);
  tuner_.FmTuneStatus(tuner::kCancelAndAck);  // stops a running seek
  clock_.DelayMs(kTuneCancelGapMs);
  const int32_t value = FieldToInt(Edit2.text().toStdString());
  tuner_.WaitTunerReady();
  tuner_.FmTuneFreq(FrequencyWord(value));
  clock_.DelayMs(kTuneSettleMs);
  SwitchOn(Timer2);
  ResetRdsBuffers();
  ClearRdsDisplay();
}

void TForm1::Button13Click() { FmSeek(tuner::kSeekUp); }

// Seeking down blanks the RDS buffers as seeking up does, so the station left behind does not
// come back with the next decoding pass.
void TForm1::Button14Click() { FmSeek(tuner::kSeekDown); }

void TForm1::FmSeek(uint8_t direction) {
  BeginAction();
  SwitchOff(Timer3);
  clock_.DelayMs(kSeekLeadMs);
  tuner_.FmSeekStart(direction);
  ResetRdsBuffers();
  ClearRdsDisplay();
  SwitchOn(Timer2);  // a running poll keeps its period
}

// Cancels a running seek and shows where it got to; switches Timer2 off (never on) when the
// frequency read equals the last one. No capacitance: the FM panel has no field for it. A read
// whose transfer failed ends the handler: the fields keep what they showed.
void TForm1::Button15Click() {
  BeginAction();
  const devicelink::Port::FailureMark mark = port_.Mark();
  if (tuner_.TunerReady()) {
    const int32_t frequency = tuner_.FmTuneStatus(tuner::kCancelAndAck).word;
    if (port_.FailedSince(mark)) return;
    if (frequency == LastFrequency) SwitchOff(Timer2);
    LastFrequency = frequency;
    Edit2.setText(QString::number(frequency));
  }
  clock_.DelayMs(kReadingGapMs);
  const tuner::SignalQuality signal = tuner_.FmRsqStatus();
  if (port_.FailedSince(mark)) return;
  Edit6.setText(Dbuv(signal));
  Edit7.setText(DbSnr(signal));
  clock_.DelayMs(kReadingGapMs);
  if (tuner_.TunerReady()) {
    const int32_t frequency = tuner_.FmTuneStatus(tuner::kPlainStatus).word;
    if (port_.FailedSince(mark)) return;
    Edit2.setText(QString::number(frequency));
  }
}

void TForm1::ScrollBar2Change() {
  BeginAction();
  tuner_.SetVolume(static_cast<uint16_t>(ScrollBar2.value()));
}

// The poll. It stops itself when it reads the frequency of the tick before, comparing the value
// as read, before 0 is replaced by the start value. A read whose transfer failed ends the tick
// before it touches a field or the tuning state.
void TForm1::Timer2Timer() {
  if (ErrorBoxOpen()) return;  // the box interrupted an exchange: leave the bus alone
  BeginAction();
  if (!tuner_.TunerReady()) return;
  const devicelink::Port::FailureMark mark = port_.Mark();
  const int32_t frequency = tuner_.FmTuneStatus(tuner::kPlainStatus).word;
  if (port_.FailedSince(mark)) return;
  CurrentFrequency = frequency;
  if (CurrentFrequency == LastFrequency) {
    SwitchOff(Timer2);
    radio_.ReportPollSettled(Band::kFm, CurrentFrequency);
  }
  LastFrequency = CurrentFrequency;
  if (CurrentFrequency == 0) CurrentFrequency = kFmStart10Khz;
  Edit2.setText(QString::number(CurrentFrequency));
  ProcessMessages();  // the new frequency is drawn at once
  const devicelink::Port::FailureMark signal_mark = port_.Mark();
  const tuner::SignalQuality signal = tuner_.FmRsqStatus();
  if (port_.FailedSince(signal_mark)) return;
  Edit6.setText(Dbuv(signal));
  Edit7.setText(DbSnr(signal));
  if (Rds.RdsRunning == 1) SwitchOn(Timer3);
}

}  // namespace app
