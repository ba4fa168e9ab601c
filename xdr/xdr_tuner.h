// The XDR tuner: the board as a tuner for FM DX listeners' tools (XDR-GTK, FM-DX Webserver). The
// relay (serve/xdr_server.h) meets the clients; this part answers their lines through the radio's
// door, each line in a turn of its client's own (turns.h), as remote control's lines and the
// pages' actions take theirs, and tells every client what the radio does, whoever made it do it:
//
// - a tune, seek, band switch or scan made by anyone goes out as `M`/`T` lines (a seek once,
//   where it ended). While a routine runs, a `T` or `M` tunes nothing and is answered with the
//   values in force; the lines follow when the routine ends;
// - the signal line (`S<s|m><dBf>,-1,-1`) from the door's signal watch, sent by the relay at the
//   interval the clients set, none with no band up, the board failed or a scan running;
// - on FM, with a client logged in, RDS runs (started as "RDSstart" starts it when the first
//   client logs in and after every band switch or tune made here); every group a decoding pass
//   reads goes out as `P` and `R` lines;
// - `Sa Sb Sc Sw`, then `S` or `Sm`: the door's band scan over that range, one `U` line a sweep;
//   `Sm` sweeps until an empty line comes, which also cancels an `S`.
// D A F Z G B Q V C change nothing on the chip: they are echoed as sent; `W` is answered `W0`.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "radio/radio.h"
#include "radio/turns.h"
#include "rds/group.h"
#include "serve/xdr_server.h"
#include "xdr/xdr_protocol.h"

namespace app {

class XdrTuner final : public QObject {
  Q_OBJECT

 public:
  using ClientId = XdrServer::ClientId;
  // A client's lines waiting for their turn; more are dropped unanswered.
  static constexpr int kMaxQueued = 32;
  // How often a volume bar moved in the window is looked for.
  static constexpr int kFollowMs = 100;

  // The relay is made here; set it up through server() before Listen.
  XdrTuner(Radio& radio, Turns& turns);
  ~XdrTuner() override;
  XdrTuner(const XdrTuner&) = delete;
  XdrTuner& operator=(const XdrTuner&) = delete;

  XdrServer& server() { return *server_; }
  bool Listen(const XdrAddress& where) { return server_->Listen(where); }

  // Logged-in clients as this side knows them.
  int clients() const { return static_cast<int>(clients_.size()); }
  // The state lines a client logging in later gets (M Y T D A W Z G V Q C I).
  QByteArray StateLines() const;

 private:
  struct Scan {
    std::optional<int64_t> from_khz;
    std::optional<int64_t> to_khz;
    std::optional<int64_t> step_khz;
  };
  struct Client {
    Turns::Party party = 0;
    std::deque<QByteArray> lines;
    Scan scan;
  };

  // On the window's thread, from the relay.
  void Joined(ClientId id);
  void Gone(ClientId id);
  void Arrived(ClientId id, const QByteArray& line);
  // The client's next line, in its turn.
  bool RunOne(ClientId id, bool board);
  void Handle(ClientId id, const XdrCommand& command, bool board);
  void Tune(ClientId id, int64_t khz, bool board);
  void SwitchBand(ClientId id, bool fm, bool board);
  void StartScan(ClientId id, bool repeat, bool board);
  // The scan a client asked for, in its turn; true when it is to be swept again.
  bool RunScan(bool board);

  // `M` and `T` lines to everyone for where the radio is, when they changed (`force`: `T` in any
  // case). Counted, so that a command knows whether its answer went out.
  void Announce(Band band, int32_t word, bool force = false);
  void AnnounceInForce(bool force);
  // The values in force, to one client: what a `T` or `M` gets that could not run now.
  void AnswerInForce(ClientId id, bool band, bool frequency);
  // RDS on FM, as "RDSstart" starts it, unless it runs.
  void StartRds();
  // A volume bar moved elsewhere goes out as `Y`; one asked before a band was up is applied.
  void FollowVolume();
  void Group(const rds::Group& group);
  void Broadcast(const QByteArray& lines);
  void PublishState();

  Radio& radio_;
  Turns& turns_;
  std::unique_ptr<XdrServer> server_;  // ended first: its thread calls into this
  std::map<ClientId, Client> clients_;
  // Lines on their way from the relay's thread, a client's at most kMaxQueued.
  std::mutex in_flight_mutex_;
  std::map<ClientId, int> in_flight_;

  // What the clients were last told.
  Band sent_band_ = Band::kNone;
  std::optional<int32_t> sent_word_;
  uint64_t announced_ = 0;
  int volume_ = 100;                 // 0-100, as the clients see it
  std::optional<int> volume_waits_;  // asked before a band was up
  int bar_ = -1;                     // the bar as last seen or set
  int interval_ms_ = kXdrDefaultIntervalMs;
  std::map<char, QByteArray> echoes_;  // D A Z G V Q C, as last sent
  bool rds_wanted_ = false;            // RDS to be started when the band allows it

  // The scan a client asked for: waiting for its turn, or sweeping again and again.
  Turns::Party scan_party_ = 0;
  Turns::Party own_party_ = 0;  // the link's own items: RDS, a volume kept
  std::optional<ClientId> scan_client_;
  std::optional<tuner::ScanRange> scan_range_;
  bool scan_repeat_ = false;
  bool scan_cancelled_ = false;
  QTimer follow_;
};

// Starts the XDR tuner for the program: says where it listens on stderr and in `said`; when the
// address cannot be had, says so in both and gives nullptr, and the program goes on without it.
std::unique_ptr<XdrTuner> StartXdr(Radio& radio, Turns& turns, const XdrAddress& where,
                                   const QByteArray& password, QString& said);

}  // namespace app
