// The last whole station name: what a front end shows of the programme service name. A name is
// whole when its four segments came in one cycle: segments 0, 1, 2 and 3 in this order, each
// perhaps more than once but with no other value for any of them in between. Stations that
// scroll a text through the name change it segment by segment; a name pieced together across two
// cycles would be one the station never sent, so until the next whole name the last one stands.
// No Qt here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "rds/rds_state.h"

namespace app {

class WholeStationName {
 public:
  static constexpr int kSegments = 4;

  // A group 0A carrying `segment` has just been decoded into `state`.
  void Take(const rds::RdsState& state, int segment);
  // A new channel: nothing of its name has come.
  void Clear();
  // The last whole name as UTF-8; empty before one was whole.
  const std::string& text() const { return text_; }

 private:
  std::array<uint8_t, 2 * kSegments> cycle_{};  // the segments of this cycle so far
  int next_ = 0;  // the segment the cycle waits for; 0: none has begun
  std::string text_;
};

}  // namespace app
