// What the radio asks of the window: how it stands (a handler running, an error box open, the
// board, the volume bars, RDS wanted) and the actions, each run by what the user's clicks run.
// The window implements it (form_radio_actions.cpp); the radio (radio.h) knows nothing else of
// it.
#pragma once

#include <cstdint>
#include <functional>

#include "tuner/band.h"
#include "tuner/events.h"

namespace tuner {
class Tuner;
}

namespace app {

// How often the window's poll reads the chip while it follows a tune or a seek.
constexpr int kPollPeriodMs = 1000;

using Band = tuner::Band;
using TuneCause = tuner::TuneCause;

// A routine run as a handler runs, one step at a time: each call makes one step on the bus and
// returns true when there is another. Between two steps the message loop runs.
using RoutineStep = std::function<bool(tuner::Tuner& tuner)>;

// How a routine ended.
enum class RoutineEnd {
  kRefused,      // not started: no band, a handler running, or a routine already running
  kComplete,     // its last step returned false
  kCancelled,    // a click on the window (or a handler run directly) stopped it between steps
  kBoardFailed,  // a driver call failed during a step
};

class RadioActions {
 public:
  virtual ~RadioActions() = default;

  // ---- How the window stands ----
  // True while a handler has let pending messages run and has not yet returned.
  virtual bool InsideHandler() const = 0;
  virtual bool ErrorBoxOpen() const = 0;
  virtual bool BoardFailed() const = 0;
  // The value of `band`'s volume bar (not kNone), and the bars' range.
  virtual int Volume(Band band) const = 0;
  virtual int MinVolume() const = 0;
  virtual int MaxVolume() const = 0;
  // True while the user (or "RDSstart") wants RDS decoded.
  virtual bool RdsWanted() const = 0;
  // The value of `band`'s frequency field (not kNone), read as its tune button reads it.
  virtual int32_t FieldWord(Band band) const = 0;

  // ---- Actions: each runs what the user's clicks run, in the same order ----
  // Each returns false when a driver call failed while it ran.
  // Types `word` into `band`'s frequency field and presses its tune button; with `switch_first`,
  // types it, selects the band's tab (which tunes the field), types it again and then presses the
  // button. False also when the user chose another tab meanwhile.
  virtual bool TuneTo(Band band, bool switch_first, int32_t word) = 0;
  // Selects the band's tab. False also when the user chose another tab meanwhile.
  virtual bool SwitchBand(Band band) = 0;
  // The band's "S-Meter".
  virtual bool ReadSignal(Band band) = 0;
  // Moves the band's volume bar to `volume` (within its range).
  virtual bool SetVolume(Band band, int volume) = 0;
  // The band's "Suchen +" (`up`) or "Suchen -".
  virtual bool Seek(Band band, bool up) = 0;
  // "RDSstart" and "RDS stop".
  virtual void StartRds() = 0;
  virtual void StopRds() = 0;
  // The band's poll tick, run now.
  virtual bool PollNow(Band band) = 0;
  // Cancels a running routine now, as a click on the window does (the chip is tuned back); it
  // then ends as cancelled at its next step. Nothing when none runs.
  virtual void CancelRoutine() = 0;

  // ---- The one-off signal read: a bus access of its own, no handler's ----
  // One signal quality status of `band`, the band in force (FM_RSQ_STATUS or AM_RSQ_STATUS), and
  // nothing else: it writes no field, switches no timer and leaves the tuning state alone; the
  // status reaches the radio as every status does. Runs only from the message loop, while no
  // handler runs or has let messages through, no routine runs, no error box is open and the board
  // has not failed (a failed board is tried again by the user's actions, not by reads a few times
  // a second). Returns false, without touching the bus, when it may not run now or `band` is not
  // the one in force, and false when a driver call failed.
  virtual bool OneOffSignalRead(Band band) = 0;
  // Runs `step` until it is done, as a handler runs, on the chip in `band`: the poll and RDS
  // pause meanwhile and no other handler touches the bus; between steps the message loop runs,
  // and a click on any control of the window cancels the routine first and then runs as usual.
  // At the end, however it ended, the chip is tuned back to the channel it was on, the band's
  // frequency field shows it, and the poll and RDS run again as they did before.
  virtual RoutineEnd RunAsHandler(Band band, const RoutineStep& step) = 0;
};

}  // namespace app
