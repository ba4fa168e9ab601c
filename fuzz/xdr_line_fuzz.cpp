// An XDR client's line, read as the tuner reads it, and its first line read as a login.
//
// Invariants: a line over the longest taken is ignored; a volume is 0-100 and moves the bar to
// a position that gives it back within 2, an interval 33-1000 ms,
// a band 0 or 1; an echo is the command letter and a whole number, nothing else (no line end can
// ride on it back to the client); a tune in a band lands on a word of that band within half a
// grid step of what was asked; the RDS lines are a P line only for a block A read with at most
// two errors, and an R line of 18 hex digits, each ending with LF; a login is right exactly when
// the line is the hash of the salt and the password, in either case, and the hash itself is
// always right.
#include <QByteArray>
#include <QList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_check.h"
#include "serve/xdr_login.h"
#include "tuner/band.h"
#include "xdr/xdr_protocol.h"

namespace {

bool IsEcho(const QByteArray& echo) {
  if (echo.size() < 2 || !QByteArray("DAFZGBQVC").contains(echo[0])) return false;
  qsizetype i = echo[1] == '-' ? 2 : 1;
  if (i == echo.size()) return false;
  for (; i < echo.size(); ++i) {
    if (echo[i] < '0' || echo[i] > '9') return false;
  }
  return true;
}

bool IsHex(const QByteArray& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Kind = app::XdrCommand::Kind;
  const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const app::XdrCommand command = app::ParseXdrCommand(line);
  const qsizetype length = line.endsWith('\r') ? line.size() - 1 : line.size();
  if (length > app::kXdrMaxLineBytes) FUZZ_CHECK(command.kind == Kind::kIgnored);
  switch (command.kind) {
    case Kind::kVolume:
      FUZZ_CHECK(command.value >= 0 && command.value <= 100);
      {
        // 101 volumes share the bar's 34 positions: the bar a volume moves to gives back a
        // volume within half a position and a rounding (2), and that volume moves it to the
        // same bar.
        const int bar = app::XdrVolumeToBar(static_cast<int>(command.value));
        FUZZ_CHECK(bar >= 30 && bar <= 63);
        FUZZ_CHECK(std::llabs(app::XdrBarToVolume(bar) - command.value) <= 2);
        FUZZ_CHECK(app::XdrVolumeToBar(app::XdrBarToVolume(bar)) == bar);
      }
      break;
    case Kind::kInterval:
      FUZZ_CHECK(command.value >= app::kXdrMinIntervalMs &&
                 command.value <= app::kXdrMaxIntervalMs);
      break;
    case Kind::kBand:
      FUZZ_CHECK(command.value == 0 || command.value == 1);
      break;
    case Kind::kEcho:
      FUZZ_CHECK(IsEcho(command.echo));
      break;
    case Kind::kTune:
      if (const auto target = app::XdrTuneTarget(command.value)) {
        const tuner::Band band = target->fm ? tuner::Band::kFm : tuner::Band::kAm;
        FUZZ_CHECK(tuner::InBand(band, target->word));
        FUZZ_CHECK(std::llabs(app::XdrKhz(target->fm, target->word) - command.value) * 2 <=
                   static_cast<int64_t>(tuner::WordKhz(band)));
      }
      break;
    default:
      break;
  }

  // The same bytes as one group read: four blocks and their error levels.
  if (size >= 9) {
    std::array<uint16_t, 4> blocks{};
    std::array<uint8_t, 4> levels{};
    for (size_t i = 0; i < 4; ++i) {
      blocks[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
      levels[i] = static_cast<uint8_t>(data[8] >> (6 - 2 * i) & 3);
    }
    const QByteArray lines = app::XdrRdsLines(blocks, levels);
    const QList<QByteArray> parts = lines.split('\n');
    const bool with_pi = levels[0] <= 2;
    FUZZ_CHECK(lines.endsWith('\n') && parts.size() == (with_pi ? 3 : 2));
    const QByteArray& r = parts[with_pi ? 1 : 0];
    FUZZ_CHECK(r.size() == 19 && r[0] == 'R' && IsHex(r.mid(1)));
    if (with_pi) FUZZ_CHECK(parts[0].startsWith('P') && parts[0].size() == 5 + levels[0]);
  }

  // The line as the answer to a salt; the password is the line's first bytes.
  uint32_t seed = 0x9E3779B9u ^ static_cast<uint32_t>(size);
  const QByteArray salt = app::MakeXdrSalt([&seed] { return seed = seed * 1664525u + 1013904223u; });
  FUZZ_CHECK(salt.size() == app::kXdrSaltChars);
  const QByteArray password = line.left(size > 0 ? data[0] % 8 : 0);
  const QByteArray hash = app::XdrLoginHash(salt, password);
  FUZZ_CHECK(app::CheckXdrLogin(hash, salt, password) == app::XdrLogin::kRight);
  const QByteArray answer = line.endsWith('\r') ? line.left(length) : line;
  const bool right = answer.toLower() == hash.toLower();
  FUZZ_CHECK((app::CheckXdrLogin(line, salt, password) == app::XdrLogin::kRight) == right);
  return 0;
}
