// The radio as the programs built beside the window see it (remote control, the RDS log): what
// the chip was last heard to do, actions that run the window's own handlers the way the user's
// clicks do, and signals for what happens, whoever made it happen. The radio keeps state only: it
// is fed with what the window reports (typed statuses and the handlers' events), and its actions
// go through the small interface the window implements (radio_actions.h). Nothing here names a
// control of the window.
//
// Frequencies are words in the band's unit, as the chip takes them: 10 kHz on FM, 1 kHz on AM.
// Times are on the program's clock, in milliseconds.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <optional>

#include "radio/radio_actions.h"
#include "devicelink/clock.h"
#include "rds/decoder.h"
#include "rds/group.h"
#include "radio/whole_radio_text.h"
#include "radio/whole_station_name.h"
#include "rds/rds_state.h"
#include "rds/station.h"
#include "tuner/band_scan.h"
#include "tuner/events.h"
#include "tuner/scan_range.h"
#include "tuner/status.h"

namespace app {

// Signal strength and quality as a status of the chip reported them, for one channel.
struct SignalReading {
  int32_t word = 0;    // the channel the radio was on
  int rssi_dbuv = 0;   // received signal strength, dBuV
  int snr_db = 0;      // signal-to-noise ratio, dB
  double at_ms = 0;    // when the status arrived
  bool valid = false;  // the chip took the channel for a station
  bool stereo = false; // FM: the chip heard the stereo pilot (a tune status does not tell)
};

// What a front end shows of the station the radio is on (Radio::station()).
struct StationState {
  QString name;                 // the last whole station name, else empty
  QString text;                 // the last whole radiotext, else empty
  std::optional<bool> stereo;   // FM: the chip heard the stereo pilot in its last signal quality
                                // status of the station; none on AM or before one
  rds::StationRds rds;          // the rest of what the station's groups said
};

class Radio final : public QObject {
  Q_OBJECT

 public:
  // The frequency the window starts with.
  static constexpr int32_t kFmDefaultWord = 8880;

  // `clock`: the program's clock, which times what the radio hears.
  explicit Radio(devicelink::Clock& clock);
  Radio(const Radio&) = delete;
  Radio& operator=(const Radio&) = delete;

  // ---- What the radio is doing ----
  // The band the chip was last powered up in by a band switch.
  Band band() const { return band_; }
  // The frequency the chip is on in that band: the word of the last tune that went through, or of
  // the last tune, seek or poll status that reported one; none before the band's first.
  std::optional<int32_t> tuned() const;
  // The latest signal reading the chip reported for the channel tuned() (a tune or seek status,
  // a poll's, an "S-Meter"), with its time; none since the radio was last tuned.
  std::optional<SignalReading> reading() const;
  // The latest signal reading the chip reported in the band now powered up, on whichever channel
  // and however old; none before the band's first.
  std::optional<SignalReading> latest_reading() const;
  // When the radio was last tuned: a tune, a seek started, a band switch.
  double tuned_at_ms() const { return tuned_at_ms_; }
  // True from a seek's start until its end was reported (or a band switch dropped it).
  bool seeking() const { return seeking_; }
  // The program's clock now.
  double NowMs();
  // How often the window's poll reads the chip while it follows a tune or a seek.
  static double poll_period_ms();

  // True while a handler is running and has let pending messages through (its message
  // processing step, or an error box): whatever runs now runs inside that handler.
  bool busy() const;
  // True while an error box waits for the user.
  bool error_box_open() const;
  // True while the board is failed or absent.
  bool board_failed() const;

  // The volume of the band, and its range; 0 with no band.
  int volume() const;
  // The value of `band`'s volume bar (not kNone), band in force or not; 0 without the window.
  int volume(Band band) const;
  int min_volume() const;
  int max_volume() const;

  // RDS of the station the radio is on: what the groups read since it was last tuned (a tune,
  // a seek, a band switch) say, decoded as the window decodes them. The last whole station name
  // (whole_station_name.h), else empty; the last whole radiotext (whole_radio_text.h), trailing
  // spaces trimmed, else empty: never a name or a text pieced together from two the station sent.
  // The programme identification of the last sound group, 0 for none.
  QString station_name() const;
  QString radio_text() const;
  uint16_t programme_id() const { return rds_.ProgrammeId; }
  // True while the user (or "RDSstart") wants RDS decoded.
  bool rds_running() const;
  // RDS of the station the radio is on as a listener's display shows it: the name and radiotext
  // above, and what the groups read since it was last tuned (a tune, a seek, a band switch) say
  // beyond them, decoded by the door itself (rds/station.h): nothing heard on the station before
  // counts on this one. Stereo is the chip's pilot in the latest signal reading of the channel.
  StationState station() const;
  // The last group a decoding pass read since the radio was last tuned: its blocks and their
  // error levels.
  std::optional<rds::Group> last_group() const { return last_group_; }
  // What choosing FM would tune: the FM field's value when it is a frequency of the FM band,
  // else kFmDefaultWord.
  int32_t fm_choice_word() const;

  // ---- Actions: each runs what the user's clicks run ----
  // Each returns false when it could not be done, or when a driver call failed while it ran.
  // Into `band` (its tab first when another band is in force, which tunes the band's field),
  // then the band's tune button. False also when the user chose another tab meanwhile.
  bool TuneTo(Band band, int32_t word);
  // Selects the band's tab unless the band is in force. False also when the user chose another
  // tab meanwhile.
  bool SwitchBand(Band band);
  // The band's "S-Meter". False with no band.
  bool ReadSignal();
  // Moves the band's volume bar to `volume`, clamped to its range. False with no band.
  bool SetVolume(int volume);
  // The band's "Suchen +" (`up`) or "Suchen -": a seek starts, and the poll follows it until it
  // ends (SeekEnded). False with no band.
  bool Seek(bool up);
  // "RDSstart" and "RDS stop" (the start only on FM, where its button is). False (nothing done)
  // while a routine runs.
  bool StartRds();
  bool StopRds();

  // The band's poll tick, run now as its timer would run it: it reads the tune status and the
  // signal quality and shows them, so that reading() has the chip's word on the channel it is
  // on. Not while a seek runs (a tick ends the poll when the seek has not moved on yet). False
  // with no band, when a driver call failed, or when the chip gave no status.
  bool PollNow();

  // The one-off signal read (RadioActions::OneOffSignalRead): one signal quality status of the
  // band in force, which writes no field, no timer and no tuning state, so that reading() has the
  // chip's word on the channel the radio is on. Refused (false, nothing read) with no band, while
  // a handler runs or has let messages through, while a routine runs, while an error box is open
  // and while the board is failed. False also when a driver call failed or the chip gave no
  // status.
  bool OneOffSignalRead();

  // ---- The signal watch ----
  // While anyone wants readings (WantSignal(true), each matched by a WantSignal(false) later;
  // counted), the door makes the one-off signal read of the band in force every
  // kSignalWatchPeriodMs whenever that read is allowed (no handler or routine running, no error
  // box, board not failed, a band up), and emits SignalWatched with each reading it got. The
  // period is short enough that a reading is never older than the handler that held the thread
  // plus the period.
  static constexpr int kSignalWatchPeriodMs = 66;
  void WantSignal(bool want);
  bool signal_wanted() const { return signal_wanted_ > 0; }
  // One step of the watch, as its timer takes it. In-process tests on the virtual clock switch
  // the real timer off and call this at the period themselves.
  void SignalWatchTick();
  void SetSignalWatchTimerEnabled(bool enabled);

  // Runs `step` as a handler runs, on the band in force, until it is done (RadioActions::
  // RunAsHandler says how). Refused with no band, while a handler runs or while another routine
  // runs. The other actions are refused (false) while a routine runs.
  RoutineEnd RunAsHandler(RoutineStep step);
  bool routine_running() const { return routine_running_; }

  // The band scan (band_scan.h), run as a handler runs, one channel a step: `range` must lie in
  // the band in force (to scan the other band, switch band first); without one, the band's usual
  // range (FM 87.5-108 MHz in 100 kHz steps, medium wave 531-1602 kHz in 9 kHz steps). Signals:
  // ScanStarted, then ScanChannelRead for each channel, then ScanEnded. Refused (nothing
  // emitted) as RunAsHandler is refused, for a range in the other band, and while a seek runs.
  RoutineEnd Scan(std::optional<tuner::ScanRange> range = std::nullopt,
                  tuner::ScanOptions options = {});
  // Asks a running scan to stop after the channel it reads now; it then ends as cancelled.
  void StopScan() { scan_stop_asked_ = scan_running_; }
  // Cancels a running routine (a scan too) now, as a click on the window does: the chip is tuned
  // back and the routine ends as cancelled at its next step. For the end of the run.
  void CancelRoutine();
  bool scan_running() const { return scan_running_; }
  // The scan running, or else the last one that ran through the door (whoever started it), as
  // far as it came: a front end that opens later shows it whole.
  struct KeptScan {
    tuner::ScanRange range;
    std::vector<tuner::ChannelReading> readings;
    bool running = false;
    RoutineEnd end = RoutineEnd::kComplete;  // once it is no longer running
  };
  const std::optional<KeptScan>& last_scan() const { return last_scan_; }

  // ---- What the window reports, from its handlers ----
  // The window: until it is set, the radio takes no action and reports no handler running.
  void SetActions(RadioActions* actions) { actions_ = actions; }
  // What the tuner did (tuner/events.h), as it tells it after each command:
  // - a tune sets the channel when it went through, and one that went through is announced
  //   (Tuned) with its cause; the tune button's also replaces a running seek and forgets the
  //   station's RDS, whether it went through or not;
  // - a seek started forgets the station's RDS and is announced (SeekStarted);
  // - a tune status or signal quality status the chip answered is the latest reading; a tune
  //   status that stopped a running seek ends it where it stopped (SeekEnded);
  // - an RDS status that carried a group is a group read (ReportGroup).
  void Report(const tuner::TunerEvent& event);
  // A band switch ended. `delivered`: the switch's commands and the tune command went through.
  // One that did not is not announced: the radio only forgets the station's RDS, and takes the
  // band of the panel shown, on no channel it knows (tuned() is none until a status tells).
  void ReportBandSwitched(Band band, int32_t word, bool delivered = true);
  // The poll stopped itself: it read `word` twice.
  void ReportPollSettled(Band band, int32_t word);
  void ReportBoard(bool failed);
  // A decoding pass read a status that carried a group.
  void ReportGroup(const rds::Group& group);
  // A message processing step or an error box has ended; when no handler has let messages
  // through any more, HandlersDone follows from the message loop.
  void ReportLetThroughEnded();

 signals:
  // A tune command went through (the chip goes to `word`), or a seek ended on `word`: `cause`
  // says who tuned. Each tune once. A band switch's tune comes before its BandSwitched (band()
  // changes with that); a routine's steps and its tune back come while routine_running().
  void Tuned(app::Band band, int32_t word, app::TuneCause cause);
  // A band switch ended with the chip powered up in `band` and tuned to `word`.
  void BandSwitched(app::Band band, int32_t word);
  void SeekStarted(app::Band band);
  // A seek has ended: the poll read the same frequency twice, or a status stopped it.
  void SeekEnded(app::Band band, int32_t word);
  void BoardFailed();
  void BoardBack();
  // Emitted from the message loop once no handler is running any more after one has let
  // messages through: what waited for busy() to end may run now.
  void HandlersDone();
  // A decoding pass read a status that carried a group: its blocks and their error levels.
  void RdsGroupRead(const rds::Group& group);
  // A routine run through RunAsHandler has ended (not when it was refused).
  void RoutineEnded(app::RoutineEnd end);
  // A scan has begun on `range`.
  void ScanStarted(const tuner::ScanRange& range);
  // A scan read one more channel: `reading`, the `done`-th of `channels`.
  void ScanChannelRead(const tuner::ChannelReading& reading, size_t done, size_t channels);
  // The signal watch read the signal quality of `band` (the reading is reading()'s).
  void SignalWatched(app::Band band, const app::SignalReading& reading);
  // A scan has ended (the chip is back on its channel): `end` says how; `readings` are every
  // channel read; `stop` says where and why the scan stopped before its end (the board failed,
  // the tuner misbehaved), none when it was complete or cancelled.
  void ScanEnded(app::RoutineEnd end, const std::vector<tuner::ChannelReading>& readings,
                 const std::optional<tuner::ScanStop>& stop);

 private:
  void EndSeek(Band band, int32_t word);
  void TuneSent(const tuner::TuneSent& tune);
  void SeekSent(const tuner::SeekSent& seek);
  void TuneStatusRead(const tuner::TuneStatusRead& read);
  void SignalQualityRead(const tuner::SignalQualityRead& read);
  void Heard(Band band, int32_t word);
  void Measured(Band band, int rssi, int snr, bool valid, bool stereo);
  void UpdateSignalWatchTimer();
  // A new channel: what was read of RDS belongs to the one before.
  void ForgetRds();
  // True when an action may run now.
  bool MayAct() const { return actions_ != nullptr && !routine_running_; }

  devicelink::Clock& clock_;
  RadioActions* actions_ = nullptr;
  bool routine_running_ = false;
  bool scan_running_ = false;
  bool scan_stop_asked_ = false;
  std::optional<KeptScan> last_scan_;
  Band band_ = Band::kNone;
  Band tuned_band_ = Band::kNone;
  std::optional<int32_t> tuned_;
  std::optional<SignalReading> reading_;
  Band reading_band_ = Band::kNone;
  double tuned_at_ms_ = 0;
  bool seeking_ = false;
  bool last_status_answered_ = false;
  bool last_signal_answered_ = false;
  bool idle_check_posted_ = false;
  rds::RdsState rds_;
  WholeStationName station_name_;
  rds::StationDecoder station_rds_;
  std::optional<bool> stereo_;  // the pilot in the last signal quality status of the station
  std::optional<rds::Group> last_group_;
  WholeRadioText radio_text_;
  int signal_wanted_ = 0;
  bool signal_watch_timer_enabled_ = true;
  QTimer signal_watch_timer_;
};

}  // namespace app
