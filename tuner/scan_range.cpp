/*
 * Turns the --scan text into a ScanRange and formats frequencies for messages. A named range is
 * looked up first. Otherwise FROM:TO:STEP is split at exactly two colons, and each part goes
 * exactly to hertz through ParseHz. The band is the one whose chip range holds both ends. Then
 * every value must sit on that band's grid and the span must be a whole number of steps. Only
 * after all these checks are the values cut to kHz.
 */
#include "tuner/scan_range.h"

#include <array>
#include <cstdio>

namespace tuner {

namespace {

struct NamedRange {
  std::string_view name;
  ScanRange range;
};

// Names match exactly and are case-sensitive; "FM" falls through to FROM:TO:STEP parsing and fails
// there.
constexpr std::array<NamedRange, 4> kNamedRanges{{
    {"fm", kUsualFmScan},
    {"mw", kUsualAmScan},
    {"mw10", {Band::kAm, 530, 1700, 10}},
    {"lw", {Band::kAm, 153, 279, 9}},
}};

constexpr uint64_t kHzPerKhz = 1000;
// Far above any band: keeps the arithmetic of a long digit string inside 64 bits.
constexpr uint64_t kLargestHz = 1'000'000'000'000ull;

// A frequency in hertz: digits, an optional fraction, an optional k or M. Nothing when the text
// is no such number or is not a whole number of hertz.
std::optional<uint64_t> ParseHz(std::string_view text) {
  uint64_t multiplier = 1;
  // k may be either case, but only an uppercase M means mega; a lowercase m fails as a non-digit.
  if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
    multiplier = 1000;
    text.remove_suffix(1);
  } else if (!text.empty() && text.back() == 'M') {
    multiplier = 1'000'000;
    text.remove_suffix(1);
  }
  uint64_t whole = 0;
  uint64_t fraction = 0;
  uint64_t fraction_scale = 1;
  bool point = false;
  bool digits = false;
  // A second '.' is rejected as a non-digit. For "87.5M": whole 87, fraction 5, scale 10, so
  // 87000000 + 5 × 100000 = 87500000.
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    const auto d = static_cast<uint64_t>(c - '0');
    if (!point) {
      whole = whole * 10 + d;
      // The check comes after each digit, so whole stays at most 10 × 10^12 plus 9, far inside 64
      // bits.
      if (whole > kLargestHz) return std::nullopt;
    } else {
      // Digits finer than a hertz must be zeros. "1.0001k" fails on its fourth fractional digit,
      // while "12.0" with no suffix passes.
      if (fraction_scale >= multiplier) {
        if (d != 0) return std::nullopt;  // finer than a hertz
        continue;
      }
      fraction = fraction * 10 + d;
      fraction_scale *= 10;
    }
  }
  // This rejects "", "k" and "."; "5." has a digit and gives 5 Hz.
  if (!digits) return std::nullopt;
  if (whole > kLargestHz / multiplier) return std::nullopt;
  // The fraction is below fraction_scale, which is at most multiplier, and both are powers of ten.
  // The division is therefore exact and the fraction term stays below one multiplier.
  return whole * multiplier + fraction * (multiplier / fraction_scale);
}

std::string KhzText(uint64_t hz) {
  char text[48];
  if (hz % kHzPerKhz == 0) {
    std::snprintf(text, sizeof text, "%llu kHz", static_cast<unsigned long long>(hz / kHzPerKhz));
  } else {
    std::snprintf(text, sizeof text, "%llu Hz", static_cast<unsigned long long>(hz));
  }
  return text;
}

}  // namespace

// Anything below 10 kHz is dropped on FM: 98705 shows as "98.70 MHz".
std::string FrequencyText(Band band, uint32_t khz) {
  char text[32];
  if (band == Band::kFm) {
    std::snprintf(text, sizeof text, "%u.%02u MHz", khz / 1000, khz % 1000 / 10);
  } else {
    std::snprintf(text, sizeof text, "%u kHz", khz);
  }
  return text;
}

std::optional<ScanRange> ParseScanRange(std::string_view range_text, std::string& error) {
  const std::string prefix = "--scan " + std::string(range_text) + ": ";
  for (const NamedRange& named : kNamedRanges) {
    if (range_text == named.name) return named.range;
  }
  // If there is no first colon, second_colon is npos too, so a text with fewer than two colons, or
  // more, ends in the same usage error.
  const size_t first_colon = range_text.find(':');
  const size_t second_colon =
      first_colon == std::string_view::npos ? first_colon : range_text.find(':', first_colon + 1);
  if (second_colon == std::string_view::npos ||
      range_text.find(':', second_colon + 1) != std::string_view::npos) {
    error = prefix + "give fm, mw, mw10, lw or FROM:TO:STEP (such as 88M:90M:100k)";
    return std::nullopt;
  }
  const std::string_view parts[] = {range_text.substr(0, first_colon),
                                    range_text.substr(first_colon + 1, second_colon - first_colon - 1),
                                    range_text.substr(second_colon + 1)};
  const char* names[] = {"FROM", "TO", "STEP"};
  uint64_t hz[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    const auto value = ParseHz(parts[i]);
    if (!value) {
      error = prefix + names[i] + " \"" + std::string(parts[i]) +
              "\" is not a frequency (hertz, or with a k or M suffix)";
      return std::nullopt;
    }
    hz[i] = *value;
  }
  const uint64_t from = hz[0], to = hz[1], step = hz[2];
  if (step == 0) {
    error = prefix + "the step is 0";
    return std::nullopt;
  }
  if (from > to) {
    error = prefix + "FROM lies above TO";
    return std::nullopt;
  }
  ScanRange range;
  uint32_t grid_khz = 0;
  // A range that starts in one band and ends in the other, or beyond both, fits neither test and
  // is rejected.
  if (from >= kFmLowestKhz * kHzPerKhz && to <= kFmHighestKhz * kHzPerKhz) {
    range.band = Band::kFm;
    grid_khz = kFmGridKhz;
  } else if (from >= kAmLowestKhz * kHzPerKhz && to <= kAmHighestKhz * kHzPerKhz) {
    range.band = Band::kAm;
    grid_khz = kAmGridKhz;
  } else {
    error = prefix + KhzText(from) + " to " + KhzText(to) +
            " lies outside the chip's bands, FM " + std::to_string(kFmLowestKhz / 1000) + "-" +
            std::to_string(kFmHighestKhz / 1000) + " MHz and AM " + std::to_string(kAmLowestKhz) +
            "-" + std::to_string(kAmHighestKhz) + " kHz";
    return std::nullopt;
  }
  const uint64_t grid_hz = grid_khz * kHzPerKhz;
  const char* band_name = range.band == Band::kFm ? "FM" : "AM";
  // STEP is checked as well, so a 9 kHz step passes on AM but not on the 10 kHz FM grid.
  for (size_t i = 0; i < 3; ++i) {
    if (hz[i] % grid_hz != 0) {
      error = prefix + names[i] + " " + KhzText(hz[i]) + " is off the " + band_name +
              " grid of " + std::to_string(grid_khz) + " kHz";
      return std::nullopt;
    }
  }
  // For 88M:90M:100k: 2000000 % 100000 = 0, giving 21 channels. When FROM equals TO, any step
  // passes and there is one channel.
  if ((to - from) % step != 0) {
    error = prefix + "TO is not FROM plus a whole number of " + KhzText(step) + " steps";
    return std::nullopt;
  }
  // Every value is a multiple of the grid, which is a whole number of kHz, so these divisions are
  // exact. TO lies inside a band, so the kHz values fit in 32 bits.
  range.first_khz = static_cast<uint32_t>(from / kHzPerKhz);
  range.last_khz = static_cast<uint32_t>(to / kHzPerKhz);
  range.step_khz = static_cast<uint32_t>(step / kHzPerKhz);
  return range;
}

}  // namespace tuner
