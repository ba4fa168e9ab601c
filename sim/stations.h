// The band the simulated tuner listens to: stations with their signal strength, SNR and RDS, and
// what the receiver measures on any channel (a station's centre, its flanks, or noise).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace sim {

enum class Waveband { kFm, kAm };

// Tuning ranges of the chip. FM in units of 10 kHz, AM (long, medium and short wave) in kHz.
inline constexpr uint16_t kFmLowest10Khz = 6400;
inline constexpr uint16_t kFmHighest10Khz = 10800;
inline constexpr uint16_t kAmLowestKhz = 149;
inline constexpr uint16_t kAmHighestKhz = 23000;

// One RDS group as the chip's decoder hands it on: blocks A to D and the error level of each
// (0 none, 1 one or two bits corrected, 2 three to five corrected, 3 uncorrectable).
struct RdsGroup {
  std::array<uint16_t, 4> blocks{};
  std::array<uint8_t, 4> errors{};
  bool operator==(const RdsGroup&) const = default;
};

inline constexpr uint8_t kBlockUncorrectable = 3;

// A station's RDS programme, from which its groups are generated. Texts are byte strings in the
// RDS character set (German stations send ä ö ü ß as 0x91 0x97 0x99 0x8D).
struct RdsProgramme {
  static constexpr int kDefaultRadiotextSeconds = 15;

  uint16_t pi = 0;
  uint8_t pty = 0;    // programme type, 0..31
  bool tp = false;    // traffic programme
  bool ta = false;    // traffic announcement
  bool music = true;  // music/speech switch
  uint8_t di = 0x1;   // decoder identification d3..d0 (d0 stereo, d3 dynamic PTY)
  std::string ps;     // programme service name, 8 bytes
  // Radiotexts of up to 64 bytes, sent in turn, each for `radiotext_seconds`; every change of
  // text flips the text A/B flag.
  std::vector<std::string> radiotexts;
  int radiotext_seconds = kDefaultRadiotextSeconds;
  int local_offset_half_hours = 0;  // clock time: local time minus UTC, -31..31
  // Alternative frequencies, FM in units of 10 kHz on the 100 kHz grid from 87.60 to 107.90 MHz.
  std::vector<uint16_t> alternative_frequencies;
};

// A recorded group list, replayed in order and from its start again after the last group. A
// block that was not received carries error level 3.
struct RdsRecording {
  std::vector<RdsGroup> groups;
};

struct Station {
  Waveband band = Waveband::kFm;
  uint16_t frequency = 0;  // FM: units of 10 kHz; AM: kHz
  uint8_t rssi_dbuv = 0;   // at the station's centre frequency
  uint8_t snr_db = 0;
  // Slow fading: the station's RSSI and SNR sink by up to this many dB below the values above
  // and come back, over some seconds, the same way on every run (they follow the virtual
  // clock). 0: a steady level.
  uint8_t fading_db = 0;
  bool stereo = true;  // FM: the station sends the stereo pilot
  std::string name;    // for people (messages, logs)
  std::variant<std::monostate, RdsProgramme, RdsRecording> rds;

  bool HasRds() const { return !std::holds_alternative<std::monostate>(rds); }
};

struct Band {
  // 2024-05-17 09:59:50 UTC: the first clock-time group comes ten seconds after the start.
  static constexpr int64_t kDefaultUtcStartS = 1715939990;

  std::vector<Station> stations;
  // The stations' clock (UTC, seconds since 1970-01-01) at virtual time 0.
  int64_t utc_start_s = kDefaultUtcStartS;
};

// What the receiver measures on one channel.
struct Reception {
  uint8_t rssi_dbuv = 0;
  uint8_t snr_db = 0;
  // Carrier of the station heard minus the tuned frequency, kHz (0 on noise).
  int offset_khz = 0;
  // The station heard, or -1 on noise: an index into `Band::stations`.
  int station = -1;
  bool operator==(const Reception&) const = default;
};

inline constexpr int kMaxFadingDb = 20;

// How far a station with `fading_db` has faded at virtual time `t_ns`: 0 to `fading_db` dB,
// moving by a dB or so a second; stations on other frequencies fade at other times.
int FadeDb(const Station& station, int64_t t_ns);

// The reception at `frequency` at virtual time `t_ns`: a station's full values (less its fade) on
// its centre, falling values on its flanks (with a low SNR, so that a seek passes them by), and
// noise elsewhere, below the chip's default seek thresholds. Where several stations reach a
// channel the strongest is heard.
Reception Receive(const Band& band, Waveband waveband, uint16_t frequency, int64_t t_ns = 0);

// The index of the station centred exactly on `frequency`, or -1.
int StationAt(const Band& band, Waveband waveband, uint16_t frequency);

// The built-in band of the simulated board: FM stations (one at 88.80 MHz, several with RDS), long
// and medium wave stations on the 9 kHz grid, and short wave stations (one at 6075 kHz). With
// Fading::kOn the stations found by a seek fade by a few dB (never below the chip's default seek
// thresholds); with kOff every level stays put, for what needs the same reading every time.
enum class Fading { kOff, kOn };
Band DefaultBand(Fading fading = Fading::kOn);

}  // namespace sim
