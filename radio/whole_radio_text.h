// The last whole radiotext: what a front end shows of the station's text. A text is whole once
// every segment up to its end mark (0x0D), or all 16 segments, have come since the last whole one
// was handed out; and also when segment 0 comes again, the same, after segments 0 to n (n at
// least 1) came in this order without a gap (a short text sent with neither an end mark nor 16
// segments). A segment
// that comes again with another value, or a change of the A/B flag, means the station has begun
// another text: what came of the one before is dropped. Until a text is whole the last whole one
// stands. The segments are kept here as they came (the decoder's own buffer mixes texts and is
// blanked when the A/B flag flips). No Qt here.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "rds/rds_state.h"

namespace app {

class WholeRadioText {
 public:
  static constexpr int kSegments = 16;

  // A radiotext group carrying `segment` has just been decoded into `state`.
  void Take(const rds::RdsState& state, int segment);
  // A new channel: nothing of its text has come.
  void Clear();
  // The last whole text as UTF-8, trailing spaces trimmed; empty before one was whole.
  const std::string& text() const { return text_; }

 private:
  // Hands out segments 0 to `count` - 1 as they came, up to an end mark.
  void HandOut(int count);

  std::array<uint8_t, rds::kRadioTextSize> collected_{};
  std::bitset<kSegments> segments_;  // came since the last text was handed out
  int run_ = -1;  // segments 0 to run_ came in order since the last segment 0; -1: none
  int32_t flag_ = rds::kTextFlagUnknown;
  std::string text_;
};

}  // namespace app
