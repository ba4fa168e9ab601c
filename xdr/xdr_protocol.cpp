/*
 * Cuts XDR client lines into commands and builds the lines the tuner sends back, keeping no state
 * between calls. Number checks each digit by hand; ParseXdrCommand picks the kind by the line's
 * first byte and checks the rest by the rules of that letter. The builders turn words into kHz,
 * dBuV into dBf with two decimals, and RDS blocks into four uppercase hex digits each.
 */
#include "xdr/xdr_protocol.h"

#include "tuner/band.h"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

// A whole number, optionally negative, of at most 9 digits.
std::optional<int64_t> Number(const QByteArray& text) {
  // At most 10 bytes, sign included, so the value fits int64_t easily; a lone '-' is refused next.
  // Example: "-25" skips the sign, builds 25 and returns -25.
  if (text.isEmpty() || text.size() > 10) return std::nullopt;
  qsizetype i = text.startsWith('-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (qsizetype k = i; k < text.size(); ++k) {
    const char c = text[k];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return i == 1 ? -value : value;
}

// Builds a command with an empty echo; only kEcho carries its line.
XdrCommand With(XdrCommand::Kind kind, int64_t value = 0) { return {kind, value, {}}; }

}  // namespace

XdrCommand ParseXdrCommand(const QByteArray& raw) {
  using Kind = XdrCommand::Kind;
  QByteArray line = raw;
  // The CR comes off before the length check, so a 100-byte line followed by CR is still taken.
  if (line.endsWith('\r')) line.chop(1);
  if (line.size() > kXdrMaxLineBytes) return With(Kind::kIgnored);
  // A line of only spaces counts as empty too, so it also cancels a scan.
  if (line.trimmed().isEmpty()) return With(Kind::kEmpty);
  const char letter = line[0];
  const QByteArray rest = line.mid(1);
  // Parsed once for every letter; letters that take no number ignore it.
  const std::optional<int64_t> number = Number(rest);
  switch (letter) {
    case 'x':
      // An x or X followed by anything at all is neither a hello nor a quit.
      return With(rest.isEmpty() ? Kind::kHello : Kind::kIgnored);
    case 'X':
      return With(rest.isEmpty() ? Kind::kQuit : Kind::kIgnored);
    case 'T':
      return number ? With(Kind::kTune, *number) : With(Kind::kIgnored);
    case 'M':
      return number && (*number == 0 || *number == 1) ? With(Kind::kBand, *number)
                                                       : With(Kind::kIgnored);
    case 'Y':
      return number && *number >= 0 && *number <= 100 ? With(Kind::kVolume, *number)
                                                        : With(Kind::kIgnored);
    case 'I':
      if (!number || *number < 0) return With(Kind::kIgnored);
      // Zero asks for the default; other values are clamped, so I10 gives 33 and I5000 gives 1000.
      return With(Kind::kInterval, *number == 0 ? kXdrDefaultIntervalMs
                                                : std::clamp<int64_t>(*number, kXdrMinIntervalMs,
                                                                      kXdrMaxIntervalMs));
    case 'W':
      return number && *number >= 0 ? With(Kind::kBandwidth, *number) : With(Kind::kIgnored);
    case 'D':
    case 'A':
    case 'F':
    case 'Z':
    case 'G':
    case 'B':
    case 'Q':
    case 'V':
    case 'C':
      if (!number) return With(Kind::kIgnored);
      // The whole line, letter included, is kept so that it can be answered as sent.
      return {Kind::kEcho, *number, line};
    case 'S':
      if (rest.isEmpty()) return With(Kind::kScanOnce);
      if (rest == "m") return With(Kind::kScanRepeat);
      // The two-letter forms: a, b, c or w followed by a non-negative number; a bare "Sa", or
      // "Sm5", falls through to kIgnored.
      if (rest.size() > 1) {
        const std::optional<int64_t> value = Number(rest.mid(1));
        if (!value || *value < 0) return With(Kind::kIgnored);
        switch (rest[0]) {
          case 'a':
            return With(Kind::kScanFrom, *value);
          case 'b':
            return With(Kind::kScanTo, *value);
          case 'c':
            return With(Kind::kScanStep, *value);
          case 'w':
            return With(Kind::kScanWidth, *value);
          default:
            break;
        }
      }
      return With(Kind::kIgnored);
    default:
      return With(Kind::kIgnored);
  }
}

std::optional<XdrTarget> XdrTuneTarget(int64_t khz) {
  if (khz >= tuner::kFmLowestKhz && khz <= tuner::kFmHighestKhz) {
    // FM is tried first and rounds to the nearest grid word: on a 10 kHz grid, 98104 kHz gives
    // (98104 + 5) / 10 = 9810. AM, below, truncates instead.
    return XdrTarget{true, static_cast<int32_t>((khz + tuner::kFmGridKhz / 2) / tuner::kFmGridKhz)};
  }
  if (khz >= tuner::kAmLowestKhz && khz <= tuner::kAmHighestKhz) {
    return XdrTarget{false, static_cast<int32_t>(khz / tuner::kAmGridKhz)};
  }
  return std::nullopt;
}

// FM words are multiplied by 10; AM words are already kHz.
int64_t XdrKhz(bool fm, int32_t word) { return fm ? int64_t{word} * 10 : int64_t{word}; }

int XdrVolumeToBar(int volume) {
  // Not an exact inverse of XdrBarToVolume: client 50 gives 30 + round(16.5) = 47, and bar 47
  // gives back round(51.5) = 52.
  return 30 + static_cast<int>(std::lround(std::clamp(volume, 0, 100) * 33 / 100.0));
}

int XdrBarToVolume(int bar) {
  return std::clamp(static_cast<int>(std::lround((bar - 30) * 100 / 33.0)), 0, 100);
}

QByteArray XdrSignalLine(int rssi_dbuv, bool stereo) {
  // Example: 20 dBuV in stereo gives "Ss31.25,-1,-1".
  return QByteArray(stereo ? "Ss" : "Sm") + QByteArray::number(rssi_dbuv + 11.25, 'f', 2) +
         ",-1,-1\n";
}

QByteArray XdrRdsLines(const std::array<uint16_t, 4>& blocks,
                       const std::array<uint8_t, 4>& levels) {
  QByteArray out;
  const auto hex4 = [](uint16_t v) { return QByteArray::number(v, 16).toUpper().rightJustified(4, '0'); };
  // The PI line is left out when block A's level is above 2; otherwise it carries that many '?'.
  if (levels[0] <= 2) out += 'P' + hex4(blocks[0]) + QByteArray(levels[0], '?') + '\n';
  int error = 0;
  // Each level is capped at 3 and shifted in two bits at a time, A first, so levels {0, 1, 2, 3}
  // give 0b00011011, written "1B".
  for (int i = 0; i < 4; ++i) error = error << 2 | std::min<int>(levels[i], 3);
  out += 'R';
  for (const uint16_t block : blocks) out += hex4(block);
  out += QByteArray::number(error, 16).toUpper().rightJustified(2, '0') + '\n';
  return out;
}

QByteArray XdrScanLine(const std::vector<XdrScanPoint>& points) {
  // Each point ends with a comma, the last one too; no points give just "U" and LF.
  QByteArray out = "U";
  for (const XdrScanPoint& p : points) {
    out += QByteArray::number(p.khz) + '=' + QByteArray::number(p.rssi_dbuv + 11.25, 'f', 2) + ',';
  }
  return out + '\n';
}

}  // namespace app
