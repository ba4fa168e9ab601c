#include "rds/decoder.h"

#include <algorithm>
#include <array>
#include <span>

#include "rds/charset.h"

namespace rds {
namespace {

// Group type codes.
constexpr uint32_t kGroupType0 = 0;  // station name, alternative frequencies
constexpr uint32_t kGroupType2 = 2;  // radiotext
constexpr uint32_t kGroupType4 = 4;  // clock time

// Alternative frequency codes.
constexpr uint32_t kAfFirstFmCode = 1;      // 87.6 MHz
constexpr uint32_t kAfLastFmCode = 204;     // 107.9 MHz; 205 is the filler code
constexpr uint32_t kAfNoneExists = 224;     // a list of no frequencies
constexpr uint32_t kAfLastCountCode = 249;  // 224 + N: a list of N frequencies, N up to 25
constexpr uint32_t kAfLfMfFollows = 250;    // the code after it is an LF/MF frequency
constexpr int32_t kFmBase10kHz = 8750;      // 87.5 MHz
constexpr int32_t kFmStep10kHz = 10;        // 100 kHz
constexpr uint32_t kLfFirstCode = 1;        // 153 kHz
constexpr uint32_t kLfLastCode = 15;        // 279 kHz
constexpr uint32_t kMfFirstCode = 16;       // 531 kHz
constexpr uint32_t kMfLastCode = 135;       // 1602 kHz
constexpr int32_t kLfBaseKhz = 153;
constexpr int32_t kMfBaseKhz = 531;
constexpr int32_t kLfMfStepKhz = 9;
constexpr uint8_t kConfirmingGroups = 2;  // groups 0A that make a frequency the station's own

// Clock time.
constexpr uint32_t kLastHour = 23;
constexpr uint32_t kLastMinute = 59;
constexpr uint32_t kMostOffsetHalfHours = 30;  // ±15 h
constexpr int32_t kMinutesPerHalfHour = 30;
constexpr int32_t kMinutesPerHour = 60;
constexpr int32_t kMinutesPerDay = 24 * kMinutesPerHour;

constexpr uint8_t kCarriageReturn = 0x0D;  // ends a radiotext shorter than 64 characters

// The alternative frequency of one pass: the last one shown by a group 0A in it.
struct AltFrequency {
  int32_t value = 0;  // FM in units of 10 kHz (8760 = 87.60 MHz), LF/MF in kHz, 0 = none
  bool in_khz = false;
};

// A frequency's key in AfEvidence (rds_state.h); 0 = the code is no frequency.
size_t FmKey(uint32_t code) { return code >= kAfFirstFmCode && code <= kAfLastFmCode ? code : 0; }
size_t LfMfKey(uint32_t code) {
  return code >= kLfFirstCode && code <= kMfLastCode ? kAfLfMfKeyOffset + code : 0;
}

AltFrequency FrequencyOf(size_t key) {
  if (key < kAfLfMfKeyOffset) {
    return {kFmBase10kHz + kFmStep10kHz * static_cast<int32_t>(key), false};
  }
  const auto code = static_cast<uint32_t>(key - kAfLfMfKeyOffset);
  if (code <= kLfLastCode) {
    return {kLfBaseKhz + kLfMfStepKhz * static_cast<int32_t>(code - kLfFirstCode), true};
  }
  return {kMfBaseKhz + kLfMfStepKhz * static_cast<int32_t>(code - kMfFirstCode), true};
}

// What one group 0A tells of the station's frequencies: each frequency it carries counts once,
// and while the station's first announced list is being read (its count header, then as many
// groups as the count needs), the frequencies in it are the list's.
void TakeAfEvidence(uint32_t first_code, size_t first, size_t second, AfEvidence& heard) {
  for (const size_t key : {first, second == first ? size_t{0} : second}) {
    if (key != 0 && heard.groups[key] < kConfirmingGroups) ++heard.groups[key];
  }
  if (heard.list_read) return;
  if (first_code >= kAfNoneExists && first_code <= kAfLastCountCode) {
    // (224 + N, AF1), then (AF2, AF3), ...: N - 1 codes in pairs after the header's group.
    const auto count = static_cast<int32_t>(first_code - kAfNoneExists);
    if (count > 0 && second != 0) heard.listed.set(second);
    heard.list_groups_left = count / 2;
    heard.list_read = heard.list_groups_left == 0;
    return;
  }
  if (heard.list_groups_left == 0) return;  // no header seen yet
  if (first != 0) heard.listed.set(first);
  if (second != 0) heard.listed.set(second);
  heard.list_read = --heard.list_groups_left == 0;
}

// The rule for showing an alternative frequency: only one the station has confirmed, by sending
// it in two groups 0A since the last tune or seek, or by naming it in the list it announced. Now
// and then a damaged block C passes the checkword; trusting each group alone would show, for a
// while, a frequency the station never sends. The evidence is one counter and one flag per
// possible code, so it stays the same size however long the station is heard.
bool ConfirmedByStation(size_t key, const AfEvidence& heard) {
  return key != 0 && (heard.groups[key] >= kConfirmingGroups || heard.listed.test(key));
}

// Group 0A: two characters of the station name and two AF codes, taken only when block D arrived
// without errors. A first code of 250 makes the second an LF/MF frequency. Only the second code
// is shown, once the station has confirmed it; a pair whose second code is no confirmed
// frequency leaves the pass's value as it stands.
void DecodeGroup0A(const Group& g, RdsState& state, AltFrequency& af) {
  if (g.errors[3] != kBlockClean) return;
  const size_t segment = StationNameSegment(g);
  const std::array<uint8_t, 2> chars = StationNameChars(g);
  state.StationName[2 * segment] = chars[0];
  state.StationName[2 * segment + 1] = chars[1];

  const uint16_t c = g.blocks[2];
  const uint32_t first_code = Bits(c, 15, 8);
  const uint32_t second_code = Bits(c, 7, 0);
  const bool lf_mf = first_code == kAfLfMfFollows;
  const size_t first = lf_mf ? 0 : FmKey(first_code);
  const size_t second = lf_mf ? LfMfKey(second_code) : FmKey(second_code);
  TakeAfEvidence(first_code, first, second, state.AltFrequencies);
  // Filler, header and unassigned codes are no frequency: they leave `af` alone.
  if (ConfirmedByStation(second, state.AltFrequencies)) af = FrequencyOf(second);
}

// Group 2A: four radiotext characters. A change of the text A/B flag starts a new text.
void DecodeGroup2A(const Group& g, RdsState& state) {
  const auto [a, b, c, d] = g.blocks;
  const auto flag = static_cast<int32_t>(Bits(b, 4, 4));
  if (state.RadioTextFlag != kTextFlagUnknown && flag != state.RadioTextFlag) {
    state.RadioText.fill(kRdsSpace);
  }
  state.RadioTextFlag = flag;
  const uint32_t segment = Bits(b, 3, 0);
  state.RadioText[4 * segment] = static_cast<uint8_t>(Bits(c, 15, 8));
  state.RadioText[4 * segment + 1] = static_cast<uint8_t>(Bits(c, 7, 0));
  state.RadioText[4 * segment + 2] = static_cast<uint8_t>(Bits(d, 15, 8));
  state.RadioText[4 * segment + 3] = static_cast<uint8_t>(Bits(d, 7, 0));
}

// Group 4A: UTC hour and minute and the local offset in half hours. The date is not decoded.
// A group with a value out of range is garbage and changes nothing.
void DecodeGroup4A(const Group& g, RdsState& state) {
  const uint16_t c = g.blocks[2];
  const uint16_t d = g.blocks[3];
  const uint32_t hour = Bits(c, 0, 0) << 4 | Bits(d, 15, 12);
  const uint32_t minute = Bits(d, 11, 6);
  const bool offset_negative = Bits(d, 5, 5) != 0;
  const uint32_t offset_half_hours = Bits(d, 4, 0);
  if (hour > kLastHour || minute > kLastMinute || offset_half_hours > kMostOffsetHalfHours) return;

  const int32_t sign = offset_negative ? -1 : 1;
  state.LocalOffsetHalfHours = sign * static_cast<int32_t>(offset_half_hours);
  state.LocalOffsetHours = sign * static_cast<int32_t>(offset_half_hours / 2);
  state.ClockMinute = static_cast<int32_t>(minute);
  state.ClockHour = static_cast<int32_t>(hour);
  state.ClockTimeValid = 1;
}

// Block A of a fetched group, when it came without errors: the programme identification.
void TakeProgrammeId(const Group& g, RdsState& state) {
  if (g.errors[0] != kBlockClean) return;
  state.ProgrammeId = g.blocks[0];
}

// One iteration's status read: the group it carried, when the tuner was ready and the status
// arrived and carries one. Otherwise there is nothing to decode: the chip's blocks are stale, or
// not a response at all (the transfer failed, or the chip was still busy).
std::optional<Group> FetchGroup(const RdsChip& chip) {
  if (!chip.tuner_ready || !chip.fm_rds_status) return std::nullopt;
  if (!chip.tuner_ready()) return std::nullopt;
  const std::optional<Group> group = chip.fm_rds_status();
  if (chip.status_arrived && !chip.status_arrived()) return std::nullopt;
  return group;
}

// Decimal with a "0" in front of a single digit.
std::string TwoDigits(int32_t value) {
  return (value >= 0 && value < 10 ? "0" : "") + std::to_string(value);
}

// "LL:MM   UTC: HH:MM", the local time being UTC plus the offset, wrapped into one day.
std::string ClockText(const RdsState& state) {
  const int32_t utc_minutes = state.ClockHour * kMinutesPerHour + state.ClockMinute;
  const int32_t local_minutes =
      ((utc_minutes + state.LocalOffsetHalfHours * kMinutesPerHalfHour) % kMinutesPerDay +
       kMinutesPerDay) %
      kMinutesPerDay;
  return TwoDigits(local_minutes / kMinutesPerHour) + ":" +
         TwoDigits(local_minutes % kMinutesPerHour) + "   UTC: " + TwoDigits(state.ClockHour) +
         ":" + TwoDigits(state.ClockMinute);
}

// A fetched group: its programme identification, then the group by its type.
GroupTaken Decode(const Group& g, RdsState& state, AltFrequency& af) {
  GroupTaken taken;
  TakeProgrammeId(g, state);
  if (VersionB(g)) return taken;
  switch (GroupType(g)) {
    case kGroupType0:
      DecodeGroup0A(g, state, af);
      if (g.errors[3] == kBlockClean) {
        taken.station_name_segment = static_cast<int>(StationNameSegment(g));
      }
      break;
    case kGroupType2:
      DecodeGroup2A(g, state);
      taken.radio_text = true;
      taken.radio_text_segment = static_cast<int>(Bits(g.blocks[1], 3, 0));
      break;
    case kGroupType4:
      DecodeGroup4A(g, state);
      break;
    default:
      break;
  }
  return taken;
}

RdsDisplay Draw(const RdsState& state, const AltFrequency& af) {
  RdsDisplay display;
  display.station_name = StationNameText(state);
  display.radio_text = RadioTextText(state);
  display.alt_frequency = "Freq: " + std::to_string(af.value) + (af.in_khz ? " kHz" : "");
  display.clock_shown = state.ClockTimeValid == 1;
  if (display.clock_shown) display.clock_time = ClockText(state);
  return display;
}

}  // namespace

GroupTaken DecodeGroup(RdsState& state, const Group& group) {
  AltFrequency af;
  return Decode(group, state, af);
}

std::string StationNameText(const RdsState& state) {
  return RdsTextToUtf8(std::span<const uint8_t>(state.StationName).first(kStationNameShown));
}

std::string RadioTextText(const RdsState& state) {
  const auto text_end = std::find(state.RadioText.begin(), state.RadioText.end(), kCarriageReturn);
  return RdsTextToUtf8(std::span<const uint8_t>(state.RadioText.begin(), text_end));
}

RdsDisplay DecodePass(RdsState& state, const RdsChip& chip) {
  AltFrequency af;
  for (int i = 0; i < kGroupsPerPass; ++i) {
    const std::optional<Group> group = FetchGroup(chip);
    if (!group) continue;
    // The group goes out before it is decoded; its programme identification is taken first.
    TakeProgrammeId(*group, state);
    if (chip.group_read) chip.group_read(*group);
    Decode(*group, state, af);
  }
  // The pass lets no window message through, so the fields as drawn after its last iteration
  // are all anyone sees: they are drawn once, from the state the six iterations left.
  return Draw(state, af);
}

}  // namespace rds
