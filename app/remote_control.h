// Remote control: the small text protocol over TCP that desktop receiver programs offer (one
// command a line, "f" / "F 96500000" for the frequency, "RPRT 0" / "RPRT 1" for done and failed),
// so that Hamlib's "rigctl -m 2", logging programs and scripts can drive the radio.
//
// It listens on the loopback addresses only (127.0.0.1 and ::1) and knows nothing but the radio
// (radio.h): every command that acts runs the window's own handlers on the window's thread, the
// way a user's click does, so the bus sees what it sees from the mouse and the window shows what
// the remote did. Commands of all clients wait in one queue and run one at a time, only while no
// handler is running (handlers let messages through in their middle, and socket data may arrive
// there; the radio says when they have returned); a reply is written once its command has ended.
//
// Bad clients cost nothing but themselves: lines are capped, each client's queue is capped (its
// socket is then not read, so the sender is held back), a client whose replies pile up unread is
// dropped, and so is any client beyond the limit on clients.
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
#include <map>
#include <memory>
#include <optional>

#include "app/radio.h"

class QTcpServer;
class QTcpSocket;

namespace app {

class RemoteControl final : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 7356;
  static constexpr qsizetype kMaxLineBytes = 256;  // a longer line is answered "RPRT 1" and skipped
  static constexpr int kMaxClients = 32;           // connections beyond it are closed at once
  static constexpr int kMaxQueuedLines = 16;       // a client's lines waiting to run
  static constexpr qint64 kMaxUnsentBytes = 64 * 1024;  // replies a client leaves unread

  // `version` goes into the reply to "_".
  RemoteControl(Radio& radio, QString version, QObject* parent = nullptr);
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

  int clients() const { return static_cast<int>(clients_.size()); }
  size_t queued() const { return queue_.size(); }

 private:
  struct Client {
    QTcpSocket* socket = nullptr;
    QByteArray partial;     // the line so far
    bool skipping = false;  // the rest of an overlong line, up to its end
    int queued = 0;         // lines of this client in the queue
  };
  struct Line {
    quint64 client = 0;
    QByteArray text;        // without its end
    bool overlong = false;  // longer than kMaxLineBytes: answered "RPRT 1", text dropped
  };
  // What running one line gives: the reply, and whether the client asked to be closed.
  struct Outcome {
    QByteArray reply;
    bool close = false;
  };

  void Accept(QTcpServer& server);
  void ReadFrom(quint64 id);
  void Enqueue(quint64 id, Client& client, QByteArray text, bool overlong);
  void RunNext();
  // Forgets the client and its queued lines; `gracefully` lets its last replies go out first.
  void Close(quint64 id, bool gracefully);

  Outcome Run(const QByteArray& line);

  // Replies end in a newline; nullopt where the answer is "RPRT 1".
  QByteArray Frequency() const;
  bool SetFrequency(double hz);
  QByteArray Mode() const;
  bool SetMode(Band band);
  std::optional<QByteArray> Reading(bool strength);
  std::optional<QByteArray> Gain() const;
  bool SetGain(double db);
  std::optional<QByteArray> Rds(const QByteArray& name) const;

  Radio& radio_;
  QString version_;
  std::unique_ptr<QTcpServer> ipv4_;
  std::unique_ptr<QTcpServer> ipv6_;
  quint16 port_ = 0;
  QString error_;
  std::map<quint64, Client> clients_;
  quint64 next_id_ = 1;
  std::deque<Line> queue_;
  QTimer runner_;
  bool running_ = false;
};

// Starts remote control for the program: on success says where it listens on stderr and in
// `window`'s tooltip; when the port is taken (or loopback cannot be had), says so in both places
// and gives nullptr, and the program goes on without it.
std::unique_ptr<RemoteControl> StartRemoteControl(Radio& radio, QWidget& window, quint16 port,
                                                  const QString& version);

}  // namespace app
