#include "rds/station.h"

#include <algorithm>
#include <span>

#include "rds/charset.h"
#include "rds/tables.h"

namespace rds {
namespace {

// A block that may route a group and carry most fields; one whose text a later good copy
// overwrites.
constexpr uint8_t kTrusted = kBlockFewMended;
constexpr uint8_t kRepeated = kBlockManyMended;

// Alternative frequency codes.
constexpr uint32_t kAfLastFm = 204;
constexpr uint32_t kAfFiller = 205;
constexpr uint32_t kAfNone = 224;       // a list of no frequencies
constexpr uint32_t kAfLastCount = 249;  // 224 + N: N frequencies follow
constexpr uint32_t kAfLfMf = 250;       // the next code is an LF/MF frequency
constexpr uint32_t kLfLast = 15;
constexpr uint32_t kMfLast = 135;
constexpr int32_t kFmBaseKhz = 87500;
constexpr int32_t kFmStepKhz = 100;
constexpr int32_t kLfBaseKhz = 153;
constexpr int32_t kMfBaseKhz = 531;
constexpr int32_t kLfMfStepKhz = 9;

// The clock: the date formula holds from 1900-03-01 (MJD 15079) to 2100-02-28 (MJD 88127).
constexpr int32_t kFirstMjd = 15079;
constexpr int32_t kLastMjd = 88127;
constexpr int kMostOffsetHalfHours = 29;  // ±14.5 h

// RadioText+ content types the display uses.
constexpr uint32_t kItemTitle = 1;
constexpr uint32_t kItemArtist = 4;

constexpr uint8_t kCarriageReturn = 0x0D;

// The group type code << 1 | version of the groups decoded here: an application announced in
// one of them would be a misread.
bool DecodedHere(int group) {
  return group == 0 || group == 1 || group == 2 || group == 3 || group == 4 || group == 6 ||
         group == 8 || group == 20;
}

// Four characters of a text sent in segments (radiotext, programme type name): blocks C and D
// into segment `segment` of `text`, which a change of the text's A/B flag (`flag`, against the
// one in force, -1 for none) starts anew. True when a text in force was dropped for a new one.
template <size_t kSize, size_t kSegments>
bool PutSegment(std::array<uint8_t, kSize>& text, std::bitset<kSegments>& held, int& flag_in_force,
                int flag, size_t segment, uint16_t c, uint16_t d) {
  const bool dropped = flag != flag_in_force && flag_in_force != -1;
  if (flag != flag_in_force) {
    text.fill(' ');
    held.reset();
    flag_in_force = flag;
  }
  text[4 * segment] = static_cast<uint8_t>(c >> 8);
  text[4 * segment + 1] = static_cast<uint8_t>(c & 0xFF);
  text[4 * segment + 2] = static_cast<uint8_t>(d >> 8);
  text[4 * segment + 3] = static_cast<uint8_t>(d & 0xFF);
  held.set(segment);
  return dropped;
}

std::string TrimmedText(std::span<const uint8_t> bytes) {
  std::string text = RdsTextToUtf8(bytes);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int StationClock::LocalMinutes() const {
  constexpr int kDay = 24 * 60;
  return ((hour * 60 + minute + offset_half_hours * 30) % kDay + kDay) % kDay;
}

std::optional<EccCountry> CountryOf(uint8_t ecc, uint16_t pi) {
  const auto nibble = static_cast<uint8_t>(pi >> 12);
  for (const EccCountry& c : kEccCountries) {
    if (c.ecc == ecc && c.pi_nibble == nibble) return c;
  }
  return std::nullopt;
}

StationDecoder::StationDecoder() { Clear(); }

void StationDecoder::Clear() {
  station_ = StationRds{};
  station_.alt_frequencies_khz.reserve(kMostAltFrequencies);
  af_count_ = 0;
  af_held_ = 0;
  af_lf_mf_next_ = false;
  ptyn_.fill(' ');
  ptyn_halves_.reset();
  ptyn_flag_ = -1;
  text_.fill(' ');
  text_segments_.reset();
  text_flag_ = -1;
  rt_plus_group_ = -1;
  rt_plus_toggle_ = -1;
}

void StationDecoder::Take(const Group& g) {
  const auto& errors = g.errors;
  const auto [a, b, c, d] = g.blocks;
  if (errors[0] == 0 && a != 0 && a != station_.pi) {
    station_.pi = a;
    NameCountry();
  }
  // Block B says what the group is: not trusted, the group is nobody's.
  if (errors[1] > kTrusted) return;
  TakeBasics(b);
  const auto group = static_cast<int>(Bits(b, 15, 11));  // type code << 1 | version
  const bool c_good = errors[2] <= kTrusted;
  const bool d_good = errors[3] <= kTrusted;
  const bool all_clean = errors[1] == 0 && errors[2] == 0 && errors[3] == 0;
  switch (group) {
    case 0:  // 0A
      if (c_good) Take0A(c);
      [[fallthrough]];
    case 1:  // 0B
      station_.ta = Bits(b, 4, 4) != 0;
      station_.music = Bits(b, 3, 3) != 0;
      return;
    case 2:  // 1A
      if (c_good) Take1A(c);
      return;
    case 4:  // 2A
      if (errors[2] <= kRepeated && errors[3] <= kRepeated) Take2A(b, c, d);
      return;
    case 6:  // 3A
      if (all_clean) Take3A(b, d);
      return;
    case 8:  // 4A
      if (all_clean) Take4A(b, c, d);
      return;
    case 20:  // 10A
      if (c_good && d_good) Take10A(b, c, d);
      return;
    default:
      if (group == rt_plus_group_ && c_good && d_good) TakeRtPlus(b, c, d);
      return;
  }
}

void StationDecoder::TakeBasics(uint16_t b) {
  station_.tp = Bits(b, 10, 10) != 0;
  station_.pty = static_cast<int>(Bits(b, 9, 5));
}

void StationDecoder::Take0A(uint16_t c) {
  TakeAfCode(Bits(c, 15, 8));
  TakeAfCode(Bits(c, 7, 0));
}

// The list as sent (method A; a method B list reads the same way, its tuned frequency repeated):
// a header of 224 + N starts it and N frequencies complete it. A code that is no frequency, or a
// frequency before any header, drops what was read; a list lost half-way is read again in the
// station's next cycle.
void StationDecoder::TakeAfCode(uint32_t code) {
  if (af_lf_mf_next_) {
    af_lf_mf_next_ = false;
    if (code >= 1 && code <= kLfLast) {
      AddAf(kLfBaseKhz + kLfMfStepKhz * static_cast<int32_t>(code - 1));
    } else if (code > kLfLast && code <= kMfLast) {
      AddAf(kMfBaseKhz + kLfMfStepKhz * static_cast<int32_t>(code - kLfLast - 1));
    } else {
      af_count_ = 0;
    }
    return;
  }
  if (code >= 1 && code <= kAfLastFm) {
    AddAf(kFmBaseKhz + kFmStepKhz * static_cast<int32_t>(code));
  } else if (code == kAfFiller) {
    // pads the last pair of a list
  } else if (code == kAfNone) {
    af_count_ = 0;
    station_.alt_frequencies_khz.clear();
  } else if (code > kAfNone && code <= kAfLastCount) {
    af_count_ = static_cast<int>(code - kAfNone);
    af_held_ = 0;
  } else if (code == kAfLfMf) {
    af_lf_mf_next_ = true;
  } else {
    af_count_ = 0;
  }
}

void StationDecoder::AddAf(int32_t khz) {
  if (af_count_ == 0 || af_held_ >= af_count_) return;
  af_read_[static_cast<size_t>(af_held_++)] = khz;
  if (af_held_ < af_count_) return;
  std::vector<int32_t>& list = station_.alt_frequencies_khz;
  list.clear();
  for (int i = 0; i < af_held_; ++i) {
    const int32_t f = af_read_[static_cast<size_t>(i)];
    if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
  }
  af_count_ = 0;
}

void StationDecoder::Take1A(uint16_t c) {
  if (Bits(c, 14, 12) != 0) return;  // variant 0 carries the extended country code
  const auto ecc = static_cast<uint8_t>(Bits(c, 7, 0));
  if (ecc == 0) return;
  station_.ecc = ecc;
  NameCountry();
}

void StationDecoder::NameCountry() {
  station_.country_iso.clear();
  station_.country_name.clear();
  if (!station_.ecc || station_.pi == 0) return;
  if (const std::optional<EccCountry> country = CountryOf(*station_.ecc, station_.pi)) {
    station_.country_iso = country->iso;
    station_.country_name = country->name;
  }
}

void StationDecoder::Take2A(uint16_t b, uint16_t c, uint16_t d) {
  PutSegment(text_, text_segments_, text_flag_, static_cast<int>(Bits(b, 4, 4)), Bits(b, 3, 0), c,
             d);
}

// The characters start .. start + length - 1 of the radiotext in force, when that text has come
// whole (every segment up to its end mark, or all 16) and holds them; else empty.
std::string StationDecoder::Cut(int start, int length) const {
  size_t end = kRadioTextSize;
  for (size_t s = 0; s < text_segments_.size(); ++s) {
    if (!text_segments_.test(s)) return {};
    const auto segment_end = text_.begin() + static_cast<std::ptrdiff_t>(4 * s + 4);
    const auto mark = std::find(segment_end - 4, segment_end, kCarriageReturn);
    if (mark != segment_end) {
      end = static_cast<size_t>(mark - text_.begin());
      break;
    }
  }
  if (start < 0 || length <= 0 || static_cast<size_t>(start + length) > end) return {};
  return TrimmedText(std::span<const uint8_t>(text_).subspan(static_cast<size_t>(start),
                                                              static_cast<size_t>(length)));
}

void StationDecoder::Take3A(uint16_t b, uint16_t d) {
  const auto group = static_cast<int>(Bits(b, 4, 0));
  if (d != kRtPlusAid) return;
  // 0: not carried in a group; 31: a temporary fault.
  if (group == 0 || group == 31 || DecodedHere(group)) return;
  if (group != rt_plus_group_) rt_plus_toggle_ = -1;
  rt_plus_group_ = group;
}

void StationDecoder::TakeRtPlus(uint16_t b, uint16_t c, uint16_t d) {
  const auto toggle = static_cast<int>(Bits(b, 4, 4));
  const bool running = Bits(b, 3, 3) != 0;
  if (toggle != rt_plus_toggle_ || !running) {
    // A new item, or none playing: the old item's tags no longer hold.
    station_.title.clear();
    station_.artist.clear();
  }
  rt_plus_toggle_ = toggle;
  if (!running) return;
  struct Tag {
    uint32_t type;
    int start;
    int length;
  };
  const Tag tags[] = {
      {Bits(b, 2, 0) << 3 | Bits(c, 15, 13), static_cast<int>(Bits(c, 12, 7)),
       static_cast<int>(Bits(c, 6, 1)) + 1},
      {Bits(c, 0, 0) << 5 | Bits(d, 15, 11), static_cast<int>(Bits(d, 10, 5)),
       static_cast<int>(Bits(d, 4, 0)) + 1},
  };
  for (const Tag& tag : tags) {
    if (tag.type != kItemTitle && tag.type != kItemArtist) continue;
    std::string text = Cut(tag.start, tag.length);
    if (text.empty()) continue;
    (tag.type == kItemTitle ? station_.title : station_.artist) = std::move(text);
  }
}

void StationDecoder::Take4A(uint16_t b, uint16_t c, uint16_t d) {
  StationClock clock;
  clock.mjd = static_cast<int32_t>(Bits(b, 1, 0) << 15 | Bits(c, 15, 1));
  clock.hour = static_cast<int>(Bits(c, 0, 0) << 4 | Bits(d, 15, 12));
  clock.minute = static_cast<int>(Bits(d, 11, 6));
  const auto half_hours = static_cast<int>(Bits(d, 4, 0));
  clock.offset_half_hours = Bits(d, 5, 5) != 0 ? -half_hours : half_hours;
  if (clock.mjd < kFirstMjd || clock.mjd > kLastMjd || clock.hour > 23 || clock.minute > 59 ||
      half_hours > kMostOffsetHalfHours) {
    return;  // garbage: the clock shown stays
  }
  // The date from the modified Julian day, in whole numbers (the usual formula's
  // int((MJD - 15078.2) / 365.25) and so on, scaled by 10 and 10000).
  const int32_t y = (10 * clock.mjd - 150782) * 10 / 36525;
  const int32_t y_days = y * 36525 / 100;
  const int32_t m = (10000 * (clock.mjd - y_days) - 149561000) / 306001;
  const int32_t day = clock.mjd - 14956 - y_days - m * 306001 / 10000;
  const int32_t k = m == 14 || m == 15 ? 1 : 0;
  clock.year = 1900 + y + k;
  clock.month = m - 1 - 12 * k;
  clock.day = day;
  station_.clock = clock;
}

void StationDecoder::Take10A(uint16_t b, uint16_t c, uint16_t d) {
  if (PutSegment(ptyn_, ptyn_halves_, ptyn_flag_, static_cast<int>(Bits(b, 4, 4)), Bits(b, 0, 0), c,
                 d)) {
    station_.ptyn.clear();
  }
  if (ptyn_halves_.all()) station_.ptyn = TrimmedText(ptyn_);
}

}  // namespace rds
