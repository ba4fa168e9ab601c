// What answers the radio's door in the window's place when the program runs without one (the
// band scan from the command line): it starts the board as the window's start-up does, powers a
// band up as the band's tab does, and runs a routine between the message loop's turns as a
// handler runs it. The panels' other actions have no control to run without a window: they are
// refused.
#pragma once

#include <cstdint>
#include <functional>

#include "devicelink/clock.h"
#include "devicelink/port.h"
#include "radio/radio.h"
#include "radio/radio_actions.h"
#include "tuner/tuner.h"

namespace app {

class WindowlessActions final : public RadioActions {
 public:
  // What a band's tab sends when nobody has touched its volume bar or frequency field.
  static constexpr int kVolume = 47;
  static constexpr int kMinVolume = 30;
  static constexpr int kMaxVolume = 63;
  static constexpr int32_t kFmWord = 8880;  // 88.80 MHz
  static constexpr int32_t kAmWord = 6075;  // kHz

  // Answers `radio` for the board behind `port`, `clock` and `tuner` until destroyed.
  // `process_messages` lets pending messages run (empty: the application's event processing).
  WindowlessActions(devicelink::Port& port, devicelink::Clock& clock, tuner::Tuner& tuner,
                    Radio& radio, std::function<void()> process_messages = {});
  ~WindowlessActions() override;
  WindowlessActions(const WindowlessActions&) = delete;
  WindowlessActions& operator=(const WindowlessActions&) = delete;

  // Brings the USB device and the tuner into their start state, in the window's order and with
  // its timing: open, bit mode, rate, the reset pulse (on the clock's initial calibration), the
  // clock started, then one turn of the message loop. No result is looked at: a failing call is
  // shown by the port's error sink and the start goes on.
  void StartBoard();

  // ---- RadioActions ----
  bool InsideHandler() const override { return pumping_ > 0; }
  bool ErrorBoxOpen() const override { return false; }  // errors are lines, not boxes
  bool BoardFailed() const override { return port_.failed(); }
  int Volume(Band) const override { return kVolume; }
  int MinVolume() const override { return kMinVolume; }
  int MaxVolume() const override { return kMaxVolume; }
  bool RdsWanted() const override { return false; }
  int32_t FieldWord(Band band) const override { return band == Band::kFm ? kFmWord : kAmWord; }
  bool TuneTo(Band, bool, int32_t) override { return false; }
  // As the band's tab: a turn of the message loop, a failed port opened again, then the band's
  // power-up with the start volume and frequency, reported to the door.
  bool SwitchBand(Band band) override;
  bool ReadSignal(Band) override { return false; }
  bool SetVolume(Band, int) override { return false; }
  bool Seek(Band, bool) override { return false; }
  void StartRds() override {}
  void StopRds() override {}
  bool PollNow(Band) override { return false; }
  bool OneOffSignalRead(Band) override { return false; }
  // As the window runs it: where the chip is read first (a tune status), then the steps with a
  // turn of the message loop between two; at the end the chip is tuned back there.
  RoutineEnd RunAsHandler(Band band, const RoutineStep& step) override;
  void CancelRoutine() override;

 private:
  struct Routine {
    Band band = Band::kNone;
    uint16_t word = 0;  // the channel the chip was on
    bool ended = false;
  };
  void ProcessMessages();
  // Tunes the chip back to where the routine found it.
  void EndRoutine();

  devicelink::Port& port_;
  devicelink::Clock& clock_;
  tuner::Tuner& tuner_;
  Radio& radio_;
  std::function<void()> process_messages_;
  int pumping_ = 0;
  Routine* routine_ = nullptr;
};

}  // namespace app
