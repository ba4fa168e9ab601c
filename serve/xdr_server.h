// The XDR relay: the part of an XDR tuner server that FM DX listeners' tools (XDR-GTK, FM-DX
// Webserver) meet before any tuner line. It listens, sends each client its salt, checks the
// login, keeps the limits, tells everyone how many are logged in, and hands a logged-in client's
// lines on; what they mean and what the tuner says is given to it. It knows lines, not radios.
// Everything it does runs on a thread of its own, so a handler that holds the window's thread
// holds up no client and no signal line.
//
// - The salt line comes first, in one write: 16 characters of [A-Za-z0-9_-] and LF.
// - Lines end with LF, never CR (a CR a client sends before its LF is taken off). A client line
//   longer than kMaxLineBytes is dropped whole, unanswered; as a login it is a wrong one.
// - A client that has not logged in within kLoginDeadlineMs is closed. Those not yet logged in
//   have kMaxWaiting places of their own (the newest takes the oldest's): they never hold a place
//   a logged-in client needs. At most kMaxClients are logged in; one more is closed at its login.
// - The login: SHA-1 of the salt and the password, compared in constant time. With no password
//   (loopback only) the clients hash the salt alone and only the user who runs the program is
//   served (the same check as remote control's); with one, the password decides. A wrong login
//   gets `a0` and the close: from a loopback peer kWrongDelayMs later; from any other address at
//   once, and kLockoutLogins wrong ones within kLockoutWindowMs close that address for kLockoutMs
//   (its connections are closed as they come), said on the terminal once a minute an address.
// - A right login gets the state lines when someone else is logged in already, then everyone
//   gets `o<logged in>,0`; so on every leave. `x` is answered with an empty line and `OK`; `X`
//   ends the client's session.
// - A line can be sent to every logged-in client at a period of its own (the signal line).
// - A client that leaves kMaxUnsentBytes unread is dropped.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QThread>
#include <functional>
#include <optional>

#include "serve/listen_address.h"

namespace app {

// Where the XDR server listens, as --xdr gives it.
using XdrAddress = ListenAddress;

// As ParseListenAddress takes --xdr.
std::optional<XdrAddress> ParseXdrAddress(const QString& text, QString& error);

class XdrServer final {
 public:
  using ClientId = quint64;
  static constexpr quint16 kDefaultPort = 7373;
  static constexpr int kMaxClients = 10;
  static constexpr int kMaxWaiting = 32;
  static constexpr qsizetype kMaxLineBytes = 100;
  static constexpr qint64 kLoginDeadlineMs = 5'000;
  static constexpr qint64 kWrongDelayMs = 1'000;
  static constexpr int kLockoutLogins = 5;
  static constexpr qint64 kLockoutWindowMs = 60'000;
  static constexpr qint64 kLockoutMs = 60'000;
  static constexpr qint64 kMaxUnsentBytes = 256 * 1024;
  static constexpr int kWatchMs = 50;  // deadlines are looked at so often (real time)

  // Called on the server's thread.
  struct Hooks {
    std::function<void(ClientId)> joined;  // logged in
    std::function<void(ClientId, const QByteArray& line)> line;  // a line of a logged-in client
    std::function<void(ClientId)> gone;    // a logged-in client is gone
  };
  // True when the peer of this connected socket may be served (used without a password).
  using PeerCheck = std::function<bool(qintptr descriptor)>;
  // A steady clock in milliseconds for the deadlines and the lockout.
  using Clock = std::function<qint64()>;
  using Say = std::function<void(const QString&)>;

  XdrServer();
  ~XdrServer();
  XdrServer(const XdrServer&) = delete;
  XdrServer& operator=(const XdrServer&) = delete;

  // All before Listen.
  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  void SetPassword(QByteArray password) { password_ = std::move(password); }
  void SetPeerCheck(PeerCheck check) { peer_check_ = std::move(check); }
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  void SetSay(Say say) { say_ = std::move(say); }

  // Starts the server's thread and listens; false, with error() saying why, when the address
  // cannot be had, or when it lies beyond loopback and there is no password. Port 0 lets the
  // system choose.
  bool Listen(const XdrAddress& where);
  quint16 port() const { return port_; }
  const QString& error() const { return error_; }

  // From any thread once listening. Lines, each with its LF.
  void Broadcast(const QByteArray& lines);
  void Send(ClientId client, const QByteArray& lines);
  // What a client logging in while another is logged in gets first.
  void SetState(const QByteArray& lines);
  // `line` goes to every logged-in client every `period_ms`; an empty line stops it.
  void SetPeriodic(const QByteArray& line);
  void SetPeriodMs(int period_ms);

  // Connections open now, and the logged-in clients among them; from any thread.
  int connections() const;
  int logged_in() const;

 private:
  class Worker;
  QThread thread_;
  Worker* worker_ = nullptr;
  Hooks hooks_;
  QByteArray password_;
  std::optional<PeerCheck> peer_check_;
  Clock clock_;
  Say say_;
  quint16 port_ = 0;
  QString error_;
};

}  // namespace app
