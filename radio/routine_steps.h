// The parts of a routine run as a handler runs that do not depend on who runs it (the window, or
// the scan without one): where the chip is before the first step, the steps with a turn of the
// message loop between two, and the tune back at the end.
#pragma once

#include <cstdint>
#include <functional>

#include "devicelink/port.h"
#include "radio/radio_actions.h"
#include "tuner/tuner.h"

namespace app {

// Where the chip in `band` (kFm or kAm) is: its tune status, read as the poll reads it.
tuner::TuneStatus ReadWhereTuned(tuner::Tuner& tuner, Band band);

// Runs `step` until it says it is done (kComplete), a driver call has failed since `mark`
// (kBoardFailed), or `ended` is true after a turn of `between`, where a click may have ended the
// routine (kCancelled). The steps' tunes are told as the routine's.
RoutineEnd RunRoutineSteps(tuner::Tuner& tuner, const devicelink::Port& port,
                           devicelink::Port::FailureMark mark, const RoutineStep& step,
                           const std::function<void()>& between, const bool& ended);

// Tunes the chip in `band` back to `word`, told as the routine's tune back.
void TuneBack(tuner::Tuner& tuner, Band band, uint16_t word);

}  // namespace app
