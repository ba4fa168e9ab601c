// The radio's state: the statuses and events the window reports turned into what the chip was
// last heard to do and into signals; the actions handed on to the window.
#include "radio/radio.h"

#include <QMetaObject>
#include <algorithm>
#include <variant>

#include "tuner/tuner.h"

namespace app {

// Calls ForgetRds so the RDS decoder and its buffers start cleared. The watch timer is precise and
// set to kSignalWatchPeriodMs, but it is not started here: UpdateSignalWatchTimer starts it only
// once WantSignal has asked for readings.
Radio::Radio(devicelink::Clock& clock) : clock_(clock) {
  ForgetRds();
  signal_watch_timer_.setTimerType(Qt::PreciseTimer);
  signal_watch_timer_.setInterval(kSignalWatchPeriodMs);
  connect(&signal_watch_timer_, &QTimer::timeout, this, &Radio::SignalWatchTick);
}

// The channel counts only in the band now powered up. For example, after a switch from FM to AM,
// tuned_band_ stays kFm until an AM tune or status calls Heard, so this gives none.
std::optional<int32_t> Radio::tuned() const {
  if (band_ == Band::kNone || tuned_band_ != band_) return std::nullopt;
  return tuned_;
}

// A reading counts only when it is of the tuned channel, in the band in force, and arrived no
// earlier than the last tune. For example, tuned at 1000 ms with a reading of the same word
// stamped 990 ms gives none, because that reading was taken before the retune.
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

double Radio::NowMs() { return clock_.ElapsedMs(); }
double Radio::poll_period_ms() { return kPollPeriodMs; }

// These three give false until SetActions has been called.
bool Radio::busy() const { return actions_ != nullptr && actions_->InsideHandler(); }
bool Radio::error_box_open() const { return actions_ != nullptr && actions_->ErrorBoxOpen(); }
bool Radio::board_failed() const { return actions_ != nullptr && actions_->BoardFailed(); }

// Without a band or a window there is no bar to read, so this gives 0.
int Radio::volume() const {
  if (band_ == Band::kNone || actions_ == nullptr) return 0;
  return actions_->Volume(band_);
}
int Radio::volume(Band band) const {
  if (band == Band::kNone || actions_ == nullptr) return 0;
  return actions_->Volume(band);
}
int Radio::min_volume() const { return actions_ != nullptr ? actions_->MinVolume() : 0; }
int Radio::max_volume() const { return actions_ != nullptr ? actions_->MaxVolume() : 0; }

QString Radio::station_name() const { return QString::fromStdString(station_name_.text()); }

QString Radio::radio_text() const { return QString::fromStdString(radio_text_.text()); }

// Stereo is passed on only on FM; on AM it is none even if stereo_ still holds an older value.
StationState Radio::station() const {
  return StationState{station_name(), radio_text(),
                      band_ == Band::kFm ? stereo_ : std::nullopt, station_rds_.station()};
}

bool Radio::rds_running() const { return actions_ != nullptr && actions_->RdsWanted(); }

// Out-of-band or unset field values fall back to kFmDefaultWord, so the word returned always lies
// in the FM band.
int32_t Radio::fm_choice_word() const {
  if (actions_ == nullptr) return kFmDefaultWord;
  const int32_t field = actions_->FieldWord(Band::kFm);
  return tuner::InBand(Band::kFm, field) ? field : kFmDefaultWord;
}

// ---- Actions ----

bool Radio::TuneTo(Band band, int32_t word) {
  // switch_first is true whenever another band is in force, so the window selects the band's tab
  // before pressing its tune button.
  if (band == Band::kNone || !MayAct()) return false;
  return actions_->TuneTo(band, /*switch_first=*/band_ != band, word);
}

bool Radio::SwitchBand(Band band) {
  if (band == Band::kNone || !MayAct()) return false;
  // Already in the band: this succeeds without touching the window.
  if (band_ == band) return true;
  return actions_->SwitchBand(band);
}

bool Radio::ReadSignal() {
  if (band_ == Band::kNone || !MayAct()) return false;
  return actions_->ReadSignal(band_);
}

bool Radio::Seek(bool up) {
  if (band_ == Band::kNone || !MayAct()) return false;
  return actions_->Seek(band_, up);
}

bool Radio::SetVolume(int volume) {
  if (band_ == Band::kNone || !MayAct()) return false;
  return actions_->SetVolume(band_, volume);
}

bool Radio::StartRds() {
  // The start button exists only on FM, so any other band is refused.
  if (band_ != Band::kFm || !MayAct()) return false;
  actions_->StartRds();
  return true;
}

bool Radio::StopRds() {
  if (!MayAct()) return false;
  actions_->StopRds();
  return true;
}

bool Radio::PollNow() {
  if (band_ == Band::kNone || !MayAct()) return false;
  // The flag is cleared first. TuneStatusRead sets it while actions_->PollNow runs, so true means
  // the chip answered during this very call.
  last_status_answered_ = false;
  return actions_->PollNow(band_) && last_status_answered_;
}

bool Radio::OneOffSignalRead() {
  if (band_ == Band::kNone || !MayAct() || busy() || board_failed()) return false;
  last_signal_answered_ = false;
  // Same pattern: SignalQualityRead sets last_signal_answered_ during the call.
  return actions_->OneOffSignalRead(band_) && last_signal_answered_;
}

void Radio::WantSignal(bool want) {
  // The counter is clamped at 0, so an unmatched WantSignal(false) cannot leave a debt that
  // swallows a later WantSignal(true).
  signal_wanted_ = std::max(0, signal_wanted_ + (want ? 1 : -1));
  UpdateSignalWatchTimer();
}

void Radio::SetSignalWatchTimerEnabled(bool enabled) {
  signal_watch_timer_enabled_ = enabled;
  UpdateSignalWatchTimer();
}

void Radio::UpdateSignalWatchTimer() {
  const bool on = signal_watch_timer_enabled_ && signal_wanted_ > 0;
  // The timer is started only when inactive, because calling start again would restart its
  // interval.
  if (on && !signal_watch_timer_.isActive()) signal_watch_timer_.start();
  if (!on) signal_watch_timer_.stop();
}

void Radio::SignalWatchTick() {
  // Nothing is emitted when the read was refused or failed, or when reading() finds the result
  // stale or on another channel.
  if (signal_wanted_ == 0 || !OneOffSignalRead()) return;
  if (const std::optional<SignalReading> now = reading()) emit SignalWatched(band_, *now);
}

RoutineEnd Radio::RunAsHandler(RoutineStep step) {
  if (band_ == Band::kNone || !MayAct() || busy() || !step) return RoutineEnd::kRefused;
  // The flag is set around the call, so MayAct refuses every other action while the steps run. A
  // refused run emits no RoutineEnded.
  routine_running_ = true;
  const RoutineEnd end = actions_->RunAsHandler(band_, step);
  routine_running_ = false;
  if (end != RoutineEnd::kRefused) emit RoutineEnded(end);
  return end;
}

void Radio::CancelRoutine() {
  // Does nothing unless a routine is running.
  if (routine_running_ && actions_ != nullptr) actions_->CancelRoutine();
}

RoutineEnd Radio::Scan(std::optional<tuner::ScanRange> range, tuner::ScanOptions options) {
  // A seek runs: the scan would stop it where it is.
  if (band_ == Band::kNone || !MayAct() || busy() || seeking_) return RoutineEnd::kRefused;
  if (!range) range = tuner::UsualScanRange(band_);
  // The range must be of the band in force; a range in the other band is refused before anything
  // is emitted.
  const tuner::Band band = band_ == Band::kFm ? tuner::Band::kFm : tuner::Band::kAm;
  if (range->band != band) return RoutineEnd::kRefused;
  std::optional<tuner::BandScan> scan;
  bool started = false;
  scan_running_ = true;
  scan_stop_asked_ = false;
  // The step is called once per channel. Only the first call builds the BandScan, which needs the
  // tuner's bus available inside the handler; it also replaces last_scan_ and emits ScanStarted.
  // Returning true asks for another step.
  const RoutineEnd end = RunAsHandler([&](tuner::Tuner& tuner) {
    if (!started) {
      started = true;
      scan.emplace(tuner.bus(), clock_, *range, options);
      last_scan_ = KeptScan{*range, {}, true};
      last_scan_->readings.reserve(range->Channels());
      emit ScanStarted(*range);
    }
    // The stop request is checked both before and after each read, so a scan stops after the
    // channel it is reading.
    if (scan_stop_asked_) return false;
    const tuner::BandScan::Result result = scan->Next();
    // Any result other than a channel read ends the routine.
    if (result != tuner::BandScan::Result::kChannel) return false;
    last_scan_->readings.push_back(scan->readings().back());
    emit ScanChannelRead(scan->readings().back(), scan->readings().size(), scan->channels());
    return !scan->finished() && !scan_stop_asked_;
  });
  scan_running_ = false;
  // The request is captured and then cleared, so the next scan starts without it.
  const bool asked = scan_stop_asked_;
  scan_stop_asked_ = false;
  if (end == RoutineEnd::kRefused) return end;
  RoutineEnd how = end;
  // A routine that ended complete is reported as cancelled when a stop was asked, and as a board
  // failure when the scan stopped itself.
  if (how == RoutineEnd::kComplete && asked) how = RoutineEnd::kCancelled;
  if (how == RoutineEnd::kComplete && scan && scan->stopped()) how = RoutineEnd::kBoardFailed;
  std::optional<tuner::ScanStop> stop = scan ? scan->stop() : std::nullopt;
  // A board failure gives a stop even when the scan produced none. With three channels read, it is
  // placed at range->ChannelKhz(3); if no step ever ran, it is placed at the first channel.
  if (how == RoutineEnd::kBoardFailed && !stop) {
    stop = tuner::ScanStop{scan ? range->ChannelKhz(scan->readings().size()) : range->first_khz,
                           "the board failed"};
  }
  // last_scan_ is closed only when this run built a scan; a run that never stepped leaves the
  // earlier kept scan as it was.
  if (scan && last_scan_) {
    last_scan_->running = false;
    last_scan_->end = how;
  }
  // A static empty vector gives ScanEnded a reference that outlives the emit when no scan was
  // built.
  static const std::vector<tuner::ChannelReading> kNone;
  emit ScanEnded(how, scan ? scan->readings() : kNone, stop);
  return how;
}

// ---- Reports ----

void Radio::Report(const tuner::TunerEvent& event) {
  // Each event kind is routed to its handler. An RDS status counts only when it went through and
  // carried a group.
  if (const auto* tune = std::get_if<tuner::TuneSent>(&event)) TuneSent(*tune);
  if (const auto* seek = std::get_if<tuner::SeekSent>(&event)) SeekSent(*seek);
  if (const auto* read = std::get_if<tuner::TuneStatusRead>(&event)) TuneStatusRead(*read);
  if (const auto* read = std::get_if<tuner::SignalQualityRead>(&event)) SignalQualityRead(*read);
  if (const auto* read = std::get_if<tuner::RdsStatusRead>(&event)) {
    if (!read->delivered) return;
    if (const std::optional<rds::Group> group = read->status.fetched_group()) ReportGroup(*group);
  }
}

void Radio::TuneSent(const tuner::TuneSent& tune) {
  // The time is stamped even for a tune that failed, so readings from before it stop counting in
  // reading().
  tuned_at_ms_ = NowMs();
  // A tune that did not go through leaves the frequency the chip last reported.
  if (tune.delivered) Heard(tune.band, tune.word);
  // Only the tune button's tunes end a seek and clear RDS; a routine's tunes and its tune back
  // leave both alone.
  if (tune.cause == TuneCause::kHandler) {
    seeking_ = false;  // a tune replaces a seek (its cancelling status has told where it ended)
    ForgetRds();
  }
  if (tune.delivered) emit Tuned(tune.band, tune.word, tune.cause);
}

void Radio::SeekSent(const tuner::SeekSent& seek) {
  tuned_at_ms_ = NowMs();
  seeking_ = true;
  ForgetRds();
  emit SeekStarted(seek.band);
}

void Radio::TuneStatusRead(const tuner::TuneStatusRead& read) {
  // A word of 0 is treated as no channel, so it neither moves tuned() nor makes a reading.
  last_status_answered_ = read.delivered && read.status.answered();
  if (!last_status_answered_ || read.status.word == 0) return;
  Heard(read.band, read.status.word);
  Measured(read.band, read.status.rssi_dbuv, read.status.snr_db, read.status.valid,
           /*stereo=*/false);
  // CANCEL stops a running seek where it is.
  if (read.cancelled_seek && seeking_) EndSeek(read.band, read.status.word);
}

void Radio::SignalQualityRead(const tuner::SignalQualityRead& read) {
  const tuner::SignalQuality& status = read.status;
  last_signal_answered_ = read.delivered && status.answered();
  if (last_signal_answered_) {
    Measured(read.band, status.rssi_dbuv, status.snr_db, status.valid,
             read.band == Band::kFm && status.pilot);
    // The stereo flag is updated only for an FM status while the chip is known to be on an FM
    // channel.
    if (read.band == Band::kFm && tuned_band_ == read.band && tuned_) stereo_ = status.pilot;
  }
}

void Radio::Heard(Band band, int32_t word) {
  tuned_band_ = band;
  tuned_ = word;
}

void Radio::Measured(Band band, int rssi, int snr, bool valid, bool stereo) {
  // Readings are dropped while no channel of that band is known, so reading_ always carries a
  // word.
  if (tuned_band_ != band || !tuned_) return;
  reading_ = SignalReading{*tuned_, rssi, snr, NowMs(), valid, stereo};
  reading_band_ = band;
}

void Radio::ReportBandSwitched(Band band, int32_t word, bool delivered) {
  // band_ changes even for a switch that failed. tuned_band_ still holds the old band, so tuned()
  // is none until a status of the new band arrives.
  band_ = band;
  seeking_ = false;  // the power-down dropped it; no status told where
  ForgetRds();
  if (delivered) emit BandSwitched(band_, word);
}

void Radio::ForgetRds() {
  rds_ = rds::RdsState{};
  rds_.ResetRdsBuffers();
  station_name_.Clear();
  station_rds_.Clear();
  stereo_.reset();
  last_group_.reset();
  radio_text_.Clear();
}

void Radio::ReportPollSettled(Band band, int32_t word) {
  // A settled poll matters only to a running seek.
  if (seeking_) EndSeek(band, word);
}

void Radio::EndSeek(Band band, int32_t word) {
  seeking_ = false;
  // Tuned carries kSeekEnd, which LogRadio's Tuned filter skips, so the log writes the seek's end
  // once, from SeekEnded.
  emit Tuned(band, word, TuneCause::kSeekEnd);
  emit SeekEnded(band, word);
}

void Radio::ReportBoard(bool failed) {
  if (failed) {
    emit BoardFailed();
  } else {
    emit BoardBack();
  }
}

void Radio::ReportGroup(const rds::Group& group) {
  // The decoder gives a segment index, or a negative value when the group carried no segment; the
  // assemblers then take that segment from rds_.
  const rds::GroupTaken taken = rds::DecodeGroup(rds_, group);
  if (taken.station_name_segment >= 0) station_name_.Take(rds_, taken.station_name_segment);
  if (taken.radio_text_segment >= 0) radio_text_.Take(rds_, taken.radio_text_segment);
  station_rds_.Take(group);
  last_group_ = group;
  emit RdsGroupRead(group);
}

// From the message loop, and only once the handler that let messages through has returned: a
// check posted now runs either there, or at the handler's next message processing step, where
// the handler is still running and the next step's end posts again.
void Radio::ReportLetThroughEnded() {
  // idle_check_posted_ keeps at most one check queued at a time. The queued lambda tests busy()
  // again, because a handler may have let messages through meanwhile.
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
