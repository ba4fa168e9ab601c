// The RDS state the window holds for the whole run: the decoded text buffers and the clock time.
// Filled by the decoding pass (decoder.h), reset by the FM panel's tune and seek handlers.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace rds {

constexpr size_t kStationNameSize = 32;   // bytes 0..7 hold the programme service name
constexpr size_t kStationNameShown = 8;   // characters of the name that are shown
constexpr size_t kRadioTextSize = 64;     // 16 segments of 4 characters
constexpr uint8_t kRdsSpace = 0x20;       // what the buffers are blanked with
constexpr int32_t kTextFlagUnknown = -1;  // no radiotext group seen since the last reset

// What the station has said about its alternative frequencies since the last reset (tune, seek).
// A frequency is kept under one key: an FM code (1..204) as it is, an LF/MF code (1..135, sent
// after code 250) plus kAfLfMfKeyOffset. Fixed size whatever the station sends: one counter and
// one flag per key, nothing that grows.
constexpr size_t kAfLfMfKeyOffset = 256;
constexpr size_t kAfKeys = 2 * kAfLfMfKeyOffset;

struct AfEvidence {
  std::array<uint8_t, kAfKeys> groups{};  // groups 0A that carried each frequency, counted up to 2
  std::bitset<kAfKeys> listed;            // frequencies of the list the station announced
  int32_t list_groups_left = 0;           // groups 0A of that list still to come
  bool list_read = false;                 // one whole list has been read; later ones are not

  bool operator==(const AfEvidence&) const = default;
};

struct RdsState {
  std::array<uint8_t, kStationNameSize> StationName{};  // all zero at program start
  std::array<uint8_t, kRadioTextSize> RadioText{};      // all zero at program start

  int32_t RdsRunning = 0;            // 1 while the user has started RDS decoding
  int32_t ClockTimeValid = 0;        // 1 once a sound clock-time group has been decoded
  int32_t ClockHour = 0;             // UTC, 0..23
  int32_t ClockMinute = 0;           // UTC, 0..59
  int32_t LocalOffsetHours = 0;      // local offset in whole hours (half hour dropped), -15..15
  int32_t LocalOffsetHalfHours = 0;  // the full local offset, -30..30 half hours
  int32_t RadioTextFlag = kTextFlagUnknown;  // text A/B flag of the last radiotext group, 0 or 1
  // Programme identification (block A) of the last group whose block A came without errors;
  // 0 = none since the last reset. Not shown in the window; remote control reports it.
  uint16_t ProgrammeId = 0;
  AfEvidence AltFrequencies;  // what decides which alternative frequency may be shown

  // RadioText and StationName to spaces, no programme identification, no alternative frequency
  // heard; the next radiotext group starts a text of its own.
  void ResetRdsBuffers();

  bool operator==(const RdsState&) const = default;
};

}  // namespace rds
