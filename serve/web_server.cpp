#include "serve/web_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <vector>

#include "serve/http_request.h"
#include "serve/peer_user.h"
#include "serve/worker_thread.h"

namespace app {
namespace {

// A connection over the limit is told why; so many of them at once are told, the rest closed.
constexpr int kMaxTurnedAway = 16;
constexpr int kTurnedAwayLingerMs = 2000;
// Why a WebSocket that did not show the token (in time, or at all) is closed; the page says it.
const QString kNeedsTheToken =
    QStringLiteral("the page needs the token: open the address that tunavo printed, with #token=");

// One HTTP answer, whole, with the headers every answer carries.
QByteArray Answer(int status, const char* reason, const QByteArray& type, const QByteArray& body,
                  const QByteArray& extra = {}, bool head_only = false) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
  out += "Content-Type: " + type + "\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  out +=
      "Connection: close\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'self'; connect-src 'self'; frame-ancestors 'none'\r\n";
  out += extra;
  out += "\r\n";
  if (!head_only) out += body;
  return out;
}

QByteArray Refusal(int status, const char* reason, const QByteArray& why) {
  return Answer(status, reason, "text/plain; charset=utf-8", why + '\n');
}

// {"token": "..."}, the message with which a page shows the token: its value; nullopt for any
// other message.
std::optional<QByteArray> TokenIn(const QString& message) {
  if (!message.startsWith(QLatin1Char('{')) || !message.contains(QLatin1String("\"token\""))) {
    return std::nullopt;
  }
  const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
  if (!object.contains(QLatin1String("token")) || object.contains(QLatin1String("action"))) {
    return std::nullopt;
  }
  return object.value(QLatin1String("token")).toString().toLatin1();
}

// Follows a client's WebSocket frames through the bytes it sends, after the handshake, and says
// whether each is masked as a client's frame must be. Only the frames' heads are looked at.
class FrameWatch {
 public:
  explicit FrameWatch(qint64 head_bytes) : skip_(head_bytes) {}
  // False at the first frame that is not masked.
  bool Take(const char* data, qint64 size) {
    for (qint64 i = 0; i < size;) {
      if (skip_ > 0) {
        const qint64 n = std::min<qint64>(skip_, size - i);
        skip_ -= n;
        i += n;
        continue;
      }
      head_.push_back(static_cast<unsigned char>(data[i++]));
      if (head_.size() < 2) continue;
      if ((head_[1] & 0x80) == 0) return false;
      const unsigned length7 = head_[1] & 0x7F;
      const size_t extra = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
      if (head_.size() < 2 + extra + 4) continue;
      quint64 length = length7;
      if (extra > 0) {
        length = 0;
        for (size_t k = 0; k < extra; ++k) length = length << 8 | head_[2 + k];
      }
      head_.clear();
      skip_ = static_cast<qint64>(std::min<quint64>(length, quint64{1} << 62));
    }
    return true;
  }

 private:
  qint64 skip_;  // the handshake's bytes at first, then each frame's payload
  std::vector<unsigned char> head_;
};

bool SameSecret(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size() || a.isEmpty()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

QByteArray HostName(const QHostAddress& address) {
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    QHostAddress plain = address;
    plain.setScopeId(QString());
    return '[' + plain.toString().toLatin1().toLower() + ']';
  }
  return address.toString().toLatin1();
}

static_assert(http::kMaxTokenChars == 2 * WebServer::kTokenBytes,
              "an old link's token is the token in hex");

}  // namespace

std::optional<WebAddress> ParseWebAddress(const QString& text, QString& error) {
  const std::optional<ListenAddress> where =
      ParseListenAddress(text, QStringLiteral("--web"), WebServer::kDefaultPort, error);
  if (!where) return std::nullopt;
  return WebAddress{where->address, where->port, where->address.has_value()};
}

// ---- The server's thread ----

class WebServer::Worker final : public QObject {
 public:
  Worker(MessageHandler handler, PeerCheck check, QByteArray token, Clock clock)
      : handler_(std::move(handler)),
        check_(std::move(check)),
        token_(std::move(token)),
        clock_(std::move(clock)) {}

  ~Worker() override {
    for (QTcpServer* server : listeners_) server->close();
    // Each WebSocket (and the connection beneath it) first, then the server that handed them
    // over; a WebSocket's deletion signals its end, which would drop it from the map.
    std::map<quint64, Socket> sockets;
    sockets.swap(sockets_);
    for (auto& [id, socket] : sockets) delete socket.ws.data();
    delete websockets_;
    for (auto& [id, socket] : sockets) delete socket.tcp.data();  // those in their handshake
    std::map<QTcpSocket*, Http> http;
    http.swap(http_);
    for (auto& [socket, entry] : http) {
      disconnect(socket, nullptr, this, nullptr);
      delete socket;
    }
  }

  // On the thread: listens, or says why not.
  bool Listen(const WebAddress& where, quint16& port, QString& error) {
    websockets_ = new QWebSocketServer(QStringLiteral("Tunavo"), QWebSocketServer::NonSecureMode,
                                       this);
    websockets_->setMaxPendingConnections(kMaxConnections);
    connect(websockets_, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* check) {
              check->setAllowed(http::OwnOrigin(check->origin().toLatin1(), settings_));
            });
    connect(websockets_, &QWebSocketServer::newConnection, this, [this] { TakePages(); });

    QList<QHostAddress> addresses;
    if (where.address) {
      addresses << *where.address;
    } else {
      addresses << QHostAddress(QHostAddress::LocalHost) << QHostAddress(QHostAddress::LocalHostIPv6);
    }
    quint16 chosen = where.port;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
      auto* server = new Listener(*this, this);
      server->setMaxPendingConnections(kMaxConnections);
      if (!server->listen(addresses[i], chosen)) {
        const bool optional_v6 = !where.address && i > 0;
        if (optional_v6) {
          delete server;
          continue;
        }
        error = QStringLiteral("cannot listen on %1 port %2: %3")
                    .arg(addresses[i].toString())
                    .arg(chosen)
                    .arg(server->errorString());
        delete server;
        return false;
      }
      chosen = server->serverPort();
      listeners_ << server;
    }
    port = chosen;
    port_ = chosen;
    token_needed_ = where.token;

    // The names a request may give as its Host, and the origins its page has.
    std::set<QByteArray> hosts{"localhost"};
    if (!where.address) {
      hosts.insert("127.0.0.1");
      hosts.insert("[::1]");
    } else if (where.address->isEqual(QHostAddress::AnyIPv4, QHostAddress::TolerantConversion) ||
               where.address->isEqual(QHostAddress::AnyIPv6, QHostAddress::TolerantConversion) ||
               *where.address == QHostAddress::Any) {
      for (const QHostAddress& a : QNetworkInterface::allAddresses()) hosts.insert(HostName(a));
    } else {
      hosts.insert(HostName(*where.address));
    }
    settings_.hosts = hosts;
    settings_.port = port_;
    // Deadlines, and the bytes queued for each WebSocket, are looked at so often at least.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [this] { Watch(); });
    watch->start(kWatchMs);
    return true;
  }

  void Broadcast(const QByteArray& message) {
    std::vector<quint64> pages;
    for (const auto& [id, socket] : sockets_) {
      if (socket.page) pages.push_back(id);
    }
    for (const quint64 id : pages) Send(id, message);
  }
  void Retain(const QByteArray& key, const QByteArray& message) { retained_[key] = message; }
  void Send(quint64 id, const QByteArray& message) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end() || !it->second.page || !it->second.ws) return;
    if (!Bounded(id)) return;
    it->second.ws->sendTextMessage(QString::fromUtf8(message));
  }

  std::atomic<int> open{0};
  std::atomic<int> page_count{0};

 private:
  class Listener final : public QTcpServer {
   public:
    Listener(Worker& worker, QObject* parent) : QTcpServer(parent), worker_(worker) {}

   protected:
    void incomingConnection(qintptr descriptor) override { worker_.Accept(descriptor); }

   private:
    Worker& worker_;
  };

  // A connection in HTTP.
  struct Http {
    qint64 since = 0;      // when it came, or when its answer started out
    bool answering = false;  // its request came in whole (or was refused): the answer goes out
  };
  // A WebSocket, from its handshake on.
  struct Socket {
    QPointer<QTcpSocket> tcp;  // the connection beneath
    QPointer<QWebSocket> ws;   // once the handshake is through
    qint64 since = 0;
    bool page = false;      // it showed the token, or none is needed
    qint64 closing = -1;    // since when it has been told to close
    FrameWatch frames;
    qint64 known = 0;  // its bytes waiting to be read that the watch has seen
  };

  static QString Peer(const QAbstractSocket& s) {
    return s.peerAddress().toString() + QLatin1Char('/') + QString::number(s.peerPort());
  }
  static QString Peer(const QWebSocket& s) {
    return s.peerAddress().toString() + QLatin1Char('/') + QString::number(s.peerPort());
  }

  qint64 Now() const { return clock_(); }

  void Accept(qintptr descriptor) {
    if (check_ && !check_(descriptor)) {
      ::close(static_cast<int>(descriptor));
      return;
    }
    auto* socket = new QTcpSocket();
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      ::close(static_cast<int>(descriptor));
      return;
    }
    if (static_cast<int>(http_.size()) >= kMaxConnections && !EndLongestWaiting()) {
      TurnAway(socket);
      return;
    }
    http_[socket] = Http{Now(), false};
    UpdateCount();
    connect(socket, &QObject::destroyed, this, [this, socket] {
      http_.erase(socket);
      UpdateCount();
    });
    socket->setReadBufferSize(kMaxHeaderBytes + 1);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

  // All places in HTTP taken: the connection that has waited longest for its request gives its
  // place up. False when every one is answering.
  bool EndLongestWaiting() {
    QTcpSocket* longest = nullptr;
    qint64 since = 0;
    for (const auto& [socket, entry] : http_) {
      if (!entry.answering && (longest == nullptr || entry.since < since)) {
        longest = socket;
        since = entry.since;
      }
    }
    if (longest == nullptr) return false;
    Forget(longest);
    return true;
  }

  // Ends an HTTP connection now and frees its place.
  void Forget(QTcpSocket* socket) {
    disconnect(socket, nullptr, this, nullptr);
    http_.erase(socket);
    UpdateCount();
    socket->abort();
    socket->deleteLater();
  }

  void TurnAway(QTcpSocket* socket) {
    if (turned_away_ >= kMaxTurnedAway) {
      socket->abort();
      delete socket;
      return;
    }
    ++turned_away_;
    connect(socket, &QObject::destroyed, this, [this] { --turned_away_; });
    socket->write(Refusal(503, "Service Unavailable",
                          "Tunavo's page serves at most " + QByteArray::number(kMaxConnections) +
                              " connections at once, and all are taken: close a page and try "
                              "again."));
    socket->disconnectFromHost();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kTurnedAwayLingerMs, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
  }

  // Answers, and closes once the answer is out (or at the deadline, whichever comes first).
  void Close(QTcpSocket* socket, const QByteArray& answer) {
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const auto it = http_.find(socket);
    if (it != http_.end()) it->second = Http{Now(), true};
    socket->write(answer);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
  }

  // The request's head is read without being taken from the socket: a WebSocket's handshake is
  // then read by the WebSocket server from the same bytes.
  void ReadRequest(QTcpSocket* socket) {
    if (!socket->isOpen()) return;
    const http::Verdict verdict = http::Judge(socket->peek(kMaxHeaderBytes + 1), settings_);
    switch (verdict.kind) {
      case http::Verdict::Kind::kIncomplete:
        return;  // more to come
      case http::Verdict::Kind::kRefuse:
        Close(socket, Answer(verdict.status, verdict.reason.constData(), "text/plain; charset=utf-8",
                             verdict.why + '\n', verdict.extra_headers));
        return;
      case http::Verdict::Kind::kUpgrade:
        HandOver(socket, verdict.head_bytes);
        return;
      case http::Verdict::Kind::kRedirect:
        Close(socket, Answer(303, "See Other", "text/plain; charset=utf-8", {},
                             "Location: " + verdict.location + "\r\n"));
        return;
      case http::Verdict::Kind::kFile: {
        QFile resource(QString::fromLatin1(verdict.resource));
        if (!resource.open(QIODevice::ReadOnly)) {
          Close(socket, Refusal(404, "Not Found", "No such page."));
          return;
        }
        Close(socket, Answer(200, "OK", verdict.type, resource.readAll(), {}, verdict.head_only));
        return;
      }
    }
  }

  // The request asks for the page's WebSocket: from here the WebSocket server reads it. It holds
  // one of the places of WebSockets yet to show the token, the newest taking the oldest's.
  void HandOver(QTcpSocket* socket, qint64 head_bytes) {
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
    http_.erase(socket);
    socket->setReadBufferSize(0);
    if (Unproven() >= kMaxUnprovenSockets) EndOldestUnproven();
    const quint64 id = next_id_++;
    sockets_.emplace(id, Socket{socket, nullptr, Now(), false, -1, FrameWatch(head_bytes), 0});
    handshakes_[Peer(*socket)] = id;
    UpdateCount();
    // Before the WebSocket's own: each byte that comes is seen here before it is read there.
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { Arrived(id); });
    websockets_->handleConnection(socket);
    // The handshake is in the socket's buffer already; the WebSocket server reads it on the next
    // readyRead (unless it was ended meanwhile, its place taken).
    QMetaObject::invokeMethod(
        socket, [socket] { if (socket->isOpen()) emit socket->readyRead(); }, Qt::QueuedConnection);
  }

  void TakePages() {
    while (QWebSocket* ws = websockets_->nextPendingConnection()) {
      ws->setParent(this);
      ws->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
      ws->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
      const auto handshake = handshakes_.find(Peer(*ws));
      const auto it =
          handshake == handshakes_.end() ? sockets_.end() : sockets_.find(handshake->second);
      if (it == sockets_.end() || !it->second.tcp) {
        if (handshake != handshakes_.end()) handshakes_.erase(handshake);
        ws->abort();
        ws->deleteLater();
        continue;
      }
      const quint64 id = it->first;
      handshakes_.erase(handshake);
      Socket& socket = it->second;
      socket.ws = ws;
      connect(ws, &QWebSocket::textMessageReceived, this,
              [this, id](const QString& text) { Take(id, text); });
      connect(ws, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray&) {
        Send(id, R"({"type":"error","message":"messages are JSON text"})");
      });
      connect(ws, &QWebSocket::disconnected, this, [this, id] { Drop(id); });
      // After the WebSocket's own: what it has read, and the answers it queued (to pings too).
      connect(socket.tcp, &QTcpSocket::readyRead, this, [this, id] {
        Read(id);
        QMetaObject::invokeMethod(this, [this, id] { Read(id); }, Qt::QueuedConnection);
      });
      Read(id);
      if (!token_needed_) MakePage(id);
    }
  }

  // Bytes came for a WebSocket: each frame a client sends is masked, or the connection ends.
  void Arrived(quint64 id) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end() || !it->second.tcp) return;
    Socket& socket = it->second;
    if (!socket.tcp->isOpen()) return;
    const qint64 waiting = socket.tcp->bytesAvailable();
    const qint64 fresh = waiting - socket.known;
    socket.known = waiting;
    if (fresh <= 0) return;
    const QByteArray all = socket.tcp->peek(waiting);
    if (!socket.frames.Take(all.constData() + (all.size() - fresh), fresh)) {
      End(id, QWebSocketProtocol::CloseCodeProtocolError,
          QStringLiteral("a client's frames are masked"));
    }
  }

  // The WebSocket has read what it could: what is left, the watch has seen. And what it queued
  // stays within the bound.
  void Read(quint64 id) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end() || !it->second.tcp) return;
    it->second.known = it->second.tcp->bytesAvailable();
    Bounded(id);
  }

  // False, and the client dropped at once, when more than kMaxUnsentBytes wait to go to it.
  bool Bounded(quint64 id) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end()) return false;
    const QTcpSocket* tcp = it->second.tcp.data();
    if (tcp != nullptr && tcp->bytesToWrite() <= kMaxUnsentBytes) return true;
    Drop(id);
    return false;
  }

  void Take(quint64 id, const QString& text) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end() || it->second.closing >= 0) return;
    const std::optional<QByteArray> token = TokenIn(text);
    if (!it->second.page) {
      if (token && SameSecret(*token, token_)) {
        MakePage(id);
      } else {
        End(id, QWebSocketProtocol::CloseCodePolicyViolated, kNeedsTheToken);
      }
      return;
    }
    if (token) return;  // a page shows one (any) as it opens, needed or not
    if (handler_) handler_(id, text.toUtf8());
  }

  // The WebSocket becomes a page, in a place of its own, and is sent the first picture.
  void MakePage(quint64 id) {
    Socket& socket = sockets_.at(id);
    if (Pages() >= kMaxPages) {
      End(id, static_cast<QWebSocketProtocol::CloseCode>(1013),  // try again later
          QStringLiteral("at most %1 pages at once").arg(kMaxPages));
      return;
    }
    socket.page = true;
    ++page_count;
    for (const auto& [key, message] : retained_) Send(id, message);
  }

  // Tells the WebSocket why it ends, and ends it: at once when it cannot be told.
  void End(quint64 id, QWebSocketProtocol::CloseCode code, const QString& why) {
    Socket& socket = sockets_.at(id);
    if (socket.closing >= 0) return;
    socket.closing = Now();
    if (socket.ws) {
      socket.ws->close(code, why);
    } else {
      QTimer::singleShot(0, this, [this, id] { Drop(id); });
    }
  }

  // The deadlines, and every WebSocket's queued bytes.
  void Watch() {
    const qint64 now = Now();
    std::vector<QTcpSocket*> late;
    for (auto& [socket, entry] : http_) {
      if (now - entry.since >= kRequestDeadlineMs) late.push_back(socket);
    }
    for (QTcpSocket* socket : late) {
      if (!http_.at(socket).answering && socket->state() == QAbstractSocket::ConnectedState &&
          socket->bytesToWrite() == 0) {
        Close(socket, Refusal(408, "Request Timeout", "The request did not come in time."));
      } else {
        Forget(socket);  // an answer the client does not take
      }
    }
    std::vector<quint64> ids;
    for (const auto& [id, socket] : sockets_) ids.push_back(id);
    for (const quint64 id : ids) {
      if (!Bounded(id)) continue;
      const Socket& socket = sockets_.at(id);
      if (socket.closing >= 0) {
        if (now - socket.closing >= kTokenDeadlineMs) Drop(id);
      } else if (!socket.page && now - socket.since >= kTokenDeadlineMs) {
        End(id, QWebSocketProtocol::CloseCodePolicyViolated, kNeedsTheToken);
      }
    }
  }

  int Unproven() const {
    return static_cast<int>(std::count_if(sockets_.begin(), sockets_.end(), [](const auto& e) {
      return !e.second.page;
    }));
  }
  int Pages() const { return static_cast<int>(sockets_.size()) - Unproven(); }

  void EndOldestUnproven() {
    auto oldest = sockets_.end();
    for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
      if (!it->second.page && (oldest == sockets_.end() || it->second.since < oldest->second.since)) {
        oldest = it;
      }
    }
    if (oldest != sockets_.end()) Drop(oldest->first);
  }

  void UpdateCount() { open = static_cast<int>(http_.size() + sockets_.size()); }

  void Drop(quint64 id) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end()) return;
    Socket socket = std::move(it->second);
    sockets_.erase(it);
    std::erase_if(handshakes_, [id](const auto& entry) { return entry.second == id; });
    if (socket.page) --page_count;
    UpdateCount();
    if (QWebSocket* ws = socket.ws.data()) {
      disconnect(ws, nullptr, this, nullptr);
      ws->abort();
      ws->deleteLater();  // and the connection beneath it
    } else if (QTcpSocket* tcp = socket.tcp.data()) {
      // In its handshake: the WebSocket server may have its reading queued; once that has run,
      // the end (the server deletes it; a WebSocket it made of it is ended in TakePages).
      disconnect(tcp, nullptr, this, nullptr);
      QMetaObject::invokeMethod(tcp, [tcp] { tcp->abort(); }, Qt::QueuedConnection);
    }
  }

  MessageHandler handler_;
  PeerCheck check_;
  QByteArray token_;
  Clock clock_;
  bool token_needed_ = false;
  quint16 port_ = 0;
  QList<QTcpServer*> listeners_;
  QWebSocketServer* websockets_ = nullptr;
  http::Settings settings_;  // the names and port it answers to
  std::map<QTcpSocket*, Http> http_;
  std::map<quint64, Socket> sockets_;
  std::map<QString, quint64> handshakes_;  // by peer, until the WebSocket server hands it over
  std::map<QByteArray, QByteArray> retained_;
  quint64 next_id_ = 1;
  int turned_away_ = 0;
};

// ---- The face the program holds ----

WebServer::WebServer() {
  thread_.setObjectName(QStringLiteral("tunavo web"));
  QByteArray bytes(kTokenBytes, '\0');
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  token_ = bytes.toHex();
}


WebServer::~WebServer() { EndWorker(worker_, thread_); }

void WebServer::SetMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }
void WebServer::SetPeerCheck(PeerCheck check) { peer_check_ = std::move(check); }
void WebServer::SetClock(Clock clock) { clock_ = std::move(clock); }

bool WebServer::Listen(const WebAddress& where) {
  if (worker_ != nullptr) return false;
  thread_.start();
  Clock clock = clock_;
  if (!clock) {
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    clock = [started] { return started->elapsed(); };
  }
  PeerCheck check;
  if (peer_check_) {
    check = *peer_check_;
  } else if (!where.token) {
    // The same user only; another is said on the terminal, once a minute at most.
    check = SameUserCheck(clock, kRefusalQuietMs, [](const std::string& refused) {
      std::cerr << "tunavo: the page refused a connection " << refused << '\n';
    });
  }
  worker_ = new Worker(handler_, std::move(check), token_, clock);
  for (const auto& [key, message] : retained_before_) worker_->Retain(key, message);
  retained_before_.clear();
  worker_->moveToThread(&thread_);
  const std::optional<quint16> port = ListenOnWorker(worker_, thread_, where, error_);
  if (!port) return false;
  port_ = *port;
  QString host = QStringLiteral("127.0.0.1");
  if (where.address) {
    host = QString::fromLatin1(HostName(*where.address));
    // Every address: name one a browser elsewhere can use.
    if (where.address->isEqual(QHostAddress::AnyIPv4, QHostAddress::TolerantConversion) ||
        where.address->isEqual(QHostAddress::AnyIPv6, QHostAddress::TolerantConversion)) {
      for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) {
          host = a.toString();
          break;
        }
      }
    }
  }
  url_ = QStringLiteral("http://%1:%2/").arg(host).arg(port_);
  if (where.token) url_ += QStringLiteral("#token=") + QString::fromLatin1(token_);
  return true;
}

void WebServer::Broadcast(const QByteArray& message) {
  if (worker_ == nullptr) return;
  QMetaObject::invokeMethod(worker_, [w = worker_, message] { w->Broadcast(message); },
                            Qt::QueuedConnection);
}

void WebServer::Retain(const QByteArray& key, const QByteArray& message) {
  if (worker_ == nullptr) {
    retained_before_[key] = message;  // handed over at Listen
    return;
  }
  QMetaObject::invokeMethod(worker_, [w = worker_, key, message] { w->Retain(key, message); },
                            Qt::QueuedConnection);
}

void WebServer::Send(quint64 page, const QByteArray& message) {
  if (worker_ == nullptr) return;
  QMetaObject::invokeMethod(worker_, [w = worker_, page, message] { w->Send(page, message); },
                            Qt::QueuedConnection);
}

int WebServer::connections() const { return worker_ == nullptr ? 0 : worker_->open.load(); }
int WebServer::pages() const { return worker_ == nullptr ? 0 : worker_->page_count.load(); }

}  // namespace app
