/*
 * Translates between the browser page's JSON and the radio: ParseWebAction checks one incoming
 * message and turns it into a WebAction, or into a WebRefusal that carries the request's id when
 * it got that far. The message functions build the compact JSON objects sent back: hello, state,
 * history, signal, done, error and the scan messages. The scan messages share ScanObject and
 * ChannelObject, which turn kHz into the band's word units, tenths of the kHz value on FM and the
 * kHz value itself on AM. WholeScanMessage splices a channel list that is already serialized into
 * a scan object without parsing it again.
 */
#include "web/web_protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <cstdlib>
#include <span>

#include "rds/charset.h"
#include "rds/tables.h"

namespace app {
namespace {

// Compact output has no whitespace or newlines, so each message is a single line.
QByteArray Compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Only the exact strings "fm" and "am" match; any other string, a value of another type or a
// missing key gives nullopt.
std::optional<Band> BandNamed(const QJsonValue& value) {
  if (value == QLatin1String("fm")) return Band::kFm;
  if (value == QLatin1String("am")) return Band::kAm;
  return std::nullopt;
}

// A whole number within [low, high], or nullopt.
std::optional<int32_t> WholeNumber(const QJsonValue& value, double low, double high) {
  // Only JSON numbers count: the string "100" or a bool gives nullopt.
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // Rejects NaN, infinities and fractions such as 87.5, and the bounds are inclusive: with 0 and
  // 1000, 1000 passes and 1000.5 fails. When low and high lie within int32_t, these checks keep
  // the cast below in range.
  if (!std::isfinite(number) || number != std::floor(number) || number < low || number > high) {
    return std::nullopt;
  }
  return static_cast<int32_t>(number);
}

// An unknown flag goes out as JSON null rather than false, which keeps unknown apart from off.
QJsonValue OptionalBool(const std::optional<bool>& value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Pads to at least two digits: 7 gives "07", and 123 stays "123".
QString TwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Null when there is no station clock. "local" splits LocalMinutes into hours and minutes, and
// "offset" turns half hours into a signed hh:mm: offset_half_hours -3 gives 90 minutes, written
// "-01:30".
QJsonValue ClockObject(const std::optional<rds::StationClock>& clock) {
  if (!clock) return QJsonValue(QJsonValue::Null);
  const int local = clock->LocalMinutes();
  const int offset = std::abs(clock->offset_half_hours) * 30;
  // The date pads the year to four digits and the month and day to two, joined by hyphens; the
  // two-string arg fills %2 and %3 together.
  return QJsonObject{
      {QStringLiteral("utc"), TwoDigits(clock->hour) + ':' + TwoDigits(clock->minute)},
      {QStringLiteral("local"), TwoDigits(local / 60) + ':' + TwoDigits(local % 60)},
      {QStringLiteral("date"), QStringLiteral("%1-%2-%3")
                                   .arg(clock->year, 4, 10, QLatin1Char('0'))
                                   .arg(TwoDigits(clock->month), TwoDigits(clock->day))},
      {QStringLiteral("offset"), QString(clock->offset_half_hours < 0 ? '-' : '+') +
                                     TwoDigits(offset / 60) + ':' + TwoDigits(offset % 60)}};
}

// The fields of the station's RDS beyond name, text and PI (web_protocol.h lists them).
void AddStationRds(const rds::StationRds& r, QJsonObject& object) {
  QJsonValue pty(QJsonValue::Null);
  // A missing PTY, or a code outside the name table, is sent as null and never indexes kPtyNames;
  // a code in range carries both its RDS and its RBDS name.
  if (r.pty && *r.pty >= 0 && static_cast<size_t>(*r.pty) < rds::kPtyCodes) {
    const rds::PtyNames& names = rds::kPtyNames[static_cast<size_t>(*r.pty)];
    pty = QJsonObject{{QStringLiteral("code"), *r.pty},
                      {QStringLiteral("rds"), QString::fromUtf8(names.rds)},
                      {QStringLiteral("rbds"), QString::fromUtf8(names.rbds)}};
  }
  QJsonArray af;
  // Alternative frequencies are sent in kHz in their stored order; with none, this is an empty
  // array, not null.
  for (const int32_t khz : r.alt_frequencies_khz) af.append(khz);
  QJsonValue country(QJsonValue::Null);
  // The country object appears only when an ISO code is known; otherwise it is null.
  if (!r.country_iso.empty()) {
    country = QJsonObject{{QStringLiteral("iso"), QString::fromStdString(r.country_iso)},
                          {QStringLiteral("name"), QString::fromStdString(r.country_name)}};
  }
  object.insert(QStringLiteral("pty"), pty);
  object.insert(QStringLiteral("tp"), OptionalBool(r.tp));
  object.insert(QStringLiteral("ta"), OptionalBool(r.ta));
  object.insert(QStringLiteral("music"), OptionalBool(r.music));
  object.insert(QStringLiteral("af"), af);
  // Two uppercase hex digits, so 0x0A gives "0A"; null when there is no ECC.
  object.insert(QStringLiteral("ecc"),
                r.ecc ? QJsonValue(QStringLiteral("%1").arg(*r.ecc, 2, 16, QLatin1Char('0')).toUpper())
                      : QJsonValue(QJsonValue::Null));
  object.insert(QStringLiteral("country"), country);
  // These text fields are always sent as strings, even when they are empty.
  object.insert(QStringLiteral("ptyn"), QString::fromStdString(r.ptyn));
  object.insert(QStringLiteral("title"), QString::fromStdString(r.title));
  object.insert(QStringLiteral("artist"), QString::fromStdString(r.artist));
  object.insert(QStringLiteral("clock"), ClockObject(r.clock));
}

}  // namespace

// Band::kNone, and any value not named in the cases, falls through to "none".
const char* BandName(Band band) {
  switch (band) {
    case Band::kFm:
      return "fm";
    case Band::kAm:
      return "am";
    case Band::kNone:
      break;
  }
  return "none";
}

// Refusals made before the id is read carry an undefined id, so ErrorMessage leaves "id" out;
// later refusals echo it. The action's own fields are checked in order and the first failure
// refuses, while keys the action does not use are ignored.
std::variant<WebAction, WebRefusal> ParseWebAction(const QByteArray& message) {
  QJsonParseError parse{};
  const QJsonDocument document = QJsonDocument::fromJson(message, &parse);
  // Malformed JSON reports the parser's message; valid JSON that is not an object, such as an
  // array or a number, reports "another value".
  if (parse.error != QJsonParseError::NoError || !document.isObject()) {
    return WebRefusal{QJsonValue(QJsonValue::Undefined),
                      QStringLiteral("not a JSON object: ") +
                          (parse.error != QJsonParseError::NoError ? parse.errorString()
                                                                   : QStringLiteral("another value"))};
  }
  const QJsonObject object = document.object();
  WebAction action;
  action.id = object.value(QLatin1String("id"));
  // A missing id is allowed, but a present id must be a JSON number; a string or even a null id is
  // refused, with no id echoed.
  if (!action.id.isUndefined() && !action.id.isDouble()) {
    return WebRefusal{QJsonValue(QJsonValue::Undefined), QStringLiteral("\"id\" must be a number")};
  }
  // Captures `action` by reference, so each refusal echoes the id that was already checked above.
  const auto refuse = [&action](const QString& why) { return WebRefusal{action.id, why}; };
  // A missing or non-string "action" gives an empty name, which ends in the unknown-action
  // refusal.
  action.name = object.value(QLatin1String("action")).toString();
  const QString& name = action.name;
  if (name == QLatin1String("tune")) {
    action.kind = WebAction::Kind::kTune;
    const std::optional<Band> band = BandNamed(object.value(QLatin1String("band")));
    if (!band) return refuse(QStringLiteral("tune needs \"band\": \"fm\" or \"am\""));
    action.band = *band;
    // The limits come from the band named in this same message, so the frequency is checked in
    // that band's word units.
    const std::optional<int32_t> frequency =
        WholeNumber(object.value(QLatin1String("frequency")), tuner::LowestWord(*band),
                    tuner::HighestWord(*band));
    if (!frequency) {
      // The two-string arg fills %1 and %2, and each later arg fills %3 and %4 with the band's
      // limits.
      return refuse(QStringLiteral("%1 frequency: a whole number of %2 from %3 to %4")
                        .arg(*band == Band::kFm ? QStringLiteral("FM") : QStringLiteral("AM"),
                             *band == Band::kFm ? QStringLiteral("10 kHz") : QStringLiteral("kHz"))
                        .arg(tuner::LowestWord(*band))
                        .arg(tuner::HighestWord(*band)));
    }
    action.frequency = *frequency;
  } else if (name == QLatin1String("band")) {
    action.kind = WebAction::Kind::kBand;
    const std::optional<Band> band = BandNamed(object.value(QLatin1String("band")));
    if (!band) return refuse(QStringLiteral("band needs \"band\": \"fm\" or \"am\""));
    action.band = *band;
  } else if (name == QLatin1String("seek")) {
    action.kind = WebAction::Kind::kSeek;
    const QJsonValue direction = object.value(QLatin1String("direction"));
    // Comparing against strings means that a missing or non-string direction is refused as well.
    if (direction != QLatin1String("up") && direction != QLatin1String("down")) {
      return refuse(QStringLiteral("seek needs \"direction\": \"up\" or \"down\""));
    }
    action.up = direction == QLatin1String("up");
  } else if (name == QLatin1String("volume")) {
    action.kind = WebAction::Kind::kVolume;
    // Any whole number from 0 to 1000 inclusive passes here; this function checks no narrower
    // limit.
    const std::optional<int32_t> value = WholeNumber(object.value(QLatin1String("value")), 0, 1000);
    if (!value) return refuse(QStringLiteral("volume needs \"value\": a whole number"));
    action.value = *value;
  } else if (name == QLatin1String("rds")) {
    action.kind = WebAction::Kind::kRds;
    const QJsonValue on = object.value(QLatin1String("on"));
    // Only a JSON bool passes; 1 or "true" is refused.
    if (!on.isBool()) return refuse(QStringLiteral("rds needs \"on\": true or false"));
    action.on = on.toBool();
  } else if (name == QLatin1String("signal")) {
    // signal, scan_start and scan_cancel take no arguments, and any extra keys are ignored.
    action.kind = WebAction::Kind::kSignal;
  } else if (name == QLatin1String("scan_start")) {
    action.kind = WebAction::Kind::kScanStart;
  } else if (name == QLatin1String("scan_cancel")) {
    action.kind = WebAction::Kind::kScanCancel;
  } else {
    // Only the first 40 characters of the unknown name are echoed, which bounds the length of the
    // reply.
    return refuse(QStringLiteral("unknown action \"%1\"").arg(name.left(40)));
  }
  return action;
}

// Gives each band's word size in kHz, its limits and the steps on offer, all in words: FM steps 5,
// 10 and 20 mean 50, 100 and 200 kHz when an FM word is 10 kHz. The message also says whether
// scanning is available.
QByteArray HelloMessage(const QString& version, bool scan_available) {
  QJsonObject fm{{QStringLiteral("unit_khz"), static_cast<int>(tuner::WordKhz(Band::kFm))},
                 {QStringLiteral("low"), tuner::LowestWord(Band::kFm)},
                 {QStringLiteral("high"), tuner::HighestWord(Band::kFm)},
                 {QStringLiteral("steps"), QJsonArray{5, 10, 20}}};
  QJsonObject am{{QStringLiteral("unit_khz"), static_cast<int>(tuner::WordKhz(Band::kAm))},
                 {QStringLiteral("low"), tuner::LowestWord(Band::kAm)},
                 {QStringLiteral("high"), tuner::HighestWord(Band::kAm)},
                 {QStringLiteral("steps"), QJsonArray{1, 5, 9, 10}}};
  return Compact({{QStringLiteral("type"), QStringLiteral("hello")},
                  {QStringLiteral("program"), QStringLiteral("Tunavo")},
                  {QStringLiteral("version"), version},
                  {QStringLiteral("bands"), QJsonObject{{QStringLiteral("fm"), fm},
                                                        {QStringLiteral("am"), am}}},
                  {QStringLiteral("scan"), scan_available}});
}

QByteArray StateMessage(const WebState& s) {
  // "pi" is four uppercase hex digits, so 0x1a2b gives "1A2B"; a PI of 0 counts as none and is
  // sent as null.
  QJsonObject rds{{QStringLiteral("running"), s.rds_running},
                  {QStringLiteral("name"), s.station_name},
                  {QStringLiteral("text"), s.radio_text},
                  {QStringLiteral("pi"), s.programme_id == 0
                                             ? QJsonValue(QJsonValue::Null)
                                             : QJsonValue(QStringLiteral("%1").arg(
                                                   s.programme_id, 4, 16, QLatin1Char('0')).toUpper())},
                  {QStringLiteral("stereo"), OptionalBool(s.stereo)}};
  AddStationRds(s.station, rds);
  QJsonValue reading(QJsonValue::Null);
  if (s.reading) {
    // All times are rounded to whole milliseconds; the reading is null when there is none.
    reading = QJsonObject{{QStringLiteral("rssi"), s.reading->rssi_dbuv},
                          {QStringLiteral("snr"), s.reading->snr_db},
                          {QStringLiteral("at"), std::round(s.reading->at_ms)},
                          {QStringLiteral("since"), std::round(s.reading->since_ms)}};
  }
  return Compact({{QStringLiteral("type"), QStringLiteral("state")},
                  {QStringLiteral("band"), QLatin1String(BandName(s.band))},
                  {QStringLiteral("frequency"),
                   s.frequency ? QJsonValue(*s.frequency) : QJsonValue(QJsonValue::Null)},
                  {QStringLiteral("seeking"), s.seeking},
                  {QStringLiteral("reading"), reading},
                  {QStringLiteral("volume"), s.volume},
                  {QStringLiteral("volume_min"), s.min_volume},
                  {QStringLiteral("volume_max"), s.max_volume},
                  {QStringLiteral("rds"), rds},
                  {QStringLiteral("board"), s.board_failed ? QStringLiteral("failed")
                                                           : QStringLiteral("ok")},
                  {QStringLiteral("busy"), s.busy},
                  {QStringLiteral("scanning"), s.scanning},
                  {QStringLiteral("now"), std::round(s.now_ms)}});
}

// Each point is the fixed four-element array [at, rssi, snr, since] rather than a keyed object,
// which keeps a long history small.
QByteArray HistoryMessage(const std::vector<WebReading>& readings, double now_ms) {
  QJsonArray points;
  for (const WebReading& r : readings) {
    points.append(
        QJsonArray{std::round(r.at_ms), r.rssi_dbuv, r.snr_db, std::round(r.since_ms)});
  }
  return Compact({{QStringLiteral("type"), QStringLiteral("history")},
                  {QStringLiteral("points"), points},
                  {QStringLiteral("now"), std::round(now_ms)}});
}

// "frequency" is the reading's word as it stands, with no conversion from kHz, unlike the scan
// messages.
QByteArray SignalMessage(Band band, const SignalReading& reading, double since_ms,
                         double now_ms) {
  return Compact({{QStringLiteral("type"), QStringLiteral("signal")},
                  {QStringLiteral("band"), QLatin1String(BandName(band))},
                  {QStringLiteral("frequency"), reading.word},
                  {QStringLiteral("rssi"), reading.rssi_dbuv},
                  {QStringLiteral("snr"), reading.snr_db},
                  {QStringLiteral("stereo"), reading.stereo},
                  {QStringLiteral("at"), std::round(reading.at_ms)},
                  {QStringLiteral("since"), std::round(since_ms)},
                  {QStringLiteral("now"), std::round(now_ms)}});
}

// Echoes the action's name and, only when the request had one, its id, so a reply can be matched
// to its request.
QByteArray DoneMessage(const WebAction& action, bool ok) {
  QJsonObject object{{QStringLiteral("type"), QStringLiteral("done")},
                     {QStringLiteral("action"), action.name},
                     {QStringLiteral("ok"), ok}};
  if (!action.id.isUndefined()) object.insert(QStringLiteral("id"), action.id);
  return Compact(object);
}

// "id" is left out when it is undefined, as it is for refusals made before the id was read.
QByteArray ErrorMessage(const QJsonValue& id, const QString& message) {
  QJsonObject object{{QStringLiteral("type"), QStringLiteral("error")},
                     {QStringLiteral("message"), message}};
  if (!id.isUndefined()) object.insert(QStringLiteral("id"), id);
  return Compact(object);
}

namespace {

// Every tuner band other than FM maps to AM.
Band BandOf(tuner::Band band) { return band == tuner::Band::kFm ? Band::kFm : Band::kAm; }

int32_t Word(tuner::Band band, uint32_t khz) {
  // Integer division truncates on FM: 87550 kHz and 87555 kHz both give 8755.
  return static_cast<int32_t>(band == tuner::Band::kFm ? khz / 10 : khz);
}

// "total" is range.Channels(); first, last and step are given in the band's words, so an FM step
// of 100 kHz becomes 10.
QJsonObject ScanObject(const QString& state, const tuner::ScanRange& range, int done) {
  return {{QStringLiteral("type"), QStringLiteral("scan")},
          {QStringLiteral("state"), state},
          {QStringLiteral("band"), QLatin1String(BandName(BandOf(range.band)))},
          {QStringLiteral("done"), done},
          {QStringLiteral("total"), static_cast<int>(range.Channels())},
          {QStringLiteral("first"), Word(range.band, range.first_khz)},
          {QStringLiteral("last"), Word(range.band, range.last_khz)},
          {QStringLiteral("step"), Word(range.band, range.step_khz)}};
}

// "pi" and "name" are added only when they are known, so a channel without RDS lacks those keys
// instead of carrying null.
QJsonObject ChannelObject(const tuner::ChannelReading& r, tuner::Band band) {
  QJsonObject object{{QStringLiteral("frequency"), Word(band, r.frequency_khz)},
                     {QStringLiteral("rssi"), r.rssi_dbuv},
                     {QStringLiteral("snr"), r.snr_db},
                     {QStringLiteral("valid"), r.valid}};
  if (r.pi) {
    object.insert(QStringLiteral("pi"),
                  QStringLiteral("%1").arg(*r.pi, 4, 16, QLatin1Char('0')).toUpper());
  }
  if (!r.ps.empty()) {
    // The PS bytes are viewed as unsigned for the RDS character set conversion; surrounding spaces
    // are trimmed, and a name that is all spaces is left out.
    const auto* bytes = reinterpret_cast<const uint8_t*>(r.ps.data());
    const QString name =
        QString::fromStdString(rds::RdsTextToUtf8(std::span<const uint8_t>(bytes, r.ps.size())))
            .trimmed();
    if (!name.isEmpty()) object.insert(QStringLiteral("name"), name);
  }
  return object;
}

}  // namespace

QByteArray ScanMessage(const QString& state, const tuner::ScanRange& range, int done) {
  return Compact(ScanObject(state, range, done));
}

QByteArray ScanChannelMessage(const tuner::ChannelReading& reading, tuner::Band band) {
  QJsonObject object = ChannelObject(reading, band);
  object.insert(QStringLiteral("type"), QStringLiteral("scan_channel"));
  object.insert(QStringLiteral("band"), QLatin1String(BandName(BandOf(band))));
  return Compact(object);
}

QByteArray ScanChannelFields(const tuner::ChannelReading& reading, tuner::Band band) {
  return Compact(ChannelObject(reading, band));
}

QByteArray WholeScanMessage(const QString& state, const tuner::ScanRange& range, int done,
                            const QByteArray& channels) {
  QByteArray message = Compact(ScanObject(state, range, done));
  // Compact output ends with the object's closing brace, so dropping that one byte and then
  // appending the array and a new brace gives a single object. `channels` goes between the
  // brackets as it is, so it must already be comma-separated JSON values, such as the output of
  // ScanChannelFields.
  message.chop(1);  // the closing brace
  return message + ",\"channels\":[" + channels + "]}";
}

// Every end other than complete or cancelled reads as "failed".
QString ScanEndWord(RoutineEnd end) {
  return end == RoutineEnd::kComplete    ? QStringLiteral("done")
         : end == RoutineEnd::kCancelled ? QStringLiteral("cancelled")
                                         : QStringLiteral("failed");
}

}  // namespace app
