// A remote control line, read as remote control reads it: the command word, the words after it,
// their numbers, and the channel a frequency tunes.
//
// Invariants: a line of blanks has no command; the command word and the words are not empty and
// hold no space, and they are the line's words in order (a VFO word after the command word
// excepted); a number is finite; a frequency tunes a channel within its band, and one that
// rounds into the FM band tunes FM.
#include <QByteArray>
#include <QList>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_check.h"
#include "tuner/band.h"
#include "remote/remote_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<app::remote::Line> line = app::remote::ParseLine(text);
  QList<QByteArray> all = text.trimmed().split(' ');
  all.removeAll(QByteArray());
  if (!line) {
    FUZZ_CHECK(all.isEmpty());
    return 0;
  }
  FUZZ_CHECK(!line->word.isEmpty() && !line->word.contains(' '));
  FUZZ_CHECK(line->word == all.front());
  FUZZ_CHECK(line->words.size() == all.size() - 1 || line->words.size() == all.size() - 2);
  for (const QByteArray& word : line->words) FUZZ_CHECK(!word.isEmpty() && !word.contains(' '));
  FUZZ_CHECK(line->words.isEmpty() || all.endsWith(line->words.back()));
  FUZZ_CHECK(line->name() == (line->words.isEmpty() ? QByteArray() : line->words[0].toUpper()));
  for (qsizetype i = -1; i <= line->words.size(); ++i) {
    const std::optional<double> number = line->number(i);
    FUZZ_CHECK(!number || std::isfinite(*number));
    FUZZ_CHECK(!number || (i >= 0 && i < line->words.size()));
    const std::optional<int> whole = line->whole(i);
    FUZZ_CHECK(!whole || (i >= 0 && i < line->words.size()));
    if (!number) continue;
    const std::optional<app::remote::Channel> channel = app::remote::ChannelAt(*number);
    if (!channel) continue;
    if (channel->band == app::Band::kFm) {
      FUZZ_CHECK(tuner::InBand(tuner::Band::kFm, channel->word));
      FUZZ_CHECK(std::abs(*number - channel->word * app::remote::kFmUnitHz) <=
                 app::remote::kFmUnitHz / 2);
    } else {
      FUZZ_CHECK(channel->band == app::Band::kAm);
      FUZZ_CHECK(tuner::InBand(tuner::Band::kAm, channel->word));
      FUZZ_CHECK(std::abs(*number - channel->word * app::remote::kAmUnitHz) <=
                 app::remote::kAmUnitHz / 2);
      // One that rounds into the FM band tunes FM.
      const double fm = std::round(*number / app::remote::kFmUnitHz);
      FUZZ_CHECK(fm < tuner::LowestWord(tuner::Band::kFm) || fm > tuner::HighestWord(tuner::Band::kFm));
    }
  }
  return 0;
}
