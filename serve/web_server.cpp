#include "serve/web_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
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
#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "serve/peer_user.h"

namespace app {
namespace {

constexpr const char* kCookieName = "tunavo_token";
// A connection over the limit is told why; so many of them at once are told, the rest closed.
constexpr int kMaxTurnedAway = 16;
constexpr int kTurnedAwayLingerMs = 2000;

// The page's own files, by the paths that name them; nothing else is served.
struct BuiltInFile {
  const char* path;
  const char* resource;
  const char* type;
};
constexpr BuiltInFile kFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
};
constexpr const char* kSocketPath = "/ws";

struct Request {
  QByteArray method;
  QByteArray path;   // before any '?'
  QByteArray query;  // after it
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray Header(const char* name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? QByteArray() : it->second;
  }
};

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

// "name=value; name2=value2": the value of `name`, or empty.
QByteArray CookieValue(const QByteArray& cookies, const QByteArray& name) {
  for (const QByteArray& part : cookies.split(';')) {
    const QByteArray item = part.trimmed();
    if (item.startsWith(name + '=')) return item.mid(name.size() + 1);
  }
  return {};
}

QByteArray QueryValue(const QByteArray& query, const QByteArray& name) {
  for (const QByteArray& part : query.split('&')) {
    if (part.startsWith(name + '=')) return part.mid(name.size() + 1);
  }
  return {};
}

bool SameSecret(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size() || a.isEmpty()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// "host", "host:port", "[v6]", "[v6]:port": the host in lower case and the port (0 for none);
// nullopt for anything else.
std::optional<std::pair<QByteArray, int>> SplitHost(const QByteArray& value) {
  QByteArray host;
  QByteArray port;
  if (value.startsWith('[')) {
    const qsizetype end = value.indexOf(']');
    if (end < 0) return std::nullopt;
    host = value.left(end + 1);
    const QByteArray rest = value.mid(end + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(':')) return std::nullopt;
      port = rest.mid(1);
    }
  } else {
    const qsizetype colon = value.indexOf(':');
    if (colon >= 0 && value.indexOf(':', colon + 1) >= 0) return std::nullopt;
    host = colon < 0 ? value : value.left(colon);
    if (colon >= 0) port = value.mid(colon + 1);
  }
  if (host.isEmpty()) return std::nullopt;
  int number = 0;
  if (!port.isEmpty()) {
    bool ok = false;
    number = port.toInt(&ok);
    if (!ok || number <= 0 || number > 65535) return std::nullopt;
  }
  return std::make_pair(host.toLower(), number);
}

QByteArray HostName(const QHostAddress& address) {
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    QHostAddress plain = address;
    plain.setScopeId(QString());
    return '[' + plain.toString().toLatin1().toLower() + ']';
  }
  return address.toString().toLatin1();
}

}  // namespace

std::optional<WebAddress> ParseWebAddress(const QString& text, QString& error) {
  WebAddress where;
  where.port = WebServer::kDefaultPort;
  if (text.isEmpty()) return where;
  const auto port_of = [&error](const QString& digits) -> std::optional<quint16> {
    bool ok = false;
    const uint port = digits.toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
      error = QStringLiteral("--web needs a port from 1 to 65535, not \"%1\"").arg(digits);
      return std::nullopt;
    }
    return static_cast<quint16>(port);
  };
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) {
    const std::optional<quint16> port = port_of(text);
    if (!port) return std::nullopt;
    where.port = *port;
    return where;
  }
  QString host = text.left(colon);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
    host = host.mid(1, host.size() - 2);
  }
  QHostAddress address;
  if (host.isEmpty() || !address.setAddress(host)) {
    error = QStringLiteral(
                "--web=ADDR:PORT needs a numeric address (such as 192.168.1.20, 0.0.0.0 or "
                "[::]), not \"%1\"")
                .arg(text.left(colon));
    return std::nullopt;
  }
  const std::optional<quint16> port = port_of(text.mid(colon + 1));
  if (!port) return std::nullopt;
  where.address = address;
  where.port = *port;
  where.token = true;
  return where;
}

// ---- The server's thread ----

class WebServer::Worker final : public QObject {
 public:
  Worker(MessageHandler handler, PeerCheck check, QByteArray token)
      : handler_(std::move(handler)), check_(std::move(check)), token_(std::move(token)) {}

  ~Worker() override {
    for (QTcpServer* server : listeners_) server->close();
    // Each page's WebSocket (and the connection beneath it) first, then the server that
    // handed them over; a page's deletion signals its end, which would drop it from the map.
    std::map<quint64, Page> pages;
    pages.swap(pages_);
    for (auto& [id, page] : pages) delete page.socket.data();
    delete websockets_;
    for (auto& [key, connection] : handed_) delete connection.data();
  }

  // On the thread: listens, or says why not.
  bool Listen(const WebAddress& where, quint16& port, QString& error) {
    websockets_ = new QWebSocketServer(QStringLiteral("Tunavo"), QWebSocketServer::NonSecureMode,
                                       this);
    websockets_->setMaxPendingConnections(kMaxConnections);
    connect(websockets_, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* check) {
              check->setAllowed(origins_.contains(check->origin().toLatin1().toLower()));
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
    hosts_ = hosts;
    for (const QByteArray& h : hosts) {
      origins_.insert("http://" + h + ':' + QByteArray::number(port_));
      if (port_ == 80) origins_.insert("http://" + h);
    }
    return true;
  }

  void Broadcast(const QByteArray& message) {
    for (auto& [id, page] : pages_) SendTo(id, page, message);
  }
  void Retain(const QByteArray& key, const QByteArray& message) { retained_[key] = message; }
  void Send(quint64 id, const QByteArray& message) {
    const auto it = pages_.find(id);
    if (it != pages_.end()) SendTo(id, it->second, message);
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

  struct Page {
    QPointer<QWebSocket> socket;
  };
  static QString Peer(const QAbstractSocket& s) {
    return s.peerAddress().toString() + QLatin1Char('/') + QString::number(s.peerPort());
  }
  static QString Peer(const QWebSocket& s) {
    return s.peerAddress().toString() + QLatin1Char('/') + QString::number(s.peerPort());
  }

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
    if (Count() >= kMaxConnections) {
      TurnAway(socket);
      return;
    }
    ++http_open_;
    open = Count();
    connect(socket, &QObject::destroyed, this, [this] {
      --http_open_;
      open = Count();
    });
    socket->setReadBufferSize(kMaxHeaderBytes + 1);
    // The whole request within the deadline, or 408 and the end.
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [this, socket] {
      if (socket->state() == QAbstractSocket::ConnectedState &&
          socket->bytesToWrite() == 0) {
        Close(socket, Refusal(408, "Request Timeout", "The request did not come in time."));
      }
      // An answer the client does not take, or a second deadline: the end.
      QTimer::singleShot(kRequestDeadlineMs / 10, socket, [socket] {
        socket->abort();
        socket->deleteLater();
      });
    });
    deadline->start(kRequestDeadlineMs);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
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
    socket->write(answer);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
  }

  // The request's head is read without being taken from the socket: a WebSocket's handshake is
  // then read by the WebSocket server from the same bytes.
  void ReadRequest(QTcpSocket* socket) {
    const QByteArray data = socket->peek(kMaxHeaderBytes + 1);
    const qsizetype line_end = data.indexOf("\r\n");
    if ((line_end < 0 && data.size() > kMaxRequestLineBytes) || line_end > kMaxRequestLineBytes) {
      Close(socket, Refusal(414, "URI Too Long", "The request line is too long."));
      return;
    }
    const qsizetype head_end = data.indexOf("\r\n\r\n");
    if (head_end < 0) {
      if (data.size() > kMaxHeaderBytes) {
        Close(socket, Refusal(431, "Request Header Fields Too Large", "The headers are too long."));
      }
      return;  // more to come
    }
    Request request;
    const QList<QByteArray> lines = data.left(head_end).split('\n');
    const QList<QByteArray> first = lines.front().trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) {
      Close(socket, Refusal(400, "Bad Request", "Not an HTTP request."));
      return;
    }
    request.method = first[0];
    const qsizetype mark = first[1].indexOf('?');
    request.path = mark < 0 ? first[1] : first[1].left(mark);
    request.query = mark < 0 ? QByteArray() : first[1].mid(mark + 1);
    if (lines.size() - 1 > kMaxHeaders) {
      Close(socket, Refusal(431, "Request Header Fields Too Large", "Too many headers."));
      return;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) {
        Close(socket, Refusal(400, "Bad Request", "A header without a name."));
        return;
      }
      request.headers[line.left(colon).trimmed().toLower()] = line.mid(colon + 1).trimmed();
    }
    Serve(socket, request);
  }

  void Serve(QTcpSocket* socket, const Request& request) {
    const QByteArray length = request.Header("content-length");
    if ((!length.isEmpty() && length != "0") || !request.Header("transfer-encoding").isEmpty()) {
      Close(socket, Refusal(413, "Content Too Large", "The page takes no request bodies."));
      return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      Close(socket, Answer(405, "Method Not Allowed", "text/plain; charset=utf-8",
                           "Only GET and HEAD.\n", "Allow: GET, HEAD\r\n"));
      return;
    }
    const QByteArray host_header = request.Header("host");
    const std::optional<std::pair<QByteArray, int>> host = SplitHost(host_header);
    const bool own_host = host.has_value() && hosts_.contains(host->first) &&
                          (host->second == 0 ? port_ == 80 : host->second == port_);
    if (!own_host) {
      Close(socket, Refusal(421, "Misdirected Request",
                            "This server answers only to its own addresses and localhost as the "
                            "Host."));
      return;
    }
    QByteArray cookie;
    if (token_needed_) {
      const QByteArray given = QueryValue(request.query, "token");
      if (SameSecret(given, token_)) {
        if (request.path == "/" || request.path == "/index.html") {
          // The token goes into a cookie, and out of the address bar.
          Close(socket,
                Answer(303, "See Other", "text/plain; charset=utf-8", {},
                       "Location: /\r\nSet-Cookie: " + QByteArray(kCookieName) + '=' + token_ +
                           "; Path=/; HttpOnly; SameSite=Strict\r\n"));
          return;
        }
      } else if (!SameSecret(CookieValue(request.Header("cookie"), kCookieName), token_)) {
        Close(socket, Refusal(403, "Forbidden",
                              "This page needs the token: open the address with ?token= that "
                              "tunavo printed on its terminal when it started."));
        return;
      }
    }
    if (request.path == kSocketPath) {
      if (request.Header("upgrade").toLower() != "websocket") {
        Close(socket, Refusal(426, "Upgrade Required", "/ws is the page's WebSocket."));
        return;
      }
      HandOver(socket);
      return;
    }
    for (const BuiltInFile& file : kFiles) {
      if (request.path != file.path) continue;
      QFile resource(QString::fromLatin1(file.resource));
      if (!resource.open(QIODevice::ReadOnly)) break;
      Close(socket, Answer(200, "OK", file.type, resource.readAll(), {}, request.method == "HEAD"));
      return;
    }
    Close(socket, Refusal(404, "Not Found", "No such page."));
  }

  void HandOver(QTcpSocket* socket) {
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
    // From here the connection is counted while in the handshake (and then as a page): the
    // WebSocket server cuts the socket's signals and deletes it at the end.
    disconnect(socket, &QObject::destroyed, this, nullptr);
    --http_open_;
    for (QTimer* t : socket->findChildren<QTimer*>()) t->deleteLater();
    socket->setReadBufferSize(0);
    std::erase_if(handed_, [](const auto& entry) { return entry.second.isNull(); });
    handed_[Peer(*socket)] = socket;
    websockets_->handleConnection(socket);
    // The handshake is in the socket's buffer already; the WebSocket server reads it on the next
    // readyRead.
    QMetaObject::invokeMethod(socket, &QTcpSocket::readyRead, Qt::QueuedConnection);
  }

  void TakePages() {
    while (QWebSocket* socket = websockets_->nextPendingConnection()) {
      socket->setParent(this);
      socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
      socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
      const quint64 id = next_id_++;
      handed_.erase(Peer(*socket));
      pages_[id] = Page{socket};
      open = Count();
      ++page_count;
      connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
        if (handler_) handler_(id, text.toUtf8());
      });
      connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray&) {
        Send(id, R"({"type":"error","message":"messages are JSON text"})");
      });
      connect(socket, &QWebSocket::disconnected, this, [this, id] { Drop(id); });
      for (const auto& [key, message] : retained_) socket->sendTextMessage(QString::fromUtf8(message));
    }
  }

  void SendTo(quint64 id, Page& page, const QByteArray& message) {
    if (!page.socket) return;
    if (page.socket->bytesToWrite() > kMaxUnsentBytes) {
      page.socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                         QStringLiteral("the page read too slowly"));
      QTimer::singleShot(0, this, [this, id] { Drop(id); });
      return;
    }
    page.socket->sendTextMessage(QString::fromUtf8(message));
  }

  // Connections open: in HTTP, in a WebSocket handshake, and pages.
  int Count() {
    std::erase_if(handed_, [](const auto& entry) { return entry.second.isNull(); });
    return http_open_ + static_cast<int>(handed_.size()) + static_cast<int>(pages_.size());
  }

  void Drop(quint64 id) {
    const auto it = pages_.find(id);
    if (it == pages_.end()) return;
    if (QWebSocket* socket = it->second.socket.data()) {
      socket->abort();
      socket->deleteLater();  // and the connection beneath it
    }
    pages_.erase(it);
    --page_count;
    open = Count();
  }

  MessageHandler handler_;
  PeerCheck check_;
  QByteArray token_;
  bool token_needed_ = false;
  quint16 port_ = 0;
  QList<QTcpServer*> listeners_;
  QWebSocketServer* websockets_ = nullptr;
  std::set<QByteArray> hosts_;
  std::set<QByteArray> origins_;
  std::map<quint64, Page> pages_;
  std::map<QString, QPointer<QTcpSocket>> handed_;  // connections in their WebSocket handshake
  std::map<QByteArray, QByteArray> retained_;
  quint64 next_id_ = 1;
  int turned_away_ = 0;
  int http_open_ = 0;
};

// ---- The face the program holds ----

WebServer::WebServer() {
  thread_.setObjectName(QStringLiteral("tunavo web"));
  QByteArray bytes(kTokenBytes, '\0');
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  token_ = bytes.toHex();
}

bool WebServer::SameUser(qintptr descriptor) {
  const std::string refused = RefusedPeer(static_cast<int>(descriptor));
  if (refused.empty()) return true;
  std::cerr << "tunavo: the page refused a connection " << refused << '\n';
  return false;
}

WebServer::~WebServer() {
  if (worker_ != nullptr) {
    QMetaObject::invokeMethod(worker_, [w = worker_] { delete w; }, Qt::BlockingQueuedConnection);
    worker_ = nullptr;
  }
  thread_.quit();
  thread_.wait();
}

void WebServer::SetMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }
void WebServer::SetPeerCheck(PeerCheck check) { peer_check_ = std::move(check); }

bool WebServer::Listen(const WebAddress& where) {
  if (worker_ != nullptr) return false;
  thread_.start();
  PeerCheck check;
  if (peer_check_) {
    check = *peer_check_;
  } else if (!where.token) {
    check = &WebServer::SameUser;
  }
  worker_ = new Worker(handler_, std::move(check), token_);
  for (const auto& [key, message] : retained_before_) worker_->Retain(key, message);
  retained_before_.clear();
  worker_->moveToThread(&thread_);
  bool ok = false;
  quint16 port = 0;
  QString error;
  QMetaObject::invokeMethod(
      worker_, [&] { ok = worker_->Listen(where, port, error); }, Qt::BlockingQueuedConnection);
  if (!ok) {
    error_ = error;
    QMetaObject::invokeMethod(worker_, [w = worker_] { delete w; }, Qt::BlockingQueuedConnection);
    worker_ = nullptr;
    thread_.quit();
    thread_.wait();
    return false;
  }
  port_ = port;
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
  if (where.token) url_ += QStringLiteral("?token=") + QString::fromLatin1(token_);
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
