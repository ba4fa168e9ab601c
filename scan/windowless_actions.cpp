#include "scan/windowless_actions.h"

#include <QCoreApplication>
#include <span>

#include "tuner/band_power.h"

namespace app {

namespace {

constexpr double kRoutineSettleMs = 100;  // after tuning back, as the window waits
constexpr uint8_t kCancelSeek = 0x02;     // in a tune status's argument byte

Band BandOf(uint8_t command, uint8_t fm_command) {
  return command == fm_command ? Band::kFm : Band::kAm;
}

// The word a tune command carries (bytes 2 and 3).
int32_t TunedWord(std::span<const uint8_t> command) {
  return command.size() >= 4 ? command[2] << 8 | command[3] : 0;
}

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
  tuner_.SetCommandListener([this](const tuner::CommandReport& report) { ReportCommand(report); });
}

WindowlessActions::~WindowlessActions() {
  tuner_.SetCommandListener({});
  port_.SetFailedListener({});
  radio_.SetActions(nullptr);
}

void WindowlessActions::ReportCommand(const tuner::CommandReport& report) {
  if (report.command.empty()) return;
  const std::span<const uint8_t> command = report.command;
  switch (command[0]) {
    case tuner::kFmTuneFreq:
    case tuner::kAmTuneFreq:
      radio_.ReportTuneSent(BandOf(command[0], tuner::kFmTuneFreq), TunedWord(command),
                            report.delivered && command.size() >= 4);
      break;
    case tuner::kFmSeekStart:
    case tuner::kAmSeekStart:
      radio_.ReportSeekSent(BandOf(command[0], tuner::kFmSeekStart));
      break;
    case tuner::kFmTuneStatus:
    case tuner::kAmTuneStatus:
      radio_.ReportTuneStatus(BandOf(command[0], tuner::kFmTuneStatus), *report.tune,
                              report.delivered,
                              command.size() > 1 && (command[1] & kCancelSeek) != 0);
      break;
    case tuner::kFmRsqStatus:
    case tuner::kAmRsqStatus:
      radio_.ReportSignalQuality(BandOf(command[0], tuner::kFmRsqStatus), *report.signal,
                                 report.delivered);
      break;
    default:
      break;
  }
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
  if (band == Band::kNone || routine_ != nullptr) return false;
  ProcessMessages();  // where the tab's handler lets messages run, before the chip sequence
  port_.AllowRetry();
  if (port_.failed()) port_.Reconnect();
  const devicelink::Port::FailureMark mark = port_.Mark();
  const auto word = static_cast<uint16_t>(FieldWord(band));
  tuner::PowerUpBand(tuner_, clock_, band, static_cast<uint16_t>(kVolume), word);
  const bool delivered = !port_.FailedSince(mark);
  radio_.ReportBandSwitched(band, word, delivered);
  return delivered;
}

RoutineEnd WindowlessActions::RunAsHandler(Band band, const RoutineStep& step) {
  if (routine_ != nullptr || InsideHandler() || band == Band::kNone) return RoutineEnd::kRefused;
  port_.AllowRetry();
  const devicelink::Port::FailureMark mark = port_.Mark();
  tuner_.WaitTunerReady();
  const tuner::TuneStatus where = band == Band::kFm ? tuner_.FmTuneStatus(tuner::kPlainStatus)
                                                    : tuner_.AmTuneStatus(tuner::kPlainStatus);
  if (port_.FailedSince(mark) || !where.answered()) {
    // The chip did not tell where it is: nothing to come back to, nothing is tuned.
    return port_.FailedSince(mark) ? RoutineEnd::kBoardFailed : RoutineEnd::kRefused;
  }
  Routine routine{band, where.word};
  routine_ = &routine;
  RoutineEnd end = RoutineEnd::kComplete;
  for (;;) {
    const bool more = step(tuner_);
    if (port_.FailedSince(mark)) {
      end = RoutineEnd::kBoardFailed;
      break;
    }
    if (!more) break;
    ProcessMessages();
    if (routine.ended) {
      end = RoutineEnd::kCancelled;
      break;
    }
  }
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
  if (routine.band == Band::kFm) {
    tuner_.FmTuneFreq(routine.word);
  } else {
    tuner_.AmTuneFreq(routine.word);
  }
  clock_.DelayMs(kRoutineSettleMs);
}

}  // namespace app
