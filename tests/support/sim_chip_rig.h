// The simulated tuner chip on a virtual clock, driven through its bus interface as the program
// drives it: the rig the chip's tests and its RDS receiver's tests share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_clock.h"
#include "sim/stations.h"
#include "sim/tuner_chip.h"

namespace sim::chip_rig {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kPollNs = 100'000;  // the test's readiness poll: one status read per 0.1 ms

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

inline Station MakeStation(Waveband band, uint16_t frequency, uint8_t rssi, uint8_t snr) {
  Station s;
  s.band = band;
  s.frequency = frequency;
  s.rssi_dbuv = rssi;
  s.snr_db = snr;
  s.stereo = band == Waveband::kFm;
  return s;
}

// The programme behind the worked examples of the chip's programming guide: PI 40A7, PS and
// radiotext starting "SI", one alternative frequency (87.7 MHz), dynamic PTY flagged.
inline RdsProgramme GuideProgramme() {
  RdsProgramme p;
  p.pi = 0x40A7;
  p.di = 0x9;
  p.ps = "SILICON ";
  p.radiotexts = {"SILICON LABS"};
  p.alternative_frequencies = {8770};
  return p;
}

// A chip on a virtual clock, with a command helper that waits for CTS by reading the status byte
// as the program does.
class Rig {
 public:
  explicit Rig(Band band) : chip(clock, std::move(band)) {}

  std::vector<bool> Write(const std::vector<uint8_t>& bytes) {
    std::vector<bool> acks;
    chip.WriteBegin();
    for (size_t i = 0; i < bytes.size(); ++i) acks.push_back(chip.WriteByte(i, bytes[i]));
    chip.WriteEnd();
    return acks;
  }
  std::vector<uint8_t> Read(size_t n) {
    std::vector<uint8_t> bytes;
    chip.ReadBegin();
    for (size_t i = 0; i < n; ++i) bytes.push_back(chip.ReadByte(i));
    chip.ReadEnd(n);
    return bytes;
  }
  uint8_t Status() { return Read(1)[0]; }
  void WaitCts() {
    for (int i = 0; i < 5000 && (Status() & TunerChip::kCts) == 0; ++i) clock.Advance(kPollNs);
  }
  // Waits for CTS, writes the command, waits for CTS, reads status and response.
  std::vector<uint8_t> Send(const std::vector<uint8_t>& command, size_t read_bytes = 1) {
    WaitCts();
    Write(command);
    WaitCts();
    return Read(read_bytes);
  }
  void PowerUp(Waveband band) {
    Send({0x01, band == Waveband::kFm ? uint8_t{0} : uint8_t{1}, 0x05});
  }
  uint8_t SetProperty(uint16_t number, uint16_t value) {
    return Send({0x12, 0x00, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                 static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)})[0];
  }
  // Starts a tune; returns the time the command went in. STC follows 60 / 80 ms later.
  int64_t Tune(Waveband band, uint16_t f) {
    WaitCts();
    const int64_t t = clock.NowNs();
    Write({band == Waveband::kFm ? uint8_t{0x20} : uint8_t{0x40}, 0x00,
           static_cast<uint8_t>(f >> 8), static_cast<uint8_t>(f), 0x00, 0x00});
    return t;
  }
  void TuneAndSettle(Waveband band, uint16_t f) {
    Tune(band, f);
    clock.Advance(band == Waveband::kFm ? TunerChip::kFmTuneNs : TunerChip::kAmTuneNs);
  }
  uint16_t TunedFrequency(Waveband band) {
    const auto r = Send({band == Waveband::kFm ? uint8_t{0x22} : uint8_t{0x42}, 0x00}, 8);
    return static_cast<uint16_t>(r[2] << 8 | r[3]);
  }

  VirtualClock clock;
  TunerChip chip;
};

inline Band OneStationBand(Station s) {
  Band b;
  b.stations.push_back(std::move(s));
  return b;
}

}  // namespace sim::chip_rig
