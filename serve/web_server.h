// The page's server: HTTP for the page's own built-in files and a WebSocket at /ws for its
// messages. It knows messages, not radios: what it is given to send it sends, what a page sends
// it hands on. Everything it does runs on a thread of its own, so a handler that holds the
// window's thread for most of a second holds up no page.
//
// Safe by default:
// - it listens on 127.0.0.1 and ::1 unless told an address; an address given (ADDR:PORT) means
//   a token: a random one, made at start, that a request brings in its query (?token=) once and
//   in a cookie after that; without it a request is refused;
// - a request whose Host is not an address the page is served on, nor localhost, is refused (a
//   foreign name pointed at us by DNS rebinding);
// - on loopback (no token), only the user who runs the program is served;
// - a WebSocket whose Origin is not the page's own is refused before its handshake completes;
// - only the built-in files are served, by name, from a fixed table: no path reaches a file;
// - the request line, the headers, bodies (none is taken) and WebSocket messages are bounded;
// - at most kMaxConnections connections at once; the next is told why and closed;
// - a request that is not whole within kRequestDeadlineMs is answered 408 and closed; a page that
//   leaves kMaxUnsentBytes unread is dropped: a slow or silent client holds up nobody else.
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

namespace app {

// Where the page is served, as --web gives it.
struct WebAddress {
  std::optional<QHostAddress> address;  // none: 127.0.0.1 and ::1
  quint16 port = 0;
  bool token = false;  // requests must bring the token
};

// "" (the default port on loopback), "PORT", "ADDR:PORT" or "[IPV6]:PORT". Nullopt, with `error`
// saying why, for anything else.
std::optional<WebAddress> ParseWebAddress(const QString& text, QString& error);

class WebServer final : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 8735;
  static constexpr int kMaxConnections = 64;
  static constexpr qsizetype kMaxRequestLineBytes = 2048;
  static constexpr qsizetype kMaxHeaderBytes = 8192;  // the request line and every header
  static constexpr int kMaxHeaders = 48;
  static constexpr qint64 kMaxMessageBytes = 4096;  // a page's WebSocket message
  static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
  static constexpr int kRequestDeadlineMs = 10'000;
  static constexpr int kTokenBytes = 16;

  // Called on the server's thread with each text message a page sends; `page` names the page
  // for Send.
  using MessageHandler = std::function<void(quint64 page, const QByteArray& message)>;
  // True when the peer of this connected socket may be served (on loopback: the same user).
  using PeerCheck = std::function<bool(qintptr descriptor)>;

  WebServer();
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Both before Listen. Unless told otherwise: served on loopback without a token, a connection
  // is served only when its socket belongs to the user who runs the program (as remote control's
  // are), and another is said on stderr and closed; served with a token, the token decides.
  void SetMessageHandler(MessageHandler handler);
  void SetPeerCheck(PeerCheck check);
  // The check made on loopback unless told otherwise.
  static bool SameUser(qintptr descriptor);

  // Starts the server's thread and listens; false, with error() saying why, when the address
  // cannot be had. Port 0 lets the system choose.
  bool Listen(const WebAddress& where);
  // The page's address as a browser opens it, with the token when one is needed.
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

  // Connections open now (HTTP and WebSocket), and pages among them; from any thread.
  int connections() const;
  int pages() const;

 private:
  class Worker;
  QThread thread_;
  Worker* worker_ = nullptr;  // lives on thread_, deleted there
  MessageHandler handler_;
  std::optional<PeerCheck> peer_check_;  // none: the default
  QString url_;
  quint16 port_ = 0;
  QString error_;
  QByteArray token_;
  std::map<QByteArray, QByteArray> retained_before_;  // Retain before Listen
};

}  // namespace app
