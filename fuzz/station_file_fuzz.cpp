// A station file's text, read as the simulated board reads it (its group lists looked for beside
// it, under doc/ when the fuzzer runs from the top of the tree).
//
// Invariants: a band read has stations, each on its own frequency within its band, with RDS only
// on FM; a programme's name is 8 bytes, its texts at most 64, its programme type, clock offset and
// alternative frequencies within their ranges; a recording has groups. A refusal is one message
// that starts with the file's name.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "sim/station_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = "doc/fuzz.toml";
  std::string error;
  const auto band = sim::ParseStationFile(text, path, error);
  if (!band) {
    FUZZ_CHECK(error.rfind(path + ":", 0) == 0);
    FUZZ_CHECK(error.size() < 4096);
    return 0;
  }
  FUZZ_CHECK(!band->stations.empty());
  std::set<std::pair<sim::Waveband, uint16_t>> seen;
  for (const sim::Station& s : band->stations) {
    FUZZ_CHECK(seen.insert({s.band, s.frequency}).second);
    const bool fm = s.band == sim::Waveband::kFm;
    FUZZ_CHECK(fm || s.band == sim::Waveband::kAm);
    FUZZ_CHECK(s.frequency >= (fm ? sim::kFmLowest10Khz : sim::kAmLowestKhz) &&
               s.frequency <= (fm ? sim::kFmHighest10Khz : sim::kAmHighestKhz));
    FUZZ_CHECK(s.rssi_dbuv <= 127 && s.snr_db <= 127);
    FUZZ_CHECK(fm || (!s.stereo && !s.HasRds()));
    if (const auto* p = std::get_if<sim::RdsProgramme>(&s.rds)) {
      FUZZ_CHECK(p->pi != 0);
      FUZZ_CHECK(p->ps.size() == 8);
      FUZZ_CHECK(p->pty <= 31);
      for (const std::string& rt : p->radiotexts) FUZZ_CHECK(rt.size() <= 64);
      FUZZ_CHECK(p->radiotext_seconds >= 1 && p->radiotext_seconds <= 3600);
      FUZZ_CHECK(p->local_offset_half_hours >= -31 && p->local_offset_half_hours <= 31);
      FUZZ_CHECK(p->alternative_frequencies.size() <= 25);
      for (uint16_t af : p->alternative_frequencies) {
        FUZZ_CHECK(af >= 8760 && af <= 10790 && af % 10 == 0);
      }
    } else if (const auto* r = std::get_if<sim::RdsRecording>(&s.rds)) {
      FUZZ_CHECK(!r->groups.empty());
    }
  }
  return 0;
}
