/*
 * Cuts a remote control line into its command word and the words after it, then reads those words
 * by index as names, numbers or whole numbers. ChannelAt rounds a frequency in hertz into each
 * band's unit and tries FM before AM.
 */
#include "remote/remote_line.h"

#include <cmath>

namespace app::remote {
namespace {

constexpr double kHighestHz = 2e8;  // far above both bands; keeps the rounding finite

bool IsVfo(const QByteArray& word) { return word == "VFOA" || word == "currVFO"; }

}  // namespace

QByteArray Line::name() const { return words.isEmpty() ? QByteArray() : words[0].toUpper(); }

std::optional<double> Line::number(qsizetype index) const {
  // An index outside the words, negative included, gives nullopt without touching the list.
  if (index < 0 || index >= words.size()) return std::nullopt;
  bool ok = false;
  const double value = words[index].toDouble(&ok);
  // A word that converts but is not finite, such as an infinity, counts as no number.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> Line::whole(qsizetype index) const {
  if (index < 0 || index >= words.size()) return std::nullopt;
  bool ok = false;
  const int value = words[index].toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<Line> ParseLine(const QByteArray& text) {
  QList<QByteArray> words = text.trimmed().split(' ');
  // Splitting on single blanks leaves empty words between runs of them, so "F  100" would hold an
  // empty word before "100". Removing them makes runs count as one blank.
  words.removeAll(QByteArray());
  if (words.isEmpty()) return std::nullopt;
  Line line;
  line.word = words.takeFirst();
  // "F VFOA 96500000": a VFO word after the command word is taken out, but "V" is about VFOs.
  if (line.word != "V" && !words.isEmpty() && IsVfo(words[0])) words.removeFirst();
  line.words = std::move(words);
  return line;
}

std::optional<Channel> ChannelAt(double hz) {
  // Non-finite, negative and too-high frequencies are turned away before rounding, so both rounded
  // words fit in int32_t.
  if (!std::isfinite(hz) || hz < 0 || hz > kHighestHz) return std::nullopt;
  const auto fm_word = static_cast<int32_t>(std::llround(hz / kFmUnitHz));
  const auto am_word = static_cast<int32_t>(std::llround(hz / kAmUnitHz));
  // FM is tried first, so a frequency whose rounded words fall in both bands tunes FM.
  if (tuner::InBand(Band::kFm, fm_word)) return Channel{Band::kFm, fm_word};
  if (tuner::InBand(Band::kAm, am_word)) return Channel{Band::kAm, am_word};
  return std::nullopt;
}

}  // namespace app::remote
