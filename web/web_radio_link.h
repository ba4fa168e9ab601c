// The page's one link to the radio: it follows the radio's signals and getters and hands copies
// of what it learns to the page's server (which serves them from its own thread), and it runs
// the pages' actions on the window's thread through the radio's actions, each in a turn of its
// own (turns.h) as remote control's commands take theirs. Nothing else of the page touches the
// radio.
//
// A page's action runs at once when the board is free. While a routine (a scan) or an error box
// holds the board it is refused at once, with the reason. While a handler of the window runs and
// has let messages through, it waits for that handler to return, as a remote command does: one
// action a page; the page's next one meanwhile is refused at once. Nothing else waits: there is no
// line of page actions behind the board.
//
// A copy goes out the moment the radio signals, from inside the handler that is running (an RDS
// pass, a band switch): the server's thread sends it on while the window's thread is still held.
// What the radio learns without a signal (a reading of the poll) goes out at the next turn of the
// window's message loop, at most kRefreshMs later.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "radio/radio.h"
#include "radio/turns.h"
#include "web/web_protocol.h"

namespace app {

class WebServer;

class WebRadioLink final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 50;
  static constexpr double kHistoryMs = 10 * 60 * 1000.0;  // the graph's last minutes
  static constexpr size_t kMaxHistory = 1200;
  // The graph's history keeps a reading at most this often (the live meter reads many times a
  // second), and each first reading after a tune.
  static constexpr double kHistoryGapMs = 500;
  // A page's actions on their way to the window's thread, not yet looked at there: more are
  // refused at once, on the server's thread (the window's thread may be held by a handler).
  static constexpr int kMaxInFlight = 256;

  // `turns`: the unit every front end outside the window takes its turns from; a page's action
  // that waits is a party in it.
  WebRadioLink(Radio& radio, Turns& turns, WebServer& server, QString version);
  ~WebRadioLink() override;
  WebRadioLink(const WebRadioLink&) = delete;
  WebRadioLink& operator=(const WebRadioLink&) = delete;

  // From the server's thread: a page's message. Bad ones are answered there and then.
  void Take(quint64 page, const QByteArray& message);

  // The state as the page was last sent it.
  const WebState& state() const { return state_; }

  // What a page is told when it asks the radio for anything but a cancel while a scan runs.
  static constexpr const char* kScanRunning =
      "a band scan is running: cancel it, or wait for its end";
  // ... while another routine holds the board.
  static constexpr const char* kRoutineRunning = "the radio is busy with a routine: wait for its end";
  // ... while an action of the same page still waits for its turn.
  static constexpr const char* kOneAtATime =
      "the radio is busy and this page's last action waits for its turn: wait for its answer";
  // ... when kMaxInFlight of its actions have yet to reach the radio.
  static constexpr const char* kTooMany = "too many actions at once: wait for their answers";

 private:
  // On the window's thread: the page's action as it comes.
  void Arrived(quint64 page, const WebAction& action);
  // The page's action, in its turn: run, or refused when the board cannot be used.
  void RunWaiting(quint64 page);
  // Why an action other than a cancel cannot run now, or empty.
  QString HeldBy() const;
  void Run(quint64 page, const WebAction& action);
  // Starts the scan a page asked for, in a turn of its own: the pages' actions take their turns
  // while it runs (and are refused, but for a cancel).
  bool RunScan(bool board);
  // A cancel needs no turn: it asks the scan to stop after the channel it reads now.
  void Cancel(quint64 page, const WebAction& action);
  // A band scan's progress, to every page; the whole scan so far kept for pages that open later.
  // `channel`, when given, is the message of the channel just read, sent before the state.
  void ScanUpdate(const QString& state, int done, const QByteArray& channel = {});
  // Takes the radio's state and sends it when it changed.
  void Publish();
  // The live meter: the door's signal watch wanted while any page is open, each reading to
  // every page.
  void FollowPages();
  void Watched(Band band, const SignalReading& reading);
  // Keeps `reading` for the graph of pages that open later.
  void KeepReading(const WebReading& reading, double now_ms);

  Radio& radio_;
  WebServer& server_;
  WebState state_;
  QByteArray sent_;
  // The scan running or the last one: its range, and its channels read as JSON objects.
  tuner::ScanRange scan_range_;
  QByteArray scan_channels_;
  std::optional<std::pair<quint64, WebAction>> scan_asked_;  // a page's scan waiting to start
  Turns::Party scan_party_ = 0;
  std::vector<WebReading> history_;
  double last_reading_at_ = -1;
  bool signal_wanted_ = false;
  Turns& turns_;
  // The pages' actions waiting for their turn: one a page, each a party of its own.
  struct Waiting {
    Turns::Party party = 0;
    WebAction action;
  };
  std::map<quint64, Waiting> waiting_;
  // Of each page, its actions on their way to the window's thread.
  std::mutex in_flight_mutex_;
  std::map<quint64, int> in_flight_;
  QTimer refresh_;
};

}  // namespace app
