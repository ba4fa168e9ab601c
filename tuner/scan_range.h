// The channels of a band scan, and the text that names them on the command line:
//   fm     87.5-108.0 MHz in 100 kHz steps (206 channels)
//   mw     531-1602 kHz in 9 kHz steps     mw10  530-1700 kHz in 10 kHz steps (the Americas)
//   lw     153-279 kHz in 9 kHz steps
//   FROM:TO:STEP in hertz, or with a k or M suffix: 88M:90M:100k, 520k:1710k:10k, 87.5M:108M:100k
// The band follows from the range: the chip's FM range (64-108 MHz) or its AM range (149 kHz to
// 23 MHz, long, medium and short wave). Every frequency lies on the band's grid, the one the
// chip tunes in (10 kHz on FM, 1 kHz on AM), and TO is FROM plus a whole number of steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tuner/band.h"

namespace tuner {

struct ScanRange {
  Band band = Band::kFm;  // kFm or kAm
  uint32_t first_khz = 0;
  uint32_t last_khz = 0;
  uint32_t step_khz = 0;

  size_t Channels() const { return (last_khz - first_khz) / step_khz + 1; }
  uint32_t ChannelKhz(size_t index) const {
    return first_khz + static_cast<uint32_t>(index) * step_khz;
  }
  bool operator==(const ScanRange&) const = default;
};

// The band's usual scan: FM 87.5-108 MHz in 100 kHz steps, medium wave 531-1602 kHz in 9 kHz
// steps ("fm" and "mw" below).
constexpr ScanRange kUsualFmScan{Band::kFm, 87500, 108000, 100};
constexpr ScanRange kUsualAmScan{Band::kAm, 531, 1602, 9};
constexpr ScanRange UsualScanRange(Band band) {
  return band == Band::kAm ? kUsualAmScan : kUsualFmScan;
}

// The range `range_text` names, or nothing with `error` saying why ("--scan 30M:40M:100k: 30000 to
// 40000 kHz lies outside the chip's bands, FM 64-108 MHz and AM 149-23000 kHz").
std::optional<ScanRange> ParseScanRange(std::string_view range_text, std::string& error);

// A frequency for people: "98.70 MHz" on FM, "1008 kHz" on AM.
std::string FrequencyText(Band band, uint32_t khz);

}  // namespace tuner
