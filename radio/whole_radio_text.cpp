#include "radio/whole_radio_text.h"

#include <algorithm>

#include "rds/decoder.h"

namespace app {

namespace {

constexpr uint8_t kEndMark = 0x0D;  // ends a text shorter than 64 characters
constexpr int kCharactersPerSegment = 4;

bool HasEndMark(const rds::RdsState& state, int segment) {
  const auto begin = state.RadioText.begin() + segment * kCharactersPerSegment;
  return std::find(begin, begin + kCharactersPerSegment, kEndMark) != begin + kCharactersPerSegment;
}

}  // namespace

void WholeRadioText::Take(const rds::RdsState& state, int segment) {
  if (segment < 0 || segment >= kSegments) return;
  if (state.RadioTextFlag != flag_) {
    segments_.reset();  // another text has begun
    flag_ = state.RadioTextFlag;
  }
  segments_.set(static_cast<size_t>(segment));
  for (int i = 0; i < kSegments; ++i) {
    if (!segments_.test(static_cast<size_t>(i))) return;  // not whole yet
    if (HasEndMark(state, i)) break;
  }
  std::string text = rds::RadioTextText(state);
  text.erase(text.find_last_not_of(' ') + 1);
  text_ = std::move(text);
}

void WholeRadioText::Clear() {
  segments_.reset();
  flag_ = rds::kTextFlagUnknown;
  text_.clear();
}

}  // namespace app
