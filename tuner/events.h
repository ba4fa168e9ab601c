// What the tuner did, as typed events: each command of the command set tells its listener once,
// after its transfer, what it was and whether it went through (`delivered`: no driver call failed
// while it ran; only then does a status lie in the response buffer, and a status read from a
// transfer that failed shows the bytes an earlier command left there).
#pragma once

#include <cstdint>
#include <variant>

#include "tuner/band.h"
#include "tuner/status.h"

namespace tuner {

// Why a tune command went out: who made it.
enum class TuneCause {
  kHandler,      // the band's tune button (whoever typed the field and pressed it)
  kBandSwitch,   // a band switch tunes the band's field
  kSeekEnd,      // a seek ended on its channel (no command: the chip tuned itself)
  kRoutineStep,  // a step of a routine run as a handler runs
  kTuneBack,     // the end of such a routine tunes the chip back where it was
};

struct PoweredUp {
  Band band = Band::kNone;
  bool delivered = false;
};
struct PoweredDown {
  bool delivered = false;
};
struct PropertySet {
  uint16_t property = 0;
  uint16_t value = 0;
  bool delivered = false;
};
// FM_TUNE_FREQ or AM_TUNE_FREQ for `word`.
struct TuneSent {
  Band band = Band::kNone;
  int32_t word = 0;
  TuneCause cause = TuneCause::kHandler;
  bool delivered = false;
};
struct SeekSent {
  Band band = Band::kNone;
  bool up = false;
  bool delivered = false;
};
// A tune status; `cancelled_seek`: it asked the chip to stop a running seek.
struct TuneStatusRead {
  Band band = Band::kNone;
  TuneStatus status;
  bool cancelled_seek = false;
  bool delivered = false;
};
struct SignalQualityRead {
  Band band = Band::kNone;
  SignalQuality status;
  bool delivered = false;
};
// An RDS status, typed (with the group it fetched, if any).
struct RdsStatusRead {
  RdsStatus status;
  bool delivered = false;
};

using TunerEvent = std::variant<PoweredUp, PoweredDown, PropertySet, TuneSent, SeekSent,
                                TuneStatusRead, SignalQualityRead, RdsStatusRead>;

}  // namespace tuner
