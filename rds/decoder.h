// The RDS decoding pass: fetches up to six groups from the tuner's RDS FIFO, decodes groups 0A
// (station name, alternative frequency), 2A (radiotext) and 4A (clock time) into the RDS state
// and gives back the four texts the FM panel shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rds/group.h"
#include "rds/rds_state.h"

namespace rds {

constexpr int kGroupsPerPass = 6;     // status reads a pass makes at most
constexpr int kPassIntervalMs = 500;  // one pass every half second while RDS runs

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
  std::function<bool()> tuner_ready;  // one readiness poll
  // FM_RDS_STATUS: the group the status carried; none when it carried none (no response, the
  // chip being busy; or an empty FIFO, whose blocks are those of an earlier read).
  std::function<std::optional<Group>()> fm_rds_status;
  // When set: called with each group a status carried, as it is read and before it is decoded
  // (groups of every type and version).
  std::function<void(const Group&)> group_read = nullptr;
  // Asked after fm_rds_status: false when a driver call failed during it, so that what it gave
  // is what an earlier command left. Unset: every status arrives.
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
GroupTaken DecodeGroup(RdsState& state, const Group& group);

// The station name and the radiotext as a pass draws them from `state`, as UTF-8.
std::string StationNameText(const RdsState& state);
std::string RadioTextText(const RdsState& state);

// One decoding pass of kGroupsPerPass iterations. An iteration polls the tuner once; only when it
// is ready does it read a status, and only a group that a status carried, and that arrived whole,
// is decoded.
RdsDisplay DecodePass(RdsState& state, const RdsChip& chip);

}  // namespace rds
