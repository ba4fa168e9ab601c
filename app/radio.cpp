// The window's side of the radio: the statuses the chip reports and the handlers' events turned
// into the radio's state and signals, and the actions run as the user's clicks run them (the
// field set, then its button; the tab selected; the bar moved).
#include "app/radio.h"

#include <QLineEdit>
#include <QMetaObject>
#include <QScrollBar>
#include <algorithm>

#include "app/field_to_int.h"
#include "app/form.h"
#include "tuner/tuner.h"

namespace app {

namespace {

constexpr uint8_t kStatusErr = 0x40;  // in the status byte: the command was refused

// Response bytes of the tune statuses (frequency, RSSI, SNR) and the signal quality statuses
// (RSSI, SNR), alike in both bands.
constexpr size_t kFrequencyHigh = 2;
constexpr size_t kFrequencyLow = 3;
constexpr size_t kRssi = 4;
constexpr size_t kSnr = 5;
// The command's argument byte of a tune status.
constexpr size_t kStatusFlags = 1;
constexpr uint8_t kCancelSeek = 0x02;

int TabOf(Band band) { return band == Band::kFm ? TForm1::kTabFm : TForm1::kTabAm; }
Band BandOf(bool fm) { return fm ? Band::kFm : Band::kAm; }

}  // namespace

Radio::Radio(TForm1& form) : form_(form) { ForgetRds(); }

std::optional<int32_t> Radio::tuned() const {
  if (band_ == Band::kNone || tuned_band_ != band_) return std::nullopt;
  return tuned_;
}

std::optional<SignalReading> Radio::reading() const {
  const std::optional<int32_t> channel = tuned();
  if (!channel || !reading_ || reading_band_ != band_ || reading_->word != *channel ||
      reading_->at_ms < tuned_at_ms_) {
    return std::nullopt;
  }
  return reading_;
}

std::optional<SignalReading> Radio::latest_reading() const {
  if (band_ == Band::kNone || reading_band_ != band_) return std::nullopt;
  return reading_;
}

double Radio::NowMs() { return form_.clock().ElapsedMs(); }
double Radio::poll_period_ms() { return TForm1::kPollIntervalMs; }

bool Radio::busy() const { return form_.InsideHandler(); }
bool Radio::error_box_open() const { return form_.ErrorBoxOpen(); }
bool Radio::board_failed() const { return form_.port().failed(); }

int Radio::volume() const {
  if (band_ == Band::kNone) return 0;
  return (band_ == Band::kFm ? form_.ScrollBar2 : form_.ScrollBar1).value();
}
int Radio::min_volume() const { return form_.ScrollBar2.minimum(); }
int Radio::max_volume() const { return form_.ScrollBar2.maximum(); }

QString Radio::station_name() const {
  if (station_name_segments_ != 0xF) return {};
  return QString::fromStdString(rds::StationNameText(rds_));
}

QString Radio::radio_text() const { return QString::fromStdString(radio_text_.text()); }

bool Radio::rds_running() const { return form_.Rds.RdsRunning == 1; }

int32_t Radio::fm_choice_word() const {
  const int32_t field = FieldToInt(form_.Edit2.text().toStdString());
  return field >= kFmLowestWord && field <= kFmHighestWord ? field : kFmDefaultWord;
}

// ---- Actions ----

bool Radio::TuneTo(Band band, int32_t word) {
  if (band == Band::kNone) return false;
  const devicelink::Port::FailureMark mark = form_.port().Mark();
  QLineEdit& field = band == Band::kFm ? form_.Edit2 : form_.Edit1;
  const QString text = QString::number(word);
  if (band_ != band) {
    field.setText(text);
    form_.TabControl1.setCurrentIndex(TabOf(band));
    // A tab change the user made while the switch let messages through has the last word.
    if (form_.TabControl1.currentIndex() != TabOf(band)) return false;
  }
  field.setText(text);
  if (band == Band::kFm) {
    form_.Button9Click();
  } else {
    form_.Button3Click();
  }
  return !form_.port().FailedSince(mark);
}

bool Radio::SwitchBand(Band band) {
  if (band == Band::kNone) return false;
  if (band_ == band) return true;
  const devicelink::Port::FailureMark mark = form_.port().Mark();
  form_.TabControl1.setCurrentIndex(TabOf(band));
  return form_.TabControl1.currentIndex() == TabOf(band) && !form_.port().FailedSince(mark);
}

bool Radio::ReadSignal() {
  const devicelink::Port::FailureMark mark = form_.port().Mark();
  if (band_ == Band::kFm) {
    form_.Button15Click();
  } else if (band_ == Band::kAm) {
    form_.Button5Click();
  } else {
    return false;
  }
  return !form_.port().FailedSince(mark);
}

bool Radio::SetVolume(int volume) {
  if (band_ == Band::kNone) return false;
  const devicelink::Port::FailureMark mark = form_.port().Mark();
  QScrollBar& bar = band_ == Band::kFm ? form_.ScrollBar2 : form_.ScrollBar1;
  bar.setValue(std::clamp(volume, bar.minimum(), bar.maximum()));  // its change runs the handler
  return !form_.port().FailedSince(mark);
}

bool Radio::StartRds() {
  if (band_ != Band::kFm) return false;
  form_.Button1Click();
  return true;
}

void Radio::StopRds() { form_.RDSstopClick(); }

bool Radio::PollNow() {
  if (band_ == Band::kNone) return false;
  const devicelink::Port::FailureMark mark = form_.port().Mark();
  last_status_answered_ = false;
  if (band_ == Band::kFm) {
    form_.Timer2Timer();
  } else {
    form_.Timer1Timer();
  }
  return !form_.port().FailedSince(mark) && last_status_answered_;
}

// ---- Reports ----

// What the chip said, from the commands as they went out and the responses they brought.
void Radio::ReportCommand(std::span<const uint8_t> command, bool delivered) {
  if (command.empty()) return;
  const auto& response = form_.tuner().ResponseBuffer();
  const bool answered =
      delivered && (response[0] & tuner::kStatusCts) != 0 && (response[0] & kStatusErr) == 0;
  switch (command[0]) {
    case tuner::kFmTuneFreq:
    case tuner::kAmTuneFreq:
      tuned_at_ms_ = NowMs();
      // A tune that did not go through leaves the frequency the chip last reported.
      if (delivered && command.size() >= 4) {
        Heard(BandOf(command[0] == tuner::kFmTuneFreq), command[2] << 8 | command[3]);
      }
      break;
    case tuner::kFmSeekStart:
    case tuner::kAmSeekStart:
      tuned_at_ms_ = NowMs();
      break;
    case tuner::kFmTuneStatus:
    case tuner::kAmTuneStatus: {
      last_status_answered_ = answered;
      if (!answered) break;
      const Band band = BandOf(command[0] == tuner::kFmTuneStatus);
      const int32_t word = response[kFrequencyHigh] << 8 | response[kFrequencyLow];
      if (word == 0) break;
      Heard(band, word);
      Measured(band, response[kRssi], response[kSnr]);
      // CANCEL stops a running seek where it is.
      if (command.size() > kStatusFlags && (command[kStatusFlags] & kCancelSeek) != 0 && seeking_) {
        EndSeek(band, word);
      }
      break;
    }
    case tuner::kFmRsqStatus:
    case tuner::kAmRsqStatus:
      if (answered)
        Measured(BandOf(command[0] == tuner::kFmRsqStatus), response[kRssi], response[kSnr]);
      break;
    default:
      break;
  }
}

void Radio::Heard(Band band, int32_t word) {
  tuned_band_ = band;
  tuned_ = word;
}

void Radio::Measured(Band band, int rssi, int snr) {
  if (tuned_band_ != band || !tuned_) return;
  reading_ = SignalReading{*tuned_, rssi, snr, NowMs()};
  reading_band_ = band;
}

void Radio::ReportTuned(bool fm, int32_t word) {
  seeking_ = false;  // a tune replaces a seek (its cancelling status has told where it ended)
  ForgetRds();
  emit Tuned(BandOf(fm), word);
}

void Radio::ReportBandSwitched(bool fm, int32_t word) {
  band_ = BandOf(fm);
  seeking_ = false;  // the power-down dropped it; no status told where
  ForgetRds();
  emit BandSwitched(band_, word);
}

void Radio::ReportSeekStarted(bool fm) {
  seeking_ = true;
  ForgetRds();
  emit SeekStarted(BandOf(fm));
}

void Radio::ForgetRds() {
  rds_ = rds::RdsState{};
  rds_.ResetRdsBuffers();
  station_name_segments_ = 0;
  radio_text_.Clear();
}

void Radio::ReportPollSettled(bool fm, int32_t word) {
  if (seeking_) EndSeek(BandOf(fm), word);
}

void Radio::EndSeek(Band band, int32_t word) {
  seeking_ = false;
  emit SeekEnded(band, word);
}

void Radio::ReportBoard(bool failed) {
  if (failed) {
    emit BoardFailed();
  } else {
    emit BoardBack();
  }
}

void Radio::ReportGroup(const std::array<uint8_t, rds::kResponseSize>& response) {
  const rds::GroupTaken taken = rds::DecodeGroup(rds_, response);
  if (taken.station_name_segment >= 0) station_name_segments_ |= 1u << taken.station_name_segment;
  if (taken.radio_text_segment >= 0) radio_text_.Take(rds_, taken.radio_text_segment);
  emit RdsGroupRead(response);
}

// From the message loop, and only once the handler that let messages through has returned: a
// check posted now runs either there, or at the handler's next message processing step, where
// the handler is still running and the next step's end posts again.
void Radio::ReportLetThroughEnded() {
  if (idle_check_posted_ || busy()) return;
  idle_check_posted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        idle_check_posted_ = false;
        if (!busy()) emit HandlersDone();
      },
      Qt::QueuedConnection);
}

}  // namespace app
