// The XDR tuner protocol's lines as pure functions: a client's line cut into a command and its
// argument, and the lines the tuner sends (echoes, signal, PI and RDS, scan). No radio, no
// sockets: bytes in, a command or a line out.
#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace app {

struct XdrCommand {
  enum class Kind {
    kIgnored,     // unknown, malformed, a lock command, an `F` without a value: no answer
    kEmpty,       // an empty line: cancels a scan
    kHello,       // `x`: an empty line and OK
    kQuit,        // `X`: ends the client's session
    kTune,        // `T<kHz>`
    kBand,        // `M0` FM, `M1` AM
    kVolume,      // `Y<0-100>`
    kInterval,    // `I<ms>`: the signal line interval, already clamped
    kEcho,        // D A F Z G B Q V C: no effect, `echo` answered as sent
    kBandwidth,   // `W<Hz>`: answered W0, the chip picks its bandwidth itself
    kScanFrom,    // `Sa<kHz>`
    kScanTo,      // `Sb<kHz>`
    kScanStep,    // `Sc<kHz>`
    kScanWidth,   // `Sw<Hz>`
    kScanOnce,    // `S`
    kScanRepeat,  // `Sm`
  };
  Kind kind = Kind::kIgnored;
  int64_t value = 0;
  QByteArray echo;  // kEcho: the line to answer, without its end

  bool operator==(const XdrCommand&) const = default;
};

// Longest client line taken, without its end.
constexpr int kXdrMaxLineBytes = 100;
// The signal line interval: its default, and the range a client may set.
constexpr int kXdrDefaultIntervalMs = 66;
constexpr int kXdrMinIntervalMs = 33;
constexpr int kXdrMaxIntervalMs = 1000;

// `line` without its LF (a CR before it is taken off too).
XdrCommand ParseXdrCommand(const QByteArray& line);

// Where `khz` tunes: the FM band (64-108 MHz, words of 10 kHz, rounded to the nearest) or the AM
// band (149-23000 kHz, words of 1 kHz); none for a frequency in no band (0 among them).
struct XdrTarget {
  bool fm = true;
  int32_t word = 0;
  bool operator==(const XdrTarget&) const = default;
};
std::optional<XdrTarget> XdrTuneTarget(int64_t khz);
// The frequency a word stands for, in kHz.
int64_t XdrKhz(bool fm, int32_t word);

// Client volume 0-100 and the window's volume bar: bar = 30 + round(n x 33 / 100); back,
// round((bar - 30) x 100 / 33), kept within 0-100.
int XdrVolumeToBar(int volume);
int XdrBarToVolume(int bar);

// `S<s|m><dBf>,-1,-1` and LF: dBf = dBuV + 11.25 with two decimals; `s` when the stereo pilot
// was heard (never on AM).
QByteArray XdrSignalLine(int rssi_dbuv, bool stereo);

// An RDS group as the tuner sends it: `P` and block A's PI with a `?` per error level (none when
// block A is uncorrectable), then `R`, blocks A-D and the error byte (two bits a block, A
// highest; each level 0-3). Every line ends with LF.
QByteArray XdrRdsLines(const std::array<uint16_t, 4>& blocks, const std::array<uint8_t, 4>& levels);

// One sweep of a scan: `U<kHz>=<dBf>,` for each channel, and LF.
struct XdrScanPoint {
  int64_t khz = 0;
  int rssi_dbuv = 0;
};
QByteArray XdrScanLine(const std::vector<XdrScanPoint>& points);

}  // namespace app
