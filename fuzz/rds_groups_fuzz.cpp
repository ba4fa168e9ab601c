// Any run of RDS groups, decoded by both states that decode them: the window's (the decoding pass
// over the tuner's status, into its RDS state) and the door's (every group the pass reads, handed
// to the radio, which keeps the whole station name and radiotext).
//
// The input is a run of records of 10 bytes: a control byte (bit 0: the radio is tuned before
// this group, which resets both states; bit 1: the status carries no group), blocks A to D high
// byte first, and the error levels of the blocks as the status gives them.
//
// Invariants: the texts shown stay within their sizes (8 characters of the name, 64 of the text)
// and hold nothing but characters of the RDS table; the clock time and its offset, the
// alternative frequency and the A/B flag stay within their ranges; the door's name and text
// likewise, and every field of the door's station (programme type, alternative frequencies,
// country, programme type name, RadioText+ items, clock) within what RDS can say.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "devicelink/clock.h"
#include "devicelink/counter_source.h"
#include "fuzz/fuzz_check.h"
#include "radio/radio.h"
#include "rds/charset.h"
#include "rds/decoder.h"
#include "rds/group.h"
#include "tuner/status.h"

namespace {

constexpr size_t kRecordBytes = 10;
// The chip's RDS status that a record stands for: its count of groups in the FIFO at 3, then
// the blocks and their error levels as the record has them.
constexpr size_t kStatusBytes = tuner::kRdsStatusBytes;
constexpr size_t kFifoUsedIndex = 3;
constexpr size_t kBlockAIndex = 4;

class StillCounter final : public devicelink::CounterSource {
 public:
  int64_t TicksPerSecond() override { return 1'000'000; }
  int64_t Ticks() override { return 0; }
};

// The characters of the RDS table, as code points.
const std::set<char32_t>& TableCharacters() {
  static const std::set<char32_t> characters = [] {
    std::set<char32_t> all;
    for (int c = 0; c < 256; ++c) {
      for (char32_t cp : QString::fromStdString(rds::RdsCharToUtf8(static_cast<uint8_t>(c))).toUcs4()) {
        all.insert(cp);
      }
    }
    return all;
  }();
  return characters;
}

// `text` (UTF-8) is at most `most` characters of the table.
void CheckText(const std::string& text, int most) {
  const QString decoded = QString::fromStdString(text);
  FUZZ_CHECK(decoded.toStdString() == text);  // valid UTF-8
  const QList<uint> points = decoded.toUcs4();
  FUZZ_CHECK(points.size() <= most);
  for (uint cp : points) FUZZ_CHECK(TableCharacters().contains(static_cast<char32_t>(cp)));
}

void CheckDisplay(const rds::RdsDisplay& display) {
  CheckText(display.station_name, static_cast<int>(rds::kStationNameShown));
  CheckText(display.radio_text, static_cast<int>(rds::kRadioTextSize));
  // "Freq: 0", "Freq: 8760" (87.60 to 107.90 MHz) or "Freq: 531 kHz" (153 to 1602 kHz).
  const std::string& af = display.alt_frequency;
  FUZZ_CHECK(af.rfind("Freq: ", 0) == 0);
  const bool khz = af.size() > 4 && af.compare(af.size() - 4, 4, " kHz") == 0;
  const std::string digits = af.substr(6, af.size() - 6 - (khz ? 4 : 0));
  FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
             digits.size() <= 5);
  const int value = std::stoi(digits);
  if (khz) {
    FUZZ_CHECK(value >= 153 && value <= 1602);
  } else {
    FUZZ_CHECK(value == 0 || (value >= 8760 && value <= 10790 && value % 10 == 0));
  }
  // "LL:MM   UTC: HH:MM".
  if (display.clock_shown) FUZZ_CHECK(display.clock_time.size() == 18);
}

// The door's station: every field within what RDS can say, text from the character table.
void CheckStation(const app::StationState& station) {
  const rds::StationRds& r = station.rds;
  FUZZ_CHECK(!r.pty || (*r.pty >= 0 && *r.pty <= 31));
  FUZZ_CHECK(r.alt_frequencies_khz.size() <= 25);
  for (const int32_t khz : r.alt_frequencies_khz) {
    FUZZ_CHECK((khz >= 87600 && khz <= 107900) || (khz >= 153 && khz <= 1602));
  }
  FUZZ_CHECK(!r.ecc || *r.ecc != 0);
  FUZZ_CHECK(r.country_iso.empty() == r.country_name.empty());
  CheckText(r.ptyn, 8);
  CheckText(r.title, static_cast<int>(rds::kRadioTextSize));
  CheckText(r.artist, static_cast<int>(rds::kRadioTextSize));
  if (r.clock) {
    FUZZ_CHECK(r.clock->hour >= 0 && r.clock->hour <= 23);
    FUZZ_CHECK(r.clock->minute >= 0 && r.clock->minute <= 59);
    FUZZ_CHECK(r.clock->offset_half_hours >= -29 && r.clock->offset_half_hours <= 29);
    FUZZ_CHECK(r.clock->month >= 1 && r.clock->month <= 12);
    FUZZ_CHECK(r.clock->day >= 1 && r.clock->day <= 31);
    const int local = r.clock->LocalMinutes();
    FUZZ_CHECK(local >= 0 && local < 24 * 60);
  }
}

void CheckState(const rds::RdsState& state) {
  FUZZ_CHECK(state.RdsRunning == 0);
  FUZZ_CHECK(state.ClockTimeValid == 0 || state.ClockTimeValid == 1);
  FUZZ_CHECK(state.ClockHour >= 0 && state.ClockHour <= 23);
  FUZZ_CHECK(state.ClockMinute >= 0 && state.ClockMinute <= 59);
  FUZZ_CHECK(state.LocalOffsetHalfHours >= -30 && state.LocalOffsetHalfHours <= 30);
  FUZZ_CHECK(state.LocalOffsetHours == state.LocalOffsetHalfHours / 2);
  FUZZ_CHECK(state.RadioTextFlag >= rds::kTextFlagUnknown && state.RadioTextFlag <= 1);
  FUZZ_CHECK(state.AltFrequencies.list_groups_left >= 0 && state.AltFrequencies.list_groups_left <= 12);
  for (uint8_t count : state.AltFrequencies.groups) FUZZ_CHECK(count <= 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StillCounter counter;
  devicelink::Clock clock(counter);
  app::Radio radio(clock);
  rds::RdsState window;
  window.ResetRdsBuffers();

  size_t next = 0;  // the record the next status reads
  const size_t records = size / kRecordBytes;
  bool tune_next = false;  // the next record waits for a tune: the pass reads no group from it
  size_t tuned_for = records;  // the record a tune was made for
  rds::RdsChip chip;
  chip.tuner_ready = [] { return true; };
  chip.fm_rds_status = [&]() -> std::optional<rds::Group> {
    if (next >= records || tune_next) return std::nullopt;  // an empty FIFO
    const uint8_t* record = data + next * kRecordBytes;
    if ((record[0] & 1) != 0 && tuned_for != next) {
      tune_next = true;  // a handler tunes after this pass
      return std::nullopt;
    }
    ++next;
    // The status as the chip sends it: CTS, the FIFO's count, the record's blocks and levels.
    std::array<uint8_t, kStatusBytes> status{};
    status[0] = tuner::kStatusCts;
    status[kFifoUsedIndex] = (record[0] & 2) != 0 ? 0 : 1;
    std::copy(record + 1, record + kRecordBytes, status.begin() + kBlockAIndex);
    return tuner::ReadRdsStatus(status).fetched_group();
  };
  chip.group_read = [&radio](const rds::Group& group) { radio.ReportGroup(group); };

  while (next < records) {
    if (tune_next) {
      window.ResetRdsBuffers();
      radio.Report(tuner::TuneSent{app::Band::kFm, 9430, app::TuneCause::kHandler, true});
      tune_next = false;
      tuned_for = next;
    }
    const rds::RdsDisplay display = rds::DecodePass(window, chip);
    CheckDisplay(display);
    CheckStation(radio.station());
    CheckState(window);
    CheckText(radio.station_name().toStdString(), static_cast<int>(rds::kStationNameShown));
    CheckText(radio.radio_text().toStdString(), static_cast<int>(rds::kRadioTextSize));
  }
  CheckText(rds::StationNameText(window), static_cast<int>(rds::kStationNameShown));
  CheckText(rds::RadioTextText(window), static_cast<int>(rds::kRadioTextSize));
  return 0;
}
