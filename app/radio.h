// The radio as the programs built beside the window see it (remote control, the RDS log): what
// the chip was last heard to do, actions that run the window's own handlers the way the user's
// clicks do, and signals for what happens, whoever made it happen. Nothing here names a control
// of the window: the window is the only one that knows its controls.
//
// Frequencies are words in the band's unit, as the chip takes them: 10 kHz on FM, 1 kHz on AM.
// Times are on the program's clock, in milliseconds.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "rds/decoder.h"
#include "app/whole_radio_text.h"
#include "rds/rds_state.h"

namespace app {

class TForm1;

enum class Band {
  kNone,  // no band chosen since start-up
  kFm,
  kAm,
};

// Signal strength and quality as a status of the chip reported them, for one channel.
struct SignalReading {
  int32_t word = 0;   // the channel the radio was on
  int rssi_dbuv = 0;  // received signal strength, dBuV
  int snr_db = 0;     // signal-to-noise ratio, dB
  double at_ms = 0;   // when the status arrived
};

class Radio final : public QObject {
  Q_OBJECT

 public:
  // The FM band in frequency words, and the frequency the window starts with.
  static constexpr int32_t kFmLowestWord = 6400;
  static constexpr int32_t kFmHighestWord = 10800;
  static constexpr int32_t kFmDefaultWord = 8880;

  explicit Radio(TForm1& form);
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
  int min_volume() const;
  int max_volume() const;

  // RDS of the station the radio is on: what the groups read since it was last tuned (a tune,
  // a seek, a band switch) say, decoded as the window decodes them. The station name once all
  // four of its segments are in, else empty; the last whole radiotext (whole_radio_text.h),
  // trailing spaces trimmed, else empty; the programme identification of the last sound group,
  // 0 for none.
  QString station_name() const;
  QString radio_text() const;
  uint16_t programme_id() const { return rds_.ProgrammeId; }
  // True while the user (or "RDSstart") wants RDS decoded.
  bool rds_running() const;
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
  // "RDSstart" and "RDS stop" (the start only on FM, where its button is).
  bool StartRds();
  void StopRds();

  // The band's poll tick, run now as its timer would run it: it reads the tune status and the
  // signal quality and shows them, so that reading() has the chip's word on the channel it is
  // on. Not while a seek runs (a tick ends the poll when the seek has not moved on yet). False
  // with no band, when a driver call failed, or when the chip gave no status.
  bool PollNow();

 signals:
  // A tune command was sent (the chip goes to `word`).
  void Tuned(app::Band band, int32_t word);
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
  // A decoding pass read a status that carried a group: the tuner's whole response.
  void RdsGroupRead(const std::array<uint8_t, rds::kResponseSize>& response);

 private:
  friend class TForm1;

  // ---- What the window reports, from its handlers ----
  void ReportCommand(std::span<const uint8_t> command, bool delivered);
  void ReportTuned(bool fm, int32_t word);
  void ReportBandSwitched(bool fm, int32_t word);
  void ReportSeekStarted(bool fm);
  void ReportPollSettled(bool fm, int32_t word);
  void ReportBoard(bool failed);
  void ReportGroup(const std::array<uint8_t, rds::kResponseSize>& response);
  // A message processing step or an error box has ended; when no handler has let messages
  // through any more, HandlersDone follows from the message loop.
  void ReportLetThroughEnded();

  void EndSeek(Band band, int32_t word);
  void Heard(Band band, int32_t word);
  void Measured(Band band, int rssi, int snr);
  // A new channel: what was read of RDS belongs to the one before.
  void ForgetRds();

  TForm1& form_;
  Band band_ = Band::kNone;
  Band tuned_band_ = Band::kNone;
  std::optional<int32_t> tuned_;
  std::optional<SignalReading> reading_;
  Band reading_band_ = Band::kNone;
  double tuned_at_ms_ = 0;
  bool seeking_ = false;
  bool last_status_answered_ = false;
  bool idle_check_posted_ = false;
  rds::RdsState rds_;
  unsigned station_name_segments_ = 0;  // bit n: segment n came in since the last tune
  WholeRadioText radio_text_;
};

}  // namespace app
