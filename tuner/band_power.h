// The band's power-up: the chip powered down and up again in a band, its reference clock and
// volume set, RDS enabled on FM, and a frequency of the band tuned. The same commands, in the same
// order and with the same gaps, whoever powers the band up: the band's tab or the scan without a
// window.
#pragma once

#include <cstdint>
#include <functional>

#include "devicelink/clock.h"
#include "tuner/band.h"
#include "tuner/tuner.h"

namespace tuner {

constexpr double kPowerDownGapMs = 50;   // after POWER_DOWN; on AM before it as well
constexpr double kPowerUpExtraMs = 200;  // after POWER_UP and its own 550 ms

// What the power-up sends that its caller may read only when it is sent (a band tab reads its
// volume bar and its frequency field at those points).
struct BandSettings {
  std::function<uint16_t()> volume;  // asked for once, right before RX_VOLUME goes out
  std::function<uint16_t()> word;    // asked for once, right after the volume has gone out
};

// Powers the chip up in `band` (kFm or kAm; nothing for kNone), then tunes the frequency word:
//   FM: POWER_DOWN, 50 ms, POWER_UP in FM (and its 550 ms), 200 ms, the reference clock, the
//       volume, RDS enabled, FM_TUNE_FREQ;
//   AM: 50 ms, POWER_DOWN, 50 ms, POWER_UP in AM (and its 550 ms), 200 ms, the reference clock,
//       the volume, AM_TUNE_FREQ.
// The tune is told as a band switch's. Each command waits for the chip first, as every command
// does. Failed driver calls are the port's to show and to record; the sequence runs to its end
// regardless.
void PowerUpBand(Tuner& tuner, devicelink::Clock& clock, Band band, const BandSettings& settings);
void PowerUpBand(Tuner& tuner, devicelink::Clock& clock, Band band, uint16_t volume,
                 uint16_t word);

}  // namespace tuner
