// The chip's two bands: their tuning ranges, the grid the chip tunes in, and the frequency word it
// takes (FM in 10 kHz, AM in kHz: long, medium and short wave). Every limit of a band stands here
// and nowhere else.
#pragma once

#include <cstdint>

namespace tuner {

enum class Band {
  kNone,  // no band chosen since start-up
  kFm,
  kAm,
};

// The chip's tuning ranges, kHz, and the grid it tunes in.
constexpr uint32_t kFmLowestKhz = 64000;
constexpr uint32_t kFmHighestKhz = 108000;
constexpr uint32_t kFmGridKhz = 10;
constexpr uint32_t kAmLowestKhz = 149;
constexpr uint32_t kAmHighestKhz = 23000;
constexpr uint32_t kAmGridKhz = 1;

// kHz of one frequency word of the band: its grid (0 with no band).
constexpr uint32_t WordKhz(Band band) {
  return band == Band::kFm ? kFmGridKhz : band == Band::kAm ? kAmGridKhz : 0;
}
// The band's lowest and highest frequency words (0 with no band).
constexpr int32_t LowestWord(Band band) {
  return band == Band::kFm   ? static_cast<int32_t>(kFmLowestKhz / kFmGridKhz)
         : band == Band::kAm ? static_cast<int32_t>(kAmLowestKhz / kAmGridKhz)
                             : 0;
}
constexpr int32_t HighestWord(Band band) {
  return band == Band::kFm   ? static_cast<int32_t>(kFmHighestKhz / kFmGridKhz)
         : band == Band::kAm ? static_cast<int32_t>(kAmHighestKhz / kAmGridKhz)
                             : 0;
}
// True when `word` is a frequency word of the band.
constexpr bool InBand(Band band, int64_t word) {
  return band != Band::kNone && word >= LowestWord(band) && word <= HighestWord(band);
}
constexpr uint32_t WordToKhz(Band band, int32_t word) {
  return static_cast<uint32_t>(word) * WordKhz(band);
}

}  // namespace tuner
