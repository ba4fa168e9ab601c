// The page's one link to the radio: it follows the radio's signals and getters and hands copies
// of what it learns to the page's server (which serves them from its own thread), and it runs
// the pages' actions on the window's thread, in their turn, through the radio's actions. Nothing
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
#include <vector>

#include "app/radio.h"
#include "app/web_protocol.h"
#include "rds/rds_state.h"

namespace app {

class WebServer;

class WebRadioLink final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 50;
  static constexpr double kHistoryMs = 10 * 60 * 1000.0;  // the graph's last minutes
  static constexpr size_t kMaxHistory = 1200;
  static constexpr size_t kMaxWaiting = 32;  // actions of all pages waiting for their turn

  // Where today's radio falls short of the page, the program fills in.
  struct Seams {
    // Runs `action` on the window's thread once no handler runs and it is the page's turn.
    // Unset: the link keeps its own queue, one action a turn of the message loop.
    std::function<void(std::function<void()> action)> take_turn;
    // Seeks up or down in the band in force, as the window's seek buttons do; false when it
    // could not. Unset: seeking is refused.
    std::function<bool(bool up)> seek;
    // Starts and cancels a band scan of the band in force. Unset: the page says the scan is not
    // available.
    std::function<bool()> start_scan;
    std::function<void()> cancel_scan;
  };

  WebRadioLink(Radio& radio, WebServer& server, QString version, Seams seams);
  WebRadioLink(const WebRadioLink&) = delete;
  WebRadioLink& operator=(const WebRadioLink&) = delete;

  // From the server's thread: a page's message. Bad ones are answered there and then.
  void Take(quint64 page, const QByteArray& message);

  // The state as the page was last sent it.
  const WebState& state() const { return state_; }

  // A band scan's progress and results, to every page (for the scan when it is wired in).
  void ScanProgress(const QString& what, int done, int total);
  void ScanChannel(int32_t frequency, int rssi_dbuv, int snr_db, bool valid);

 private:
  void Run(quint64 page, const WebAction& action);
  void Queue(std::function<void()> action);
  void RunWaiting();
  // Takes the radio's state and sends it when it changed.
  void Publish();
  void ForgetRds();
  void Decode(const std::array<uint8_t, rds::kResponseSize>& response);

  Radio& radio_;
  WebServer& server_;
  Seams seams_;
  WebState state_;
  QByteArray sent_;
  std::vector<WebReading> history_;
  double last_reading_at_ = -1;
  // AF and clock time decoded from the groups the radio reads, as the window's pass decodes
  // them (for as long as the radio does not give them).
  rds::RdsState rds_;
  QString alt_frequency_;
  QString clock_time_;
  std::deque<std::function<void()>> waiting_;
  bool run_posted_ = false;
  QTimer refresh_;
};

}  // namespace app
