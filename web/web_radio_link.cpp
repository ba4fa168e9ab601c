/*
 * Connects the radio to the pages' server. Radio signals, a 50 ms timer and each action's end call
 * Publish, which snapshots the radio into a WebState and broadcasts it only when it changed,
 * keeping the latest copy, the signal history and the scan so far for pages that open later. Page
 * messages arrive on the server's thread in Take, which counts them per page under a mutex and
 * queues them to the window's thread. There Arrived refuses them or parks one per page as a Turns
 * party, and RunWaiting hands it to Run when its turn comes. Scans are started in their own party
 * (RunScan) so that a cancel can still get through.
 */
#include "web/web_radio_link.h"

#include <QMetaObject>
#include <utility>
#include <variant>

#include "serve/web_server.h"

namespace app {

WebRadioLink::WebRadioLink(Radio& radio, Turns& turns, WebServer& server, QString version)
    : radio_(radio), server_(server), turns_(turns) {
  // A routine's tunes show once it has ended (HandlersDone), a band switch's with the switch and
  // a seek's end with SeekEnded.
  connect(&radio_, &Radio::Tuned, this, [this](Band, int32_t, TuneCause cause) {
    if (cause == TuneCause::kHandler) Publish();
  });
  connect(&radio_, &Radio::BandSwitched, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::SeekStarted, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::SeekEnded, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::BoardFailed, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::BoardBack, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::RdsGroupRead, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::HandlersDone, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::SignalWatched, this, &WebRadioLink::Watched);
  // Joined once and left only in the destructor; it does nothing until Run fills scan_asked_ and
  // marks the party waiting.
  scan_party_ = turns_.Join([this](bool board) { return RunScan(board); });
  // A band scan, whoever started it, fills in on every page: one message a channel read.
  connect(&radio_, &Radio::ScanStarted, this, [this](const tuner::ScanRange& range) {
    scan_range_ = range;
    // A new scan drops the previous one's channels, so the kept whole-scan message starts empty
    // with done 0.
    scan_channels_.clear();
    ScanUpdate(QStringLiteral("running"), 0);
    Publish();
  });
  connect(&radio_, &Radio::ScanChannelRead, this,
          [this](const tuner::ChannelReading& reading, size_t done, size_t) {
            // The kept channels are JSON objects joined by commas, with no comma before the first,
            // so WholeScanMessage can wrap them as an array: after two channels "{...},{...}".
            if (!scan_channels_.isEmpty()) scan_channels_ += ',';
            scan_channels_ += ScanChannelFields(reading, scan_range_.band);
            ScanUpdate(QStringLiteral("running"), static_cast<int>(done),
                       ScanChannelMessage(reading, scan_range_.band));
          });
  connect(&radio_, &Radio::ScanEnded, this,
          [this](RoutineEnd end, const std::vector<tuner::ChannelReading>& readings,
                 const std::optional<tuner::ScanStop>&) {
            // The count of readings at the end stands as the scan's final progress.
            ScanUpdate(ScanEndWord(end), static_cast<int>(readings.size()));
            Publish();
          });
  // A scan that ran before the pages were served.
  if (const std::optional<Radio::KeptScan>& kept = radio_.last_scan()) {
    // Rebuilds the kept scan from the radio's record, so the first pages to open see it as well.
    scan_range_ = kept->range;
    for (const tuner::ChannelReading& r : kept->readings) {
      if (!scan_channels_.isEmpty()) scan_channels_ += ',';
      scan_channels_ += ScanChannelFields(r, scan_range_.band);
    }
    ScanUpdate(kept->running ? QStringLiteral("running") : ScanEndWord(kept->end),
               static_cast<int>(kept->readings.size()));
  }
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, &WebRadioLink::Publish);
  refresh_.start();
  server_.Retain("0hello", HelloMessage(version, true));
  Publish();
}

WebRadioLink::~WebRadioLink() {
  // Leaving every party ensures no Turns callback capturing this runs after the link is gone.
  if (signal_wanted_) radio_.WantSignal(false);
  for (const auto& [page, waiting] : waiting_) turns_.Leave(waiting.party);
  turns_.Leave(scan_party_);
}

// ---- A page's message ----

void WebRadioLink::Take(quint64 page, const QByteArray& message) {
  std::variant<WebAction, WebRefusal> parsed = ParseWebAction(message);
  if (const WebRefusal* refusal = std::get_if<WebRefusal>(&parsed)) {
    // Refused on the server's thread; nothing reaches the window's thread.
    server_.Send(page, ErrorMessage(refusal->id, refusal->message));
    return;
  }
  WebAction action = std::get<WebAction>(std::move(parsed));
  {
    // The count is shared between the server's thread (here) and the window's thread (the queued
    // lambda), hence the mutex. Once 256 of a page's actions are queued and unseen, a further one
    // is refused with kTooMany.
    std::lock_guard lock(in_flight_mutex_);
    int& in_flight = in_flight_[page];
    if (in_flight >= kMaxInFlight) {
      server_.Send(page, ErrorMessage(action.id, QString::fromLatin1(kTooMany)));
      return;
    }
    ++in_flight;
  }
  QMetaObject::invokeMethod(
      this,
      [this, page, action = std::move(action)] {
        {
          std::lock_guard lock(in_flight_mutex_);
          const auto it = in_flight_.find(page);
          // Erased at zero so the map only holds pages with actions still on their way.
          if (it != in_flight_.end() && --it->second <= 0) in_flight_.erase(it);
        }
        Arrived(page, action);
      },
      Qt::QueuedConnection);
}

void WebRadioLink::Arrived(quint64 page, const WebAction& action) {
  // A cancel skips HeldBy and the per-page wait, so it gets through while a scan holds the board.
  if (action.kind == WebAction::Kind::kScanCancel) {
    Cancel(page, action);
    return;
  }
  if (const QString why = HeldBy(); !why.isEmpty()) {
    server_.Send(page, ErrorMessage(action.id, why));
    return;
  }
  if (waiting_.contains(page)) {
    server_.Send(page, ErrorMessage(action.id, QString::fromLatin1(kOneAtATime)));
    return;
  }
  // Each waiting action is a party of its own; its callback ignores the board flag because
  // RunWaiting checks HeldBy again and Run checks the board.
  const Turns::Party party = turns_.Join([this, page](bool) {
    RunWaiting(page);
    return false;
  });
  // Must come before WaitingNow, which may call RunWaiting at once, and RunWaiting finds the
  // action in waiting_.
  waiting_.emplace(page, Waiting{party, action});
  turns_.WaitingNow(party);  // runs it now when the board is free
}

// When the turn comes without the board, HeldBy says why (a routine, an error box), or Run does
// (a failed board, where a band switch still runs: it tries the board again).
void WebRadioLink::RunWaiting(quint64 page) {
  const auto it = waiting_.find(page);
  if (it == waiting_.end()) return;
  // Taken out and erased before running, so the page may send its next action without kOneAtATime,
  // and the party is left so its callback does not come again.
  const Waiting waiting = std::move(it->second);
  waiting_.erase(it);
  turns_.Leave(waiting.party);
  // Checked again: a scan, routine or error box may have taken the board since the action arrived.
  if (const QString why = HeldBy(); !why.isEmpty()) {
    server_.Send(page, ErrorMessage(waiting.action.id, why));
    return;
  }
  Run(page, waiting.action);
}

QString WebRadioLink::HeldBy() const {
  // A requested scan not yet started already counts as running, so actions sent in between are
  // refused.
  if (radio_.scan_running() || scan_asked_) return QString::fromLatin1(kScanRunning);
  if (radio_.routine_running()) return QString::fromLatin1(kRoutineRunning);
  if (radio_.error_box_open()) return QStringLiteral("an error box waits in the window");
  return {};
}

bool WebRadioLink::RunScan(bool board) {
  if (!scan_asked_) return false;
  // Consumed before Scan runs, so a cancel arriving during the scan stops it through StopScan
  // rather than answering this request a second time.
  const auto [page, action] = std::move(*scan_asked_);
  scan_asked_.reset();
  if (!board) {
    const QString why = radio_.board_failed()
                            ? QStringLiteral("the board is not there: switch band to try it again")
                            : QStringLiteral("the radio cannot scan now");
    server_.Send(page, ErrorMessage(action.id, why));
    Publish();
    return false;
  }
  // Only a refusal counts as failure; a scan that was cancelled or failed is still answered ok,
  // and its outcome goes to the pages in the scan messages.
  const bool ok = radio_.Scan() != RoutineEnd::kRefused;
  Publish();
  server_.Send(page, DoneMessage(action, ok));
  return false;
}

void WebRadioLink::Cancel(quint64 page, const WebAction& action) {
  // Answered ok only if a scan was running or waiting to start; StopScan is called either way.
  bool ok = radio_.scan_running();
  if (scan_asked_) {
    // Not started yet: it never will.
    server_.Send(scan_asked_->first,
                 ErrorMessage(scan_asked_->second.id, QStringLiteral("the scan was cancelled")));
    scan_asked_.reset();
    ok = true;
  }
  radio_.StopScan();
  Publish();
  server_.Send(page, DoneMessage(action, ok));
}

void WebRadioLink::Run(quint64 page, const WebAction& action) {
  using Kind = WebAction::Kind;
  const auto refuse = [&](const QString& why) { server_.Send(page, ErrorMessage(action.id, why)); };
  // With the board gone only a band switch runs, since it tries the board again.
  if (radio_.board_failed() && action.kind != Kind::kBand) {
    refuse(QStringLiteral("the board is not there: switch band to try it again"));
    return;
  }
  // Tune and band carry their own band, so only these actions need one to be in force.
  const bool needs_band = action.kind == Kind::kSeek || action.kind == Kind::kVolume ||
                          action.kind == Kind::kSignal || action.kind == Kind::kRds ||
                          action.kind == Kind::kScanStart;
  if (needs_band && radio_.band() == Band::kNone) {
    refuse(QStringLiteral("choose a band first"));
    return;
  }
  bool ok = false;
  switch (action.kind) {
    case Kind::kTune:
      ok = radio_.TuneTo(action.band, action.frequency);
      break;
    case Kind::kBand:
      ok = radio_.SwitchBand(action.band);
      break;
    case Kind::kSeek:
      ok = radio_.Seek(action.up);
      break;
    case Kind::kVolume:
      ok = radio_.SetVolume(action.value);
      break;
    case Kind::kRds:
      // Turning RDS off is accepted on any band.
      if (action.on && radio_.band() != Band::kFm) {
        refuse(QStringLiteral("RDS is on FM only"));
        return;
      }
      if (action.on) {
        ok = radio_.StartRds();
      } else {
        radio_.StopRds();
        ok = true;
      }
      break;
    case Kind::kSignal:
      ok = radio_.ReadSignal();
      break;
    case Kind::kScanStart:
      if (radio_.seeking()) {
        refuse(QStringLiteral("a seek is running: scan when it has ended"));
        return;
      }
      // It runs in its own turn, so that the pages' next actions (a cancel) are not held
      // behind it; its answer comes when it has run.
      scan_asked_.emplace(page, action);
      // Publish shows "scanning" at once; the Done answer comes from RunScan.
      turns_.Waiting(scan_party_);
      Publish();
      return;
    case Kind::kScanCancel:
      Cancel(page, action);
      return;
  }
  Publish();
  server_.Send(page, DoneMessage(action, ok));
}

// ---- What goes to the pages ----

void WebRadioLink::Publish() {
  WebState s;
  s.band = radio_.band();
  s.frequency = radio_.tuned();
  s.seeking = radio_.seeking();
  if (const std::optional<SignalReading> r = radio_.reading()) {
    // The reading's since is the radio's last tune time, which lets KeepReading tell tunes apart.
    s.reading = WebReading{r->at_ms, r->rssi_dbuv, r->snr_db, radio_.tuned_at_ms()};
  }
  s.volume = radio_.volume();
  s.min_volume = radio_.min_volume();
  s.max_volume = radio_.max_volume();
  s.rds_running = radio_.rds_running();
  s.station_name = radio_.station_name();
  s.radio_text = radio_.radio_text();
  s.programme_id = radio_.programme_id();
  const StationState station = radio_.station();
  s.stereo = station.stereo;
  s.station = station.rds;
  s.board_failed = radio_.board_failed();
  s.busy = radio_.busy();
  s.scanning = radio_.scan_running() || scan_asked_.has_value();
  s.now_ms = radio_.NowMs();

  // History is kept from every snapshot, including those that broadcast nothing.
  if (s.reading) KeepReading(*s.reading, s.now_ms);
  FollowPages();
  state_ = s;
  // Sent when anything but the clock changed; while the live meter runs, a new reading alone
  // goes to the pages in its own message (Watched), and the state kept for a page that opens
  // takes it.
  s.now_ms = 0;
  if (signal_wanted_) s.reading.reset();
  const QByteArray unchanged = StateMessage(s);
  const QByteArray message = StateMessage(state_);
  if (unchanged == sent_) {
    // Unchanged for the pages, but the kept copy is refreshed so a page that opens gets the latest
    // reading.
    if (signal_wanted_) server_.Retain("1state", message);
    return;
  }
  sent_ = unchanged;
  server_.Retain("1state", message);
  server_.Broadcast(message);
}

void WebRadioLink::KeepReading(const WebReading& reading, double now_ms) {
  // The 50 ms refresh sees the same reading many times; it is kept once.
  if (reading.at_ms == last_reading_at_) return;
  const bool new_tune = history_.empty() || history_.back().since_ms != reading.since_ms;
  // With the same tune, readings at 1000 and 1200 ms keep only 1000; 1500 is kept. A reading after
  // a new tune is always kept.
  if (!new_tune && reading.at_ms < history_.back().at_ms + kHistoryGapMs) return;
  last_reading_at_ = reading.at_ms;
  history_.push_back(reading);
  // Trims the oldest readings until at most 1200 remain and none is older than ten minutes.
  while (!history_.empty() && (history_.size() > kMaxHistory ||
                               history_.front().at_ms < now_ms - kHistoryMs)) {
    history_.erase(history_.begin());
  }
  server_.Retain("2history", HistoryMessage(history_, now_ms));
}

void WebRadioLink::FollowPages() {
  // The live meter runs only while the server has at least one page.
  const bool want = server_.pages() > 0;
  if (want == signal_wanted_) return;
  signal_wanted_ = want;
  radio_.WantSignal(want);
}

void WebRadioLink::Watched(Band band, const SignalReading& reading) {
  const double now = radio_.NowMs();
  // Every reading goes to the pages, but the history is thinned by KeepReading.
  server_.Broadcast(SignalMessage(band, reading, radio_.tuned_at_ms(), now));
  KeepReading(WebReading{reading.at_ms, reading.rssi_dbuv, reading.snr_db, radio_.tuned_at_ms()},
              now);
}

// The whole scan is kept for later pages before the news goes out: a page that opens in between
// then takes the channel twice (harmless, it is kept by frequency) rather than never.
void WebRadioLink::ScanUpdate(const QString& state, int done, const QByteArray& channel) {
  server_.Retain("3scan", WholeScanMessage(state, scan_range_, done, scan_channels_));
  if (!channel.isEmpty()) server_.Broadcast(channel);
  server_.Broadcast(ScanMessage(state, scan_range_, done));
}

}  // namespace app
