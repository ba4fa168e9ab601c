/*
 * Sends one band's power-up to the tuner, with the clock's delays between its commands. The
 * overload wraps a fixed volume and word into BandSettings callbacks that return them.
 */
#include "tuner/band_power.h"

namespace tuner {

void PowerUpBand(Tuner& tuner, devicelink::Clock& clock, Band band, const BandSettings& settings) {
  // Returns before any command, so the chip is left as it was.
  if (band == Band::kNone) return;
  const bool fm = band == Band::kFm;
  if (!fm) clock.DelayMs(kPowerDownGapMs);
  tuner.PowerDown();
  clock.DelayMs(kPowerDownGapMs);
  if (fm) {
    tuner.PowerUpFm();
  } else {
    tuner.PowerUpAm();
  }
  clock.DelayMs(kPowerUpExtraMs);
  tuner.SetReferenceClock();
  tuner.SetVolume(settings.volume());
  // The word is asked for only after the volume has gone out, as BandSettings promises.
  const uint16_t word = settings.word();
  if (fm) tuner.EnableRds();
  // The scope lasts to the function's end, so only the tune below runs under it.
  const TuneCauseScope cause(tuner, TuneCause::kBandSwitch);
  if (fm) {
    tuner.FmTuneFreq(word);
  } else {
    tuner.AmTuneFreq(word);
  }
}

void PowerUpBand(Tuner& tuner, devicelink::Clock& clock, Band band, uint16_t volume,
                 uint16_t word) {
  PowerUpBand(tuner, clock, band,
              BandSettings{[volume] { return volume; }, [word] { return word; }});
}

}  // namespace tuner
