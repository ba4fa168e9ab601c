#include "app/web_radio_link.h"

#include <QMetaObject>
#include <utility>
#include <variant>

#include "app/web_server.h"
#include "rds/decoder.h"

namespace app {

WebRadioLink::WebRadioLink(Radio& radio, WebServer& server, QString version, Seams seams)
    : radio_(radio), server_(server), seams_(std::move(seams)) {
  rds_.ResetRdsBuffers();
  connect(&radio_, &Radio::Tuned, this, [this] {
    ForgetRds();
    Publish();
  });
  connect(&radio_, &Radio::BandSwitched, this, [this] {
    ForgetRds();
    Publish();
  });
  connect(&radio_, &Radio::SeekStarted, this, [this] {
    ForgetRds();
    Publish();
  });
  connect(&radio_, &Radio::SeekEnded, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::BoardFailed, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::BoardBack, this, &WebRadioLink::Publish);
  connect(&radio_, &Radio::RdsGroupRead, this,
          [this](const std::array<uint8_t, rds::kResponseSize>& response) {
            Decode(response);
            Publish();
          });
  connect(&radio_, &Radio::HandlersDone, this, [this] {
    RunWaiting();
    Publish();
  });
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, &WebRadioLink::Publish);
  refresh_.start();
  server_.Retain("0hello", HelloMessage(version, seams_.start_scan != nullptr));
  Publish();
}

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
        if (waiting_.size() >= kMaxWaiting) {
          server_.Send(page, ErrorMessage(action.id, QStringLiteral(
                                                         "too many actions waiting; try again")));
          return;
        }
        Queue([this, page, action] { Run(page, action); });
      },
      Qt::QueuedConnection);
}

void WebRadioLink::Queue(std::function<void()> action) {
  if (seams_.take_turn) {
    seams_.take_turn(std::move(action));
    return;
  }
  waiting_.push_back(std::move(action));
  RunWaiting();
}

// One action a turn of the message loop, and only while no handler runs: inside a handler
// (which lets messages through) it waits until the radio says the handler has returned.
void WebRadioLink::RunWaiting() {
  if (waiting_.empty() || run_posted_) return;
  run_posted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        run_posted_ = false;
        if (waiting_.empty() || (radio_.busy() && !radio_.error_box_open())) return;
        std::function<void()> action = std::move(waiting_.front());
        waiting_.pop_front();
        action();
        RunWaiting();
      },
      Qt::QueuedConnection);
}

void WebRadioLink::Run(quint64 page, const WebAction& action) {
  using Kind = WebAction::Kind;
  const auto refuse = [&](const QString& why) { server_.Send(page, ErrorMessage(action.id, why)); };
  if (radio_.error_box_open()) {
    refuse(QStringLiteral("an error box waits in the window"));
    return;
  }
  if (radio_.board_failed() && action.kind != Kind::kBand) {
    refuse(QStringLiteral("the board is not there: switch band to try it again"));
    return;
  }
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
      if (!seams_.seek) {
        refuse(QStringLiteral("seeking is not available"));
        return;
      }
      ok = seams_.seek(action.up);
      break;
    case Kind::kVolume:
      ok = radio_.SetVolume(action.value);
      break;
    case Kind::kRds:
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
  s.alt_frequency = alt_frequency_;
  s.clock_time = clock_time_;
  s.board_failed = radio_.board_failed();
  s.busy = radio_.busy();
  s.scanning = state_.scanning;
  s.now_ms = radio_.NowMs();

  if (s.reading && s.reading->at_ms != last_reading_at_) {
    last_reading_at_ = s.reading->at_ms;
    history_.push_back(*s.reading);
    while (!history_.empty() && (history_.size() > kMaxHistory ||
                                 history_.front().at_ms < s.now_ms - kHistoryMs)) {
      history_.erase(history_.begin());
    }
    server_.Retain("2history", HistoryMessage(history_, s.now_ms));
  }
  state_ = s;
  // Sent when anything but the clock changed.
  s.now_ms = 0;
  const QByteArray unchanged = StateMessage(s);
  if (unchanged == sent_) return;
  sent_ = unchanged;
  const QByteArray message = StateMessage(state_);
  server_.Retain("1state", message);
  server_.Broadcast(message);
}

void WebRadioLink::ForgetRds() {
  rds_ = rds::RdsState{};
  rds_.ResetRdsBuffers();
  alt_frequency_.clear();
  clock_time_.clear();
}

// The group decoded as a pass of the window decodes it, one group a pass: what it shows of the
// alternative frequency and the clock time stays until the next group that shows one.
void WebRadioLink::Decode(const std::array<uint8_t, rds::kResponseSize>& response) {
  bool given = false;
  rds::RdsChip chip;
  chip.tuner_ready = [&given] { return !given; };
  chip.fm_rds_status = [&given] { given = true; };
  chip.response = &response;
  const rds::RdsDisplay shown = rds::DecodePass(rds_, chip);
  const QString af = QString::fromStdString(shown.alt_frequency);
  if (!af.isEmpty() && af != QLatin1String("Freq: 0")) alt_frequency_ = af;
  if (shown.clock_shown) clock_time_ = QString::fromStdString(shown.clock_time);
}

void WebRadioLink::ScanProgress(const QString& what, int done, int total) {
  state_.scanning = what == QLatin1String("running");
  server_.Broadcast(ScanMessage(what, radio_.band(), done, total));
  Publish();
}

void WebRadioLink::ScanChannel(int32_t frequency, int rssi_dbuv, int snr_db, bool valid) {
  server_.Broadcast(ScanChannelMessage(radio_.band(), frequency, rssi_dbuv, snr_db, valid));
}

}  // namespace app
