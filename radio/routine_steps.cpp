/*
 * Runs a routine's steps for whoever drives it: reads where the chip is beforehand, loops one step
 * at a time with a turn of `between` after each, and tunes back at the end under its own cause.
 */
#include "radio/routine_steps.h"

namespace app {

tuner::TuneStatus ReadWhereTuned(tuner::Tuner& tuner, Band band) {
  tuner.WaitTunerReady();
  return band == Band::kFm ? tuner.FmTuneStatus(tuner::kPlainStatus)
                           : tuner.AmTuneStatus(tuner::kPlainStatus);
}

RoutineEnd RunRoutineSteps(tuner::Tuner& tuner, const devicelink::Port& port,
                           devicelink::Port::FailureMark mark, const RoutineStep& step,
                           const std::function<void()>& between, const bool& ended) {
  for (;;) {
    bool more = false;
    {
      const tuner::TuneCauseScope cause(tuner, tuner::TuneCause::kRoutineStep);
      more = step(tuner);
    }
    // Checked before `more`, so a last step whose driver call failed still ends as kBoardFailed,
    // not kComplete.
    if (port.FailedSince(mark)) return RoutineEnd::kBoardFailed;
    if (!more) return RoutineEnd::kComplete;
    between();
    // Read after `between`, so a cancel that arrives there stops the loop before the next step
    // runs.
    if (ended) return RoutineEnd::kCancelled;
  }
}

void TuneBack(tuner::Tuner& tuner, Band band, uint16_t word) {
  const tuner::TuneCauseScope cause(tuner, tuner::TuneCause::kTuneBack);
  if (band == Band::kFm) {
    tuner.FmTuneFreq(word);
  } else {
    tuner.AmTuneFreq(word);
  }
}

}  // namespace app
