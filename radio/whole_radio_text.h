// The last whole radiotext: what a front end shows of the station's text. A text is whole once
// every segment up to its end mark (0x0D), or all 16 segments, of the current A/B text has come;
// until then the last whole one stands (the decoder blanks its own buffer when the A/B flag
// flips, so the text is kept here). No Qt here.
#pragma once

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
  std::bitset<kSegments> segments_;  // of the current A/B text
  int32_t flag_ = rds::kTextFlagUnknown;
  std::string text_;
};

}  // namespace app
