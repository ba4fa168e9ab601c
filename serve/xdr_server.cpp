/*
 * Runs the XDR relay: XdrServer builds a Worker, moves it onto its own thread and reaches it only
 * through queued calls, apart from two atomic counters it reads directly. On that thread, Listener
 * hands each accepted descriptor to Accept, which sends the salt. Read cuts incoming bytes into
 * bounded lines, and Line routes each by the client's state to the login check, the x and X
 * commands or the line hook. Wrong logins from beyond loopback are counted per address, and a
 * timer (Watch) closes late logins and refuses delayed wrong ones. Every path that ends a client
 * goes through TakeOut and Remove, which keep the counters and the logged-in count line in step.
 */
#include "serve/xdr_server.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "serve/peer_user.h"
#include "serve/worker_thread.h"
#include "serve/xdr_login.h"

namespace app {
namespace {

constexpr int kCloseGraceMs = 2000;      // a closed client's last lines get this long to go out
constexpr qsizetype kReadChunk = 4096;   // taken from a connection at a time
// When records_ holds this many addresses and a new one logs in wrong, every unlocked record is
// swept out first (Forget with `all`).
constexpr size_t kMaxAddressesKept = 4096;  // addresses whose wrong logins are counted

void ToStderr(const QString& text) { std::cerr << "tunavo: " << text.toStdString() << '\n'; }

// An IPv4-mapped IPv6 loopback peer, as a dual-stack socket reports it, counts as loopback too, so
// it gets the delayed refusal and no lockout record.
bool Loopback(const QHostAddress& address) {
  if (address.isLoopback()) return true;
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  return mapped && QHostAddress(v4).isLoopback();
}

}  // namespace

std::optional<XdrAddress> ParseXdrAddress(const QString& text, QString& error) {
  return ParseListenAddress(text, QStringLiteral("--xdr"), XdrServer::kDefaultPort, error);
}

// ---- The server's thread ----

class XdrServer::Worker final : public QObject {
 public:
  Worker(Hooks hooks, QByteArray password, PeerCheck check, Clock clock, Say say)
      : hooks_(std::move(hooks)),
        password_(std::move(password)),
        check_(std::move(check)),
        clock_(std::move(clock)),
        say_(std::move(say)) {}

  ~Worker() override {
    // Closing the listeners first means no Accept runs while the clients are torn down.
    for (QTcpServer* server : listeners_) server->close();
    // A socket's deletion signals its end, which would drop it from the map.
    std::map<ClientId, Client> clients;
    clients.swap(clients_);
    for (auto& [id, client] : clients) {
      if (client.socket != nullptr) disconnect(client.socket, nullptr, this, nullptr);
      delete client.socket.data();
    }
  }

  bool Listen(const XdrAddress& where, quint16& port, QString& error) {
    QList<QHostAddress> addresses;
    if (where.address) {
      addresses << *where.address;
    } else {
      addresses << QHostAddress(QHostAddress::LocalHost)
                << QHostAddress(QHostAddress::LocalHostIPv6);
    }
    quint16 chosen = where.port;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
      auto* server = new Listener(*this, this);
      if (!server->listen(addresses[i], chosen)) {
        if (!where.address && i > 0) {  // a machine without IPv6
          delete server;
          continue;
        }
        error = server->serverError() == QAbstractSocket::AddressInUseError
                    ? QStringLiteral("port %2 on %1 is in use by another program")
                          .arg(addresses[i].toString())
                          .arg(chosen)
                    : QStringLiteral("cannot listen on %1 port %2: %3")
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
    // Watch fires every kWatchMs of real time but judges every deadline by clock_, so a test clock
    // decides when they pass.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [this] { Watch(); });
    watch->start(kWatchMs);
    // A precise timer keeps the signal line close to period_ms_ apart (66 ms unless SetPeriodMs
    // changed it).
    periodic_ = new QTimer(this);
    periodic_->setTimerType(Qt::PreciseTimer);
    connect(periodic_, &QTimer::timeout, this, [this] { Periodic(); });
    periodic_->start(period_ms_);
    return true;
  }

  void Broadcast(const QByteArray& lines) {
    // The ids are taken first because Write may Drop a client that left too much unread, erasing
    // it from clients_ mid-loop.
    for (const ClientId id : LoggedIn()) Write(id, lines);
  }
  void Send(ClientId id, const QByteArray& lines) {
    const auto it = clients_.find(id);
    if (it != clients_.end() && it->second.state == State::kIn) Write(id, lines);
  }
  void SetState(const QByteArray& lines) { state_ = lines; }
  void SetPeriodic(const QByteArray& line) { periodic_line_ = line; }
  // Before Listen only the value is kept for the timer's start; afterwards the timer restarts only
  // when the interval differs, so the same period keeps its phase.
  void SetPeriodMs(int ms) {
    period_ms_ = ms;
    if (periodic_ != nullptr && periodic_->interval() != ms) periodic_->start(ms);
  }

  // Changed only on the worker's thread; other threads read them through connections() and
  // logged_in(). `open` counts entries of clients_, `in` those in kIn.
  std::atomic<int> open{0};
  std::atomic<int> in{0};

 private:
  class Listener final : public QTcpServer {
   public:
    Listener(Worker& worker, QObject* parent) : QTcpServer(parent), worker_(worker) {}

   protected:
    // Each accepted descriptor goes straight to Accept rather than through the pending-connection
    // queue.
    void incomingConnection(qintptr descriptor) override { worker_.Accept(descriptor); }

   private:
    Worker& worker_;
  };

  enum class State {
    kWaiting,  // the salt is out; its login has yet to come
    // A non-loopback wrong login is refused and removed at once, so only loopback clients stay in
    // this state until refuse_at.
    kWrong,    // a wrong login: `a0` and the close follow at refuse_at
    kIn,       // logged in
  };
  struct Client {
    QPointer<QTcpSocket> socket;
    QHostAddress peer;
    bool loopback = false;
    QByteArray salt;
    State state = State::kWaiting;
    // The clock's time at accept: the login deadline runs from it, and the smallest one is the
    // first to lose its place.
    qint64 since = 0;
    qint64 refuse_at = 0;
    // Bytes of the current line not yet ended by LF, carried from one read to the next.
    QByteArray partial;
    bool skipping = false;  // the rest of an overlong line, up to its end
  };
  // Wrong logins of an address beyond loopback.
  struct Record {
    std::deque<qint64> wrong;  // when, within the last kLockoutWindowMs
    qint64 locked_until = 0;
  };

  qint64 Now() const { return clock_(); }

  std::vector<ClientId> LoggedIn() const {
    std::vector<ClientId> ids;
    for (const auto& [id, client] : clients_) {
      if (client.state == State::kIn) ids.push_back(id);
    }
    return ids;
  }

  bool Locked(const QHostAddress& peer) {
    // Records are keyed by the address's text form.
    const auto it = records_.find(peer.toString());
    return it != records_.end() && it->second.locked_until > Now();
  }

  // Refusals come before any salt: a locked address (never a loopback one), or, with no password,
  // a peer the check turns down. With a password the peer check is not consulted.
  void Accept(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    const QHostAddress peer = socket->peerAddress();
    const bool loopback = Loopback(peer);
    if ((!loopback && Locked(peer)) || (password_.isEmpty() && check_ && !check_(descriptor))) {
      socket->abort();
      delete socket;
      return;
    }
    // Those not yet logged in hold places of their own: the newest takes the oldest's.
    std::vector<std::pair<qint64, ClientId>> waiting;
    for (const auto& [id, c] : clients_) {
      if (c.state != State::kIn) waiting.emplace_back(c.since, id);
    }
    if (waiting.size() >= static_cast<size_t>(kMaxWaiting)) {
      std::sort(waiting.begin(), waiting.end());
      Drop(waiting.front().second);
    }
    const ClientId id = next_id_++;
    Client& client = clients_[id];
    client.socket = socket;
    client.peer = peer;
    client.loopback = loopback;
    client.since = Now();
    client.salt = MakeXdrSalt([] { return QRandomGenerator::system()->generate(); });
    ++open;
    // Connected after the entry exists, so every handler finds it; when both disconnected and
    // errorOccurred fire, the second Drop finds no entry and returns.
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { Read(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { Drop(id); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { Drop(id); });
    Write(id, client.salt + '\n');  // first, in one write
  }

  // Takes up to kReadChunk bytes at a time until the socket has none, and looks the client up
  // again before each line because Line may close or drop it and erase its entry.
  void Read(ClientId id) {
    for (;;) {
      auto it = clients_.find(id);
      if (it == clients_.end() || it->second.socket == nullptr) return;
      const QByteArray bytes = it->second.socket->read(kReadChunk);
      if (bytes.isEmpty()) return;
      qsizetype start = 0;
      while (start < bytes.size()) {
        it = clients_.find(id);
        if (it == clients_.end()) return;
        Client& c = it->second;
        const qsizetype end = bytes.indexOf('\n', start);
        const qsizetype stop = end < 0 ? bytes.size() : end;
        // While skipping, the rest of an overlong line is thrown away up to its LF.
        if (!c.skipping) c.partial += bytes.mid(start, stop - start);
        start = stop + 1;
        // A line may carry a CR before its LF: one byte beyond the limit is let through here.
        if (c.partial.size() > kMaxLineBytes + 1) {
          c.partial.clear();
          c.skipping = true;
        }
        // No LF in this chunk yet: the bytes wait in `partial` for the next read.
        if (end < 0) break;
        QByteArray line = std::exchange(c.partial, QByteArray());
        // `overlong` records that the limit was crossed earlier in this line; resetting `skipping`
        // lets the next line start fresh.
        const bool overlong = std::exchange(c.skipping, false);
        if (line.endsWith('\r')) line.chop(1);
        // With kMaxLineBytes 100, a 101-byte line passes only when its last byte was the CR; 101
        // other characters become an empty overlong line.
        if (line.size() > kMaxLineBytes) {
          line.clear();
          Line(id, line, true);
        } else {
          Line(id, line, overlong);
        }
      }
    }
  }

  void Line(ClientId id, const QByteArray& line, bool overlong) {
    const auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& c = it->second;
    switch (c.state) {
      case State::kWrong:
        return;
      case State::kWaiting:
        // Whatever comes first, empty or overlong included, is the login attempt: only a right
        // hash joins, anything else is a wrong login.
        if (!overlong && CheckXdrLogin(line, c.salt, password_) == XdrLogin::kRight) {
          Join(id);
        } else {
          Wrong(id);
        }
        return;
      case State::kIn:
        // A logged-in client's overlong line is dropped unanswered and never reaches the hook.
        if (overlong) return;
        if (line == "x") {
          Write(id, QByteArrayLiteral("\nOK\n"));
        } else if (line == "X") {
          Close(id);
        } else if (hooks_.line) {
          hooks_.line(id, line);
        }
        return;
    }
  }

  // The place check comes at login, not at connection: with 10 logged in, an 11th right login is
  // closed without `a0`. The state lines go out while this client is not yet counted, so only when
  // someone is already in; then everyone, the newcomer included, gets the count, `o3,0` when two
  // were in.
  void Join(ClientId id) {
    if (in >= kMaxClients) {
      say_(QStringLiteral("XDR: a client was turned away: all %1 places are taken")
               .arg(kMaxClients));
      Close(id);
      return;
    }
    if (in > 0 && !state_.isEmpty()) Write(id, state_);
    // Write may have dropped this client for too much unread, so it is looked up again before it
    // is marked in.
    const auto it = clients_.find(id);
    if (it == clients_.end()) return;
    it->second.state = State::kIn;
    ++in;
    Broadcast("o" + QByteArray::number(in.load()) + ",0\n");
    if (hooks_.joined) hooks_.joined(id);
  }

  // `at` needs the entry to exist; Line calls this only for a client it has just found.
  void Wrong(ClientId id) {
    Client& c = clients_.at(id);
    c.state = State::kWrong;
    // Loopback peers are neither counted nor refused now: Watch refuses them at refuse_at,
    // kWrongDelayMs later.
    if (c.loopback) {
      c.refuse_at = Now() + kWrongDelayMs;
      return;
    }
    const qint64 now = Now();
    const QString address = c.peer.toString();
    if (records_.size() >= kMaxAddressesKept && !records_.contains(address)) Forget(now, true);
    Record& record = records_[address];
    record.wrong.push_back(now);
    // Old times fall out of the window: wrong logins at 0, 10 000 and now 61 000 leave 10 000 and
    // 61 000.
    while (!record.wrong.empty() && now - record.wrong.front() >= kLockoutWindowMs) {
      record.wrong.pop_front();
    }
    // Refuse closes this client and erases its entry, so `c` must not be used after it and this
    // client is not among those dropped below.
    Refuse(id);
    // With kLockoutLogins 5, wrong logins at 0 to 4 000 ms lock the address until 64 000 and clear
    // its count; the lock is set only when none is running.
    if (static_cast<int>(record.wrong.size()) >= kLockoutLogins && record.locked_until <= now) {
      record.locked_until = now + kLockoutMs;
      record.wrong.clear();
      say_(QStringLiteral("XDR: %1 wrong logins within a minute from %2: that address is shut "
                          "out for a minute")
               .arg(kLockoutLogins)
               .arg(address));
      // Every connection from that address still waiting or wrong is dropped at once; logged-in
      // ones stay.
      std::vector<ClientId> theirs;
      for (const auto& [other, client] : clients_) {
        if (client.state != State::kIn && client.peer.toString() == address) {
          theirs.push_back(other);
        }
      }
      for (const ClientId other : theirs) Drop(other);
    }
  }

  // Forgets the wrong logins that no longer count (all but the locked addresses' with `all`).
  void Forget(qint64 now, bool all) {
    // A locked record is always kept; any other goes with `all`, with no times left, or once its
    // newest time is a window old.
    std::erase_if(records_, [&](const auto& entry) {
      const Record& r = entry.second;
      if (r.locked_until > now) return false;
      return all || r.wrong.empty() || now - r.wrong.back() >= kLockoutWindowMs;
    });
  }

  void Refuse(ClientId id) {
    Write(id, QByteArrayLiteral("a0\n"));
    Close(id);
  }

  void Watch() {
    const qint64 now = Now();
    // Ids are collected first because Close and Refuse erase from clients_.
    std::vector<ClientId> late;
    std::vector<ClientId> refused;
    for (const auto& [id, c] : clients_) {
      // A client accepted at 1 000 is closed by the first Watch whose `now` is 6 000 or later.
      if (c.state == State::kWaiting && now - c.since >= kLoginDeadlineMs) late.push_back(id);
      if (c.state == State::kWrong && c.refuse_at <= now) refused.push_back(id);
    }
    for (const ClientId id : late) Close(id);
    for (const ClientId id : refused) Refuse(id);
    Forget(now, false);
  }

  void Periodic() {
    if (!periodic_line_.isEmpty()) Broadcast(periodic_line_);
  }

  void Write(ClientId id, const QByteArray& bytes) {
    const auto it = clients_.find(id);
    if (it == clients_.end() || it->second.socket == nullptr) return;
    QTcpSocket* socket = it->second.socket;
    // The limit counts what is still unsent plus the new bytes: with 256 KiB, 200 KiB unsent and a
    // 60 KiB write drops the client instead of writing.
    if (socket->bytesToWrite() + bytes.size() > kMaxUnsentBytes) {
      say_(QStringLiteral("XDR: a client that left %1 bytes unread was disconnected")
               .arg(socket->bytesToWrite()));
      // Dropping a logged-in client broadcasts the new count, which itself writes to the others.
      Drop(id);
      return;
    }
    socket->write(bytes);
  }

  // Ends the client's session; what was written to it still goes out.
  void Close(ClientId id) {
    // The socket is out of clients_ and no longer reaches this worker; it is deleted when the peer
    // finishes disconnecting, or aborted after kCloseGraceMs. The timer's context is the socket,
    // so it never fires after the socket is gone.
    const QPointer<QTcpSocket> socket = TakeOut(id);
    if (socket == nullptr) return;
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseGraceMs, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    socket->disconnectFromHost();
  }

  // Ends the client's session at once.
  void Drop(ClientId id) {
    const QPointer<QTcpSocket> socket = TakeOut(id);
    if (socket == nullptr) return;
    // abort throws away anything still unsent; deleteLater because this may run inside one of the
    // socket's own signals.
    socket->abort();
    socket->deleteLater();
  }

  // Ends the client's session and lets everyone hear of it; its socket, if it is still there,
  // no longer speaks to this worker and is the caller's to end.
  QPointer<QTcpSocket> TakeOut(ClientId id) {
    const auto it = clients_.find(id);
    if (it == clients_.end()) return nullptr;
    QPointer<QTcpSocket> socket = it->second.socket;
    Remove(id, it);
    // Cut after Remove, so no later readyRead, disconnected or errorOccurred reaches this worker
    // for an id that is gone.
    if (socket != nullptr) disconnect(socket, nullptr, this, nullptr);
    return socket;
  }

  void Remove(ClientId id, std::map<ClientId, Client>::iterator it) {
    const bool was_in = it->second.state == State::kIn;
    clients_.erase(it);
    --open;
    // Only a logged-in client lowers `in`, broadcasts the new count to those left and calls
    // `gone`; a waiting or wrong one only lowers `open`.
    if (!was_in) return;
    --in;
    Broadcast("o" + QByteArray::number(in.load()) + ",0\n");
    if (hooks_.gone) hooks_.gone(id);
  }

  Hooks hooks_;
  QByteArray password_;
  PeerCheck check_;
  Clock clock_;
  Say say_;
  QList<QTcpServer*> listeners_;
  std::map<ClientId, Client> clients_;
  std::map<QString, Record> records_;
  // Starts at 1 and only grows, so no id is handed to a second client.
  ClientId next_id_ = 1;
  QByteArray state_;
  QByteArray periodic_line_;
  int period_ms_ = 66;
  QTimer* periodic_ = nullptr;
};

// ---- The face the program holds ----

XdrServer::XdrServer() : say_(ToStderr) { thread_.setObjectName(QStringLiteral("tunavo xdr")); }

XdrServer::~XdrServer() { EndWorker(worker_, thread_); }

bool XdrServer::Listen(const XdrAddress& where) {
  // A second Listen returns false and leaves error() as it was.
  if (worker_ != nullptr) return false;
  // An address given lies beyond loopback and needs a password; this is checked before any thread
  // starts.
  if (where.address && password_.isEmpty()) {
    error_ = QStringLiteral(
        "--xdr=ADDR:PORT needs a password (--xdr-password-file FILE or TUNAVO_XDR_PASSWORD)");
    return false;
  }
  Clock clock = clock_;
  if (!clock) {
    // Held by a shared pointer, so each copy of the clock, the worker's and the peer check's,
    // reads the same start.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    clock = [started] { return started->elapsed(); };
  }
  PeerCheck check;
  if (peer_check_) {
    check = *peer_check_;
  } else {
    // The same user only; another is said on the terminal, once a minute at most.
    check = SameUserCheck(clock, 60'000, [say = say_](const std::string& refused) {
      // The line goes through say_, so SetSay also decides where a refused user is told.
      say(QStringLiteral("XDR: refused a connection %1 (give a password to serve other users)")
              .arg(QString::fromStdString(refused)));
    });
  }
  // The worker is made here, moved to the running thread, and asked to listen there. On failure
  // ListenOnWorker ends both and leaves worker_ null, so a later Listen can try again.
  thread_.start();
  worker_ = new Worker(hooks_, password_, std::move(check), clock, say_);
  worker_->moveToThread(&thread_);
  const std::optional<quint16> port = ListenOnWorker(worker_, thread_, where, error_);
  if (!port) return false;
  port_ = *port;
  return true;
}

// Queued to the worker's thread with its own copy of the bytes; before Listen, with no worker, it
// has no effect. The other setters below do the same.
void XdrServer::Broadcast(const QByteArray& lines) {
  if (worker_ == nullptr) return;
  QMetaObject::invokeMethod(worker_, [w = worker_, lines] { w->Broadcast(lines); },
                            Qt::QueuedConnection);
}

void XdrServer::Send(ClientId client, const QByteArray& lines) {
  if (worker_ == nullptr) return;
  QMetaObject::invokeMethod(worker_, [w = worker_, client, lines] { w->Send(client, lines); },
                            Qt::QueuedConnection);
}

void XdrServer::SetState(const QByteArray& lines) {
  if (worker_ == nullptr) return;
  QMetaObject::invokeMethod(worker_, [w = worker_, lines] { w->SetState(lines); },
                            Qt::QueuedConnection);
}

void XdrServer::SetPeriodic(const QByteArray& line) {
  if (worker_ == nullptr) return;
  QMetaObject::invokeMethod(worker_, [w = worker_, line] { w->SetPeriodic(line); },
                            Qt::QueuedConnection);
}

void XdrServer::SetPeriodMs(int period_ms) {
  if (worker_ == nullptr) return;
  QMetaObject::invokeMethod(worker_, [w = worker_, period_ms] { w->SetPeriodMs(period_ms); },
                            Qt::QueuedConnection);
}

// Read from the atomics without crossing threads; 0 before Listen or after a failed one.
int XdrServer::connections() const { return worker_ == nullptr ? 0 : worker_->open.load(); }
int XdrServer::logged_in() const { return worker_ == nullptr ? 0 : worker_->in.load(); }

}  // namespace app
