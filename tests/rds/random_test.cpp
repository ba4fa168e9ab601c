// The RDS decoding pass under random tuner answers: whatever groups the chip sends, every write
// stays in its buffer (checked by the sanitizer build and by the bytes no group may touch) and
// every shown field stays within its length and format.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>

#include "rds/decoder.h"
#include "rds/group.h"
#include "rds/rds_state.h"

namespace rds {
namespace {

// Characters in a UTF-8 string (bytes that do not continue a sequence).
size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

TEST(RdsRandomTest, RandomGroupsStayInBounds) {
  constexpr int kPasses = 20000;
  std::mt19937 rng(0x4A2B);  // fixed seed: a failure can be replayed
  std::uniform_int_distribution<int> byte(0, 255);
  // Block B high bytes: mostly the decoded groups and their twins, now and then anything.
  const std::array<int, 8> kGroupHighBytes = {0x00, 0x20, 0x40, 0x08, 0x28, 0x48, 0x03, 0x45};

  RdsState state;
  state.ResetRdsBuffers();
  state.RdsRunning = 1;  // never touched by a pass
  const RdsState start = state;

  // About half the reads carry a group (the chip's CTS bit and its FIFO), with random blocks and
  // error levels.
  auto word = [&] { return static_cast<uint16_t>(byte(rng) << 8 | byte(rng)); };
  RdsChip chip{[&] { return byte(rng) < 230; },
               [&]() -> std::optional<Group> {
                 if (byte(rng) < 128) return std::nullopt;
                 Group g{{word(), word(), word(), word()}, {}};
                 for (uint8_t& level : g.errors) level = static_cast<uint8_t>(byte(rng) & 0x3);
                 if (byte(rng) < 200) {
                   g.blocks[1] = static_cast<uint16_t>(
                       (kGroupHighBytes[byte(rng) % 8] | (g.blocks[1] >> 8 & 0x07 & byte(rng)))
                           << 8 |
                       (g.blocks[1] & 0xFF));
                 }
                 if (byte(rng) < 128) g.errors[3] = kBlockClean;  // block D often error-free
                 return g;
               }};

  const std::regex alt_frequency("Freq: ([0-9]+)( kHz)?");
  const std::regex clock_time("([01][0-9]|2[0-3]):[0-5][0-9]   UTC: ([01][0-9]|2[0-3]):[0-5][0-9]");
  int clocks_shown = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    const RdsDisplay shown = DecodePass(state, chip);
    ASSERT_LE(CodePoints(shown.station_name), kStationNameShown);
    ASSERT_LE(CodePoints(shown.radio_text), kRadioTextSize);
    std::smatch af;
    ASSERT_TRUE(std::regex_match(shown.alt_frequency, af, alt_frequency)) << shown.alt_frequency;
    const int af_value = std::stoi(af[1]);
    if (af[2].matched) {
      ASSERT_TRUE(af_value >= 153 && af_value <= 1602) << shown.alt_frequency;
    } else {
      ASSERT_TRUE(af_value == 0 || (af_value >= 8760 && af_value <= 10790 && af_value % 10 == 0))
          << shown.alt_frequency;
    }
    if (shown.clock_shown) {
      ++clocks_shown;
      ASSERT_TRUE(std::regex_match(shown.clock_time, clock_time)) << shown.clock_time;
    }
    ASSERT_TRUE(std::equal(state.StationName.begin() + kStationNameShown, state.StationName.end(),
                           start.StationName.begin() + kStationNameShown));
    ASSERT_EQ(state.RdsRunning, start.RdsRunning);
    ASSERT_GE(state.LocalOffsetHalfHours, -30);
    ASSERT_LE(state.LocalOffsetHalfHours, 30);
  }
  EXPECT_GT(clocks_shown, 0);  // the random groups did reach the clock decoding
}

}  // namespace
}  // namespace rds
