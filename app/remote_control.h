// Remote control: the small text protocol over TCP that desktop receiver programs offer (one
// command a line, "f" / "F 96500000" for the frequency, "RPRT 0" / "RPRT 1" for done and failed),
// so that Hamlib's "rigctl -m 2", scanners, logging programs and scripts can drive the radio.
//
// It listens on the loopback addresses only (127.0.0.1 and ::1) and knows nothing but the radio
// (radio.h): every command that acts runs the window's own handlers on the window's thread, the
// way a user's click does, so the bus sees what it sees from the mouse and the window shows what
// the remote did. Readings are answered from what the chip last reported when that is fresh.
//
// Clients are served in turns, one line each, each client's lines in order; a line runs only
// while no handler is running (handlers let messages through in their middle, and socket data
// may arrive there; the radio says when they have returned), and its reply is written once it
// has ended. What cannot run now is answered at once: while the board is failed or absent, or an
// error box waits for the user, a command that needs the board gets "RPRT 1" and one answered
// from what is known still answers.
//
// A client that shuts down its sending side after its last line (nc -N, echo | nc -q 1) still
// gets every reply: the connection is closed only once all its lines are answered. That is why
// connections are served on their descriptors here and not through QTcpSocket, which closes the
// whole connection on the peer's end of stream.
//
// Bad clients cost nothing but themselves: lines are capped, each client's queue is capped (its
// socket is then not read, so the sender is held back), a client whose replies pile up unread is
// dropped; when every client place is taken a new client takes the place of one idle for more
// than a minute, or is turned away.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/radio.h"

class QSocketNotifier;

namespace app {

class RemoteControl final : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 7356;
  static constexpr qsizetype kMaxLineBytes = 256;  // a longer line is answered "RPRT 1" and skipped
  static constexpr int kMaxClients = 32;           // places for clients
  static constexpr int kMaxQueuedLines = 16;       // a client's lines waiting to run
  static constexpr qint64 kMaxUnsentBytes = 64 * 1024;  // replies a client leaves unread
  static constexpr qint64 kIdlePlaceMs = 60'000;        // idle longer: the place goes to a newcomer
  // The squelch level clients store ("L SQL"), in the strength scale.
  static constexpr double kSquelchFloorDb = -150.0;
  static constexpr double kSquelchCeilingDb = 0.0;

  // Milliseconds on a monotonic clock, for how long clients have been idle.
  using IdleClock = std::function<qint64()>;

  // `version` goes into the reply to "_". `idle_clock` defaults to the system's monotonic clock.
  RemoteControl(Radio& radio, QString version, QObject* parent = nullptr,
                IdleClock idle_clock = {});
  ~RemoteControl() override;
  RemoteControl(const RemoteControl&) = delete;
  RemoteControl& operator=(const RemoteControl&) = delete;

  // Listens on 127.0.0.1 and ::1 at `port`; port 0 lets the system choose one (on 127.0.0.1,
  // then the same on ::1 where it is free). False, with error() saying why, when 127.0.0.1 or
  // (for a given port) ::1 cannot be had; a machine without IPv6 is served on 127.0.0.1 alone.
  bool Listen(quint16 port);
  quint16 port() const { return port_; }
  QList<QHostAddress> addresses() const;
  const QString& error() const { return error_; }

  // Clients connected (not counting those being closed), and their lines waiting to run.
  int clients() const;
  size_t queued() const;

 private:
  class Listener;
  struct Line {
    QByteArray text;        // without its end
    bool overlong = false;  // longer than kMaxLineBytes: answered "RPRT 1", text dropped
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
    qint64 last_active_ms = 0;
  };
  // What running one line gives: the reply, and whether the client asked to be closed.
  struct Outcome {
    QByteArray reply;
    bool close = false;
  };

  void Accept(qintptr descriptor);
  bool MakeRoom();
  void Readable(quint64 id);
  void Writable(quint64 id);
  // Cuts the received bytes into lines while the client's queue has room; reads on only then.
  void TakeLines(quint64 id, Client& client);
  void Enqueue(quint64 id, Client& client, QByteArray text, bool overlong);
  void StartRunner();
  void RunNext();
  void Send(quint64 id, const QByteArray& reply);
  // Ends the client once its replies are out: at the peer's end of stream, or after "q".
  void Finish(quint64 id);
  void Shut(quint64 id);
  // Forgets the client and its lines and closes the connection at once.
  void Drop(quint64 id);
  Client* Find(quint64 id);
  qint64 Now() const { return idle_clock_(); }

  // `board`: the board can be used now (not failed, no error box waiting).
  Outcome Run(const QByteArray& line, bool board);

  // Replies end in a newline; nullopt where the answer is "RPRT 1".
  QByteArray Frequency() const;
  bool SetFrequency(double hz);
  QByteArray Mode() const;
  std::optional<QByteArray> Reading(bool strength);
  std::optional<QByteArray> Gain() const;
  bool SetGain(double db);
  std::optional<QByteArray> Rds(const QByteArray& name) const;

  Radio& radio_;
  QString version_;
  IdleClock idle_clock_;
  std::unique_ptr<Listener> ipv4_;
  std::unique_ptr<Listener> ipv6_;
  quint16 port_ = 0;
  QString error_;
  std::map<quint64, std::unique_ptr<Client>> clients_;
  quint64 next_id_ = 1;
  std::deque<quint64> turns_;  // clients with a line waiting, in the order they are served
  QTimer runner_;
  bool running_ = false;
  bool fm_stereo_ = true;  // the FM mode last set: WFM_ST, or WFM
  double squelch_db_ = kSquelchFloorDb;
};

// Starts remote control for the program: on success says where it listens on stderr and in
// `window`'s tooltip; when the port is taken (or loopback cannot be had), says so in both places
// and gives nullptr, and the program goes on without it.
std::unique_ptr<RemoteControl> StartRemoteControl(Radio& radio, QWidget& window, quint16 port,
                                                  const QString& version);

}  // namespace app
