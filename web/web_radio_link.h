// The page's one link to the radio: it follows the radio's signals and getters and hands copies
// of what it learns to the page's server (which serves them from its own thread), and it runs
// the pages' actions on the window's thread, in their turn (turns.h, shared with remote control),
// through the radio's actions. Nothing
// else of the page touches the radio.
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
#include <deque>
#include <functional>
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
  static constexpr size_t kMaxWaiting = 32;  // actions of all pages waiting for their turn

  // `turns`: the unit every front end outside the window takes its turns from; the pages are one
  // party in it.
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

 private:
  void Run(quint64 page, const WebAction& action);
  // Runs the next page action waiting; true when another waits.
  bool RunOne(bool board);
  // Starts the scan a page asked for, in a turn of its own: the pages' actions take their turns
  // while it runs (and are refused, but for a cancel).
  bool RunScan(bool board);
  // A cancel needs no turn: it asks the scan to stop after the channel it reads now.
  void Cancel(quint64 page, const WebAction& action);
  // A band scan's progress, to every page; the whole scan so far kept for pages that open later.
  void ScanUpdate(const QString& state, int done);
  // Takes the radio's state and sends it when it changed.
  void Publish();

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
  Turns& turns_;
  Turns::Party party_ = 0;
  std::deque<std::pair<quint64, WebAction>> waiting_;
  QTimer refresh_;
};

}  // namespace app
