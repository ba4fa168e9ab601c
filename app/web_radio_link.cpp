/*
 * Carries the radio to the web pages and the pages' actions back to it. Each radio signal, the
 * refresh timer and the scan signals lead to Publish, which snapshots the radio into a WebState
 * and retains and broadcasts it only when something other than the clock changed. A page's message
 * is parsed on the server's thread, where bad ones are refused at once; good ones are posted to
 * this object's thread and queued in waiting_. The turns object then calls RunOne once per turn,
 * and RunOne runs one action through Run, which refuses what cannot run now.
 */
#include "app/web_radio_link.h"

#include <QMetaObject>
#include <utility>
#include <variant>

#include "app/web_server.h"

namespace app {

WebRadioLink::WebRadioLink(Radio& radio, Turns& turns, WebServer& server, QString version,
                           Seams seams)
    : radio_(radio), server_(server), seams_(std::move(seams)), turns_(turns) {
  // RunOne is called back in this party's turns; the party id is kept so the destructor can leave.
  party_ = turns_.Join([this](bool board) { return RunOne(board); });
  connect(&radio_, &Radio::Tuned, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::BandSwitched, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::SeekStarted, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::SeekEnded, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::BoardFailed, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::BoardBack, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::RdsGroupRead, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::HandlersDone, this, &WebRadioLink::Publish);
  // A band scan, whoever started it, fills in on every page: one message a channel read.
  connect(&radio_, &Radio::ScanStarted, this, [this](const tuner::ScanRange& range) {
    // Kept so that ScanEnded can report the total, which its own arguments do not carry.
    scan_channels_ = static_cast<int>(range.Channels());
    ScanProgress(QStringLiteral("running"), 0, scan_channels_);
  });
  connect(&radio_, &Radio::ScanChannelRead, this,
          [this](const tuner::ChannelReading& reading, size_t done, size_t channels) {
            const bool fm = radio_.band() == Band::kFm;
            // FM channels go out in tens of kHz and AM channels in kHz: an FM reading of 88800 kHz
            // becomes 8880.
            const auto word = static_cast<int32_t>(fm ? reading.frequency_khz / 10
                                                      : reading.frequency_khz);
            ScanChannel(word, reading.rssi_dbuv, reading.snr_db, reading.valid);
            ScanProgress(QStringLiteral("running"), static_cast<int>(done),
                         static_cast<int>(channels));
          });
  connect(&radio_, &Radio::ScanEnded, this,
          [this](RoutineEnd end, const std::vector<tuner::ChannelReading>& readings,
                 const std::optional<tuner::ScanStop>&) {
            const QString what = end == RoutineEnd::kComplete    ? QStringLiteral("done")
                                 : end == RoutineEnd::kCancelled ? QStringLiteral("cancelled")
                                                                 : QStringLiteral("failed");
            // The count done is the number of readings the scan actually gave, which may be fewer
            // than the total on cancel or failure.
            ScanProgress(what, static_cast<int>(readings.size()), scan_channels_);
          });
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, &WebRadioLink::Publish);
  refresh_.start();
  // Retained so the server can give it to pages again; whether a band scan is offered depends only
  // on start_scan being set.
  server_.Retain("0hello", HelloMessage(version, seams_.start_scan != nullptr));
  // Publishes once at start, so a state is retained before any signal arrives.
  Publish();
}

// Leaving stops the turns from calling RunOne on a destroyed object.
WebRadioLink::~WebRadioLink() { turns_.Leave(party_); }

// ---- A page's message ----

void WebRadioLink::Take(quint64 page, const QByteArray& message) {
  std::variant<WebAction, WebRefusal> parsed = ParseWebAction(message);
  if (const WebRefusal* refusal = std::get_if<WebRefusal>(&parsed)) {
    server_.Send(page, ErrorMessage(refusal->id, refusal->message));
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, page, action = std::get<WebAction>(std::move(parsed))] {
        // The cap covers the actions of all pages together and is checked on this thread, where
        // waiting_ lives.
        if (waiting_.size() >= kMaxWaiting) {
          server_.Send(page, ErrorMessage(action.id, QStringLiteral(
                                                         "too many actions waiting; try again")));
          return;
        }
        waiting_.emplace_back(page, action);
        // Tells the turns that this party has work, so RunOne is called in a later turn.
        turns_.Waiting(party_);
      },
      Qt::QueuedConnection);
}

bool WebRadioLink::RunOne(bool /*board*/) {
  if (waiting_.empty()) return false;
  const auto [page, action] = std::move(waiting_.front());
  waiting_.pop_front();
  Run(page, action);  // says itself why the board cannot be used
  // True while more actions wait, so the turns give this party another turn.
  return !waiting_.empty();
}

void WebRadioLink::Run(quint64 page, const WebAction& action) {
  using Kind = WebAction::Kind;
  const auto refuse = [&](const QString& why) { server_.Send(page, ErrorMessage(action.id, why)); };
  // The refusals are checked in order: error box, then failed board, then no band.
  if (radio_.error_box_open()) {
    refuse(QStringLiteral("an error box waits in the window"));
    return;
  }
  // A band switch still runs on a failed board, since switching band is the way to try the board
  // again.
  if (radio_.board_failed() && action.kind != Kind::kBand) {
    refuse(QStringLiteral("the board is not there: switch band to try it again"));
    return;
  }
  // Stopping RDS is listed here as well, so even an RDS stop needs a band; tune, band and scan
  // cancel do not.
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
      // Only starting RDS is tied to FM; stopping it is allowed on any band.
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
      if (!seams_.start_scan) {
        refuse(QStringLiteral("the band scan is not available yet"));
        return;
      }
      if (radio_.seeking()) {
        refuse(QStringLiteral("a seek is running: scan when it has ended"));
        return;
      }
      ok = seams_.start_scan();
      break;
    case Kind::kScanCancel:
      if (!seams_.cancel_scan) {
        refuse(QStringLiteral("the band scan is not available yet"));
        return;
      }
      seams_.cancel_scan();
      ok = true;
      break;
  }
  // Publishing before the done reply lets the page see the new state before it learns the action
  // ended.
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
    s.reading = WebReading{r->at_ms, r->rssi_dbuv, r->snr_db};
  }
  s.volume = radio_.volume();
  s.min_volume = radio_.min_volume();
  s.max_volume = radio_.max_volume();
  s.rds_running = radio_.rds_running();
  s.station_name = radio_.station_name();
  s.radio_text = radio_.radio_text();
  s.programme_id = radio_.programme_id();
  s.alt_frequency = radio_.alternative_frequency();
  s.clock_time = radio_.clock_time();
  s.board_failed = radio_.board_failed();
  s.busy = radio_.busy();
  s.scanning = state_.scanning;
  s.now_ms = radio_.NowMs();

  // A reading joins the history only when its timestamp is new. The history is then trimmed from
  // the front to kMaxHistory entries and to kHistoryMs: at now 700000 ms, readings older than
  // 100000 ms go.
  if (s.reading && s.reading->at_ms != last_reading_at_) {
    last_reading_at_ = s.reading->at_ms;
    history_.push_back(*s.reading);
    while (!history_.empty() && (history_.size() > kMaxHistory ||
                                 history_.front().at_ms < s.now_ms - kHistoryMs)) {
      history_.erase(history_.begin());
    }
    // The history is only retained, never broadcast.
    server_.Retain("2history", HistoryMessage(history_, s.now_ms));
  }
  state_ = s;
  // Sent when anything but the clock changed.
  s.now_ms = 0;
  const QByteArray unchanged = StateMessage(s);
  if (unchanged == sent_) return;
  sent_ = unchanged;
  // What is sent and retained still carries the clock, taken from state_.
  const QByteArray message = StateMessage(state_);
  server_.Retain("1state", message);
  server_.Broadcast(message);
}

void WebRadioLink::ScanProgress(const QString& what, int done, int total) {
  // The flag is set before Publish, so the state sent with this progress already shows whether a
  // scan runs.
  state_.scanning = what == QLatin1String("running");
  server_.Broadcast(ScanMessage(what, radio_.band(), done, total));
  Publish();
}

void WebRadioLink::ScanChannel(int32_t frequency, int rssi_dbuv, int snr_db, bool valid) {
  // Each channel is broadcast and not retained, so only pages connected during the scan see it.
  server_.Broadcast(ScanChannelMessage(radio_.band(), frequency, rssi_dbuv, snr_db, valid));
}

}  // namespace app
