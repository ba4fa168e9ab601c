// Remote control: the small text protocol over TCP that desktop receiver programs offer (one
// command a line, "f" / "F 96500000" for the frequency, "RPRT 0" / "RPRT 1" for done and failed),
// so that Hamlib's "rigctl -m 2", scanners, logging programs and scripts can drive the radio.
//
// Three parts: the line server (line_server.h) takes the connections, from the program's own user
// only, and cuts them into lines; the turns unit (turns.h) runs one line at a time around the
// window's handlers, the clients in turn; the protocol here is a table of commands, one row each:
// its words, whether it needs the board, the one function that answers it, and its line of
// documentation (the manual's table of commands, doc/remote-control.md, is made from it).
//
// Every command that acts runs the window's own handlers through the radio (radio.h), the way a
// user's click does, so the bus sees what it sees from the mouse and the window shows what the
// remote did. Readings are answered from what the chip last reported when that is fresh. What
// cannot run now is answered at once: while the board is failed or absent, or an error box waits
// for the user, a command that needs the board gets "RPRT 1" and one answered from what is known
// still answers.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "serve/line_server.h"
#include "radio/radio.h"
#include "radio/turns.h"
#include "remote/remote_line.h"

namespace app {

class RemoteControl final : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 7356;
  static constexpr qsizetype kMaxLineBytes = LineServer::kMaxLineBytes;
  static constexpr int kMaxClients = LineServer::kMaxClients;
  // The squelch level clients store ("L SQL"), in the strength scale.
  static constexpr double kSquelchFloorDb = -150.0;
  static constexpr double kSquelchCeilingDb = 0.0;

  using IdleClock = LineServer::IdleClock;
  using Outcome = LineServer::Outcome;

  // A line as a command sees it: its words (remote_line.h), and whether the board can be used
  // now.
  struct Request : remote::Line {
    bool board = false;
  };

  // When a command is answered "RPRT 1" at once because the board cannot be used.
  enum class Board {
    kNever,   // answered from what is known
    kAlways,  // needs the board
    kBandUp,  // needs it once a band is up; before, answered from what is known
  };

  // One row of the protocol.
  struct Command {
    const char* word;         // the command word, as sent (letters are case-sensitive)
    const char* name;         // the first argument it takes (any case), "" none, "*" anything
    Board board;              // whether it is answered "RPRT 1" at once while the board cannot be used
    Outcome (RemoteControl::*answer)(const Request&);
    const char* usage;        // the command as the table of commands shows it
    const char* reply;        // its reply there
    const char* meaning;      // one line of documentation
  };
  static std::span<const Command> Commands();
  // The table of commands as the manual shows it (Markdown, one row a command).
  static QString CommandTable();

  // `version` goes into the reply to "_". `idle_clock` defaults to the system's monotonic clock.
  // `turns`: the turns unit shared with other front ends; without one, remote control has its own.
  RemoteControl(Radio& radio, QString version, QObject* parent = nullptr,
                IdleClock idle_clock = {}, Turns* turns = nullptr);
  ~RemoteControl() override;
  RemoteControl(const RemoteControl&) = delete;
  RemoteControl& operator=(const RemoteControl&) = delete;

  // See LineServer::Listen.
  bool Listen(quint16 port);
  quint16 port() const { return server_.port(); }
  QList<QHostAddress> addresses() const { return server_.addresses(); }
  const QString& error() const { return server_.error(); }

  // Clients connected (not counting those being closed), and their lines waiting to run.
  int clients() const { return server_.clients(); }
  size_t queued() const { return server_.queued(); }
  // Stops listening and closes every client at once, for the program's end.
  void CloseAll() { server_.CloseAll(); }
  LineServer& server() { return server_; }

 private:
  static const Command kCommands[];
  static const Command* Find(const QByteArray& word, const QByteArray& name);
  Outcome Answer(const QByteArray& line, bool board);

  // ---- The commands, one function each ----
  Outcome GetFrequency(const Request&);
  Outcome SetFrequency(const Request&);
  Outcome GetMode(const Request&);
  Outcome SetMode(const Request&);
  Outcome ListModes(const Request&);
  Outcome GetStrength(const Request&);
  Outcome GetSnr(const Request&);
  Outcome GetGain(const Request&);
  Outcome SetGain(const Request&);
  Outcome GetSquelch(const Request&);
  Outcome SetSquelch(const Request&);
  Outcome ListGetLevels(const Request&);
  Outcome ListSetLevels(const Request&);
  Outcome GetProgrammeId(const Request&);
  Outcome GetStationName(const Request&);
  Outcome GetRadioText(const Request&);
  Outcome ListParameters(const Request&);
  Outcome GetDsp(const Request&);
  Outcome SetDsp(const Request&);
  Outcome GetRecord(const Request&);
  Outcome GetRds(const Request&);
  Outcome SetRds(const Request&);
  Outcome ListGetFunctions(const Request&);
  Outcome ListSetFunctions(const Request&);
  Outcome GetLnb(const Request&);
  Outcome SetLnb(const Request&);
  Outcome Done(const Request&);
  Outcome GetVfo(const Request&);
  Outcome GetSplit(const Request&);
  Outcome Version(const Request&);
  Outcome CheckVfo(const Request&);
  Outcome DumpState(const Request&);
  Outcome PowerState(const Request&);
  Outcome LockMode(const Request&);
  Outcome Quit(const Request&);

  // Strength (true) or signal-to-noise ratio of the channel the radio is on; nullopt on failure.
  std::optional<QByteArray> Reading(bool strength);
  // The volume bar's position for a gain in dB.
  int VolumeFor(double db) const;
  // Moves the bar of the band now up to the gain a client set before any band was.
  void ApplyKeptGain(bool board);

  Radio& radio_;
  QString version_;
  std::unique_ptr<Turns> own_turns_;
  Turns& turns_;
  std::map<LineServer::ClientId, Turns::Party> parties_;
  LineServer server_;
  bool fm_stereo_ = true;  // the FM mode last set: WFM_ST, or WFM
  double squelch_db_ = kSquelchFloorDb;
  // The frequency a client set, in Hz, until the radio is next tuned, whoever tunes it.
  std::optional<int64_t> set_hz_;
  // The gain in dB a client set while no band was up, until a band is up to take it.
  std::optional<double> kept_gain_db_;
  Turns::Party gain_party_ = 0;  // the turn in which the kept gain moves the bar
};

// Starts remote control for the program: on success says where it listens on stderr and in
// `said` (the window's tooltip); when the port is taken (or loopback cannot be had), says so in
// both places and gives nullptr, and the program goes on without it. `turns`: shared with the
// other front ends.
std::unique_ptr<RemoteControl> StartRemoteControl(Radio& radio, Turns& turns, quint16 port,
                                                  const QString& version, QString& said);

}  // namespace app
