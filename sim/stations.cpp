#include "sim/stations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>
#include <utility>

#include "sim/station_file.h"

namespace sim {

namespace {

// ---- Channel shape ----------------------------------------------------------------------------
// How a station's values fall off beside its centre. Off the centre the SNR drops to a couple of
// dB, below the seek thresholds, so a seek stops on the centre and not on a flank.
struct FlankStep {
  int max_offset_khz;  // the step applies up to this distance from the centre
  int rssi_drop_db;
  int snr_cap_db;
};

constexpr std::array<FlankStep, 4> kFmFlank{{{0, 0, 127}, {50, 6, 2}, {100, 14, 1}, {200, 28, 0}}};
constexpr std::array<FlankStep, 4> kAmFlank{{{0, 0, 127}, {2, 4, 2}, {5, 12, 1}, {8, 24, 0}}};

// Noise between the stations, below the default seek thresholds (FM 20 dBµV, AM 25 dBµV).
constexpr int kFmNoiseMaxDbuv = 13;
constexpr int kAmNoiseMaxDbuv = 17;
constexpr int kNoiseMaxSnrDb = 2;

constexpr int kKhzPerFmUnit = 10;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The noise on a channel: fixed per channel, so that a channel reads the same every time.
Reception Noise(Waveband waveband, uint16_t frequency) {
  const uint64_t h = Mix((waveband == Waveband::kFm ? 0x10000u : 0u) | frequency);
  const int max_rssi = waveband == Waveband::kFm ? kFmNoiseMaxDbuv : kAmNoiseMaxDbuv;
  Reception r;
  r.rssi_dbuv = static_cast<uint8_t>(2 + h % (max_rssi - 1));
  r.snr_db = static_cast<uint8_t>((h >> 16) % (kNoiseMaxSnrDb + 1));
  return r;
}

int OffsetKhz(Waveband waveband, int station_frequency, int frequency) {
  const int units = station_frequency - frequency;
  return waveband == Waveband::kFm ? units * kKhzPerFmUnit : units;
}

// ---- Default band -------------------------------------------------------------------------------

// The built-in texts in the RDS character set (German stations send ä ö ü ß as 0x91 0x97 0x99
// 0x8D). They are written here in UTF-8; every character of them is in the set.
std::string RdsText(std::string_view utf8) {
  std::string error;
  return Utf8ToRds(utf8, error).value_or(std::string(utf8));
}

Station Fm(uint16_t frequency, uint8_t rssi, uint8_t snr, std::string name, bool stereo = true) {
  Station s;
  s.band = Waveband::kFm;
  s.frequency = frequency;
  s.rssi_dbuv = rssi;
  s.snr_db = snr;
  s.stereo = stereo;
  s.name = std::move(name);
  return s;
}

Station Am(uint16_t frequency_khz, uint8_t rssi, uint8_t snr, std::string name) {
  Station s = Fm(frequency_khz, rssi, snr, std::move(name), false);
  s.band = Waveband::kAm;
  return s;
}

RdsProgramme RheinFm() {
  RdsProgramme p;
  p.pi = 0xD3A1;
  p.pty = 10;  // pop music
  p.tp = true;
  p.ps = "RHEIN FM";
  p.radiotexts = {"Rhein FM 88,8 - die besten Hits zwischen Mainz und Koeln",
                  "Gleich: Nachrichten, Wetter und Verkehr fuer das Rheinland"};
  p.local_offset_half_hours = 4;  // +2:00, summer time
  p.alternative_frequencies = {9150, 10020};
  return p;
}

RdsProgramme Suedwelle() {
  RdsProgramme p;
  p.pi = 0xD5B2;
  p.pty = 1;  // news
  p.ps = RdsText("Südwelle");
  p.radiotexts = {RdsText("Grüße aus Lübeck: Straßenmusik am Hafen"),
                  RdsText("Wetter: heiß und schwül, über 30 Grad"),
                  RdsText("Nächste Sendung: Hörspiel am Abend")};
  p.radiotext_seconds = 12;
  p.local_offset_half_hours = 4;
  return p;
}

RdsProgramme DesiFm() {
  RdsProgramme p;
  p.pi = 0x5A12;
  p.pty = 10;
  p.ps = "DESI FM ";
  p.radiotexts = {"Desi FM 97.7 - Bollywood non-stop", "Now: the morning show with Priya"};
  p.local_offset_half_hours = 11;  // +5:30
  p.alternative_frequencies = {9560};
  return p;
}

RdsProgramme CoastFm() {
  RdsProgramme p;
  p.pi = 0xC2F1;
  p.pty = 4;  // sport
  p.tp = true;
  p.ps = "COAST FM";
  p.radiotexts = {"Coast FM - sunny spells along the coast",
                  "Travel: slow traffic at the ferry port"};
  p.local_offset_half_hours = 2;  // +1:00
  return p;
}

RdsProgramme Klassik() {
  RdsProgramme p;
  p.pi = 0xD4C3;
  p.pty = 14;  // serious classical
  p.ps = "KLASSIK ";
  p.radiotexts = {"Mozart: Klavierkonzert Nr. 21 C-Dur"};
  p.local_offset_half_hours = 4;
  return p;
}

// Fading: two slow swings of their own period, a station's phases drawn from its frequency.
constexpr double kFadePeriodS[2] = {9.7, 23.3};

}  // namespace

int FadeDb(const Station& station, int64_t t_ns) {
  if (station.fading_db == 0) return 0;
  const uint64_t h =
      Mix((station.band == Waveband::kFm ? 0x20000u : 0x30000u) | station.frequency);
  const double t_s = static_cast<double>(t_ns) * 1e-9;
  double swing = 0;  // -1 to 1
  for (int i = 0; i < 2; ++i) {
    const double phase = static_cast<double>((h >> (20 * i)) & 0xFFFFF) / 0x100000;
    swing += 0.5 * std::sin(2 * std::numbers::pi * (t_s / kFadePeriodS[i] + phase));
  }
  const int depth = std::min<int>(station.fading_db, kMaxFadingDb);
  return std::clamp(static_cast<int>(std::lround((1 - swing) / 2 * depth)), 0, depth);
}

Reception Receive(const Band& band, Waveband waveband, uint16_t frequency, int64_t t_ns) {
  Reception best = Noise(waveband, frequency);
  const auto& flank = waveband == Waveband::kFm ? kFmFlank : kAmFlank;
  for (size_t i = 0; i < band.stations.size(); ++i) {
    const Station& s = band.stations[i];
    if (s.band != waveband) continue;
    const int offset = OffsetKhz(waveband, s.frequency, frequency);
    const auto step = std::find_if(flank.begin(), flank.end(), [&](const FlankStep& f) {
      return std::abs(offset) <= f.max_offset_khz;
    });
    if (step == flank.end()) continue;
    const int fade = FadeDb(s, t_ns);
    const int rssi = std::max(0, s.rssi_dbuv - fade - step->rssi_drop_db);
    if (best.station >= 0 ? rssi <= best.rssi_dbuv : rssi < best.rssi_dbuv) continue;
    best.rssi_dbuv = static_cast<uint8_t>(rssi);
    best.snr_db =
        static_cast<uint8_t>(std::min<int>(std::max(0, s.snr_db - fade), step->snr_cap_db));
    best.offset_khz = offset;
    best.station = static_cast<int>(i);
  }
  return best;
}

int StationAt(const Band& band, Waveband waveband, uint16_t frequency) {
  for (size_t i = 0; i < band.stations.size(); ++i) {
    const Station& s = band.stations[i];
    if (s.band == waveband && s.frequency == frequency) return static_cast<int>(i);
  }
  return -1;
}

Band DefaultBand(Fading fading) {
  Band band;
  auto& st = band.stations;

  // FM, units of 10 kHz. Rhein FM is also on 100.20 MHz, weaker and with a noisy RDS.
  st.push_back(Fm(8880, 52, 38, "Rhein FM"));
  st.back().rds = RheinFm();
  st.push_back(Fm(9030, 38, 24, "Stadtradio", false));
  st.push_back(Fm(9430, 46, 33, "Südwelle"));
  st.back().rds = Suedwelle();
  st.push_back(Fm(9770, 44, 30, "Desi FM"));
  st.back().rds = DesiFm();
  st.push_back(Fm(9900, 17, 2, "a station too weak to be found by a seek", false));
  st.push_back(Fm(10020, 30, 12, "Rhein FM relay"));
  st.back().rds = RheinFm();
  st.push_back(Fm(10150, 40, 28, "Coast FM"));
  st.back().rds = CoastFm();
  st.push_back(Fm(10460, 36, 26, "Klassik"));
  st.back().rds = Klassik();
  st.push_back(Fm(10720, 22, 5, "Campusradio", false));

  // Long and medium wave, kHz, on the 9 kHz grid.
  st.push_back(Am(153, 44, 25, "Langwelle 153"));
  st.push_back(Am(198, 48, 26, "Longwave 198"));
  st.push_back(Am(531, 46, 28, "Mittelwelle 531"));
  st.push_back(Am(549, 38, 20, "Sender Nordheide 549"));
  st.push_back(Am(594, 50, 30, "Radio 594"));
  st.push_back(Am(693, 34, 16, "Talk 693"));
  st.push_back(Am(909, 42, 24, "Radio 909"));
  st.push_back(Am(1008, 48, 27, "Polderradio 1008"));
  st.push_back(Am(1215, 40, 22, "Heritage AM 1215"));
  st.push_back(Am(1422, 36, 18, "Grenzland 1422"));

  // Short wave, kHz, on the 5 kHz grid.
  st.push_back(Am(5975, 38, 18, "Short wave 5975"));
  st.push_back(Am(6075, 45, 26, "Kurzwelle 6075"));
  st.push_back(Am(6155, 34, 15, "Short wave 6155"));
  st.push_back(Am(7310, 36, 17, "Short wave 7310"));
  st.push_back(Am(9420, 40, 20, "Short wave 9420"));
  st.push_back(Am(9545, 33, 14, "Short wave 9545"));
  st.push_back(Am(11710, 37, 19, "Short wave 11710"));
  st.push_back(Am(15215, 30, 12, "Short wave 15215"));

  if (fading == Fading::kOn) {
    // A few dB, and only where the station stays above the chip's default seek thresholds
    // (FM 20 dBµV and 3 dB, AM 25 dBµV and 5 dB) at its deepest fade: a seek still finds it.
    constexpr int kFadeDb = 4;
    for (Station& s : st) {
      const bool fm = s.band == Waveband::kFm;
      if (s.rssi_dbuv - kFadeDb >= (fm ? 20 : 25) && s.snr_db - kFadeDb >= (fm ? 3 : 5)) {
        s.fading_db = kFadeDb;
      }
    }
  }
  return band;
}

}  // namespace sim
