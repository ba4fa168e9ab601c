#include "radio/whole_station_name.h"

#include <algorithm>
#include <span>

#include "rds/charset.h"

namespace app {

void WholeStationName::Take(const rds::RdsState& state, int segment) {
  if (segment < 0 || segment >= kSegments) return;
  const auto chars = std::span<const uint8_t>(state.StationName).subspan(2 * segment, 2);
  const auto held = std::span<uint8_t>(cycle_).subspan(2 * segment, 2);
  if (segment == 0) {
    next_ = 1;  // a cycle begins
  } else if (segment < next_) {
    // Again: the same value keeps the cycle, another one ends it.
    if (!std::equal(chars.begin(), chars.end(), held.begin())) next_ = 0;
    return;
  } else if (segment == next_) {
    ++next_;
  } else {
    next_ = 0;  // a segment was missed
    return;
  }
  std::copy(chars.begin(), chars.end(), held.begin());
  if (next_ == kSegments) {
    text_ = rds::RdsTextToUtf8(cycle_);
    next_ = 0;
  }
}

void WholeStationName::Clear() {
  cycle_.fill(0);
  next_ = 0;
  text_.clear();
}

}  // namespace app
