// The page's messages: JSON objects over the WebSocket at /ws, one schema for both ways. The
// manual (doc/page.md) documents it; this is the one place that reads and writes it.
//
// From the page, one action a message; "id" (any number) comes back in the answer:
//   {"action":"tune","band":"fm","frequency":9350,"id":1}   frequency in the band's unit
//   {"action":"band","band":"am"}
//   {"action":"seek","direction":"up"}                       or "down"
//   {"action":"volume","value":40}
//   {"action":"rds","on":true}
//   {"action":"signal"}                                      a reading of strength and SNR
//   {"action":"scan_start"}  {"action":"scan_cancel"}        the band in force
// To the page:
//   {"type":"hello", ...}    once, first: the program, the bands, what the page may do
//   {"type":"state", ...}    the radio as it stands, whenever it changes; its "rds" object:
//       "running"  the user wants RDS decoded (true on AM too, where nothing is decoded)
//       "name", "text"  the last whole station name and radiotext ("" before one)
//       "pi"       four hex digits, or null
//       "pty"      {"code":10,"rds":"Pop music","rbds":"Country"} (the name in Europe and in
//                  North America: the page picks), or null
//       "tp", "ta", "music", "stereo"   true, false, or null before the station said
//       "af"       the station's last whole list of alternative frequencies in kHz, as sent
//                  (FM 87600-107900, LF/MF 153-1602); [] before one
//       "ecc"      two hex digits, or null; "country" {"iso":"de","name":"Germany"} or null
//       "ptyn"     the programme type name, "" before a whole one
//       "title", "artist"   the item playing (RadioText+), "" when not sent
//       "clock"    {"utc":"10:01","local":"12:01","date":"2024-05-17","offset":"+02:00"}
//                  (date and offset of UTC), or null before a sound clock-time group
//   {"type":"history", ...}  the readings of the last minutes, to a page as it opens: points
//                            [at, rssi, snr, since], `since` the time of the tune they follow
//   {"type":"signal","band":"fm","frequency":9770,"rssi":44,"snr":30,"stereo":true,
//    "at":81234,"since":80012,"now":81240}
//                            the live meter: while any page is open the program reads the signal
//                            of the band in force several times a second, whenever the board is
//                            free, and sends each reading to every page
//   {"type":"done","id":1,"action":"tune","ok":true}   an action has run (ok: it went through)
//   {"type":"error","id":1,"message":"..."}            an action refused; nothing changed
//   {"type":"scan", ...} and {"type":"scan_channel", ...}  a band scan's progress and results;
//                            a "scan" message with "channels" holds the whole scan so far (the
//                            scan running or the last one, to a page as it opens)
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "radio/radio.h"

namespace app {

struct WebAction {
  enum class Kind { kTune, kBand, kSeek, kVolume, kRds, kSignal, kScanStart, kScanCancel };
  Kind kind = Kind::kSignal;
  QString name;          // as the page wrote it, for the answer
  QJsonValue id;         // echoed; undefined when the page gave none
  Band band = Band::kNone;
  int32_t frequency = 0;
  bool up = true;
  int value = 0;
  bool on = false;
};

// What a page's message asks, or why it cannot be done (bad JSON, an unknown action, a value out
// of range): then nothing is done.
struct WebRefusal {
  QJsonValue id;
  QString message;
};
std::variant<WebAction, WebRefusal> ParseWebAction(const QByteArray& message);

// ---- What goes to the page ----

struct WebReading {
  double at_ms = 0;
  int rssi_dbuv = 0;
  int snr_db = 0;
  double since_ms = 0;  // when the radio was last tuned (a tune, a seek, a band switch)
};

struct WebState {
  Band band = Band::kNone;
  std::optional<int32_t> frequency;  // the word in the band's unit
  bool seeking = false;
  std::optional<WebReading> reading;  // of the channel tuned
  int volume = 0;
  int min_volume = 0;
  int max_volume = 0;
  bool rds_running = false;
  QString station_name;
  QString radio_text;
  uint16_t programme_id = 0;
  std::optional<bool> stereo;  // FM: the chip hears the stereo pilot
  rds::StationRds station;     // the rest of the station's RDS, as the door decodes it
  bool board_failed = false;
  bool busy = false;  // a handler of the window runs; actions wait for their turn
  bool scanning = false;
  double now_ms = 0;  // the program's clock as this was taken
};

QByteArray HelloMessage(const QString& version, bool scan_available);
QByteArray StateMessage(const WebState& state);
QByteArray HistoryMessage(const std::vector<WebReading>& readings, double now_ms);
QByteArray SignalMessage(Band band, const SignalReading& reading, double since_ms, double now_ms);
QByteArray DoneMessage(const WebAction& action, bool ok);
QByteArray ErrorMessage(const QJsonValue& id, const QString& message);

// A band scan's progress (state "running", "done", "cancelled", "failed") with its range in the
// band's unit ("first", "last", "step"), and one channel's result (with "pi", four hex digits,
// and "name" when they came).
QByteArray ScanMessage(const QString& state, const tuner::ScanRange& range, int done);
QByteArray ScanChannelMessage(const tuner::ChannelReading& reading, tuner::Band band);
// The whole scan so far: the progress message with "channels", the array of `channels`, each
// channel as ScanChannelFields gives it, joined by commas.
QByteArray WholeScanMessage(const QString& state, const tuner::ScanRange& range, int done,
                            const QByteArray& channels);
QByteArray ScanChannelFields(const tuner::ChannelReading& reading, tuner::Band band);
// The state word of a scan that ended so.
QString ScanEndWord(RoutineEnd end);

const char* BandName(Band band);

}  // namespace app
