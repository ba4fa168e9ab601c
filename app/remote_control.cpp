#include "app/remote_control.h"

#include <QAbstractSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <utility>

namespace app {

namespace {

constexpr qint64 kReadBufferBytes = 4096;  // what Qt holds of a client's input before TCP waits
constexpr int kCloseGraceMs = 2000;        // a closing client's last replies get this long

// Bands in Hz. FM is tuned in steps of 10 kHz, AM (long, medium and short wave) in kHz.
constexpr double kFmLowHz = 64e6;
constexpr double kFmHighHz = 108e6;
constexpr double kAmLowHz = 149e3;
constexpr double kAmHighHz = 23e6;
constexpr double kFmUnitHz = 1e4;
constexpr double kAmUnitHz = 1e3;

// Strength as "dB below full scale", the scale receiver programs report: RSSI in dBuV minus 100,
// never 0.0 (which some clients take as a failed read).
constexpr int kStrengthOffsetDb = 100;
constexpr double kStrengthCeilingDb = -0.1;
constexpr double kGainLimitDb = 1000;  // beyond any volume step; keeps the rounding finite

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

}  // namespace

RemoteControl::RemoteControl(Radio& radio, QString version, QObject* parent)
    : QObject(parent), radio_(radio), version_(std::move(version)) {
  runner_.setSingleShot(true);
  connect(&runner_, &QTimer::timeout, this, &RemoteControl::RunNext);
  // Lines that came while a handler ran wait for it to return.
  connect(&radio_, &Radio::HandlersDone, this, [this] {
    if (!queue_.empty() && !runner_.isActive()) runner_.start(0);
  });
}

RemoteControl::~RemoteControl() {
  for (auto& [id, client] : clients_) {
    client.socket->disconnect(this);
    delete client.socket;
  }
}

bool RemoteControl::Listen(quint16 port) {
  ipv4_ = std::make_unique<QTcpServer>();
  if (!ipv4_->listen(QHostAddress(QHostAddress::LocalHost), port)) {
    error_ = Describe(QHostAddress(QHostAddress::LocalHost), port, *ipv4_);
    ipv4_.reset();
    return false;
  }
  port_ = ipv4_->serverPort();
  ipv6_ = std::make_unique<QTcpServer>();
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
  for (QTcpServer* server : {ipv4_.get(), ipv6_.get()}) {
    if (server == nullptr) continue;
    connect(server, &QTcpServer::newConnection, this, [this, server] { Accept(*server); });
  }
  return true;
}

QList<QHostAddress> RemoteControl::addresses() const {
  QList<QHostAddress> list;
  for (const QTcpServer* server : {ipv4_.get(), ipv6_.get()}) {
    if (server != nullptr) list << server->serverAddress();
  }
  return list;
}

// ---- Clients ----

void RemoteControl::Accept(QTcpServer& server) {
  while (QTcpSocket* socket = server.nextPendingConnection()) {
    if (clients_.size() >= static_cast<size_t>(kMaxClients)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    socket->setParent(this);
    socket->setReadBufferSize(kReadBufferBytes);
    const quint64 id = next_id_++;
    clients_[id].socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { ReadFrom(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { Close(id, false); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { Close(id, false); });
    ReadFrom(id);
  }
}

// Takes whole lines while the client has room in the queue; the rest waits in the socket.
void RemoteControl::ReadFrom(quint64 id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& client = it->second;
  while (client.queued < kMaxQueuedLines) {
    QByteArray piece = client.socket->readLine(kMaxLineBytes + 2);
    if (piece.isEmpty()) break;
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
}

void RemoteControl::Enqueue(quint64 id, Client& client, QByteArray text, bool overlong) {
  if (!overlong && text.trimmed().isEmpty()) return;  // an empty line gets no reply
  queue_.push_back({id, std::move(text), overlong});
  ++client.queued;
  if (!runner_.isActive() && !radio_.busy()) runner_.start(0);
}

// One line a turn, and only from the message loop itself: inside a handler (which has let
// messages through) the line waits until the radio says the handler has returned.
void RemoteControl::RunNext() {
  if (queue_.empty() || running_ || radio_.busy()) return;
  Line line = std::move(queue_.front());
  queue_.pop_front();
  if (auto it = clients_.find(line.client); it != clients_.end()) --it->second.queued;

  Outcome outcome{kFailed};
  if (!line.overlong) {
    running_ = true;
    outcome = Run(line.text);
    running_ = false;
  }

  // The client may have gone while the command ran.
  if (auto it = clients_.find(line.client); it != clients_.end()) {
    QTcpSocket& socket = *it->second.socket;
    if (outcome.close) {
      Close(line.client, true);
    } else {
      socket.write(outcome.reply);  // whole, in one write: clients discard input between commands
      if (socket.bytesToWrite() > kMaxUnsentBytes) {
        Close(line.client, false);  // it does not read its replies
      } else {
        ReadFrom(line.client);
      }
    }
  }
  if (!queue_.empty()) runner_.start(0);
}

void RemoteControl::Close(quint64 id, bool gracefully) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  QTcpSocket* socket = it->second.socket;
  clients_.erase(it);
  std::erase_if(queue_, [id](const Line& line) { return line.client == id; });
  socket->disconnect(this);
  if (!gracefully) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  socket->disconnectFromHost();
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    socket->deleteLater();
  } else {
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
  }
}

// ---- Commands ----

RemoteControl::Outcome RemoteControl::Run(const QByteArray& text) {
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

  if (command == "f") return {Frequency()};
  if (command == "F") {
    const std::optional<double> hz = words.isEmpty() ? std::nullopt : Number(words[0]);
    return done(hz && SetFrequency(*hz));
  }
  if (command == "m") return {Mode()};
  if (command == "M") {
    // The passband that may follow is ignored.
    if (name == "?") return {Reply("AM WFM WFM_ST")};
    if (name == "AM") return done(SetMode(Band::kAm));
    if (name == "WFM" || name == "WFM_ST") return done(SetMode(Band::kFm));
    return {kFailed};
  }
  if (command == "l") {
    if (name.isEmpty() || name == "STRENGTH") return value(Reading(true));
    if (name == "SNR") return value(Reading(false));
    if (name == "AF") return value(Gain());
    if (name == "?") return {Reply("STRENGTH SNR AF")};
    return {kFailed};
  }
  if (command == "L") {
    if (name == "?") return {Reply("AF")};
    if (name != "AF" || words.size() < 2) return {kFailed};
    const std::optional<double> db = Number(words[1]);
    return done(db && SetGain(*db));
  }
  if (command == "p") {
    if (name == "?") return {Reply("RDS_PI RDS_PS_NAME RDS_RADIOTEXT")};
    return value(Rds(name));
  }
  if (command == "u") {
    if (name == "DSP") return {Reply("1")};  // the receiver always runs
    if (name == "RECORD") return {Reply("0")};
    return {kFailed};
  }
  if (command == "U") return done(name == "DSP" && words.size() >= 2 && words[1] == "1");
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

// In the band in force: the tune. In the other band: the band switch first, as a user would.
bool RemoteControl::SetFrequency(double hz) {
  Band band = Band::kNone;
  double unit_hz = 0;
  if (hz >= kFmLowHz && hz <= kFmHighHz) {
    band = Band::kFm;
    unit_hz = kFmUnitHz;
  } else if (hz >= kAmLowHz && hz <= kAmHighHz) {
    band = Band::kAm;
    unit_hz = kAmUnitHz;
  } else {
    return false;
  }
  return radio_.TuneTo(band, static_cast<int32_t>(std::llround(hz / unit_hz)));
}

QByteArray RemoteControl::Mode() const {
  if (radio_.band() == Band::kAm) return Reply("AM") + Reply("10000");
  return Reply("WFM_ST") + Reply("160000");
}

// The band switch tunes the band's last frequency.
bool RemoteControl::SetMode(Band band) { return radio_.SwitchBand(band); }

// The band's "S-Meter", then what the chip reported: strength (dBuV) or signal-to-noise ratio
// (dB).
std::optional<QByteArray> RemoteControl::Reading(bool strength) {
  if (!radio_.ReadSignal()) return std::nullopt;  // no band powered up yet
  const std::optional<SignalReading> reading = radio_.reading();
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

// The station name and radiotext as the FM panel shows them, and the programme identification.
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
