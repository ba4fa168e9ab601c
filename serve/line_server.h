// A server of text lines over TCP on the loopback addresses: it listens, takes clients within its
// limits, cuts what they send into lines and sends back what they are answered. It knows lines,
// not what they mean: the protocol that answers them, and when (see turns.h), is given to it.
//
// Only the user who runs the program is served: a connection whose peer socket belongs to another
// user, or whose owner cannot be found, is closed without an answer, and the terminal names the
// refused user id once per connection (peer_user.h).
//
// A client that shuts down its sending side after its last line (nc -N, echo | nc -q 1) still
// gets every reply: the connection is closed only once all its lines are answered. That is why
// connections are served on their descriptors here and not through QTcpSocket, which closes the
// whole connection on the peer's end of stream.
//
// Bad clients cost nothing but themselves: lines are capped, each client's queue is capped (its
// socket is then not read, so the sender is held back), a client whose replies pile up unread is
// dropped; when every client place is taken, peers that have closed while their end of stream
// waits unread give up their places first, then a new client takes the place of one idle for
// more than a minute, or is turned away. A client turned away, or whose place goes to a newcomer,
// is told why in one line before the connection ends, and the terminal says so.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace app {

class LineServer final : public QObject {
  Q_OBJECT

 public:
  using ClientId = uint64_t;
  static constexpr qsizetype kMaxLineBytes = 256;       // a longer line is answered and skipped
  static constexpr int kMaxClients = 32;                // places for clients
  static constexpr int kMaxQueuedLines = 16;            // a client's lines waiting to run
  static constexpr qint64 kMaxUnsentBytes = 64 * 1024;  // replies a client leaves unread
  static constexpr qint64 kIdlePlaceMs = 60'000;        // idle longer: the place goes to a newcomer

  // What answering one line gives: the reply (whole, sent in one write), and whether the client
  // asked to be closed (then the reply is dropped with the rest of its lines).
  struct Outcome {
    QByteArray reply;
    bool close = false;
  };
  using Answer = std::function<Outcome(const QByteArray& line)>;
  // Milliseconds on a monotonic clock, for how long clients have been idle.
  using IdleClock = std::function<qint64()>;
  // Where the server's words for the terminal go, one line each, without its end.
  using Say = std::function<void(const QString&)>;

  // What the server tells of its clients, as it happens.
  struct Hooks {
    std::function<void(ClientId)> joined;   // a client was taken in
    std::function<void(ClientId)> waiting;  // the client has a line waiting (said for each line)
    std::function<void(ClientId)> gone;     // the client is gone, with its lines
  };

  // `name` begins the server's words on the terminal; `overlong_reply` answers a line longer than
  // kMaxLineBytes. `idle_clock` defaults to the system's monotonic clock, `say` to stderr.
  LineServer(QString name, QByteArray overlong_reply, Hooks hooks, IdleClock idle_clock = {},
             QObject* parent = nullptr);
  ~LineServer() override;
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // Listens on 127.0.0.1 and ::1 at `port`; port 0 lets the system choose one (on 127.0.0.1,
  // then the same on ::1 where it is free). False, with error() saying why, when 127.0.0.1 or
  // (for a given port) ::1 cannot be had; a machine without IPv6 is served on 127.0.0.1 alone.
  bool Listen(quint16 port);
  quint16 port() const { return port_; }
  QList<QHostAddress> addresses() const;
  const QString& error() const { return error_; }
  void set_say(Say say) { say_ = std::move(say); }

  // Answers the client's next line with `answer` (an overlong line with the overlong reply) and
  // sends the reply. Returns whether another line of the client waits.
  bool RunOne(ClientId id, const Answer& answer);

  // Stops listening and closes every client's connection at once, its lines unanswered: for the
  // program's end.
  void CloseAll();

  // Clients connected (not counting those being closed), and their lines waiting to run.
  int clients() const;
  size_t queued() const;

 private:
  class Listener;
  struct Line {
    QByteArray text;        // without its end
    bool overlong = false;  // longer than kMaxLineBytes: text dropped
  };
  struct Client {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> reader;
    std::unique_ptr<QSocketNotifier> writer;
    QByteArray input;        // received, not yet cut into lines
    QByteArray partial;      // the line so far
    bool skipping = false;   // the rest of an overlong line, up to its end
    std::deque<Line> lines;  // waiting to run, in order
    bool running = false;    // one of its lines is running
    QByteArray output;       // replies not yet sent
    bool ended = false;      // the peer has shut down its sending side
    bool closing = false;    // no more lines: the last replies go out, then the connection ends
    bool shut = false;       // our sending side is shut down; waiting for the peer's end
    bool counted = true;     // holds a place (a client turned away holds none)
    qint64 last_active_ms = 0;
  };

  void Accept(qintptr descriptor);
  bool SameUser(int fd);
  ClientId Take(int fd, bool counted);
  void DropClosed();
  bool MakeRoom();
  void Readable(ClientId id);
  void Writable(ClientId id);
  void Ended(ClientId id, Client& client);
  // Cuts the received bytes into lines while the client's queue has room; reads on only then.
  void TakeLines(ClientId id, Client& client);
  void Enqueue(ClientId id, Client& client, QByteArray text, bool overlong);
  void Send(ClientId id, const QByteArray& reply);
  // Ends the client once its replies are out: at the peer's end of stream, or after "q".
  void Finish(ClientId id);
  void Shut(ClientId id);
  // Forgets the client and its lines and closes the connection at once.
  void Drop(ClientId id);
  Client* Find(ClientId id);
  qint64 Now() const { return idle_clock_(); }

  QString name_;
  QByteArray overlong_reply_;
  Hooks hooks_;
  IdleClock idle_clock_;
  Say say_;
  std::unique_ptr<Listener> ipv4_;
  std::unique_ptr<Listener> ipv6_;
  quint16 port_ = 0;
  QString error_;
  std::map<ClientId, std::unique_ptr<Client>> clients_;
  ClientId next_id_ = 1;
};

}  // namespace app
