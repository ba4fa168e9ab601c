#include "sim/rds_generator.h"

#include <array>
#include <cstdlib>
#include <string>

namespace sim {

namespace {

enum class GroupType { k0A, k1A, k2A };

// Twelve groups: 7 × 0A (58 %), 3 × 2A (25 %), 2 × 1A. A programme starts with a PS segment and
// a radiotext segment.
constexpr std::array<GroupType, 12> kPattern{
    GroupType::k0A, GroupType::k2A, GroupType::k0A, GroupType::k0A, GroupType::k1A, GroupType::k0A,
    GroupType::k2A, GroupType::k0A, GroupType::k0A, GroupType::k2A, GroupType::k0A, GroupType::k1A};

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMjdOf1970 = 40587;  // modified Julian date of 1970-01-01

constexpr int kPsSegments = 4;
constexpr size_t kRadiotextMax = 64;
constexpr uint8_t kRadiotextEnd = 0x0D;

// Alternative frequency codes (method A).
constexpr int kAfFmBase10Khz = 8750;  // code n is 87.5 MHz + n × 100 kHz
constexpr int kAfStep10Khz = 10;
constexpr uint8_t kAfNoneExists = 224;
constexpr uint8_t kAfCountBase = 224;  // 224 + N: N alternative frequencies follow
constexpr uint8_t kAfFiller = 205;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

uint16_t Word(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

uint8_t Char(const std::string& s, size_t i) {
  return i < s.size() ? static_cast<uint8_t>(s[i]) : static_cast<uint8_t>(' ');
}

// Block B with the group type (version A), TP and PTY; the low five bits are the group's own.
uint16_t BlockB(int type, const RdsProgramme& p, int low_bits) {
  return static_cast<uint16_t>(type << 12 | (p.tp ? 1 : 0) << 10 | (p.pty & 0x1F) << 5 |
                               (low_bits & 0x1F));
}

uint8_t AfCode(uint16_t frequency_10khz) {
  return static_cast<uint8_t>((frequency_10khz - kAfFmBase10Khz) / kAfStep10Khz);
}

// The method A list as pairs of codes: (224 + N, AF1), (AF2, AF3), ..., padded with the filler.
std::array<uint8_t, 2> AfPair(const RdsProgramme& p, size_t pair) {
  const auto& afs = p.alternative_frequencies;
  if (afs.empty()) return {kAfNoneExists, kAfFiller};
  if (pair == 0) return {static_cast<uint8_t>(kAfCountBase + afs.size()), AfCode(afs[0])};
  const size_t first = 2 * pair - 1;
  return {first < afs.size() ? AfCode(afs[first]) : kAfFiller,
          first + 1 < afs.size() ? AfCode(afs[first + 1]) : kAfFiller};
}

size_t AfPairs(const RdsProgramme& p) {
  const size_t n = p.alternative_frequencies.size();
  return n <= 1 ? 1 : 1 + n / 2;
}

}  // namespace

RdsSource::RdsSource(const Station& station, int64_t utc_start_s)
    : station_(station), utc_start_s_(utc_start_s) {}

RdsGroup RdsSource::Next(int64_t end_ns) {
  if (const auto* p = std::get_if<RdsProgramme>(&station_.rds)) return Generate(*p, end_ns);
  if (const auto* r = std::get_if<RdsRecording>(&station_.rds); r && !r->groups.empty()) {
    const RdsGroup g = r->groups[replay_index_];
    replay_index_ = (replay_index_ + 1) % r->groups.size();
    return g;
  }
  RdsGroup nothing;
  nothing.errors.fill(kBlockUncorrectable);
  return nothing;
}

RdsGroup RdsSource::Generate(const RdsProgramme& p, int64_t end_ns) {
  // Group 4A goes out once a minute, ending on the minute edge.
  const int64_t world_ns = utc_start_s_ * kNsPerSecond + end_ns;
  const int64_t minute_ns = kSecondsPerMinute * kNsPerSecond;
  const int64_t minute = FloorDiv(world_ns, minute_ns);
  if (minute != FloorDiv(world_ns - RdsGroupsEndNs(1), minute_ns)) {
    return Group4A(p, minute * kSecondsPerMinute);
  }
  const GroupType type = kPattern[pattern_slot_];
  pattern_slot_ = (pattern_slot_ + 1) % kPattern.size();
  switch (type) {
    case GroupType::k2A:
      if (!p.radiotexts.empty()) return Group2A(p, end_ns);
      return Group0A(p);
    case GroupType::k1A:
      return Group1A(p);
    case GroupType::k0A:
      break;
  }
  return Group0A(p);
}

// Group 0A: PS segment s (characters 2s, 2s+1 in block D), alternative frequencies in block C.
RdsGroup RdsSource::Group0A(const RdsProgramme& p) {
  const int s = ps_segment_;
  ps_segment_ = (ps_segment_ + 1) % kPsSegments;
  const int di_bit = (p.di >> (3 - s)) & 1;
  const int low = (p.ta ? 1 : 0) << 4 | (p.music ? 1 : 0) << 3 | di_bit << 2 | s;
  const auto af = AfPair(p, af_pair_);
  af_pair_ = (af_pair_ + 1) % AfPairs(p);
  RdsGroup g;
  g.blocks = {p.pi, BlockB(0, p, low), Word(af[0], af[1]),
              Word(Char(p.ps, 2 * s), Char(p.ps, 2 * s + 1))};
  return g;
}

// Group 1A: programme item number and slow labelling codes, none of them set.
RdsGroup RdsSource::Group1A(const RdsProgramme& p) {
  RdsGroup g;
  g.blocks = {p.pi, BlockB(1, p, 0), 0x0000, 0x0000};
  return g;
}

// Group 2A: radiotext segment s (characters 4s..4s+3 in blocks C and D). The texts take turns,
// each for its period; every new text flips the A/B flag and starts again at segment 0.
RdsGroup RdsSource::Group2A(const RdsProgramme& p, int64_t end_ns) {
  const int64_t period_ns = static_cast<int64_t>(p.radiotext_seconds) * kNsPerSecond;
  const int64_t turn = period_ns > 0 ? end_ns / period_ns : 0;
  if (turn != radiotext_turn_) {
    radiotext_turn_ = turn;
    radiotext_segment_ = 0;
  }
  const size_t count = p.radiotexts.size();
  std::string text = p.radiotexts[static_cast<size_t>(turn) % count].substr(0, kRadiotextMax);
  if (text.size() < kRadiotextMax) text.push_back(static_cast<char>(kRadiotextEnd));
  while (text.size() % 4 != 0) text.push_back(' ');
  const int segments = static_cast<int>(text.size() / 4);
  const int s = radiotext_segment_ % segments;
  radiotext_segment_ = (s + 1) % segments;
  const int ab = count > 1 ? static_cast<int>(turn & 1) : 0;
  RdsGroup g;
  g.blocks = {p.pi, BlockB(2, p, ab << 4 | s), Word(Char(text, 4 * s), Char(text, 4 * s + 1)),
              Word(Char(text, 4 * s + 2), Char(text, 4 * s + 3))};
  return g;
}

// Group 4A: clock time. UTC date as modified Julian date, UTC hour and minute, and the local
// offset in half hours with its sign in bit 5 of block D.
RdsGroup RdsSource::Group4A(const RdsProgramme& p, int64_t minute_utc_s) {
  const int64_t days = FloorDiv(minute_utc_s, kSecondsPerDay);
  const int64_t mjd = kMjdOf1970 + days;
  const int64_t second_of_day = minute_utc_s - days * kSecondsPerDay;
  const int hour = static_cast<int>(second_of_day / 3600);
  const int minute = static_cast<int>(second_of_day % 3600 / 60);
  const int offset = p.local_offset_half_hours;
  RdsGroup g;
  g.blocks = {p.pi, BlockB(4, p, static_cast<int>(mjd >> 15) & 0x3),
              static_cast<uint16_t>((mjd & 0x7FFF) << 1 | hour >> 4),
              static_cast<uint16_t>((hour & 0xF) << 12 | minute << 6 | (offset < 0 ? 1 : 0) << 5 |
                                    (std::abs(offset) & 0x1F))};
  return g;
}

}  // namespace sim
