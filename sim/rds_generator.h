// A station's RDS as it goes on the air: groups generated from its programme, or replayed from a
// recorded group list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/stations.h"

namespace sim {

// 1187.5 bit/s, 104 bits a group: 11.42 groups a second. The end of group k (counted from 1)
// after a start at 0 lies at k × 104 / 1187.5 s = k × 208e9 / 2375 ns, kept exact in integers.
inline constexpr int64_t kRdsGroupNsNumerator = 208'000'000'000;
inline constexpr int64_t kRdsGroupNsDenominator = 2375;
inline constexpr int64_t RdsGroupsEndNs(int64_t groups) {
  return groups * kRdsGroupNsNumerator / kRdsGroupNsDenominator;
}

class RdsSource {
 public:
  // `utc_start_s`: the stations' clock at virtual time 0 (`Band::utc_start_s`). A station
  // without RDS gives a source that sends nothing.
  RdsSource(const Station& station, int64_t utc_start_s);

  bool HasRds() const { return station_.HasRds(); }

  // The station's next group, whose last bit is on the air at `end_ns` of virtual time. A
  // generated programme sends, in a repeating pattern, about 57 % 0A (programme service name and
  // alternative frequencies), 25 % 2A (radiotext) and the rest 1A; a 4A clock-time group takes
  // the place of the group that ends on a minute edge. A recording is replayed in order, looping.
  RdsGroup Next(int64_t end_ns);

 private:
  RdsGroup Generate(const RdsProgramme& p, int64_t end_ns);
  RdsGroup Group0A(const RdsProgramme& p);
  RdsGroup Group1A(const RdsProgramme& p);
  RdsGroup Group2A(const RdsProgramme& p, int64_t end_ns);
  RdsGroup Group4A(const RdsProgramme& p, int64_t minute_utc_s);

  Station station_;
  int64_t utc_start_s_;
  size_t pattern_slot_ = 0;
  int ps_segment_ = 0;
  size_t af_pair_ = 0;
  int64_t radiotext_turn_ = -1;  // how many text periods had passed when the text was last sent
  int radiotext_segment_ = 0;
  size_t replay_index_ = 0;
};

}  // namespace sim
