/*
 * Connects the XDR relay, which runs on its own thread, to the radio on the window's thread. The
 * relay's hooks queue joins, departures and lines onto this object. Each client's lines are kept
 * per client and handled one per turn through its own Turns party; one more party applies a volume
 * that had to wait and starts RDS, and another runs scans. The radio's signals come back to the
 * clients as band, frequency, volume, RDS and signal lines. The sent_ fields, volume_, echoes_ and
 * interval_ms_ make the state snapshot handed to the relay after each change.
 */
#include "xdr/xdr_tuner.h"

#include <QMetaObject>
#include <QStringList>
#include <algorithm>
#include <iostream>
#include <utility>

#include "tuner/status.h"

namespace app {
namespace {

// A client's scan asks for at most this many channels: its `U` line stays under 10,000 bytes.
constexpr int64_t kMaxScanChannels = 650;

QByteArray BandLine(Band band) { return band == Band::kAm ? "M1\n" : "M0\n"; }

// The range of `Sa`, `Sb` and `Sc` on the grid of their band, its step widened where it would
// hold too many channels; the band's usual range without them. None for a range across bands.
std::optional<tuner::ScanRange> RangeOf(const std::optional<int64_t>& from,
                                        const std::optional<int64_t>& to,
                                        const std::optional<int64_t>& step, Band in_force) {
  if (!from || !to) {
    if (in_force == Band::kNone) return std::nullopt;
    return tuner::UsualScanRange(in_force);
  }
  const std::optional<XdrTarget> first = XdrTuneTarget(std::min(*from, *to));
  const std::optional<XdrTarget> last = XdrTuneTarget(std::max(*from, *to));
  if (!first || !last || first->fm != last->fm) return std::nullopt;
  const int64_t grid = first->fm ? 10 : 1;
  const int64_t first_khz = XdrKhz(first->fm, first->word);
  const int64_t last_khz = XdrKhz(last->fm, last->word);
  int64_t step_khz = std::max<int64_t>(step.value_or(first->fm ? 100 : 9), grid);
  // The smallest step that keeps the channel count within kMaxScanChannels, that is ceil(span /
  // 649). For 87500-108000 kHz with Sc10 it gives 32, rounded up to the grid below as 40.
  step_khz = std::max(step_khz, (last_khz - first_khz + kMaxScanChannels - 2) / (kMaxScanChannels - 1));
  step_khz = (step_khz + grid - 1) / grid * grid;
  tuner::ScanRange range;
  range.band = first->fm ? tuner::Band::kFm : tuner::Band::kAm;
  range.first_khz = static_cast<uint32_t>(first_khz);
  range.step_khz = static_cast<uint32_t>(step_khz);
  // The last channel is put back onto the step: 87500 + 20500 / 40 x 40 = 107980, which makes 513
  // channels.
  range.last_khz = static_cast<uint32_t>(first_khz + (last_khz - first_khz) / step_khz * step_khz);
  return range;
}

}  // namespace

XdrTuner::XdrTuner(Radio& radio, Turns& turns)
    : radio_(radio), turns_(turns), server_(std::make_unique<XdrServer>()) {
  // The relay's thread hands everything over to the window's.
  XdrServer::Hooks hooks;
  hooks.joined = [this](ClientId id) {
    QMetaObject::invokeMethod(this, [this, id] { Joined(id); }, Qt::QueuedConnection);
  };
  hooks.gone = [this](ClientId id) {
    QMetaObject::invokeMethod(this, [this, id] { Gone(id); }, Qt::QueuedConnection);
  };
  hooks.line = [this](ClientId id, const QByteArray& line) {
    {
      // The hook runs on the relay's thread, so the count of lines queued but not yet handled is
      // kept under the mutex. Beyond kMaxQueued, a line is dropped with no answer.
      std::lock_guard lock(in_flight_mutex_);
      int& in_flight = in_flight_[id];
      if (in_flight >= kMaxQueued) return;  // unanswered, as a line too many
      ++in_flight;
    }
    QMetaObject::invokeMethod(
        this,
        [this, id, line] {
          {
            std::lock_guard lock(in_flight_mutex_);
            const auto it = in_flight_.find(id);
            // The count is lowered before Arrived, and the entry is erased at zero so that
            // departed clients leave nothing behind.
            if (it != in_flight_.end() && --it->second <= 0) in_flight_.erase(it);
          }
          Arrived(id, line);
        },
        Qt::QueuedConnection);
  };
  server_->SetHooks(hooks);

  // A band switch and a seek's end are announced from their own signals, a routine's tunes once
  // it has ended (the channel in force).
  connect(&radio_, &Radio::Tuned, this, [this](Band band, int32_t word, TuneCause cause) {
    // A routine's own tunes are not announced here: RoutineEnded announces only the channel in
    // force once the routine is over.
    if (cause == TuneCause::kHandler) Announce(band, word);
  });
  connect(&radio_, &Radio::SeekEnded, this,
          [this](Band band, int32_t word) { Announce(band, word); });
  connect(&radio_, &Radio::BandSwitched, this, [this](Band band, int32_t word) {
    Announce(band, word);
    FollowVolume();
  });
  connect(&radio_, &Radio::RoutineEnded, this, [this] {
    AnnounceInForce(true);
    // A volume that waited and an RDS start held back by the routine get the own party's turn now.
    if (volume_waits_ || rds_wanted_) turns_.Waiting(own_party_);
  });
  connect(&radio_, &Radio::RdsGroupRead, this, &XdrTuner::Group);
  // The signal line: the latest reading of the door's watch, sent by the relay at the clients'
  // interval from its own thread; none while the board is failed or a scan runs.
  connect(&radio_, &Radio::SignalWatched, this, [this](Band band, const SignalReading& reading) {
    if (radio_.scan_running() || band == Band::kNone) return;
    server_->SetPeriodic(XdrSignalLine(reading.rssi_dbuv, band == Band::kFm && reading.stereo));
  });
  connect(&radio_, &Radio::BoardFailed, this, [this] { server_->SetPeriodic({}); });
  connect(&radio_, &Radio::ScanStarted, this, [this] { server_->SetPeriodic({}); });

  own_party_ = turns_.Join([this](bool board) {
    // Always returns false: one pass does all the work, and later work wakes the party again
    // through Waiting.
    if (!board || radio_.routine_running()) return false;
    if (volume_waits_ && radio_.band() != Band::kNone) {
      // The waiting volume is cleared as it is taken. volume_ keeps the client's own value rather
      // than the bar's read-back, since the two can differ by one.
      const int volume = *std::exchange(volume_waits_, std::nullopt);
      radio_.SetVolume(XdrVolumeToBar(volume));
      bar_ = radio_.volume();
      volume_ = volume;
    }
    StartRds();
    PublishState();
    return false;
  });
  scan_party_ = turns_.Join([this](bool board) { return RunScan(board); });

  // The starting snapshot matches the radio, so the first Announce sends lines only for real
  // changes.
  sent_band_ = radio_.band();
  sent_word_ = radio_.tuned();
  if (radio_.band() != Band::kNone) {
    bar_ = radio_.volume();
    volume_ = XdrBarToVolume(bar_);
  }
  follow_.setInterval(kFollowMs);
  connect(&follow_, &QTimer::timeout, this, &XdrTuner::FollowVolume);
  follow_.start();
  PublishState();
}

XdrTuner::~XdrTuner() {
  // The relay goes first, before any party is left.
  server_.reset();
  if (!clients_.empty()) radio_.WantSignal(false);
  for (const auto& [id, client] : clients_) turns_.Leave(client.party);
  turns_.Leave(own_party_);
  turns_.Leave(scan_party_);
}

// ---- Clients ----

void XdrTuner::Joined(ClientId id) {
  // A repeated join for the same id is ignored, so no second party is created.
  if (clients_.contains(id)) return;
  Client& client = clients_[id];
  client.party = turns_.Join([this, id](bool board) { return RunOne(id, board); });
  // The first client turns on the signal watch and RDS; the last one to leave turns the watch off
  // in Gone.
  if (clients_.size() == 1) {
    radio_.WantSignal(true);
    rds_wanted_ = true;
    turns_.Waiting(own_party_);
  }
}

void XdrTuner::Gone(ClientId id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  turns_.Leave(it->second.party);
  clients_.erase(it);
  // A running scan is not stopped here, but it ends after its sweep because RunScan checks that
  // the client still exists.
  if (scan_client_ == id) scan_repeat_ = false;
  if (clients_.empty()) radio_.WantSignal(false);
}

void XdrTuner::Arrived(ClientId id, const QByteArray& line) {
  const auto it = clients_.find(id);
  if (it == clients_.end() || it->second.lines.size() >= static_cast<size_t>(kMaxQueued)) return;
  // An empty line cancels the client's scan at once: its turn may wait for the scan's end.
  if (ParseXdrCommand(line).kind == XdrCommand::Kind::kEmpty) {
    if (scan_client_ == id) {
      scan_repeat_ = false;
      scan_cancelled_ = true;
      radio_.StopScan();
    }
    return;
  }
  it->second.lines.push_back(line);
  turns_.Waiting(it->second.party);
}

bool XdrTuner::RunOne(ClientId id, bool board) {
  auto it = clients_.find(id);
  if (it == clients_.end() || it->second.lines.empty()) return false;
  // One line per turn; the return value asks for another turn while lines remain, and the client
  // is looked up again instead of reusing the iterator.
  const QByteArray line = std::move(it->second.lines.front());
  it->second.lines.pop_front();
  Handle(id, ParseXdrCommand(line), board);
  it = clients_.find(id);
  return it != clients_.end() && !it->second.lines.empty();
}

void XdrTuner::Handle(ClientId id, const XdrCommand& command, bool board) {
  using Kind = XdrCommand::Kind;
  Client& client = clients_.at(id);
  switch (command.kind) {
    case Kind::kIgnored:
    case Kind::kEmpty:
    case Kind::kHello:  // the relay answers `x` and `X`
    case Kind::kQuit:
      // No PublishState for these, as nothing changed.
      return;
    case Kind::kTune:
      Tune(id, command.value, board);
      break;
    case Kind::kBand:
      SwitchBand(id, command.value == 0, board);
      break;
    case Kind::kVolume: {
      const int volume = static_cast<int>(command.value);
      // The client's value is taken at once and broadcast to every client even when the bar cannot
      // move yet; it is kept in volume_waits_ until the board answers and no routine runs.
      volume_ = volume;
      if (radio_.band() != Band::kNone && board && !radio_.routine_running() &&
          radio_.SetVolume(XdrVolumeToBar(volume))) {
        bar_ = radio_.volume();
        volume_waits_.reset();
      } else {
        volume_waits_ = volume;
      }
      Broadcast("Y" + QByteArray::number(volume) + '\n');
      break;
    }
    case Kind::kInterval:
      interval_ms_ = static_cast<int>(command.value);
      server_->SetPeriodMs(interval_ms_);
      Broadcast("I" + QByteArray::number(interval_ms_) + '\n');
      break;
    case Kind::kEcho:
      // F and B are answered but not remembered, so the snapshot never replays them.
      if (command.echo[0] != 'F' && command.echo[0] != 'B') echoes_[command.echo[0]] = command.echo;
      Broadcast(command.echo + '\n');
      break;
    case Kind::kBandwidth:
      Broadcast("W0\n");
      break;
    case Kind::kScanFrom:
      client.scan.from_khz = command.value;
      break;
    case Kind::kScanTo:
      client.scan.to_khz = command.value;
      break;
    case Kind::kScanStep:
      client.scan.step_khz = command.value;
      break;
    case Kind::kScanWidth:
      break;  // the chip picks its bandwidth itself
    case Kind::kScanOnce:
    case Kind::kScanRepeat:
      StartScan(id, command.kind == Kind::kScanRepeat, board);
      break;
  }
  PublishState();
}

void XdrTuner::Tune(ClientId id, int64_t khz, bool board) {
  const std::optional<XdrTarget> target = XdrTuneTarget(khz);
  // A frequency in no band gets no answer at all.
  if (!target) return;  // in no band: T0 among them
  if (!board || radio_.routine_running()) {
    // Without the board or during a routine, the client hears the band and frequency already in
    // force.
    AnswerInForce(id, true, true);
    return;
  }
  const uint64_t before = announced_;
  const Band band = target->fm ? Band::kFm : Band::kAm;
  if (radio_.TuneTo(band, target->word) && band == Band::kFm) {
    rds_wanted_ = true;
    StartRds();
  }
  // announced_ shows whether the radio's signals already told everyone; if not, only this client
  // is answered, with the band line only when the radio's band is not the one asked for.
  if (announced_ == before) AnswerInForce(id, radio_.band() != band, true);
}

void XdrTuner::SwitchBand(ClientId id, bool fm, bool board) {
  if (!board || radio_.routine_running()) {
    AnswerInForce(id, true, true);
    return;
  }
  const uint64_t before = announced_;
  const Band band = fm ? Band::kFm : Band::kAm;
  if (radio_.SwitchBand(band) && fm) {
    rds_wanted_ = true;
    StartRds();
  }
  // The band and frequency in force are answered only when no band switch was announced.
  if (announced_ == before) AnswerInForce(id, true, false);
}

// ---- What the radio does ----

void XdrTuner::Announce(Band band, int32_t word, bool force) {
  if (band == Band::kNone) return;
  QByteArray out;
  // The band line is sent only on a change; the frequency line is sent on a change or when forced.
  // The sent_ fields are updated even when nothing is sent.
  const bool band_changed = band != sent_band_;
  if (band_changed) out += BandLine(band);
  if (force || band_changed || sent_word_ != word) {
    out += "T" + QByteArray::number(XdrKhz(band == Band::kFm, word)) + '\n';
  }
  sent_band_ = band;
  sent_word_ = word;
  if (out.isEmpty()) return;
  Broadcast(out);
  // Counts broadcasts, so Tune and SwitchBand can tell whether the radio's signals answered the
  // client.
  ++announced_;
  PublishState();
}

void XdrTuner::AnnounceInForce(bool force) {
  // Falls back to the last channel sent when the radio reports none tuned.
  const std::optional<int32_t> word = radio_.tuned() ? radio_.tuned() : sent_word_;
  if (word) Announce(radio_.band(), *word, force);
}

void XdrTuner::AnswerInForce(ClientId id, bool band, bool frequency) {
  QByteArray out;
  if (band && sent_band_ != Band::kNone) out += BandLine(sent_band_);
  // sent_band_ of kNone counts as FM here, as only kAm gives AM.
  if (frequency && sent_word_) {
    out += "T" + QByteArray::number(XdrKhz(sent_band_ != Band::kAm, *sent_word_)) + '\n';
  }
  if (!out.isEmpty()) server_->Send(id, out);
}

void XdrTuner::StartRds() {
  if (!rds_wanted_ || clients_.empty() || radio_.routine_running()) return;
  if (radio_.band() != Band::kFm) {
    rds_wanted_ = false;
    return;
  }
  // rds_wanted_ stays set until RDS runs on FM; on another band the wish is dropped instead.
  if (radio_.rds_running() || radio_.StartRds()) rds_wanted_ = false;
}

void XdrTuner::FollowVolume() {
  if (radio_.band() == Band::kNone) return;
  // While a volume waits, the bar is not read back; the own party is woken to apply it.
  if (volume_waits_) {
    turns_.Waiting(own_party_);
    return;
  }
  const int bar = radio_.volume();
  // Both checks matter: after a client sets 51, the bar reads 47; bar 47 equals bar_, so nothing
  // happens, even though 47 maps back to 52.
  if (bar == bar_) return;
  bar_ = bar;
  const int volume = XdrBarToVolume(bar);
  if (volume == volume_) return;
  volume_ = volume;
  Broadcast("Y" + QByteArray::number(volume) + '\n');
  PublishState();
}

void XdrTuner::Group(const rds::Group& group) {
  if (radio_.band() != Band::kFm || clients_.empty()) return;
  Broadcast(XdrRdsLines(group.blocks, group.errors));
}

// ---- Scan ----

void XdrTuner::StartScan(ClientId id, bool repeat, bool board) {
  if (scan_client_) {
    // One scan at a time: another S or Sm from the scanning client only changes whether the scan
    // repeats, and other clients' requests are dropped.
    if (*scan_client_ == id) scan_repeat_ = repeat;
    return;  // one scan at a time
  }
  if (!board || radio_.routine_running() || radio_.band() == Band::kNone) return;
  const Scan& asked = clients_.at(id).scan;
  // Uses the client's Sa, Sb and Sc if it sent both Sa and Sb, otherwise the usual range of the
  // band in force.
  scan_range_ = RangeOf(asked.from_khz, asked.to_khz, asked.step_khz, radio_.band());
  if (!scan_range_) return;
  scan_client_ = id;
  scan_repeat_ = repeat;
  scan_cancelled_ = false;
  turns_.Waiting(scan_party_);
}

bool XdrTuner::RunScan(bool board) {
  if (!scan_client_ || !scan_range_) return false;
  const bool go = board && !scan_cancelled_ && clients_.contains(*scan_client_) &&
                  !radio_.routine_running();
  if (go) {
    const Band band = scan_range_->band == tuner::Band::kFm ? Band::kFm : Band::kAm;
    // A range in the other band switches the radio first.
    if (radio_.band() != band) radio_.SwitchBand(band);
    const RoutineEnd end = radio_.Scan(*scan_range_);
    if (end == RoutineEnd::kComplete && radio_.last_scan()) {
      std::vector<XdrScanPoint> points;
      for (const tuner::ChannelReading& r : radio_.last_scan()->readings) {
        points.push_back({r.frequency_khz, r.rssi_dbuv});
      }
      Broadcast(XdrScanLine(points));
      // Returning true asks for another turn, so a repeating scan sweeps again; every other path
      // ends the scan and clears it.
      if (scan_repeat_ && !scan_cancelled_ && clients_.contains(*scan_client_)) return true;
    }
  }
  scan_client_.reset();
  scan_range_.reset();
  return false;
}

// ---- Out ----

void XdrTuner::Broadcast(const QByteArray& lines) {
  // The relay is not called when no clients are connected.
  if (!clients_.empty()) server_->Broadcast(lines);
}

QByteArray XdrTuner::StateLines() const {
  QByteArray out = BandLine(sent_band_);
  out += "Y" + QByteArray::number(volume_) + '\n';
  if (sent_word_) out += "T" + QByteArray::number(XdrKhz(sent_band_ != Band::kAm, *sent_word_)) + '\n';
  const auto echo = [this](char letter, const char* otherwise) {
    const auto it = echoes_.find(letter);
    return (it == echoes_.end() ? QByteArray(otherwise) : it->second) + '\n';
  };
  // Letters never sent by any client fall back to their defaults; W0 is always sent, as the chip
  // picks its bandwidth itself.
  out += echo('D', "D0") + echo('A', "A0") + "W0\n" + echo('Z', "Z0") + echo('G', "G00") +
         echo('V', "V0") + echo('Q', "Q0") + echo('C', "C0");
  out += "I" + QByteArray::number(interval_ms_) + '\n';
  return out;
}

void XdrTuner::PublishState() { server_->SetState(StateLines()); }

std::unique_ptr<XdrTuner> StartXdr(Radio& radio, Turns& turns, const XdrAddress& where,
                                   const QByteArray& password, QString& said) {
  auto xdr = std::make_unique<XdrTuner>(radio, turns);
  xdr->server().SetPassword(password);
  // On failure the reason goes both to the caller through said and to stderr, and no tuner is
  // kept.
  if (!xdr->Listen(where)) {
    QString why = xdr->server().error();
    if (why.contains(QStringLiteral("in use"))) why += QStringLiteral(" (--xdr=PORT chooses another)");
    said = QStringLiteral("The XDR tuner is off: %1.").arg(why);
    std::cerr << "tunavo: " << said.toStdString() << '\n';
    return nullptr;
  }
  // Without an address, both loopback addresses are reported.
  const QString on = where.address ? where.address->toString() : QStringLiteral("127.0.0.1 and ::1");
  said = QStringLiteral("XDR tuner on %1, port %2%3.")
             .arg(on)
             .arg(xdr->server().port())
             .arg(password.isEmpty() ? QStringLiteral(", for this user only, no password")
                                     : QStringLiteral(", with a password"));
  std::cerr << "tunavo: " << said.toStdString() << '\n';
  // An address beyond loopback gets a warning, since the protocol is plain TCP.
  if (where.address && !where.address->isLoopback()) {
    std::cerr << "tunavo: XDR is plain TCP beyond this machine: prefer an SSH tunnel\n";
  }
  return xdr;
}

}  // namespace app
