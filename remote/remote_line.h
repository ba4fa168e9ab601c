// A remote control line as the protocol reads it, with no radio in sight: the command word and
// the words after it, and the frequency a number of hertz tunes. Bytes in, words and numbers out.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <optional>

#include "radio/radio.h"

namespace app::remote {

// A line cut into words: trimmed, split on blanks (runs of them count as one).
struct Line {
  QByteArray word;          // the command word, as sent
  QList<QByteArray> words;  // the words after it; a VFO word right after it taken out (not after "V")
  // The first word after the command word upper-cased (a level, parameter or mode name), empty
  // when there is none.
  QByteArray name() const;
  // The word at `index` as a finite number.
  std::optional<double> number(qsizetype index) const;
  // The word at `index` as a whole number.
  std::optional<int> whole(qsizetype index) const;
};

// The line's words; nullopt for a line of blanks.
std::optional<Line> ParseLine(const QByteArray& line);

// Where a frequency in hertz tunes: the band it rounds into (FM to 10 kHz, AM to 1 kHz) and the
// word in the band's unit; nullopt for a frequency in neither band.
struct Channel {
  Band band = Band::kNone;
  int32_t word = 0;
};
std::optional<Channel> ChannelAt(double hz);

// Hz of the bands' frequency words (their ranges stand in tuner/band.h).
constexpr double kFmUnitHz = tuner::kFmGridKhz * 1e3;
constexpr double kAmUnitHz = tuner::kAmGridKhz * 1e3;

}  // namespace app::remote
