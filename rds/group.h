// One RDS group as the receiver hands it over: its four blocks and how much each needed mending.
// The tuner makes it from the chip's status; everything in rds/ decodes it, and none of them
// knows how the chip lays it out. Only std here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rds {

constexpr size_t kBlocksPerGroup = 4;  // A (programme identification), B, C, D

// Error level of a block: how many bits the receiver mended before it passed the checkword.
constexpr uint8_t kBlockClean = 0;          // none
constexpr uint8_t kBlockFewMended = 1;      // one or two
constexpr uint8_t kBlockManyMended = 2;     // three to five
constexpr uint8_t kBlockUncorrectable = 3;  // the block's bits are not to be trusted

struct Group {
  std::array<uint16_t, kBlocksPerGroup> blocks{};  // A..D
  std::array<uint8_t, kBlocksPerGroup> errors{};   // A..D, kBlockClean..kBlockUncorrectable

  bool operator==(const Group&) const = default;
};

// Bits hi..lo of a block.
constexpr uint32_t Bits(uint32_t block, int hi, int lo) {
  return (block >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// Block B: the group type code (bits 15-12) and its version (bit 11, 0 = A, 1 = B).
constexpr uint32_t GroupType(const Group& g) { return Bits(g.blocks[1], 15, 12); }
constexpr bool VersionB(const Group& g) { return Bits(g.blocks[1], 11, 11) != 0; }

// The station name in groups 0A and 0B: eight characters in four segments of two. Block B bits
// 1-0 say which segment the group carries, block D holds its two characters.
constexpr size_t kStationNameSegments = 4;
constexpr bool CarriesStationName(const Group& g) { return GroupType(g) == 0; }
constexpr size_t StationNameSegment(const Group& g) { return Bits(g.blocks[1], 1, 0); }
constexpr std::array<uint8_t, 2> StationNameChars(const Group& g) {
  return {static_cast<uint8_t>(Bits(g.blocks[3], 15, 8)),
          static_cast<uint8_t>(Bits(g.blocks[3], 7, 0))};
}

}  // namespace rds
