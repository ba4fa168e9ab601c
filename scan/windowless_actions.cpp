/*
 * Stands in for the window as the radio's actions when the program runs without one. The
 * constructor registers it with the radio and routes port failures and tuner events there, and the
 * destructor undoes all three. StartBoard comes first; SwitchBand and RunAsHandler then drive the
 * chip. Message-loop turns are counted in pumping_, which makes InsideHandler true during a turn.
 * RunAsHandler reads where the chip is tuned, runs the steps and tunes back at the end, unless a
 * cancel has done so already.
 */
#include "scan/windowless_actions.h"

#include <QCoreApplication>

#include "radio/routine_steps.h"
#include "tuner/band_power.h"

namespace app {

namespace {
constexpr double kRoutineSettleMs = 100;  // after tuning back, as the window waits
}  // namespace

WindowlessActions::WindowlessActions(devicelink::Port& port, devicelink::Clock& clock,
                                     tuner::Tuner& tuner, Radio& radio,
                                     std::function<void()> process_messages)
    : port_(port),
      clock_(clock),
      tuner_(tuner),
      radio_(radio),
      process_messages_(std::move(process_messages)) {
  radio_.SetActions(this);
  port_.SetFailedListener([this](bool failed) { radio_.ReportBoard(failed); });
  tuner_.SetEventListener([this](const tuner::TunerEvent& event) { radio_.Report(event); });
}

WindowlessActions::~WindowlessActions() {
  // The listeners are cleared first, so no port or tuner callback reaches the radio through this
  // object once it is gone.
  tuner_.SetEventListener({});
  port_.SetFailedListener({});
  radio_.SetActions(nullptr);
}

void WindowlessActions::StartBoard() {
  port_.PortImage = devicelink::kBusIdleImage;
  port_.OpenPort();
  port_.SetPortBitMode(devicelink::kPinMask, devicelink::kBitModeSyncBitBang);
  port_.PortBaudRate = devicelink::kPortRate;
  port_.SetPortBaudRate();
  port_.ResetTuner();
  clock_.StartClock();
  ProcessMessages();
}

void WindowlessActions::ProcessMessages() {
  // A counter rather than a flag: nested turns report ReportLetThroughEnded only when the
  // outermost turn returns.
  ++pumping_;
  if (process_messages_) {
    process_messages_();
  } else {
    QCoreApplication::processEvents();
  }
  --pumping_;
  if (pumping_ == 0) radio_.ReportLetThroughEnded();
}

bool WindowlessActions::SwitchBand(Band band) {
  // Refused while a routine runs, since the power-up would move the chip under it.
  if (band == Band::kNone || routine_ != nullptr) return false;
  ProcessMessages();  // where the tab's handler lets messages run, before the chip sequence
  port_.AllowRetry();
  if (port_.failed()) port_.Reconnect();
  // Only failures after this mark count against this power-up.
  const devicelink::Port::FailureMark mark = port_.Mark();
  const auto word = static_cast<uint16_t>(FieldWord(band));
  tuner::PowerUpBand(tuner_, clock_, band, static_cast<uint16_t>(kVolume), word);
  const bool delivered = !port_.FailedSince(mark);
  radio_.ReportBandSwitched(band, word, delivered);
  return delivered;
}

RoutineEnd WindowlessActions::RunAsHandler(Band band, const RoutineStep& step) {
  // Refused if a routine is already running or a message turn is in progress, so routines never
  // nest.
  if (routine_ != nullptr || InsideHandler() || band == Band::kNone) return RoutineEnd::kRefused;
  port_.AllowRetry();
  const devicelink::Port::FailureMark mark = port_.Mark();
  const tuner::TuneStatus where = ReadWhereTuned(tuner_, band);
  if (port_.FailedSince(mark) || !where.answered()) {
    // The chip did not tell where it is: nothing to come back to, nothing is tuned.
    return port_.FailedSince(mark) ? RoutineEnd::kBoardFailed : RoutineEnd::kRefused;
  }
  Routine routine{band, where.word};
  // routine_ points at this local and is cleared before returning, so it is never left dangling.
  routine_ = &routine;
  const RoutineEnd end =
      RunRoutineSteps(tuner_, port_, mark, step, [this] { ProcessMessages(); }, routine.ended);
  // A CancelRoutine during the steps has already tuned back and set ended, which prevents a second
  // tune back.
  if (!routine.ended) EndRoutine();
  routine_ = nullptr;
  return end;
}

void WindowlessActions::CancelRoutine() {
  if (routine_ != nullptr && !routine_->ended) EndRoutine();
}

// The tune back gets an attempt of its own, whatever failed during the routine.
void WindowlessActions::EndRoutine() {
  Routine& routine = *routine_;
  routine.ended = true;
  port_.AllowRetry();
  TuneBack(tuner_, routine.band, routine.word);
  clock_.DelayMs(kRoutineSettleMs);
}

}  // namespace app
