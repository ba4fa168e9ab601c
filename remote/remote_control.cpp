#include "remote/remote_control.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

namespace app {

namespace {

// Bands in Hz. FM is tuned in steps of 10 kHz, AM (long, medium and short wave) in kHz. A
// frequency is taken when it rounds into a band.
using remote::kAmUnitHz;
using remote::kFmUnitHz;

// Strength as "dB below full scale", the scale receiver programs report: RSSI in dBuV minus 100,
// never 0.0 (which some clients take as a failed read).
constexpr int kStrengthOffsetDb = 100;
constexpr double kStrengthCeilingDb = -0.1;
constexpr double kGainLimitDb = 1000;
constexpr double kNoReadingDb = -200.0;  // gqrx's level before its first reading  // beyond any volume step; keeps the rounding finite

const QByteArray kDone = QByteArrayLiteral("RPRT 0\n");
const QByteArray kFailed = QByteArrayLiteral("RPRT 1\n");

// The radio's description for Hamlib (protocol 0, read line by line): receive-only ranges for AM
// (0x1) and WFM (0x40) on VFO A, their tuning steps and passbands, no functions; levels to read:
// squelch (0x20) and strength (0x40000000), to set: squelch. Gain is not announced: Hamlib would
// send it as a fraction of 1.
// A band's receive range as Hamlib reads it: lowest and highest frequency in Hz, then its mode.
QByteArray RangeLine(tuner::Band band, const char* mode) {
  const auto hz = [band](int32_t word) {
    return QByteArray::number(static_cast<qint64>(tuner::WordToKhz(band, word)) * 1000);
  };
  return hz(tuner::LowestWord(band)) + ' ' + hz(tuner::HighestWord(band)) + ' ' + mode +
         " -1 -1 0x1 0x0\n";
}

const QByteArray kDumpState = QByteArrayLiteral(
    "0\n"
    "2\n"
    "1\n") + RangeLine(tuner::Band::kAm, "0x1") + RangeLine(tuner::Band::kFm, "0x40") +
    QByteArrayLiteral(
    "0 0 0 0 0 0 0\n"
    "0 0 0 0 0 0 0\n"
    "0x1 1000\n"
    "0x40 10000\n"
    "0 0\n"
    "0x1 10000\n"
    "0x40 160000\n"
    "0 0\n"
    "0\n"
    "0\n"
    "0\n"
    "0\n"
    "0\n"
    "0\n"
    "0\n"
    "0\n"
    "0x40000020\n"
    "0x20\n"
    "0\n"
    "0\n");

QByteArray Reply(const QByteArray& text) { return text + '\n'; }
QByteArray Decimal1(double value) { return Reply(QByteArray::number(value, 'f', 1)); }
RemoteControl::Outcome Text(const QByteArray& text) { return {Reply(text)}; }
RemoteControl::Outcome Status(bool ok) { return {ok ? kDone : kFailed}; }
RemoteControl::Outcome Value(const std::optional<QByteArray>& reply) {
  return {reply.value_or(kFailed)};
}

// Printable ASCII only: anything else would upset clients that decode ASCII, and a CR or LF
// inside a text would split the reply.
QByteArray Ascii(const QString& text) {
  QByteArray out;
  for (char32_t c : text.toUcs4()) {
    out += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
  }
  return out;
}

}  // namespace

using C = RemoteControl;
using B = RemoteControl::Board;

// The protocol. A line runs the row of its command word and first argument, else the row of its
// command word that takes anything ("*"); a line no row takes is answered "RPRT 1".
const RemoteControl::Command RemoteControl::kCommands[] = {
    {"f", "*", B::kNever, &C::GetFrequency, "`f`", "`96500000`",
     "frequency in Hz: the one a client last set with `F` while the radio has not been tuned "
     "since, else the one the tuner last reported (the last tune that went through, or the last "
     "tune, seek or poll status); what the frequency field shows does not count. Before a band "
     "was chosen, or when the band's tune failed, what choosing FM would tune: the FM field's "
     "frequency when it is one of the band, else 88800000"},
    {"F", "*", B::kAlways, &C::SetFrequency, "`F 96500000`", "`RPRT 0`",
     "tune: any value that rounds into 149 kHz–23 MHz (AM, to 1 kHz) or 64–108 MHz (FM, to "
     "10 kHz) is taken, and `f` answers the value set until the radio is next tuned (`F 23000400` "
     "tunes 23000 kHz, `f` answers `23000400`); the other band switches the band; anything else "
     "`RPRT 1`, nothing changes"},
    {"m", "*", B::kNever, &C::GetMode, "`m`", "`WFM_ST` `160000`, `WFM` `160000` or `AM` `10000`",
     "band as mode and its passband in Hz (two lines); on FM the mode last set with `M` "
     "(`WFM_ST` at first)"},
    {"M", "?", B::kNever, &C::ListModes, "`M ?`", "`AM WFM WFM_ST`", "the modes `M` takes"},
    {"M", "*", B::kNever, &C::SetMode, "`M AM`, `M WFM`, `M WFM_ST`", "`RPRT 0`",
     "select the band's tab, which tunes the band's last frequency (to the other band this needs "
     "the board); a passband after it is ignored; FM is never forced to mono"},
    {"l", "", B::kBandUp, &C::GetStrength, "`l`", "`-48.0`", "as `l STRENGTH`"},
    {"l", "STRENGTH", B::kBandUp, &C::GetStrength, "`l STRENGTH`", "`-48.0`",
     "signal strength in dBµV minus 100 (never above −0.1), see Readings; `-200.0` before a "
     "band was chosen"},
    {"l", "SNR", B::kBandUp, &C::GetSnr, "`l SNR`", "`38.0`",
     "signal-to-noise ratio in dB, from the same reading; `-200.0` before a band was chosen"},
    {"l", "AF", B::kNever, &C::GetGain, "`l AF`", "`-16.0`",
     "audio gain in dB: volume bar position minus 63 (−33 … 0); before a band was chosen, the "
     "FM bar's"},
    {"l", "SQL", B::kNever, &C::GetSquelch, "`l SQL`", "`-60.0`",
     "the squelch level stored for clients, in the strength scale: −150.0 at first"},
    {"l", "?", B::kNever, &C::ListGetLevels, "`l ?`", "`SQL STRENGTH SNR AF`", "the levels `l` reads"},
    {"L", "AF", B::kBandUp, &C::SetGain, "`L AF -6`", "`RPRT 0`",
     "moves the volume bar to 63 + gain, rounded, kept within 30 … 63; before a band was chosen "
     "the gain is kept (and `l AF` answers it), and moves the bar of the band that comes up"},
    {"L", "SQL", B::kNever, &C::SetSquelch, "`L SQL -60`", "`RPRT 0`",
     "stores a squelch level for clients, kept within −150 … 0. The radio has no squelch; the "
     "value serves clients such as sweep scanners that compare their readings with it"},
    {"L", "?", B::kNever, &C::ListSetLevels, "`L ?`", "`SQL AF`", "the levels `L` sets"},
    {"p", "RDS_PI", B::kNever, &C::GetProgrammeId, "`p RDS_PI`", "`D3A1`",
     "programme identification, four hex digits; `0000` when none came since the radio was last "
     "tuned, and on AM"},
    {"p", "RDS_PS_NAME", B::kNever, &C::GetStationName, "`p RDS_PS_NAME`", "`RHEIN FM`",
     "the last station name whose four parts came in one cycle (parts 0 to 3 in order, none "
     "with another value in between) since the radio was last tuned; empty before, and on AM"},
    {"p", "RDS_RADIOTEXT", B::kNever, &C::GetRadioText, "`p RDS_RADIOTEXT`", "text",
     "the last whole radiotext since the radio was last tuned: every part up to its end mark, "
     "or all 16, come since the last whole one (a part that comes again with another value "
     "starts the text anew), or parts 0 to n in order followed by part 0 again; trailing spaces "
     "trimmed; empty before, and on AM"},
    {"p", "?", B::kNever, &C::ListParameters, "`p ?`", "`RDS_PI RDS_PS_NAME RDS_RADIOTEXT`",
     "the parameters `p` reads"},
    {"u", "DSP", B::kNever, &C::GetDsp, "`u DSP`", "`1`", "the receiver always runs"},
    {"U", "DSP", B::kNever, &C::SetDsp, "`U DSP 1`", "`RPRT 0`",
     "the receiver always runs (`U DSP 0`: `RPRT 1`)"},
    {"u", "RECORD", B::kNever, &C::GetRecord, "`u RECORD`", "`0`", "there is no recorder"},
    {"u", "RDS", B::kNever, &C::GetRds, "`u RDS`", "`1`", "whether RDS decoding is wanted"},
    {"U", "RDS", B::kAlways, &C::SetRds, "`U RDS 1`, `U RDS 0`", "`RPRT 0`",
     "start and stop RDS decoding with the FM panel's \"RDSstart\" and \"RDS stop\"; any other "
     "whole number starts it too. Start: on FM, or on AM while decoding is wanted already (it "
     "goes on on FM). Before a band was chosen `RPRT 1`: choose one first (`M WFM_ST` or `F`)"},
    {"u", "?", B::kNever, &C::ListGetFunctions, "`u ?`", "`DSP RDS RECORD`", "the functions `u` reads"},
    {"U", "?", B::kNever, &C::ListSetFunctions, "`U ?`", "`DSP RDS`", "the functions `U` sets"},
    {"LNB_LO", "", B::kNever, &C::GetLnb, "`LNB_LO`", "`0`", "no LNB: its oscillator is 0 Hz"},
    {"LNB_LO", "*", B::kNever, &C::SetLnb, "`LNB_LO 0`", "`RPRT 0`",
     "no LNB: 0 is taken, any other value `RPRT 1`"},
    {"AOS", "*", B::kNever, &C::Done, "`AOS`, `LOS`", "`RPRT 0`", "nothing to start or stop"},
    {"LOS", "*", B::kNever, &C::Done, nullptr, nullptr, nullptr},
    {"v", "*", B::kNever, &C::GetVfo, "`v`", "`VFOA`", "the one VFO, for Hamlib"},
    {"V", "VFOA", B::kNever, &C::Done, "`V VFOA`", "`RPRT 0`", "the one VFO; any other `RPRT 1`"},
    {"V", "?", B::kNever, &C::GetVfo, "`V ?`", "`VFOA`", "the VFOs"},
    {"s", "*", B::kNever, &C::GetSplit, "`s`", "`0` `VFOA`", "split off (two lines)"},
    {"_", "*", B::kNever, &C::Version, "`_`", "`Gqrx-compatible Tunavo 0.1.0`",
     "the program and its version"},
    {"\\chk_vfo", "*", B::kNever, &C::CheckVfo, "`\\chk_vfo`", "`0`", "for Hamlib: no VFO words"},
    {"\\dump_state", "*", B::kNever, &C::DumpState, "`\\dump_state`", "25 lines",
     "for Hamlib: the bands, steps, passbands and levels (`l STRENGTH`, `l SQL`, `L SQL`)"},
    {"\\get_powerstat", "*", B::kNever, &C::PowerState, "`\\get_powerstat`", "`1`",
     "for Hamlib: the receiver is on"},
    {"\\get_lock_mode", "*", B::kNever, &C::LockMode, "`\\get_lock_mode`", "`0` `RPRT 0`",
     "for Hamlib: the mode is not locked (two lines)"},
    {"q", "*", B::kNever, &C::Quit, "`q`, `Q`", "(closes)",
     "ends the connection; lines after it are dropped"},
    {"Q", "*", B::kNever, &C::Quit, nullptr, nullptr, nullptr},
};

std::span<const RemoteControl::Command> RemoteControl::Commands() { return kCommands; }

// One row a command; a row without usage shares the row above it.
QString RemoteControl::CommandTable() {
  QString table = QStringLiteral(
      "| command | reply | needs the board | meaning |\n"
      "|---|---|---|---|\n");
  for (const Command& command : kCommands) {
    if (command.usage == nullptr) continue;
    table += QStringLiteral("| %1 | %2 | %3 | %4 |\n")
                 .arg(QString::fromUtf8(command.usage), QString::fromUtf8(command.reply),
                      command.board == Board::kAlways   ? QStringLiteral("yes")
                      : command.board == Board::kBandUp ? QStringLiteral("once a band is up")
                                                        : QString(),
                      QString::fromUtf8(command.meaning));
  }
  return table;
}

const RemoteControl::Command* RemoteControl::Find(const QByteArray& word, const QByteArray& name) {
  const Command* any = nullptr;
  for (const Command& command : kCommands) {
    if (word != command.word) continue;
    if (name == command.name) return &command;
    if (any == nullptr && qstrcmp(command.name, "*") == 0) any = &command;
  }
  return any;
}

RemoteControl::Outcome RemoteControl::Answer(const QByteArray& line, bool board) {
  std::optional<remote::Line> words = remote::ParseLine(line);
  if (!words) return {kFailed};
  Request request{std::move(*words), board};
  const Command* command = Find(request.word, request.name());
  if (command == nullptr) return {kFailed};
  if (!board && (command->board == Board::kAlways ||
                 (command->board == Board::kBandUp && radio_.band() != Band::kNone))) {
    return {kFailed};
  }
  return (this->*command->answer)(request);
}

// ---- Set-up ----

RemoteControl::RemoteControl(Radio& radio, QString version, QObject* parent, IdleClock idle_clock,
                             Turns* turns)
    : QObject(parent),
      radio_(radio),
      version_(std::move(version)),
      own_turns_(turns == nullptr ? std::make_unique<Turns>(radio) : nullptr),
      turns_(turns == nullptr ? *own_turns_ : *turns),
      server_(QStringLiteral("remote control"), kFailed,
              LineServer::Hooks{
                  .joined =
                      [this](LineServer::ClientId id) {
                        parties_[id] = turns_.Join([this, id](bool board) {
                          return server_.RunOne(
                              id, [this, board](const QByteArray& line) {
                                return Answer(line, board);
                              });
                        });
                      },
                  .waiting =
                      [this](LineServer::ClientId id) {
                        const auto it = parties_.find(id);
                        if (it != parties_.end()) turns_.Waiting(it->second);
                      },
                  .gone =
                      [this](LineServer::ClientId id) {
                        const auto it = parties_.find(id);
                        if (it == parties_.end()) return;
                        turns_.Leave(it->second);
                        parties_.erase(it);
                      },
              },
              std::move(idle_clock)) {
  // The frequency a client set holds until the radio is next tuned, whoever tunes it.
  // A routine tunes back where it was, and a seek's end follows its start.
  auto forget = [this] { set_hz_.reset(); };
  connect(&radio_, &Radio::Tuned, this, [this](Band, int32_t, TuneCause cause) {
    if (cause == TuneCause::kHandler) set_hz_.reset();
  });
  connect(&radio_, &Radio::BandSwitched, this, forget);
  connect(&radio_, &Radio::SeekStarted, this, forget);
  // A gain set before any band was up moves the bar of the first band up, in a turn of its own.
  gain_party_ = turns_.Join([this](bool board) {
    ApplyKeptGain(board);
    return false;
  });
  connect(&radio_, &Radio::BandSwitched, this, [this] {
    if (kept_gain_db_) turns_.Waiting(gain_party_);
  });
}

RemoteControl::~RemoteControl() {
  server_.CloseAll();
  for (const auto& [id, party] : parties_) turns_.Leave(party);
  turns_.Leave(gain_party_);
}

bool RemoteControl::Listen(quint16 port) { return server_.Listen(port); }

// ---- Frequency and mode ----

RemoteControl::Outcome RemoteControl::GetFrequency(const Request&) {
  if (set_hz_) return Text(QByteArray::number(static_cast<qint64>(*set_hz_)));
  const std::optional<int32_t> word = radio_.tuned();
  if (!word) {
    return Text(QByteArray::number(static_cast<qint64>(radio_.fm_choice_word()) *
                                   static_cast<qint64>(kFmUnitHz)));
  }
  const double unit_hz = radio_.band() == Band::kFm ? kFmUnitHz : kAmUnitHz;
  return Text(QByteArray::number(static_cast<qint64>(*word) * static_cast<qint64>(unit_hz)));
}

// The band the frequency rounds into, then the tune (in the other band after the band switch, as
// a user would). The frequency asked is kept for `f` once the tune went through.
RemoteControl::Outcome RemoteControl::SetFrequency(const Request& request) {
  const std::optional<double> hz = request.number(0);
  const std::optional<remote::Channel> channel = hz ? remote::ChannelAt(*hz) : std::nullopt;
  const bool tuned = channel && radio_.TuneTo(channel->band, channel->word);
  if (tuned) set_hz_ = static_cast<qint64>(std::trunc(*hz));  // Hz, the fraction dropped
  return Status(tuned);
}

RemoteControl::Outcome RemoteControl::GetMode(const Request&) {
  if (radio_.band() == Band::kAm) return {Reply("AM") + Reply("10000")};
  return {Reply(fm_stereo_ ? "WFM_ST" : "WFM") + Reply("160000")};
}

RemoteControl::Outcome RemoteControl::ListModes(const Request&) { return Text("AM WFM WFM_ST"); }

// The passband that may follow is ignored. Switching the band needs the board.
RemoteControl::Outcome RemoteControl::SetMode(const Request& request) {
  const QByteArray name = request.name();
  if (name != "AM" && name != "WFM" && name != "WFM_ST") return {kFailed};
  const Band band = name == "AM" ? Band::kAm : Band::kFm;
  if (band != radio_.band() && (!request.board || !radio_.SwitchBand(band))) return {kFailed};
  if (band == Band::kFm) fm_stereo_ = name == "WFM_ST";
  return {kDone};
}

// ---- Levels ----

RemoteControl::Outcome RemoteControl::GetStrength(const Request&) { return Value(Reading(true)); }
RemoteControl::Outcome RemoteControl::GetSnr(const Request&) { return Value(Reading(false)); }

// Strength (dBuV as "dB below full scale") or signal-to-noise ratio (dB) of the channel the radio
// is on, from what the chip last reported of it when that is fresh: newer than the last tune
// and at most a poll period old. Without that: the one-off signal read, which leaves the poll, its
// timers and the fields alone. While a seek runs, the latest reading answers, whichever channel
// it was taken on.
std::optional<QByteArray> RemoteControl::Reading(bool strength) {
  if (radio_.band() == Band::kNone) return Decimal1(kNoReadingDb);
  std::optional<SignalReading> reading = radio_.reading();
  if (radio_.seeking()) {
    if (!reading) reading = radio_.latest_reading();
  } else if (!reading || radio_.NowMs() - reading->at_ms > Radio::poll_period_ms()) {
    if (!radio_.OneOffSignalRead()) return std::nullopt;
    reading = radio_.reading();
  }
  if (!reading) return std::nullopt;
  if (!strength) return Decimal1(reading->snr_db);
  return Decimal1(
      std::min(static_cast<double>(reading->rssi_dbuv - kStrengthOffsetDb), kStrengthCeilingDb));
}

// Audio gain in dB: the band's volume, 0 dB at its top, one dB a step. Before a band is up: the
// gain kept for it, else the FM bar's.
RemoteControl::Outcome RemoteControl::GetGain(const Request&) {
  if (radio_.band() == Band::kNone && kept_gain_db_) {
    return {Decimal1(VolumeFor(*kept_gain_db_) - radio_.max_volume())};
  }
  const Band band = radio_.band() == Band::kNone ? Band::kFm : radio_.band();
  return {Decimal1(radio_.volume(band) - radio_.max_volume())};
}

// The volume, clamped to its range; moving it runs the volume handler. Before a band is up the
// gain is kept for the band that comes up.
RemoteControl::Outcome RemoteControl::SetGain(const Request& request) {
  const std::optional<double> db = request.number(1);
  if (!db) return {kFailed};
  const double clamped = std::clamp(*db, -kGainLimitDb, kGainLimitDb);
  if (radio_.band() == Band::kNone) {
    kept_gain_db_ = clamped;
    return {kDone};
  }
  kept_gain_db_.reset();
  return Status(radio_.SetVolume(VolumeFor(clamped)));
}

int RemoteControl::VolumeFor(double db) const {
  const auto volume = static_cast<int>(std::llround(db + radio_.max_volume()));
  return std::clamp(volume, std::min(radio_.min_volume(), radio_.max_volume()),
                    radio_.max_volume());
}

void RemoteControl::ApplyKeptGain(bool board) {
  if (!kept_gain_db_ || radio_.band() == Band::kNone || !board) return;
  const double db = *kept_gain_db_;
  kept_gain_db_.reset();
  radio_.SetVolume(VolumeFor(db));
}

RemoteControl::Outcome RemoteControl::GetSquelch(const Request&) { return {Decimal1(squelch_db_)}; }

RemoteControl::Outcome RemoteControl::SetSquelch(const Request& request) {
  const std::optional<double> level = request.number(1);
  if (!level) return {kFailed};
  squelch_db_ = std::clamp(*level, kSquelchFloorDb, kSquelchCeilingDb);
  return {kDone};
}

RemoteControl::Outcome RemoteControl::ListGetLevels(const Request&) {
  return Text("SQL STRENGTH SNR AF");
}
RemoteControl::Outcome RemoteControl::ListSetLevels(const Request&) { return Text("SQL AF"); }

// ---- RDS: the station's since the radio was last tuned, in ASCII; none on AM ----

RemoteControl::Outcome RemoteControl::GetProgrammeId(const Request&) {
  const uint16_t pi = radio_.band() == Band::kFm ? radio_.programme_id() : 0;
  return Text(QByteArray::number(pi, 16).rightJustified(4, '0').toUpper());
}

RemoteControl::Outcome RemoteControl::GetStationName(const Request&) {
  return Text(radio_.band() == Band::kFm ? Ascii(radio_.station_name()) : QByteArray());
}

RemoteControl::Outcome RemoteControl::GetRadioText(const Request&) {
  if (radio_.band() != Band::kFm) return Text(QByteArray());
  return Text(Ascii(radio_.radio_text()).left(rds::kRadioTextSize));
}

RemoteControl::Outcome RemoteControl::ListParameters(const Request&) {
  return Text("RDS_PI RDS_PS_NAME RDS_RADIOTEXT");
}

// ---- Functions ----

RemoteControl::Outcome RemoteControl::GetDsp(const Request&) { return Text("1"); }
RemoteControl::Outcome RemoteControl::SetDsp(const Request& request) {
  return Status(request.words.size() >= 2 && request.words[1] == "1");
}
RemoteControl::Outcome RemoteControl::GetRecord(const Request&) { return Text("0"); }
RemoteControl::Outcome RemoteControl::GetRds(const Request&) {
  return Text(radio_.rds_running() ? "1" : "0");
}

// As gqrx: 0 stops, any other whole number starts.
RemoteControl::Outcome RemoteControl::SetRds(const Request& request) {
  const std::optional<int> state = request.whole(1);
  if (!state) return {kFailed};
  if (*state == 0) {
    radio_.StopRds();
    return {kDone};
  }
  // On AM, where "RDSstart" is not, decoding already wanted is what was asked for.
  if (radio_.band() == Band::kAm) return Status(radio_.rds_running() && !radio_.routine_running());
  return Status(radio_.StartRds());
}

RemoteControl::Outcome RemoteControl::ListGetFunctions(const Request&) {
  return Text("DSP RDS RECORD");
}
RemoteControl::Outcome RemoteControl::ListSetFunctions(const Request&) { return Text("DSP RDS"); }

// ---- What clients ask on opening, and the rest ----

RemoteControl::Outcome RemoteControl::GetLnb(const Request&) { return Text("0"); }
RemoteControl::Outcome RemoteControl::SetLnb(const Request& request) {
  const std::optional<double> hz = request.number(0);
  return Status(hz && *hz == 0);
}
RemoteControl::Outcome RemoteControl::Done(const Request&) { return {kDone}; }
RemoteControl::Outcome RemoteControl::GetVfo(const Request&) { return Text("VFOA"); }
RemoteControl::Outcome RemoteControl::GetSplit(const Request&) {
  return {Reply("0") + Reply("VFOA")};
}
RemoteControl::Outcome RemoteControl::Version(const Request&) {
  return Text(QStringLiteral("Gqrx-compatible Tunavo %1").arg(version_).trimmed().toLatin1());
}
RemoteControl::Outcome RemoteControl::CheckVfo(const Request&) { return Text("0"); }
RemoteControl::Outcome RemoteControl::DumpState(const Request&) { return {kDumpState}; }
RemoteControl::Outcome RemoteControl::PowerState(const Request&) { return Text("1"); }
RemoteControl::Outcome RemoteControl::LockMode(const Request&) { return {Reply("0") + kDone}; }
RemoteControl::Outcome RemoteControl::Quit(const Request&) { return {QByteArray(), true}; }

// ---- The program's start ----

std::unique_ptr<RemoteControl> StartRemoteControl(Radio& radio, Turns& turns, quint16 port,
                                                  const QString& version, QString& said) {
  auto remote = std::make_unique<RemoteControl>(radio, version, nullptr, RemoteControl::IdleClock{},
                                                &turns);
  if (!remote->Listen(port)) {
    QString why = remote->error();
    if (why.contains(QStringLiteral("in use"))) why += QStringLiteral(" (--remote=PORT chooses another)");
    const QString message = QStringLiteral("Remote control is off: %1.").arg(why);
    std::cerr << "tunavo: " << message.toStdString() << '\n';
    said = message;
    return nullptr;
  }
  QStringList where;
  for (const QHostAddress& address : remote->addresses()) where << address.toString();
  const QString message = QStringLiteral("Remote control on %1, port %2.")
                              .arg(where.join(QStringLiteral(" and ")))
                              .arg(remote->port());
  std::cerr << "tunavo: " << message.toStdString() << '\n';
  said = message;
  return remote;
}

}  // namespace app
