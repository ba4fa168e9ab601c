#include "app/remote_control.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractSocket>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpServer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <utility>

namespace app {

namespace {

constexpr size_t kReadChunkBytes = 4096;  // taken from a client's connection at a time
constexpr int kCloseGraceMs = 2000;       // a closing client's peer gets this long to end too

// Bands in Hz. FM is tuned in steps of 10 kHz, AM (long, medium and short wave) in kHz. A
// frequency is taken when it rounds into a band.
constexpr int32_t kFmLowWord = 6400;
constexpr int32_t kFmHighWord = 10800;
constexpr int32_t kAmLowWord = 149;
constexpr int32_t kAmHighWord = 23000;
constexpr double kFmUnitHz = 1e4;
constexpr double kAmUnitHz = 1e3;
constexpr double kHighestHz = 2e8;  // far above both bands; keeps the rounding finite

// Strength as "dB below full scale", the scale receiver programs report: RSSI in dBuV minus 100,
// never 0.0 (which some clients take as a failed read).
constexpr int kStrengthOffsetDb = 100;
constexpr double kStrengthCeilingDb = -0.1;
constexpr double kGainLimitDb = 1000;  // beyond any volume step; keeps the rounding finite

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a peer that has gone is an error, not a signal
#else
constexpr int kSendFlags = 0;
#endif

const QByteArray kDone = QByteArrayLiteral("RPRT 0\n");
const QByteArray kFailed = QByteArrayLiteral("RPRT 1\n");

// The radio's description for Hamlib (protocol 0, read line by line): receive-only ranges for AM
// (0x1) and WFM (0x40) on VFO A, their tuning steps and passbands, no functions, and the strength
// level (0x40000000) as the only level it may read. Gain and squelch are not announced: Hamlib
// would send them as fractions of 1.
const QByteArray kDumpState = QByteArrayLiteral(
    "0\n"
    "2\n"
    "1\n"
    "149000 23000000 0x1 -1 -1 0x1 0x0\n"
    "64000000 108000000 0x40 -1 -1 0x1 0x0\n"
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
    "0x40000000\n"
    "0\n"
    "0\n"
    "0\n");

QByteArray Reply(const QByteArray& text) { return text + '\n'; }
QByteArray Decimal1(double value) { return Reply(QByteArray::number(value, 'f', 1)); }

// The words of a line: trimmed, split on blanks (runs of them count as one).
QList<QByteArray> Words(const QByteArray& line) {
  QList<QByteArray> words = line.trimmed().split(' ');
  words.removeAll(QByteArray());
  return words;
}

bool IsVfo(const QByteArray& word) { return word == "VFOA" || word == "currVFO"; }

std::optional<double> Number(const QByteArray& word) {
  bool ok = false;
  const double value = word.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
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

QString Describe(const QHostAddress& address, quint16 port, const QTcpServer& server) {
  if (server.serverError() == QAbstractSocket::AddressInUseError) {
    return QStringLiteral(
               "port %2 on %1 is in use by another program (--remote=PORT chooses another)")
        .arg(address.toString())
        .arg(port);
  }
  return QStringLiteral("cannot listen on %1 port %2: %3")
      .arg(address.toString())
      .arg(port)
      .arg(server.errorString());
}

qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

// A listening socket that hands each new connection over as it is, without a QTcpSocket.
class RemoteControl::Listener final : public QTcpServer {
 public:
  explicit Listener(std::function<void(qintptr)> take) : take_(std::move(take)) {}

 protected:
  void incomingConnection(qintptr descriptor) override { take_(descriptor); }

 private:
  std::function<void(qintptr)> take_;
};

RemoteControl::RemoteControl(Radio& radio, QString version, QObject* parent, IdleClock idle_clock)
    : QObject(parent),
      radio_(radio),
      version_(std::move(version)),
      idle_clock_(idle_clock ? std::move(idle_clock) : IdleClock(SteadyMs)) {
  runner_.setSingleShot(true);
  connect(&runner_, &QTimer::timeout, this, &RemoteControl::RunNext);
  // Lines that came while a handler ran wait for it to return; those that came before an error
  // box opened are answered while it waits.
  connect(&radio_, &Radio::HandlersDone, this, &RemoteControl::StartRunner);
  connect(&radio_, &Radio::BoardFailed, this, &RemoteControl::StartRunner);
}

RemoteControl::~RemoteControl() {
  for (auto& [id, client] : clients_) {
    client->reader.reset();
    client->writer.reset();
    ::close(client->fd);
  }
}

bool RemoteControl::Listen(quint16 port) {
  auto take = [this](qintptr descriptor) { Accept(descriptor); };
  ipv4_ = std::make_unique<Listener>(take);
  if (!ipv4_->listen(QHostAddress(QHostAddress::LocalHost), port)) {
    error_ = Describe(QHostAddress(QHostAddress::LocalHost), port, *ipv4_);
    ipv4_.reset();
    return false;
  }
  port_ = ipv4_->serverPort();
  ipv6_ = std::make_unique<Listener>(take);
  if (!ipv6_->listen(QHostAddress(QHostAddress::LocalHostIPv6), port_)) {
    const auto why = ipv6_->serverError();
    const bool no_ipv6 = why == QAbstractSocket::UnsupportedSocketOperationError ||
                         why == QAbstractSocket::SocketAddressNotAvailableError;
    if (port != 0 && !no_ipv6) {
      error_ = Describe(QHostAddress(QHostAddress::LocalHostIPv6), port_, *ipv6_);
      ipv4_.reset();
      ipv6_.reset();
      port_ = 0;
      return false;
    }
    ipv6_.reset();
  }
  return true;
}

QList<QHostAddress> RemoteControl::addresses() const {
  QList<QHostAddress> list;
  for (const Listener* server : {ipv4_.get(), ipv6_.get()}) {
    if (server != nullptr) list << server->serverAddress();
  }
  return list;
}

int RemoteControl::clients() const {
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(),
                                        [](const auto& entry) { return !entry.second->closing; }));
}

size_t RemoteControl::queued() const {
  size_t lines = 0;
  for (const auto& [id, client] : clients_) lines += client->lines.size();
  return lines;
}

// ---- Clients ----

RemoteControl::Client* RemoteControl::Find(quint64 id) {
  const auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second.get();
}

void RemoteControl::Accept(qintptr descriptor) {
  const int fd = static_cast<int>(descriptor);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
      (clients() >= kMaxClients && !MakeRoom())) {
    ::close(fd);
    return;
  }
  const quint64 id = next_id_++;
  auto client = std::make_unique<Client>();
  client->fd = fd;
  client->last_active_ms = Now();
  client->reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  client->writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  client->writer->setEnabled(false);
  connect(client->reader.get(), &QSocketNotifier::activated, this, [this, id] { Readable(id); });
  connect(client->writer.get(), &QSocketNotifier::activated, this, [this, id] { Writable(id); });
  clients_[id] = std::move(client);
}

// Every place is taken: the client idle longest gives up its place if that has been more than
// kIdlePlaceMs. Idle: nothing received, nothing waiting to run or to be sent.
bool RemoteControl::MakeRoom() {
  Client* longest = nullptr;
  quint64 longest_id = 0;
  for (auto& [id, client] : clients_) {
    Client& c = *client;
    if (c.closing || c.running || !c.lines.empty() || !c.output.isEmpty() || !c.input.isEmpty()) {
      continue;
    }
    if (longest == nullptr || c.last_active_ms < longest->last_active_ms) {
      longest = &c;
      longest_id = id;
    }
  }
  if (longest == nullptr || Now() - longest->last_active_ms <= kIdlePlaceMs) return false;
  Drop(longest_id);
  return true;
}

void RemoteControl::Readable(quint64 id) {
  Client* c = Find(id);
  if (c == nullptr) return;
  char buffer[kReadChunkBytes];
  if (c->closing) {
    // Whatever still comes is dropped; the peer's end lets the connection go.
    for (;;) {
      const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
      if (n > 0) continue;
      if (n < 0 && WouldBlock()) return;
      Drop(id);
      return;
    }
  }
  const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
  if (n > 0) {
    c->input.append(buffer, n);
    c->last_active_ms = Now();
    TakeLines(id, *c);
    return;
  }
  if (n < 0 && WouldBlock()) return;
  if (n < 0) {
    Drop(id);
    return;
  }
  // The peer has shut down its sending side: what it sent is answered, then the connection ends.
  c->ended = true;
  c->reader->setEnabled(false);
  TakeLines(id, *c);
}

void RemoteControl::TakeLines(quint64 id, Client& client) {
  while (client.lines.size() < static_cast<size_t>(kMaxQueuedLines) && !client.input.isEmpty()) {
    const qsizetype end = client.input.indexOf('\n');
    const qsizetype take = std::min(end < 0 ? client.input.size() : end + 1, kMaxLineBytes + 1);
    QByteArray piece = client.input.left(take);
    client.input.remove(0, take);
    const bool ended = piece.endsWith('\n');
    if (ended) piece.chop(1);
    if (client.skipping) {
      client.skipping = !ended;
      continue;
    }
    client.partial += piece;
    if (client.partial.size() > kMaxLineBytes) {
      client.partial.clear();
      client.skipping = !ended;
      Enqueue(id, client, QByteArray(), true);
    } else if (ended) {
      Enqueue(id, client, std::exchange(client.partial, QByteArray()), false);
    }
  }
  client.reader->setEnabled(!client.ended && !client.closing && client.input.isEmpty() &&
                            client.lines.size() < static_cast<size_t>(kMaxQueuedLines));
  // A line the peer did not end before its end of stream is no line.
  if (client.ended && client.input.isEmpty() && client.lines.empty() && !client.running) {
    Finish(id);
  }
}

void RemoteControl::Enqueue(quint64 id, Client& client, QByteArray text, bool overlong) {
  if (!overlong && text.trimmed().isEmpty()) return;  // an empty line gets no reply
  if (client.lines.empty() && !client.running) turns_.push_back(id);
  client.lines.push_back({std::move(text), overlong});
  StartRunner();
}

void RemoteControl::StartRunner() {
  if (turns_.empty() || runner_.isActive()) return;
  if (radio_.busy() && !radio_.error_box_open()) return;  // HandlersDone starts it
  runner_.start(0);
}

// One line a turn, the next client's, and only from the message loop itself: inside a handler
// (which has let messages through) the line waits until the radio says the handler has returned.
// While an error box waits for the user, lines run at once, without the board.
void RemoteControl::RunNext() {
  const bool box = radio_.error_box_open();
  if (turns_.empty() || (!box && (running_ || radio_.busy()))) return;
  const quint64 id = turns_.front();
  turns_.pop_front();
  Client* c = Find(id);
  if (c == nullptr || c->lines.empty()) {
    StartRunner();
    return;
  }
  const Line line = std::move(c->lines.front());
  c->lines.pop_front();
  c->running = true;

  Outcome outcome{kFailed};
  if (!line.overlong) {
    const bool board = !box && !radio_.board_failed();
    const bool was_running = std::exchange(running_, true);
    outcome = Run(line.text, board);
    running_ = was_running;
  }

  // The client may have gone while the command ran.
  if ((c = Find(id)) != nullptr) {
    c->running = false;
    if (outcome.close) {
      Finish(id);
    } else {
      if (!c->lines.empty()) turns_.push_back(id);
      Send(id, outcome.reply);  // whole, in one write: clients discard input between commands
      if ((c = Find(id)) != nullptr) TakeLines(id, *c);
    }
  }
  StartRunner();
}

void RemoteControl::Send(quint64 id, const QByteArray& reply) {
  Client* c = Find(id);
  if (c == nullptr) return;
  c->output += reply;
  c->last_active_ms = Now();
  Writable(id);
}

void RemoteControl::Writable(quint64 id) {
  Client* c = Find(id);
  if (c == nullptr) return;
  while (!c->output.isEmpty()) {
    const ssize_t n =
        ::send(c->fd, c->output.constData(), static_cast<size_t>(c->output.size()), kSendFlags);
    if (n > 0) {
      c->output.remove(0, n);
    } else if (n < 0 && WouldBlock()) {
      break;
    } else {
      Drop(id);
      return;
    }
  }
  if (c->output.size() > kMaxUnsentBytes) {
    Drop(id);  // it does not read its replies
    return;
  }
  c->writer->setEnabled(!c->output.isEmpty());
  if (c->closing && c->output.isEmpty() && !c->shut) Shut(id);
}

void RemoteControl::Finish(quint64 id) {
  Client* c = Find(id);
  if (c == nullptr || c->closing) return;
  c->closing = true;
  c->lines.clear();
  c->input.clear();
  std::erase(turns_, id);
  Writable(id);
}

// The replies are out: our side ends; the connection goes once the peer has ended too, or after
// a grace period.
void RemoteControl::Shut(quint64 id) {
  Client* c = Find(id);
  if (c == nullptr) return;
  c->shut = true;
  ::shutdown(c->fd, SHUT_WR);
  if (c->ended) {
    Drop(id);
    return;
  }
  c->reader->setEnabled(true);
  QTimer::singleShot(kCloseGraceMs, this, [this, id] { Drop(id); });
}

void RemoteControl::Drop(quint64 id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  std::unique_ptr<Client> client = std::move(it->second);
  clients_.erase(it);
  std::erase(turns_, id);
  client->reader.reset();
  client->writer.reset();
  ::close(client->fd);
}

// ---- Commands ----

RemoteControl::Outcome RemoteControl::Run(const QByteArray& text, bool board) {
  QList<QByteArray> words = Words(text);
  const QByteArray command = words.takeFirst();
  if (command == "q" || command == "Q") return {QByteArray(), true};
  if (command == "V") {
    if (words.isEmpty()) return {kFailed};
    if (words[0] == "?") return {Reply("VFOA")};
    return {words[0] == "VFOA" ? kDone : kFailed};
  }
  if (!words.isEmpty() && IsVfo(words[0])) words.removeFirst();  // "F VFOA 96500000"
  const QByteArray name = words.isEmpty() ? QByteArray() : words[0].toUpper();
  auto done = [](bool ok) { return Outcome{ok ? kDone : kFailed}; };
  auto value = [](const std::optional<QByteArray>& reply) {
    return Outcome{reply.value_or(kFailed)};
  };
  auto number = [&words](qsizetype i) {
    return words.size() > i ? Number(words[i]) : std::nullopt;
  };

  if (command == "f") return {Frequency()};
  if (command == "F") {
    const std::optional<double> hz = number(0);
    return done(board && hz && SetFrequency(*hz));
  }
  if (command == "m") return {Mode()};
  if (command == "M") {
    // The passband that may follow is ignored. Switching the band needs the board.
    if (name == "?") return {Reply("AM WFM WFM_ST")};
    if (name != "AM" && name != "WFM" && name != "WFM_ST") return {kFailed};
    const Band band = name == "AM" ? Band::kAm : Band::kFm;
    if (band != radio_.band() && (!board || !radio_.SwitchBand(band))) return {kFailed};
    if (band == Band::kFm) fm_stereo_ = name == "WFM_ST";
    return {kDone};
  }
  if (command == "l") {
    if (name.isEmpty() || name == "STRENGTH") return value(board ? Reading(true) : std::nullopt);
    if (name == "SNR") return value(board ? Reading(false) : std::nullopt);
    if (name == "AF") return value(Gain());
    if (name == "SQL") return {Decimal1(squelch_db_)};
    if (name == "?") return {Reply("SQL STRENGTH SNR AF")};
    return {kFailed};
  }
  if (command == "L") {
    if (name == "?") return {Reply("SQL AF")};
    const std::optional<double> level = number(1);
    if (name == "SQL") {
      if (!level) return {kFailed};
      squelch_db_ = std::clamp(*level, kSquelchFloorDb, kSquelchCeilingDb);
      return {kDone};
    }
    return done(name == "AF" && board && level && SetGain(*level));
  }
  if (command == "p") {
    if (name == "?") return {Reply("RDS_PI RDS_PS_NAME RDS_RADIOTEXT")};
    return value(Rds(name));
  }
  if (command == "u") {
    if (name == "DSP") return {Reply("1")};  // the receiver always runs
    if (name == "RECORD") return {Reply("0")};
    if (name == "RDS") return {Reply(radio_.rds_running() ? "1" : "0")};
    if (name == "?") return {Reply("DSP RDS RECORD")};
    return {kFailed};
  }
  if (command == "U") {
    if (name == "?") return {Reply("DSP RDS")};
    const QByteArray state = words.size() >= 2 ? words[1] : QByteArray();
    if (name == "DSP") return done(state == "1");
    if (name != "RDS" || !board) return {kFailed};
    if (state == "1") return done(radio_.StartRds());
    if (state == "0") {
      radio_.StopRds();
      return {kDone};
    }
    return {kFailed};
  }
  if (command == "AOS" || command == "LOS") return {kDone};
  if (command == "v") return {Reply("VFOA")};
  if (command == "s") return {Reply("0") + Reply("VFOA")};
  if (command == "_")
    return {Reply(QStringLiteral("Gqrx-compatible Tunavo %1").arg(version_).trimmed().toLatin1())};
  if (command == "\\chk_vfo") return {Reply("0")};
  if (command == "\\dump_state") return {kDumpState};
  if (command == "\\get_powerstat") return {Reply("1")};
  if (command == "\\get_lock_mode") return {Reply("0") + kDone};
  return {kFailed};
}

// The frequency the chip is on, 0 before a band has been chosen.
QByteArray RemoteControl::Frequency() const {
  const std::optional<int32_t> word = radio_.tuned();
  if (!word) return Reply("0");
  const double unit_hz = radio_.band() == Band::kFm ? kFmUnitHz : kAmUnitHz;
  return Reply(QByteArray::number(static_cast<qint64>(*word) * static_cast<qint64>(unit_hz)));
}

// The band the frequency rounds into, then the tune (in the other band after the band switch, as
// a user would).
bool RemoteControl::SetFrequency(double hz) {
  if (hz < 0 || hz > kHighestHz) return false;
  const auto fm_word = static_cast<int32_t>(std::llround(hz / kFmUnitHz));
  const auto am_word = static_cast<int32_t>(std::llround(hz / kAmUnitHz));
  if (fm_word >= kFmLowWord && fm_word <= kFmHighWord) return radio_.TuneTo(Band::kFm, fm_word);
  if (am_word >= kAmLowWord && am_word <= kAmHighWord) return radio_.TuneTo(Band::kAm, am_word);
  return false;
}

QByteArray RemoteControl::Mode() const {
  if (radio_.band() == Band::kAm) return Reply("AM") + Reply("10000");
  return Reply(fm_stereo_ ? "WFM_ST" : "WFM") + Reply("160000");
}

// Strength (dBuV as "dB below full scale") or signal-to-noise ratio (dB) of the channel the radio
// is on, from what the chip last reported of it when that is fresh: newer than the last tune
// and at most a poll period old. Without that: the band's poll tick run at once when nothing has
// been read since the tune (the reading the poll would take a moment later), else the band's
// "S-Meter". While a seek runs, the latest reading answers, whichever channel it was taken on:
// nothing runs that would stop the seek or end its poll early.
std::optional<QByteArray> RemoteControl::Reading(bool strength) {
  std::optional<SignalReading> reading = radio_.reading();
  if (radio_.seeking()) {
    if (!reading) reading = radio_.latest_reading();
  } else if (!reading) {
    if (!radio_.PollNow()) return std::nullopt;
    reading = radio_.reading();
  } else if (radio_.NowMs() - reading->at_ms > Radio::poll_period_ms()) {
    if (!radio_.ReadSignal()) return std::nullopt;
    reading = radio_.reading();
  }
  if (!reading) return std::nullopt;
  if (!strength) return Decimal1(reading->snr_db);
  return Decimal1(
      std::min(static_cast<double>(reading->rssi_dbuv - kStrengthOffsetDb), kStrengthCeilingDb));
}

// Audio gain in dB: the band's volume, 0 dB at its top, one dB a step.
std::optional<QByteArray> RemoteControl::Gain() const {
  if (radio_.band() == Band::kNone) return std::nullopt;
  return Decimal1(radio_.volume() - radio_.max_volume());
}

// The volume, clamped to its range; moving it runs the volume handler.
bool RemoteControl::SetGain(double db) {
  const double clamped = std::clamp(db, -kGainLimitDb, kGainLimitDb);
  return radio_.SetVolume(static_cast<int>(std::llround(clamped + radio_.max_volume())));
}

// The station's RDS since the radio was last tuned, in ASCII; none on AM.
std::optional<QByteArray> RemoteControl::Rds(const QByteArray& name) const {
  const bool fm = radio_.band() == Band::kFm;
  if (name == "RDS_PI") {
    const uint16_t pi = fm ? radio_.programme_id() : 0;
    return Reply(QByteArray::number(pi, 16).rightJustified(4, '0').toUpper());
  }
  if (name == "RDS_PS_NAME") return Reply(fm ? Ascii(radio_.station_name()) : QByteArray());
  if (name == "RDS_RADIOTEXT") {
    return Reply(fm ? Ascii(radio_.radio_text()).left(rds::kRadioTextSize) : QByteArray());
  }
  return std::nullopt;
}

// ---- The program's start ----

std::unique_ptr<RemoteControl> StartRemoteControl(Radio& radio, QWidget& window, quint16 port,
                                                  const QString& version) {
  auto remote = std::make_unique<RemoteControl>(radio, version);
  if (!remote->Listen(port)) {
    const QString message = QStringLiteral("Remote control is off: %1.").arg(remote->error());
    std::cerr << "tunavo: " << message.toStdString() << '\n';
    window.setToolTip(message);
    return nullptr;
  }
  QStringList where;
  for (const QHostAddress& address : remote->addresses()) where << address.toString();
  const QString message = QStringLiteral("Remote control on %1, port %2.")
                              .arg(where.join(QStringLiteral(" and ")))
                              .arg(remote->port());
  std::cerr << "tunavo: " << message.toStdString() << '\n';
  window.setToolTip(message);
  return remote;
}

}  // namespace app
