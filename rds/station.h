// What a listener expects to see of the station the radio is on, decoded from every group read:
// the programme identification, programme type, traffic flags, music or speech, the list of
// alternative frequencies, the country, the programme type name, the title and artist of the item
// playing (RadioText+) and the clock. A front end's decoder, beside the window's own decoding
// pass (decoder.h), which it leaves alone. Each field is taken only from blocks whose error level
// is low enough for it, and a field made of several groups (the frequency list, the programme
// type name) shows only once it is whole. The state is the same size whatever a station sends.
// No Qt here.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rds/group.h"
#include "rds/rds_state.h"

namespace rds {

constexpr size_t kMostAltFrequencies = 25;  // a list header names 1 to 25
constexpr uint16_t kRtPlusAid = 0x4BD7;     // the application RadioText+ announces

// The clock a group 4A sent: UTC date and time and the local offset.
struct StationClock {
  int32_t mjd = 0;  // modified Julian day, UTC
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;                // UTC, 0..23
  int minute = 0;              // 0..59
  int offset_half_hours = 0;   // local time minus UTC, -29..29 half hours
  // Local time of day in minutes after midnight (0..1439): UTC plus the offset, wrapped.
  int LocalMinutes() const;

  bool operator==(const StationClock&) const = default;
};

struct StationRds {
  uint16_t pi = 0;                 // 0: none heard
  std::optional<int> pty;          // programme type code, 0..31
  std::optional<bool> tp;          // traffic programme
  std::optional<bool> ta;          // traffic announcement on air (groups 0A)
  std::optional<bool> music;       // true music, false speech (groups 0A)
  // The last whole list of alternative frequencies, in kHz (FM 87600..107900, LF/MF 153..1602),
  // in the order sent, each once. Empty until a list was whole.
  std::vector<int32_t> alt_frequencies_khz;
  std::optional<uint8_t> ecc;      // extended country code (group 1A, variant 0), not 0
  std::string country_iso;         // the country it names with the PI's first digit ("de")
  std::string country_name;        // "Germany"; both empty when the table has no such cell
  std::string ptyn;                // programme type name as UTF-8, once whole; spaces trimmed
  std::string title;               // RadioText+ item title, cut from the radiotext
  std::string artist;              // RadioText+ item artist
  std::optional<StationClock> clock;

  bool operator==(const StationRds&) const = default;
};

class StationDecoder {
 public:
  StationDecoder();

  // One group read.
  void Take(const Group& group);
  // A new station: nothing of it has been heard.
  void Clear();

  const StationRds& station() const { return station_; }

 private:
  void TakeBasics(uint16_t b);
  void Take0A(uint16_t c);
  void Take1A(uint16_t c);
  void Take2A(uint16_t b, uint16_t c, uint16_t d);
  void Take3A(uint16_t b, uint16_t d);
  void Take4A(uint16_t b, uint16_t c, uint16_t d);
  void Take10A(uint16_t b, uint16_t c, uint16_t d);
  void TakeRtPlus(uint16_t b, uint16_t c, uint16_t d);
  void TakeAfCode(uint32_t code);
  void AddAf(int32_t khz);
  void NameCountry();
  std::string Cut(int start, int length) const;

  StationRds station_;

  // The list of alternative frequencies being read: its count and what came since its header.
  int af_count_ = 0;  // 0: no header seen (or the last list is done)
  std::array<int32_t, kMostAltFrequencies> af_read_{};
  int af_held_ = 0;
  bool af_lf_mf_next_ = false;  // the code before was 250

  // The programme type name being read, by halves.
  std::array<uint8_t, 8> ptyn_{};
  std::bitset<2> ptyn_halves_;
  int ptyn_flag_ = -1;

  // The radiotext, as the tags of RadioText+ are cut from it: the segments of the text in force
  // since its A/B flag last changed.
  std::array<uint8_t, kRadioTextSize> text_{};
  std::bitset<16> text_segments_;
  int text_flag_ = -1;
  int rt_plus_group_ = -1;  // group type code << 1 | version of the tag groups; -1: none announced
  int rt_plus_toggle_ = -1;
};

}  // namespace rds
