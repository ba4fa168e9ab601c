#include "serve/line_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractSocket>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "serve/peer_user.h"

namespace app {

namespace {

constexpr size_t kReadChunkBytes = 4096;  // taken from a client's connection at a time
constexpr int kCloseGraceMs = 2000;       // a closing client's peer gets this long to end too

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a peer that has gone is an error, not a signal
#else
constexpr int kSendFlags = 0;
#endif

QString Describe(const QHostAddress& address, quint16 port, const QTcpServer& server) {
  if (server.serverError() == QAbstractSocket::AddressInUseError) {
    return QStringLiteral("port %2 on %1 is in use by another program")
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

void ToStderr(const QString& text) { std::cerr << "tunavo: " << text.toStdString() << '\n'; }

}  // namespace

// A listening socket that hands each new connection over as it is, without a QTcpSocket.
class LineServer::Listener final : public QTcpServer {
 public:
  explicit Listener(std::function<void(qintptr)> take) : take_(std::move(take)) {}

 protected:
  void incomingConnection(qintptr descriptor) override { take_(descriptor); }

 private:
  std::function<void(qintptr)> take_;
};

LineServer::LineServer(QString name, QByteArray overlong_reply, Hooks hooks, IdleClock idle_clock,
                       QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      overlong_reply_(std::move(overlong_reply)),
      hooks_(std::move(hooks)),
      idle_clock_(idle_clock ? std::move(idle_clock) : IdleClock(SteadyMs)),
      say_(ToStderr) {}

LineServer::~LineServer() {
  for (auto& [id, client] : clients_) {
    client->reader.reset();
    client->writer.reset();
    ::close(client->fd);
  }
}

bool LineServer::Listen(quint16 port) {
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

QList<QHostAddress> LineServer::addresses() const {
  QList<QHostAddress> list;
  for (const Listener* server : {ipv4_.get(), ipv6_.get()}) {
    if (server != nullptr) list << server->serverAddress();
  }
  return list;
}

int LineServer::clients() const {
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& entry) {
    return entry.second->counted && !entry.second->closing;
  }));
}

size_t LineServer::queued() const {
  size_t lines = 0;
  for (const auto& [id, client] : clients_) lines += client->lines.size();
  return lines;
}

void LineServer::CloseAll() {
  ipv4_.reset();
  ipv6_.reset();
  while (!clients_.empty()) Drop(clients_.begin()->first);
}

// ---- Clients ----

LineServer::Client* LineServer::Find(ClientId id) {
  const auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second.get();
}

// Only the user who runs the program: another user's connection, or one whose owner cannot be
// found, is closed without a word to it.
bool LineServer::SameUser(int fd) {
  const std::string refused = RefusedPeer(fd);
  if (refused.empty()) return true;
  say_(QStringLiteral("%1: refused a connection %2").arg(name_, QString::fromStdString(refused)));
  return false;
}

void LineServer::Accept(qintptr descriptor) {
  const int fd = static_cast<int>(descriptor);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || !SameUser(fd)) {
    ::close(fd);
    return;
  }
  if (clients() >= kMaxClients) DropClosed();
  if (clients() >= kMaxClients && !MakeRoom()) {
    // Turned away with a word, unless as many are being turned away already.
    const auto leaving = std::count_if(clients_.begin(), clients_.end(),
                                       [](const auto& entry) { return !entry.second->counted; });
    say_(QStringLiteral("%1: a client was turned away: all %2 places are taken")
             .arg(name_)
             .arg(kMaxClients));
    if (leaving >= kMaxClients) {
      ::close(fd);
      return;
    }
    const ClientId id = Take(fd, /*counted=*/false);
    Send(id, QByteArrayLiteral("Too many clients: all ") + QByteArray::number(kMaxClients) +
                 QByteArrayLiteral(" places are taken; try again later.\n"));
    Finish(id);
    return;
  }
  const ClientId id = Take(fd, /*counted=*/true);
  if (hooks_.joined) hooks_.joined(id);
}

LineServer::ClientId LineServer::Take(int fd, bool counted) {
  const ClientId id = next_id_++;
  auto client = std::make_unique<Client>();
  client->fd = fd;
  client->counted = counted;
  client->last_active_ms = Now();
  client->reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  client->writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  client->writer->setEnabled(false);
  connect(client->reader.get(), &QSocketNotifier::activated, this, [this, id] { Readable(id); });
  connect(client->writer.get(), &QSocketNotifier::activated, this, [this, id] { Writable(id); });
  clients_[id] = std::move(client);
  return id;
}

// Every place is taken: a peer that has closed while its end of stream still waits unread in
// its socket (the loop has not had its turn yet) holds no place. It is ended as at its end of
// stream: lines it sent before are still answered, then its connection goes.
void LineServer::DropClosed() {
  std::vector<ClientId> ids;
  for (const auto& [id, client] : clients_) {
    if (client->counted && !client->closing && !client->ended) ids.push_back(id);
  }
  for (const ClientId id : ids) {
    Client* c = Find(id);
    if (c == nullptr) continue;
    char byte = 0;
    const ssize_t n = ::recv(c->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && WouldBlock())) continue;
    if (n < 0) {
      Drop(id);  // reset, or no longer connected
    } else {
      Ended(id, *c);
    }
  }
}

// Every place is taken: the client idle longest gives up its place if that has been more than
// kIdlePlaceMs, told why. Idle: nothing received, nothing waiting to run or to be sent.
bool LineServer::MakeRoom() {
  Client* longest = nullptr;
  ClientId longest_id = 0;
  for (auto& [id, client] : clients_) {
    Client& c = *client;
    if (!c.counted || c.closing || c.running || !c.lines.empty() || !c.output.isEmpty() ||
        !c.input.isEmpty()) {
      continue;
    }
    if (longest == nullptr || c.last_active_ms < longest->last_active_ms) {
      longest = &c;
      longest_id = id;
    }
  }
  if (longest == nullptr || Now() - longest->last_active_ms <= kIdlePlaceMs) return false;
  say_(QStringLiteral("%1: a client idle for more than a minute gave its place to a new one")
           .arg(name_));
  Send(longest_id, QByteArrayLiteral("Idle for more than a minute: your place went to a new "
                                     "client.\n"));
  Finish(longest_id);
  return true;
}

void LineServer::Readable(ClientId id) {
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
  Ended(id, *c);
}

// The peer has shut down its sending side: what it sent is answered, then the connection ends.
void LineServer::Ended(ClientId id, Client& client) {
  client.ended = true;
  client.reader->setEnabled(false);
  TakeLines(id, client);
}

void LineServer::TakeLines(ClientId id, Client& client) {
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

void LineServer::Enqueue(ClientId id, Client& client, QByteArray text, bool overlong) {
  if (!overlong && text.trimmed().isEmpty()) return;  // an empty line gets no reply
  client.lines.push_back({std::move(text), overlong});
  if (hooks_.waiting) hooks_.waiting(id);
}

bool LineServer::RunOne(ClientId id, const Answer& answer) {
  Client* c = Find(id);
  if (c == nullptr || c->lines.empty()) return false;
  const Line line = std::move(c->lines.front());
  c->lines.pop_front();
  c->running = true;
  const Outcome outcome = line.overlong ? Outcome{overlong_reply_} : answer(line.text);

  // The client may have gone while the line was answered.
  if ((c = Find(id)) == nullptr) return false;
  c->running = false;
  if (outcome.close) {
    Finish(id);
    return false;
  }
  Send(id, outcome.reply);  // whole, in one write: clients discard input between commands
  if ((c = Find(id)) == nullptr) return false;
  TakeLines(id, *c);
  if ((c = Find(id)) == nullptr) return false;
  return !c->lines.empty();
}

void LineServer::Send(ClientId id, const QByteArray& reply) {
  Client* c = Find(id);
  if (c == nullptr) return;
  c->output += reply;
  c->last_active_ms = Now();
  Writable(id);
}

void LineServer::Writable(ClientId id) {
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
    say_(QStringLiteral("%1: a client that left %2 bytes of replies unread was disconnected")
             .arg(name_)
             .arg(c->output.size()));
    Drop(id);
    return;
  }
  c->writer->setEnabled(!c->output.isEmpty());
  if (c->closing && c->output.isEmpty() && !c->shut) Shut(id);
}

void LineServer::Finish(ClientId id) {
  Client* c = Find(id);
  if (c == nullptr || c->closing) return;
  c->closing = true;
  c->lines.clear();
  c->input.clear();
  if (c->counted && hooks_.gone) hooks_.gone(id);
  Writable(id);
}

// The replies are out: our side ends; the connection goes once the peer has ended too, or after
// a grace period.
void LineServer::Shut(ClientId id) {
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

void LineServer::Drop(ClientId id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  std::unique_ptr<Client> client = std::move(it->second);
  clients_.erase(it);
  client->reader.reset();
  client->writer.reset();
  ::close(client->fd);
  if (client->counted && !client->closing && hooks_.gone) hooks_.gone(id);
}

}  // namespace app
