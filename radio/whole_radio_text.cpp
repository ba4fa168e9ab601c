#include "radio/whole_radio_text.h"

#include <algorithm>
#include <span>

#include "rds/charset.h"

namespace app {

namespace {

constexpr uint8_t kEndMark = 0x0D;  // ends a text shorter than 64 characters
constexpr int kCharactersPerSegment = 4;

}  // namespace

void WholeRadioText::Take(const rds::RdsState& state, int segment) {
  if (segment < 0 || segment >= kSegments) return;
  if (state.RadioTextFlag != flag_) {
    segments_.reset();  // another text has begun
    run_ = -1;
    flag_ = state.RadioTextFlag;
  }
  const auto chars = std::span<const uint8_t>(state.RadioText)
                         .subspan(static_cast<size_t>(segment) * kCharactersPerSegment,
                                  kCharactersPerSegment);
  const auto held = std::span<uint8_t>(collected_).subspan(
      static_cast<size_t>(segment) * kCharactersPerSegment, kCharactersPerSegment);

  const bool same = std::equal(chars.begin(), chars.end(), held.begin());
  // Segment 0 again, the same, after 0 to run_ in order: that text was whole. Not after segment
  // 0 alone: stations that send each group twice would hand out their first segment as a text.
  // Not when segment 0 brings another value: the station has begun another text, and the one
  // before may have had parts beyond run_ that were not received.
  if (segment == 0 && run_ >= 1 && same) HandOut(run_ + 1);
  const auto index = static_cast<size_t>(segment);
  if (!same) {
    // Another value: another text has begun.
    if (segments_.test(index)) segments_.reset();
    if (segment <= run_) run_ = -1;
  }
  std::copy(chars.begin(), chars.end(), held.begin());
  segments_.set(index);
  if (segment == 0) {
    run_ = 0;
  } else if (run_ >= 0 && segment == run_ + 1) {
    run_ = segment;
  } else if (segment > run_) {
    run_ = -1;  // a gap
  }

  // Every segment up to the end mark, or all 16.
  for (int i = 0; i < kSegments; ++i) {
    if (!segments_.test(static_cast<size_t>(i))) return;  // not whole yet
    const auto begin = collected_.begin() + i * kCharactersPerSegment;
    if (std::find(begin, begin + kCharactersPerSegment, kEndMark) !=
            begin + kCharactersPerSegment ||
        i == kSegments - 1) {
      HandOut(i + 1);
      return;
    }
  }
}

void WholeRadioText::HandOut(int count) {
  const auto begin = collected_.begin();
  const auto end = std::find(begin, begin + count * kCharactersPerSegment, kEndMark);
  std::string text = rds::RdsTextToUtf8(std::span<const uint8_t>(begin, end));
  text.erase(text.find_last_not_of(' ') + 1);
  text_ = std::move(text);
  segments_.reset();  // the next text must come whole again
}

void WholeRadioText::Clear() {
  collected_.fill(0);
  segments_.reset();
  run_ = -1;
  flag_ = rds::kTextFlagUnknown;
  text_.clear();
}

}  // namespace app
