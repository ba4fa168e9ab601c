// The RDS decoding pass: fetches up to six groups from the tuner's RDS FIFO, decodes groups 0A
// (station name, alternative frequency), 2A (radiotext) and 4A (clock time) into the RDS state
// and gives back the four texts the FM panel shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "rds/rds_state.h"

namespace rds {

constexpr int kGroupsPerPass = 6;     // status reads a pass makes at most
constexpr int kPassIntervalMs = 500;  // one pass every half second while RDS runs
constexpr size_t kResponseSize = 17;  // the tuner's response buffer, index 0 the status byte

// FM_RDS_STATUS response as it lies in the tuner's response buffer.
constexpr size_t kFifoUsedIndex = 3;  // RDSFIFOUSED: groups in the FIFO, 0 = the blocks are stale
constexpr size_t kBlockAIndex = 4;    // blocks A..D, high byte first, at 4..11
constexpr size_t kBlockErrorsIndex = 12;  // BLEA bits 7-6, BLEB 5-4, BLEC 3-2, BLED 1-0
constexpr uint8_t kStatusCts =
    0x80;  // in the status byte: the chip was ready, the bytes are a response

// The four texts a pass shows, as UTF-8.
struct RdsDisplay {
  std::string station_name;   // Edit9
  std::string radio_text;     // Edit8, up to the first carriage return
  std::string alt_frequency;  // Edit10: "Freq: 8760", "Freq: 1053 kHz" or "Freq: 0"
  bool clock_shown = false;   // Edit11 is written only when true (ClockTimeValid is 1)
  std::string clock_time;     // Edit11: local time, three spaces, "UTC: " and the UTC time
};

// The chip routines the pass needs; the window hands in the tuner's.
struct RdsChip {
  std::function<bool()> tuner_ready;    // one readiness poll
  std::function<void()> fm_rds_status;  // FM_RDS_STATUS; leaves the response in `response`
  const std::array<uint8_t, kResponseSize>* response = nullptr;  // the tuner's response buffer
  // When set: called with the response of each status that carried a group, as it is read and
  // before it is decoded (groups of every type and version).
  std::function<void(const std::array<uint8_t, kResponseSize>&)> group_read = nullptr;
  // Asked after fm_rds_status: false when a driver call failed during it, so that `response`
  // still holds what an earlier command left. Unset: every status arrives.
  std::function<bool()> status_arrived = nullptr;
};

// What one group gave the state: the station name segment it filled (0..3, -1 for none), and
// whether it carried radiotext.
struct GroupTaken {
  int station_name_segment = -1;
  bool radio_text = false;
  int radio_text_segment = -1;  // the radiotext segment a group 2A carried
};

// One group fetched from the FIFO, decoded into `state` as a pass decodes it: the programme
// identification, groups 0A (its alternative frequency left out), 2A and 4A.
GroupTaken DecodeGroup(RdsState& state, const std::array<uint8_t, kResponseSize>& response);

// The station name and the radiotext as a pass draws them from `state`, as UTF-8.
std::string StationNameText(const RdsState& state);
std::string RadioTextText(const RdsState& state);

// One decoding pass of kGroupsPerPass iterations. An iteration polls the tuner once; only when it
// is ready does it read a status, and only a status that arrived whole, with CTS set in its status
// byte and RDSFIFOUSED above 0, is decoded.
RdsDisplay DecodePass(RdsState& state, const RdsChip& chip);

}  // namespace rds
