// The page's server: HTTP for the page's own built-in files and a WebSocket at /ws for its
// messages. It knows messages, not radios: what it is given to send it sends, what a page sends
// it hands on. Everything it does runs on a thread of its own, so a handler that holds the
// window's thread for most of a second holds up no page.
//
// Safe by default:
// - it listens on 127.0.0.1 and ::1 unless told an address; an address given (ADDR:PORT) means
//   a token: a random one, made at start and printed in the page's address after "#token=" (a
//   fragment: no browser sends it to any server). The page's files carry no secret and are
//   served to anyone; a WebSocket is a page only once its first message has shown the token.
//   No cookie is ever set (a browser would send it to every server on the host, whatever the
//   port). An old address with "?token=" is sent on to the same address with "#token=";
// - a request whose Host is not an address the page is served on, nor localhost, is refused (a
//   foreign name pointed at us by DNS rebinding); so is a request with two Hosts;
// - on loopback (no token), only the user who runs the program is served; a refused user is
//   said on the terminal at most once a minute;
// - a WebSocket whose Origin is not the page's own is refused before its handshake completes;
// - only the built-in files are served, by name, from a fixed table: no path reaches a file;
// - the request line, the headers, bodies (none is taken) and WebSocket messages are bounded;
//   lines end with CR LF, and a client's WebSocket frames are masked, or the connection ends;
// - at most kMaxConnections connections in HTTP at once: when all are taken, a new one takes the
//   place of the one that has waited longest for its request; when every one is answering, the
//   next is told why and closed. A request has kRequestDeadlineMs to come in whole (408);
// - a WebSocket yet to show the token holds one of kMaxUnprovenSockets places (the newest takes
//   the oldest one's) for at most kTokenDeadlineMs; a page has a place of its own, of
//   kMaxPages;
// - every byte queued for a client (answers to its pings included) counts: a client that leaves
//   kMaxUnsentBytes unread is dropped at once. A slow or silent client holds up nobody else.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "serve/http_request.h"
#include "serve/listen_address.h"

namespace app {

// Where the page is served, as --web gives it.
struct WebAddress {
  std::optional<QHostAddress> address;  // none: 127.0.0.1 and ::1
  quint16 port = 0;
  bool token = false;  // requests must bring the token
};

// As ParseListenAddress takes --web; an address given asks for the token.
std::optional<WebAddress> ParseWebAddress(const QString& text, QString& error);

class WebServer final : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 8735;
  static constexpr int kMaxConnections = 64;  // in HTTP: a request coming in or its answer going out
  static constexpr int kMaxUnprovenSockets = 8;  // WebSockets yet to show the token
  static constexpr int kMaxPages = 32;
  static constexpr qsizetype kMaxRequestLineBytes = http::kMaxRequestLineBytes;
  // The request line and every header.
  static constexpr qsizetype kMaxHeaderBytes = http::kMaxHeaderBytes;
  static constexpr int kMaxHeaders = http::kMaxHeaders;
  static constexpr qint64 kMaxMessageBytes = 4096;  // a page's WebSocket message
  static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
  static constexpr int kRequestDeadlineMs = 2'000;
  static constexpr int kTokenDeadlineMs = 2'000;
  static constexpr int kTokenBytes = 16;
  static constexpr qint64 kRefusalQuietMs = 60'000;  // one line per refused user so often

  // Called on the server's thread with each text message a page sends; `page` names the page
  // for Send.
  using MessageHandler = std::function<void(quint64 page, const QByteArray& message)>;
  // True when the peer of this connected socket may be served (on loopback: the same user).
  using PeerCheck = std::function<bool(qintptr descriptor)>;
  // A steady clock in milliseconds: the deadlines and the quiet time of refusal lines run on it.
  using Clock = std::function<qint64()>;

  WebServer();
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Both before Listen. Unless told otherwise: served on loopback without a token, a connection
  // is served only when its socket belongs to the user who runs the program (as remote control's
  // are), and another is said on stderr (once a minute for each user) and closed; served with a
  // token, the token decides.
  void SetMessageHandler(MessageHandler handler);
  void SetPeerCheck(PeerCheck check);
  // The steady clock unless told otherwise (tests give a virtual one). The deadlines are looked
  // at every kWatchMs of real time.
  void SetClock(Clock clock);
  static constexpr int kWatchMs = 100;

  // Starts the server's thread and listens; false, with error() saying why, when the address
  // cannot be had. Port 0 lets the system choose.
  bool Listen(const WebAddress& where);
  // The page's address as a browser opens it, with "#token=" and the token when one is needed.
  QString url() const { return url_; }
  quint16 port() const { return port_; }
  const QString& error() const { return error_; }
  const QByteArray& token() const { return token_; }

  // From any thread once listening (Retain also before). Broadcast sends to every open page; Retain keeps `message` under `key` and
  // sends the kept messages, in key order, to each page as it opens (a page's first picture);
  // Send goes to one page.
  void Broadcast(const QByteArray& message);
  void Retain(const QByteArray& key, const QByteArray& message);
  void Send(quint64 page, const QByteArray& message);

  // Connections open now (HTTP and WebSocket), and pages among them (WebSockets that showed the
  // token, where one is needed); from any thread.
  int connections() const;
  int pages() const;

 private:
  class Worker;
  QThread thread_;
  Worker* worker_ = nullptr;  // lives on thread_, deleted there
  MessageHandler handler_;
  std::optional<PeerCheck> peer_check_;  // none: the default
  Clock clock_;
  QString url_;
  quint16 port_ = 0;
  QString error_;
  QByteArray token_;
  std::map<QByteArray, QByteArray> retained_before_;  // Retain before Listen
};

}  // namespace app
