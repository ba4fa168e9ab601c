// The RDS decoding pass, fed with scripted answers of the tuner: readiness polls and the groups
// its status reads carry, built from group blocks as a station sends them (bit layout of the RDS
// groups).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rds/decoder.h"
#include "rds/group.h"
#include "rds/rds_state.h"

namespace rds {
namespace {

using Errors = std::array<uint8_t, kBlocksPerGroup>;  // levels of blocks A..D

constexpr uint16_t kPi = 0xD3C2;  // block A: only the programme identification is taken from it

Group GroupOf(uint16_t b, uint16_t c, uint16_t d, Errors errors = {}) {
  return {{kPi, b, c, d}, errors};
}

uint16_t Word(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

// Group 0A: PS segment address in block B bits 1-0, two AF codes in block C, PS characters in D.
Group Group0A(int segment, uint8_t af1, uint8_t af2, const char ps[2], Errors errors = {}) {
  return GroupOf(static_cast<uint16_t>(segment & 0x3), Word(af1, af2),
                 Word(static_cast<uint8_t>(ps[0]), static_cast<uint8_t>(ps[1])), errors);
}

// Group 2A: text A/B flag in block B bit 4, segment address in bits 3-0, characters in C and D.
Group Group2A(int ab_flag, int segment, const char rt[4]) {
  auto byte = [rt](int i) { return static_cast<uint8_t>(rt[i]); };
  return GroupOf(static_cast<uint16_t>(0x2000 | (ab_flag & 1) << 4 | (segment & 0xF)),
                 Word(byte(0), byte(1)), Word(byte(2), byte(3)));
}

// Group 4A: hour = (C & 1) << 4 | D >> 12; minute = (D >> 6) & 0x3F; offset = D & 0x1F half hours,
// negative when D bit 5 is set. The date (mjd) fills block B bits 1-0 and block C bits 15-1.
Group Group4A(int hour, int minute, int offset_half_hours, uint32_t mjd = 60000) {
  const int sign = offset_half_hours < 0 ? 1 : 0;
  const int half_hours = offset_half_hours < 0 ? -offset_half_hours : offset_half_hours;
  return GroupOf(static_cast<uint16_t>(0x4000 | (mjd >> 15 & 0x3)),
                 static_cast<uint16_t>((mjd & 0x7FFF) << 1 | (hour >> 4 & 1)),
                 static_cast<uint16_t>((hour & 0xF) << 12 | (minute & 0x3F) << 6 | sign << 5 |
                                       (half_hours & 0x1F)));
}

// The tuner's answers, scripted. Each entry answers one readiness poll: nullopt is a tuner that
// is not ready, a group is a ready tuner whose status read then carries it. When the script has
// run out the tuner is ready and its status reads carry no group (an empty FIFO).
class ScriptedTuner {
 public:
  void NotReady() { script_.push_back(std::nullopt); }
  void Answer(const Group& group) { script_.push_back(group); }
  void Answer(const std::vector<Group>& groups) {
    for (const Group& g : groups) Answer(g);
  }

  RdsChip Chip() {
    return {[this] { return Poll(); }, [this] { return Read(); }};
  }

  int polls = 0;
  int reads = 0;
  size_t Pending() const { return script_.size(); }

 private:
  bool Poll() {
    ++polls;
    next_.reset();
    if (script_.empty()) return true;
    const std::optional<Group> entry = script_.front();
    script_.pop_front();
    next_ = entry;
    return entry.has_value();
  }
  std::optional<Group> Read() {
    ++reads;
    return next_;
  }

  std::deque<std::optional<Group>> script_;
  std::optional<Group> next_;
};

class RdsPassTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // The state as after start-up, and a tuner with nothing scripted yet.
  void Fresh() {
    state = RdsState();
    state.ResetRdsBuffers();
    state.ProgrammeId = kPi;  // the station's, as earlier groups left it
    tuner = ScriptedTuner();
  }
  RdsDisplay Pass() { return DecodePass(state, tuner.Chip()); }
  std::string Text() const { return std::string(state.RadioText.begin(), state.RadioText.end()); }

  RdsState state;
  ScriptedTuner tuner;
};

// --- One pass: six iterations, only freshly fetched groups are decoded -------------------------

TEST_F(RdsPassTest, PollsSixTimesAndReadsOnlyWhenReady) {
  tuner.Answer(Group0A(0, 0, 0, "AB"));
  tuner.NotReady();
  tuner.Answer(Group0A(1, 0, 0, "CD"));
  tuner.NotReady();
  tuner.Answer(Group0A(2, 0, 0, "EF"));
  tuner.Answer(Group0A(3, 0, 0, "GH"));
  tuner.Answer(Group0A(0, 0, 0, "XY"));  // seventh: waits for the next pass
  EXPECT_EQ(Pass().station_name, "ABCDEFGH");
  EXPECT_EQ(tuner.polls, kGroupsPerPass);
  EXPECT_EQ(tuner.reads, 4);
  EXPECT_EQ(tuner.Pending(), 1u);
  EXPECT_EQ(Pass().station_name, "XYCDEFGH");
}

// Reads that bring no group (the tuner not ready; ready, but its FIFO empty) decode nothing, and
// the fields are redrawn from the state all the same.
TEST_F(RdsPassTest, NoGroupDecodesNothingButFieldsAreRedrawn) {
  std::copy_n("SWR3    ", kStationNameShown, state.StationName.begin());
  const RdsState before = state;
  for (bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "FIFO empty" : "not ready");
    state = before;
    tuner = ScriptedTuner();
    if (!ready) {
      for (int i = 0; i < kGroupsPerPass; ++i) tuner.NotReady();
    }  // else: the script is empty, every read carries no group
    const RdsDisplay shown = Pass();
    EXPECT_EQ(tuner.reads, ready ? kGroupsPerPass : 0);
    EXPECT_EQ(state, before);
    EXPECT_EQ(shown.station_name, "SWR3    ");
    EXPECT_EQ(shown.radio_text, std::string(kRadioTextSize, ' '));
    EXPECT_EQ(shown.alt_frequency, "Freq: 0");
    EXPECT_FALSE(shown.clock_shown);
  }
}

// A status whose transfer failed gives what an earlier command left: it is not decoded.
TEST_F(RdsPassTest, AStatusThatDidNotArriveIsNotDecoded) {
  std::copy_n("SWR3    ", kStationNameShown, state.StationName.begin());
  const RdsState before = state;
  for (const Group& group : {Group0A(0, 0, 1, "Zz"), Group2A(0, 0, "Old!"), Group4A(9, 5, 2)}) {
    tuner.Answer(std::vector<Group>(2, group));
  }
  RdsChip chip = tuner.Chip();
  int told = 0;
  chip.group_read = [&told](const Group&) { ++told; };
  chip.status_arrived = [] { return false; };
  const RdsDisplay shown = DecodePass(state, chip);
  EXPECT_EQ(tuner.reads, kGroupsPerPass);
  EXPECT_EQ(told, 0);
  EXPECT_EQ(state, before);
  EXPECT_EQ(shown.station_name, "SWR3    ");
  EXPECT_FALSE(shown.clock_shown);
}

// Block B high byte AND 0xF8 selects 0A, 2A, 4A; their version B twins (bit 3 set) and other
// group types carry the same blocks C and D but must change nothing.
TEST_F(RdsPassTest, OnlyVersionAGroupsZeroTwoAndFourAreDecoded) {
  // As 0A: PS "Rí" to segment 3, a list of one AF, code 65; as 2A: segment 3; as 4A: 21:10 UTC,
  // +2:00.
  constexpr uint16_t kC = 0xE141;
  constexpr uint16_t kD = 0x5284;
  std::vector<uint8_t> ignored;
  for (int high = 0x08; high <= 0x0F; ++high) ignored.push_back(static_cast<uint8_t>(high));
  for (int high = 0x28; high <= 0x2F; ++high) ignored.push_back(static_cast<uint8_t>(high));
  for (int high = 0x48; high <= 0x4F; ++high) ignored.push_back(static_cast<uint8_t>(high));
  for (uint8_t other : {0x10, 0x18, 0x30, 0x50, 0xA0, 0xE0, 0xF8}) ignored.push_back(other);

  for (uint8_t high : ignored) {
    SCOPED_TRACE(testing::Message() << "block B high byte 0x" << std::hex << int{high});
    Fresh();
    const RdsState before = state;
    tuner.Answer(GroupOf(Word(high, 0x13), kC, kD));
    const RdsDisplay shown = Pass();
    EXPECT_EQ(state, before);
    EXPECT_EQ(shown.alt_frequency, "Freq: 0");
    EXPECT_FALSE(shown.clock_shown);
  }

  // The same blocks as version A groups do change things.
  Fresh();
  tuner.Answer(GroupOf(Word(0x00, 0x13), kC, kD));
  tuner.Answer(GroupOf(Word(0x20, 0x13), kC, kD));
  tuner.Answer(GroupOf(Word(0x40, 0x13), kC, kD));
  const RdsDisplay shown = Pass();
  EXPECT_EQ(shown.station_name, "      Rí");
  EXPECT_EQ(shown.alt_frequency, "Freq: 9400");
  EXPECT_EQ(Text().substr(12, 4), "\xE1\x41\x52\x84");
  EXPECT_EQ(shown.clock_time, "23:10   UTC: 21:10");
}

// --- Group 0A: station name ---------------------------------------------------------------------

TEST_F(RdsPassTest, StationNameSegmentAddressPicksTheBytePair) {
  struct Case {
    uint8_t block_b_low;  // segment address in bits 1-0; TA, M/S and DI above it
    size_t first_byte;
  };
  for (const Case c :
       {Case{0x00, 0}, Case{0x01, 2}, Case{0x02, 4}, Case{0x03, 6}, Case{0x1F, 6}, Case{0xFC, 0}}) {
    SCOPED_TRACE(testing::Message() << "block B low byte 0x" << std::hex << int{c.block_b_low});
    Fresh();
    tuner.Answer(GroupOf(c.block_b_low, 0, Word('o', 'k')));
    Pass();
    std::array<uint8_t, kStationNameSize> expected;
    expected.fill(' ');
    expected[c.first_byte] = 'o';
    expected[c.first_byte + 1] = 'k';
    EXPECT_EQ(state.StationName, expected);
  }
}

TEST_F(RdsPassTest, StationNameAndAfNeedBlockDWithoutErrors) {
  struct Case {
    Errors errors;  // blocks A..D
    bool taken;
  };
  for (const Case c :
       {Case{{0, 0, 0, 0}, true}, Case{{3, 3, 3, 0}, true}, Case{{0, 0, 0, 1}, false},
        Case{{0, 0, 0, 2}, false}, Case{{0, 0, 0, 3}, false}, Case{{3, 3, 3, 3}, false}}) {
    SCOPED_TRACE(testing::Message() << "error levels " << int{c.errors[0]} << int{c.errors[1]}
                                    << int{c.errors[2]} << int{c.errors[3]});
    Fresh();
    tuner.Answer(Group0A(1, 0xE2, 12, "NE", c.errors));
    const RdsDisplay shown = Pass();
    EXPECT_EQ(shown.station_name, c.taken ? "  NE    " : "        ");
    EXPECT_EQ(shown.alt_frequency, c.taken ? "Freq: 8870" : "Freq: 0");
  }
}

TEST_F(RdsPassTest, ZeroBytesAreClosedUpAndBytesEightOnAreNeverShown) {
  state.StationName.fill('#');  // bytes 8..31 are never shown, whatever they hold
  tuner.Answer({Group0A(0, 0, 0, "BA"), Group0A(1, 0, 0, "Y\0"), Group0A(2, 0, 0, "ER"),
                Group0A(3, 0, 0, "N3")});
  EXPECT_EQ(Pass().station_name, "BAYERN3");
  EXPECT_EQ(state.StationName[3], 0);
}

TEST_F(RdsPassTest, StationNameShowsTheRdsCharacterTable) {
  // A German station's umlauts: ü 0x99, ß 0x8D, ä 0x91, ö 0x97.
  tuner.Answer({Group0A(0, 0, 0, "Gr"), Group0A(1, 0, 0, "\x99\x8D"), Group0A(2, 0, 0, "e\x91"),
                Group0A(3, 0, 0, "\x97 ")});
  EXPECT_EQ(Pass().station_name, "Grüßeäö ");
  EXPECT_EQ(state.StationName[2], 0x99);  // the buffer keeps the byte as received
}

// --- Group 0A: alternative frequency -----------------------------------------------------------

// Each code shown once the station has confirmed it: a group sent twice, or a list header's own.
TEST_F(RdsPassTest, AfCodes) {
  struct Case {
    uint8_t af1, af2;   // block C
    const char* alone;  // shown after a pass with this group only
    const char* twice;  // shown after a pass with this group twice
  };
  // clang-format off
  const Case cases[] = {
      {0xE2, 1,   "Freq: 8760", "Freq: 8760"},      // list header, then 87.6 MHz
      {0xE0, 1,   "Freq: 0",    "Freq: 8760"},      // "no AF exists": 87.6 MHz is no list's
      {0xCD, 1,   "Freq: 0",    "Freq: 8760"},      // filler, then 87.6 MHz
      {0xCD, 100, "Freq: 0",    "Freq: 9750"},
      {0xCD, 204, "Freq: 0",    "Freq: 10790"},     // 107.9 MHz
      {0x05, 100, "Freq: 0",    "Freq: 9750"},      // both frequencies: the second
      {0x00, 100, "Freq: 0",    "Freq: 9750"},      // first not to be used
      {0x05, 205, "Freq: 0",    "Freq: 0"},         // second no frequency: not the first either
      {0x05, 250, "Freq: 0",    "Freq: 0"},
      {0xCD, 205, "Freq: 0",    "Freq: 0"},         // filler
      {0xCD, 0,   "Freq: 0",    "Freq: 0"},         // not to be used
      {0xCD, 206, "Freq: 0",    "Freq: 0"},         // not assigned
      {0xCD, 224, "Freq: 0",    "Freq: 0"},         // no AF exists
      {0xCD, 225, "Freq: 0",    "Freq: 0"},         // list headers
      {0xCD, 249, "Freq: 0",    "Freq: 0"},
      {0xCD, 250, "Freq: 0",    "Freq: 0"},         // LF/MF follows: no frequency itself
      {0xCD, 251, "Freq: 0",    "Freq: 0"},         // not assigned
      {0xCD, 255, "Freq: 0",    "Freq: 0"},
      {250,  1,   "Freq: 0",    "Freq: 153 kHz"},   // LF
      {250,  15,  "Freq: 0",    "Freq: 279 kHz"},
      {250,  16,  "Freq: 0",    "Freq: 531 kHz"},   // MF
      {250,  74,  "Freq: 0",    "Freq: 1053 kHz"},
      {250,  135, "Freq: 0",    "Freq: 1602 kHz"},
      {250,  0,   "Freq: 0",    "Freq: 0"},         // no LF/MF code
      {250,  136, "Freq: 0",    "Freq: 0"},
      {250,  205, "Freq: 0",    "Freq: 0"},
      {250,  255, "Freq: 0",    "Freq: 0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block C " << int{c.af1} << ", " << int{c.af2});
    Fresh();
    tuner.Answer(Group0A(0, c.af1, c.af2, "  "));
    EXPECT_EQ(Pass().alt_frequency, c.alone);
    Fresh();
    tuner.Answer({Group0A(0, c.af1, c.af2, "  "), Group0A(1, c.af1, c.af2, "  ")});
    EXPECT_EQ(Pass().alt_frequency, c.twice);

    // After a confirmed frequency earlier in the same pass, a group with none leaves it.
    Fresh();
    const std::string alone = c.alone;
    tuner.Answer(
        {Group0A(0, 0xCD, 100, "  "), Group0A(1, 0xCD, 100, "  "), Group0A(2, c.af1, c.af2, "  ")});
    EXPECT_EQ(Pass().alt_frequency, alone == "Freq: 0" ? "Freq: 9750" : alone);
  }
}

TEST_F(RdsPassTest, AfIsTheLastConfirmedCodeOfThisPassOnly) {
  tuner.Answer(
      {Group0A(0, 0xE3, 1, "  "), Group0A(1, 0xCD, 204, "  "), Group0A(2, 0xCD, 205, "  ")});
  EXPECT_EQ(Pass().alt_frequency, "Freq: 10790");
  tuner.Answer({Group0A(0, 0xE3, 1, "  "), Group0A(1, 250, 74, "  "), Group0A(2, 250, 74, "  "),
                Group2A(0, 0, "text")});
  EXPECT_EQ(Pass().alt_frequency, "Freq: 1053 kHz");
  // The next pass brings no 0A group: the frequency of the last pass is not kept.
  tuner.Answer(Group2A(0, 1, "more"));
  EXPECT_EQ(Pass().alt_frequency, "Freq: 0");
}

// A frequency counts once per group; the station's announced list is the first one read whole
// after a tune (its header, then as many groups as its count needs), LF/MF entries included; a
// tune or seek forgets all of it.
TEST_F(RdsPassTest, AfConfirmationCountsGroupsAndTheFirstAnnouncedList) {
  struct Case {
    const char* name;
    std::vector<std::array<uint8_t, 2>> earlier;  // block C of the groups before the last one
    std::array<uint8_t, 2> last;
    const char* shown;  // after the last group
  };
  // clang-format off
  const Case cases[] = {
      {"one code twice in one group", {{100, 100}}, {0xCD, 100}, "Freq: 9750"},
      {"one code twice in one group is one group", {}, {100, 100}, "Freq: 0"},
      {"seen first, then second", {{100, 0xCD}}, {0xCD, 100}, "Freq: 9750"},
      {"list of 4: a pair of it", {{0xE4, 1}}, {2, 3}, "Freq: 8780"},
      {"list of 4: its last code comes first", {{0xE4, 1}, {2, 3}}, {4, 0xCD}, "Freq: 0"},
      {"list of 3 with MF", {{0xE3, 1}}, {250, 74}, "Freq: 1053 kHz"},
      {"list of 2 ends after one pair", {{0xE2, 1}, {2, 0xCD}}, {5, 6}, "Freq: 0"},
      {"pairs before the header", {{5, 6}, {0xE3, 1}}, {2, 7}, "Freq: 8820"},
      // A lost group: the next cycle's header starts the list again.
      {"a header restarts an unfinished list", {{0xE5, 1}, {2, 3}, {0xE5, 1}, {2, 3}}, {4, 5},
       "Freq: 8800"},
      {"a later list is not taken", {{0xE3, 1}, {2, 3}, {0xE3, 9}}, {10, 11}, "Freq: 0"},
      {"a later header's code is not listed", {{0xE1, 1}}, {0xE2, 9}, "Freq: 0"},
      {"no list announced, then a header", {{0xE0, 0xCD}}, {0xE2, 5}, "Freq: 0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    int segment = 0;
    for (const auto& pair : c.earlier) tuner.Answer(Group0A(segment++, pair[0], pair[1], "  "));
    Pass();
    tuner.Answer(Group0A(segment, c.last[0], c.last[1], "  "));  // alone in its pass
    EXPECT_EQ(Pass().alt_frequency, c.shown);
  }

  // Confirmed, then a tune: the same frequency once more is not enough.
  Fresh();
  tuner.Answer(
      {Group0A(0, 0xE1, 1, "  "), Group0A(1, 0xCD, 100, "  "), Group0A(2, 0xCD, 100, "  ")});
  EXPECT_EQ(Pass().alt_frequency, "Freq: 9750");
  state.ResetRdsBuffers();
  tuner.Answer({Group0A(0, 0xCD, 100, "  "), Group0A(1, 0xCD, 1, "  ")});
  EXPECT_EQ(Pass().alt_frequency, "Freq: 0");
}

// Real stations now and then send a group 0A whose block C was damaged on air but passed the
// checkword. Modelled on three recordings of one to three minutes: a list of 94.3, 95.8 and
// 91.2 MHz with one group carrying 95.7 / 96.7; no list at all with one group carrying 90.8 /
// 106.7; a list of 92.8 and 107.0 with one group carrying 92.9 / 105.4. The damaged pair comes
// once, before the first header or in place of a pair of the third cycle; the listed frequencies
// show from the first cycle on, the damaged ones never.
TEST_F(RdsPassTest, AfFromASingleDamagedGroupIsNeverShown) {
  struct Case {
    const char* name;
    std::vector<std::array<uint8_t, 2>> cycle;  // block C of the list's groups 0A, header first
    std::array<uint8_t, 2> damaged;
    std::vector<std::string> listed;  // shown by the end of the first cycle
  };
  // clang-format off
  const Case cases[] = {
      {"94.3, 95.8, 91.2", {{0xE3, 68}, {83, 37}}, {82, 92}, {"Freq: 9430", "Freq: 9120"}},
      {"no list", {{0xE0, 0xCD}}, {33, 192}, {}},
      // 107.0 MHz comes first in its pair, with the filler: only 92.8 MHz is ever shown.
      {"92.8, 107.0", {{0xE2, 53}, {195, 0xCD}}, {54, 179}, {"Freq: 9280"}},
  };
  // clang-format on
  constexpr int kCycles = 12;
  for (const Case& c : cases) {
    for (const bool before_first_header : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << (before_first_header ? ", before the header" : ", third cycle"));
      Fresh();
      // One group a pass, radiotext groups between, so every group's own frequency is seen.
      std::vector<std::array<uint8_t, 2>> list;
      if (before_first_header) list.push_back(c.damaged);
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (size_t i = 0; i < c.cycle.size(); ++i) {
          const bool replaced = !before_first_header && cycle == 2 && i == c.cycle.size() - 1;
          list.push_back(replaced ? c.damaged : c.cycle[i]);
        }
      }
      std::set<std::string> shown;
      for (size_t k = 0; k < list.size(); ++k) {
        tuner.Answer(Group0A(static_cast<int>(k % 4), list[k][0], list[k][1], "  "));
        tuner.Answer(Group2A(0, static_cast<int>(k % 16), "text"));
        const std::string af = Pass().alt_frequency;
        EXPECT_TRUE(af == "Freq: 0" ||
                    std::find(c.listed.begin(), c.listed.end(), af) != c.listed.end())
            << "group " << k << ": " << af;
        shown.insert(af);
        if (k + 1 == c.cycle.size() + (before_first_header ? 1 : 0)) {
          for (const std::string& f : c.listed) EXPECT_EQ(shown.count(f), 1u) << f;
        }
      }
    }
  }
}

// --- Group 2A: radiotext ----------------------------------------------------------------------

TEST_F(RdsPassTest, RadiotextSegmentAddressPicksFourBytes) {
  for (int segment : {0, 1, 7, 15}) {
    SCOPED_TRACE(segment);
    Fresh();
    tuner.Answer(Group2A(1, segment, "wxyz"));
    Pass();
    std::string expected(kRadioTextSize, ' ');
    expected.replace(4 * static_cast<size_t>(segment), 4, "wxyz");
    EXPECT_EQ(Text(), expected);
  }
}

TEST_F(RdsPassTest, RadiotextShownUpToCarriageReturn) {
  state.RadioText.fill('-');
  // "Kväll" is sent as 4B 76 91 6C 6C.
  tuner.Answer({Group2A(0, 0, "Kv\x91l"), Group2A(0, 1, "l i "), Group2A(0, 2, "P1\r ")});
  const RdsDisplay shown = Pass();
  EXPECT_EQ(shown.radio_text, "Kväll i P1");
  // The buffer keeps what follows the carriage return.
  EXPECT_EQ(Text().substr(10), std::string("\r ") + std::string(52, '-'));
}

TEST_F(RdsPassTest, RadiotextWithoutCarriageReturnShowsAll64WithZeroBytesClosedUp) {
  for (int segment = 0; segment < 16; ++segment) tuner.Answer(Group2A(0, segment, "ab\0d"));
  Pass();
  Pass();
  std::string expected;
  for (int segment = 0; segment < 16; ++segment) expected += "abd";
  EXPECT_EQ(Pass().radio_text, expected);
}

TEST_F(RdsPassTest, TextAbFlagChangeStartsANewText) {
  tuner.Answer({Group2A(0, 0, "Now "), Group2A(0, 1, "play"), Group2A(0, 2, "ing "),
                Group2A(0, 3, "Abba"), Group2A(0, 4, "\r   ")});
  EXPECT_EQ(Pass().radio_text, "Now playing Abba");

  // Same flag: a repeated segment overwrites its four characters only.
  tuner.Answer(Group2A(0, 3, "ABBA"));
  EXPECT_EQ(Pass().radio_text, "Now playing ABBA");

  // Other flag: the old text goes before the new segment is written.
  tuner.Answer(Group2A(1, 1, "News"));
  EXPECT_EQ(Pass().radio_text, "    News" + std::string(56, ' '));
  tuner.Answer({Group2A(1, 0, "The "), Group2A(1, 2, "\r   ")});
  EXPECT_EQ(Pass().radio_text, "The News");

  // And back to A.
  tuner.Answer(Group2A(0, 0, "Pop\r"));
  EXPECT_EQ(Pass().radio_text, "Pop");
  EXPECT_EQ(Text(), "Pop\r" + std::string(60, ' '));
}

// --- Group 4A: clock time ---------------------------------------------------------------------

TEST_F(RdsPassTest, ClockTime) {
  struct Case {
    const char* name;
    int hour, minute, offset_half_hours;  // as sent
    const char* shown;                    // nullptr: the group is garbage, nothing changes
    int offset_hours;
  };
  const Case cases[] = {
      {"example: 09:05 UTC, +1:00", 9, 5, 2, "10:05   UTC: 09:05", 1},
      {"no offset at midnight", 0, 0, 0, "00:00   UTC: 00:00", 0},
      {"+5:30", 9, 5, 11, "14:35   UTC: 09:05", 5},
      {"-3:30 back over midnight", 2, 10, -7, "22:40   UTC: 02:10", -3},
      {"-1:30 whole hours dropped", 12, 0, -3, "10:30   UTC: 12:00", -1},
      {"+1:00 over midnight", 23, 45, 2, "00:45   UTC: 23:45", 1},
      {"-0:30", 23, 59, -1, "23:29   UTC: 23:59", 0},
      {"+15:00", 12, 0, 30, "03:00   UTC: 12:00", 15},
      {"-15:00", 12, 0, -30, "21:00   UTC: 12:00", -15},
      {"hour 24", 24, 0, 0, nullptr, 0},
      {"hour 31", 31, 0, 2, nullptr, 0},
      {"minute 60", 12, 60, 0, nullptr, 0},
      {"minute 63", 12, 63, 0, nullptr, 0},
      {"offset +15:30", 12, 0, 31, nullptr, 0},
      {"offset -15:30", 12, 0, -31, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    const RdsState before = state;
    tuner.Answer(Group4A(c.hour, c.minute, c.offset_half_hours));
    const RdsDisplay shown = Pass();
    if (c.shown == nullptr) {
      EXPECT_EQ(state, before);
      EXPECT_FALSE(shown.clock_shown);
      continue;
    }
    ASSERT_TRUE(shown.clock_shown);
    EXPECT_EQ(shown.clock_time, c.shown);
    EXPECT_EQ(state.ClockHour, c.hour);
    EXPECT_EQ(state.ClockMinute, c.minute);
    EXPECT_EQ(state.LocalOffsetHours, c.offset_hours);
  }
}

TEST_F(RdsPassTest, GarbageClockTimeKeepsTheLastGoodOne) {
  tuner.Answer({Group4A(9, 5, 2), Group4A(25, 5, 2)});
  EXPECT_EQ(Pass().clock_time, "10:05   UTC: 09:05");
  tuner.Answer({Group4A(9, 61, 2), Group4A(9, 6, -31)});
  const RdsDisplay shown = Pass();
  EXPECT_TRUE(shown.clock_shown);
  EXPECT_EQ(shown.clock_time, "10:05   UTC: 09:05");
}

TEST_F(RdsPassTest, ClockShownOnlyOnceAGroupArrivedSinceTheLastClear) {
  tuner.Answer(Group0A(0, 0, 0, "AB"));
  EXPECT_FALSE(Pass().clock_shown);
  tuner.Answer(Group4A(9, 5, 2));
  EXPECT_TRUE(Pass().clock_shown);
  EXPECT_TRUE(Pass().clock_shown);  // stays while nothing clears it

  state.ClockTimeValid = 0;  // what clearing the RDS display does
  tuner.Answer(Group0A(0, 0, 0, "AB"));
  EXPECT_FALSE(Pass().clock_shown);
  tuner.Answer(Group4A(17, 30, 2));
  EXPECT_EQ(Pass().clock_time, "18:30   UTC: 17:30");
}

// --- The state between passes -------------------------------------------------------------------

TEST(RdsStateTest, StartsZeroAndResetsToSpaces) {
  RdsState state;
  EXPECT_EQ(state.StationName, decltype(state.StationName){});
  EXPECT_EQ(state.RadioText, decltype(state.RadioText){});
  EXPECT_EQ(state.RdsRunning, 0);
  EXPECT_EQ(state.ClockTimeValid, 0);

  state.StationName[5] = 'x';
  state.RadioText[63] = 'y';
  state.ResetRdsBuffers();
  for (uint8_t c : state.StationName) EXPECT_EQ(c, ' ');
  for (uint8_t c : state.RadioText) EXPECT_EQ(c, ' ');
}

// Block A of every fetched group, whatever its type, when it came without errors; a reset (tune,
// seek) forgets it.
TEST_F(RdsPassTest, ProgrammeIdComesFromBlockAWithoutErrors) {
  auto with_pi = [](Group group, uint16_t pi, uint8_t errors_a) {
    group.blocks[0] = pi;
    group.errors[0] = errors_a;
    return group;
  };
  state.ResetRdsBuffers();
  EXPECT_EQ(state.ProgrammeId, 0);
  tuner.Answer(with_pi(Group2A(0, 0, "Hi  "), 0xD5B2, 1));
  Pass();
  EXPECT_EQ(state.ProgrammeId, 0);
  tuner.Answer(with_pi(GroupOf(0x0813, 0, 0), 0xD5B2, 0));  // group 0B
  Pass();
  EXPECT_EQ(state.ProgrammeId, 0xD5B2);
  tuner.Answer(with_pi(Group0A(0, 0, 0, "AB"), 0x1234, 3));
  Pass();
  EXPECT_EQ(state.ProgrammeId, 0xD5B2);
  state.ResetRdsBuffers();
  EXPECT_EQ(state.ProgrammeId, 0);
}

TEST_F(RdsPassTest, BuffersOutliveClearingAndShowAgain) {
  tuner.Answer({Group0A(0, 0, 0, "Ra"), Group0A(1, 0, 0, "di"), Group0A(2, 0, 0, "o "),
                Group0A(3, 0, 0, "1 "), Group2A(0, 0, "Hi\r ")});
  Pass();
  // Clearing the display without resetting the buffers: the next pass shows the old texts.
  state.ClockTimeValid = 0;
  const RdsDisplay shown = Pass();
  EXPECT_EQ(shown.station_name, "Radio 1 ");
  EXPECT_EQ(shown.radio_text, "Hi");
  // Resetting them (tune, seek) blanks both.
  state.ResetRdsBuffers();
  EXPECT_EQ(Pass().station_name, "        ");
}

}  // namespace
}  // namespace rds
