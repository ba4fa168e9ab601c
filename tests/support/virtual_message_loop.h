// The window's message loop on the simulated board's virtual time: its three timers (and, once
// asked, the door's signal watch as a fourth) tick by the rule Qt applies to a precise repeating
// timer, and everything a tick does (bus exchanges, busy
// waits) moves the same virtual clock, so that a 120 s run takes a moment and every figure is
// the same on every machine.
//
// Qt's rule (Qt 6, the timer list every event dispatcher on Unix uses): when a tick is taken,
// before its handler runs, the next one is set a period after the one that was due; if that time
// has already passed, a period after now. So a handler that overruns its period is followed by the
// next tick as soon as it returns (a 500 ms timer with a 514 ms handler ticks every 514 ms), and
// ticks that were missed do not pile up. A timer does not tick again inside its own handler.
// Checked on the machine: `bench/rds_bench` measures a real precise QTimer beside the figures.
#pragma once

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>

#include "radio/radio.h"
#include "window/form.h"
#include "sim/sim_clock.h"

namespace app_test {

class VirtualMessageLoop {
 public:
  VirtualMessageLoop(app::TForm1& form, sim::VirtualClock& time)
      : form_(form),
        time_(time),
        timers_{{{&form.Timer1, &app::TForm1::Timer1Timer},
                 {&form.Timer2, &app::TForm1::Timer2Timer},
                 {&form.Timer3, &app::TForm1::Timer3Timer}}} {
    // A timer already on is taken as started now.
    for (Timer& t : timers_) t.due_ns = time_.NowNs() + Period(t);
    QObject::connect(&form, &app::TForm1::TimerSwitchedOn, &receiver_, [this](QTimer* timer) {
      for (Timer& t : timers_) {
        if (t.timer == timer) t.due_ns = time_.NowNs() + Period(t);
      }
    });
  }
  VirtualMessageLoop(const VirtualMessageLoop&) = delete;
  VirtualMessageLoop& operator=(const VirtualMessageLoop&) = delete;

  // The door's signal watch ticks on this loop's time from now on, its real timer switched off:
  // every Radio::kSignalWatchPeriodMs while anyone wants readings.
  void TickSignalWatch() {
    app::Radio& radio = form_.radio();
    radio.SetSignalWatchTimerEnabled(false);
    watch_ = true;
    watch_due_ns_ = time_.NowNs() + kWatchPeriodNs;
  }

  // Lets the window idle until `until_ns`, taking each tick at its time.
  void RunUntil(int64_t until_ns) {
    for (;;) {
      Timer* next = nullptr;
      for (Timer& t : timers_) {
        if (Ready(t) && (!next || t.due_ns < next->due_ns)) next = &t;
      }
      const bool watch_next = WatchReady() && (!next || watch_due_ns_ < next->due_ns);
      const int64_t due_ns = watch_next ? watch_due_ns_ : next ? next->due_ns : INT64_MAX;
      if (due_ns > until_ns) break;
      if (due_ns > time_.NowNs()) time_.Advance(due_ns - time_.NowNs());
      if (watch_next) {
        TakeWatch();
      } else {
        Take(*next);
      }
    }
    if (until_ns > time_.NowNs()) time_.Advance(until_ns - time_.NowNs());
  }

  // What the window's message pump does in the middle of a handler: every tick that is due runs.
  void ProcessPending() {
    for (Timer& t : timers_) {
      if (Ready(t) && t.due_ns <= time_.NowNs()) Take(t);
    }
    if (WatchReady() && watch_due_ns_ <= time_.NowNs()) TakeWatch();
  }

  // The longest tick of the window's timer so far, in virtual time.
  int64_t longest_tick_ns(const QTimer* timer) const {
    for (const Timer& t : timers_) {
      if (t.timer == timer) return t.longest_ns;
    }
    return 0;
  }

  // Runs a user's action (a click) as the message loop would, counted as time the window is busy.
  void Run(const std::function<void()>& action) { Busy(action); }

  // Virtual time spent in handlers: the window did not answer then.
  int64_t busy_ns() const { return busy_ns_; }
  // Called after every tick taken from the idle loop (not the nested ones).
  std::function<void()> after_tick;

 private:
  struct Timer {
    QTimer* timer;
    void (app::TForm1::*tick)();
    int64_t due_ns = 0;
    bool in_handler = false;
    int64_t longest_ns = 0;
  };
  static constexpr int64_t kWatchPeriodNs = int64_t{app::Radio::kSignalWatchPeriodMs} * 1'000'000;

  bool WatchReady() const { return watch_ && !watch_in_tick_ && form_.radio().signal_wanted(); }

  // The watch's tick, by the same rule; it reads only when the door allows it.
  void TakeWatch() {
    const int64_t now = time_.NowNs();
    watch_due_ns_ += kWatchPeriodNs;
    if (watch_due_ns_ < now) watch_due_ns_ = now + kWatchPeriodNs;
    watch_in_tick_ = true;
    const bool outermost = depth_ == 0;
    Busy([&] { form_.radio().SignalWatchTick(); });
    watch_in_tick_ = false;
    if (outermost && after_tick) after_tick();
  }

  static int64_t Period(const Timer& t) { return int64_t{t.timer->interval()} * 1'000'000; }
  static bool Ready(const Timer& t) { return t.timer->isActive() && !t.in_handler; }

  void Take(Timer& t) {
    const int64_t now = time_.NowNs();
    t.due_ns += Period(t);
    if (t.due_ns < now) t.due_ns = now + Period(t);
    t.in_handler = true;
    const bool outermost = depth_ == 0;
    Busy([&] { (form_.*t.tick)(); });
    t.longest_ns = std::max(t.longest_ns, time_.NowNs() - now);
    t.in_handler = false;
    if (outermost && after_tick) after_tick();
  }

  void Busy(const std::function<void()>& action) {
    const int64_t start = time_.NowNs();
    ++depth_;
    action();
    --depth_;
    if (depth_ == 0) busy_ns_ += time_.NowNs() - start;
  }

  app::TForm1& form_;
  sim::VirtualClock& time_;
  QObject receiver_;  // ends the connection to the window with the loop
  std::array<Timer, 3> timers_;
  int depth_ = 0;
  int64_t busy_ns_ = 0;
  bool watch_ = false;
  bool watch_in_tick_ = false;
  int64_t watch_due_ns_ = 0;
};

}  // namespace app_test
