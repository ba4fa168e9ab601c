// Figures of RDS reception on the simulated board, on virtual time: from a tune until the complete
// station name and the complete radiotext are shown, beside the air-time floor of the station's
// group mix, and the share of groups lost to FIFO overflow. The window's timing is followed: the
// FM poll switches the RDS timer on one second after the tune, and a pass runs every 500 ms (at
// once after the previous one when a pass takes longer).
#include <cstdio>
#include <string>

#include "radio_board.h"
#include "rds/decoder.h"
#include "rds/rds_state.h"
#include "sim/rds_generator.h"

namespace {

constexpr uint16_t kStation = 8880;
constexpr double kPollDelayMs = 1000;
constexpr double kPassIntervalMs = 500;

std::string UpToCr(const std::string& text) {
  std::string out = text.substr(0, text.find('\r'));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Air-time floor: how long the station needs to send every PS segment and every segment of its
// first radiotext, counted from a fresh start of its groups.
void AirTimeFloor(const sim::Station& station, double& ps_s, double& rt_s) {
  sim::RdsSource source(station, sim::Band::kDefaultUtcStartS);
  const auto& programme = std::get<sim::RdsProgramme>(station.rds);
  const size_t rt_segments = (UpToCr(programme.radiotexts[0]).size() + 1 + 3) / 4;
  unsigned ps_seen = 0, rt_seen = 0;
  ps_s = rt_s = -1;
  for (int64_t k = 1; k < 2000 && (ps_s < 0 || rt_s < 0); ++k) {
    const sim::RdsGroup g = source.Next(sim::RdsGroupsEndNs(k));
    const double t = static_cast<double>(sim::RdsGroupsEndNs(k)) / 1e9;
    const int type = g.blocks[1] >> 11;
    if (type == 0) ps_seen |= 1u << (g.blocks[1] & 3);
    if (type == 4 && ((g.blocks[1] >> 4) & 1) == 0) rt_seen |= 1u << (g.blocks[1] & 15);
    if (ps_s < 0 && ps_seen == 0xF) ps_s = t;
    if (rt_s < 0 && rt_seen == (1u << rt_segments) - 1) rt_s = t;
  }
}

void Measure(int latency_ms) {
  testing_board::RadioBoard radio(sim::DefaultBand(), latency_ms);
  const int index = sim::StationAt(radio.board.chip().band(), sim::Waveband::kFm, kStation);
  const sim::Station& station = radio.board.chip().band().stations[static_cast<size_t>(index)];
  const auto& programme = std::get<sim::RdsProgramme>(station.rds);
  radio.PowerUpFm();
  rds::RdsState state;
  state.ResetRdsBuffers();
  rds::RdsChip chip{[&] { return radio.tuner.TunerReady(); }, [&] { radio.tuner.FmRdsStatus(); },
                    &radio.tuner.ResponseBuffer()};

  radio.tuner.FmTuneFreq(kStation);
  const int64_t tuned = radio.time.NowNs();
  const int64_t kept_before = radio.board.chip().rds_groups_kept();
  const int64_t lost_before = radio.board.chip().rds_groups_overflowed();
  radio.clock.DelayMs(kPollDelayMs);
  double ps_s = -1, rt_s = -1;
  int passes = 0;
  double pass_ms_total = 0;
  while ((ps_s < 0 || rt_s < 0) && radio.time.NowNs() - tuned < 120'000'000'000LL) {
    radio.clock.DelayMs(kPassIntervalMs);
    const int64_t start = radio.time.NowNs();
    const rds::RdsDisplay shown = rds::DecodePass(state, chip);
    const double pass_ms = static_cast<double>(radio.time.NowNs() - start) / 1e6;
    pass_ms_total += pass_ms;
    ++passes;
    const double t = static_cast<double>(radio.time.NowNs() - tuned) / 1e9;
    if (ps_s < 0 && shown.station_name == programme.ps) ps_s = t;
    for (const std::string& text : programme.radiotexts) {
      if (rt_s < 0 && UpToCr(shown.radio_text) == UpToCr(text)) rt_s = t;
    }
  }
  const double kept = static_cast<double>(radio.board.chip().rds_groups_kept() - kept_before);
  const double lost = static_cast<double>(radio.board.chip().rds_groups_overflowed() - lost_before);
  std::printf(
      "latency %2d ms: PS complete %6.2f s, radiotext complete %6.2f s, "
      "%3d passes of %6.1f ms on average, groups lost to overflow %5.1f %%\n",
      latency_ms, ps_s, rt_s, passes, pass_ms_total / passes, kept > 0 ? 100.0 * lost / kept : 0.0);
}

}  // namespace

int main() {
  testing_board::RadioBoard radio;
  const sim::Station& station = radio.board.chip().band().stations[static_cast<size_t>(
      sim::StationAt(radio.board.chip().band(), sim::Waveband::kFm, kStation))];
  double floor_ps = 0, floor_rt = 0;
  AirTimeFloor(station, floor_ps, floor_rt);
  std::printf("RDS on the simulated station at %.2f MHz (%s)\n", kStation / 100.0,
              station.name.c_str());
  std::printf("air-time floor of its group mix: PS %.2f s, radiotext %.2f s\n", floor_ps, floor_rt);
  std::printf("the window's timing adds %.1f s before the first pass\n\n",
              (kPollDelayMs + kPassIntervalMs) / 1000);
  for (int latency_ms : {2, 16}) Measure(latency_ms);
  return 0;
}
