// The simulated chip's RDS receiver: fed directly as the chip feeds it, and through the chip's bus
// interface, where FM_RDS_STATUS and the status byte show it to the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "sim/rds_generator.h"
#include "sim/rds_receiver.h"
#include "sim/stations.h"
#include "sim/tuner_chip.h"
#include "sim_chip_rig.h"

namespace sim {
namespace {

using namespace chip_rig;

// ---- The receiver on its own --------------------------------------------------------------------

// Two RDS stations; the receiver fed as the chip feeds it, with no chip around it.
Band TwoRdsStations() {
  Band band;
  for (const uint16_t f : {uint16_t{9000}, uint16_t{10000}}) {
    Station s = MakeStation(Waveband::kFm, f, 50, 40);
    s.rds = GuideProgramme();
    band.stations.push_back(s);
  }
  return band;
}

TEST(SimRdsReceiver, FedAgainTheSameStationKeepsInStepAnotherStationOrAStopStartsAfresh) {
  RdsReceiver rx(TwoRdsStations(), TunerChip::kDefaultSeed);
  rx.Listen(0, 40, 0x0001, 0);
  rx.AdvanceTo(RdsGroupsEndNs(5) - 1);
  EXPECT_EQ(rx.fifo_used(), 4u);
  rx.AdvanceTo(RdsGroupsEndNs(5));
  EXPECT_EQ(rx.fifo_used(), 5u) << "a group arrives when its last bit is on the air";

  // A new configuration for the same station (thresholds changed): the groups go on in step.
  rx.Listen(0, 40, 0xFF01, RdsGroupsEndNs(5) + 1000);
  rx.AdvanceTo(RdsGroupsEndNs(6));
  EXPECT_EQ(rx.fifo_used(), 6u);

  // Another station: its first group comes one group time after the change.
  const int64_t change = RdsGroupsEndNs(6) + 5'000'000;
  rx.Listen(1, 40, 0x0001, change);
  rx.AdvanceTo(change + RdsGroupsEndNs(1) - 1);
  EXPECT_EQ(rx.fifo_used(), 6u);
  rx.AdvanceTo(change + RdsGroupsEndNs(1));
  EXPECT_EQ(rx.fifo_used(), 7u);

  // Stopped (a tune), nothing arrives; heard again, the same station starts afresh.
  rx.Stop();
  const int64_t later = change + RdsGroupsEndNs(50);
  rx.AdvanceTo(later);
  EXPECT_EQ(rx.fifo_used(), 7u);
  rx.Listen(1, 40, 0x0001, later);
  rx.AdvanceTo(later + RdsGroupsEndNs(1) - 1);
  EXPECT_EQ(rx.fifo_used(), 7u);
  rx.AdvanceTo(later + RdsGroupsEndNs(2));
  EXPECT_EQ(rx.fifo_used(), 9u);

  // RDSEN off or no station: no flow.
  for (const auto& [station, config] :
       {std::pair{1, uint16_t{0x0000}}, std::pair{-1, uint16_t{0x0001}}}) {
    RdsReceiver quiet(TwoRdsStations(), TunerChip::kDefaultSeed);
    quiet.Listen(station, 40, config, 0);
    quiet.AdvanceTo(RdsGroupsEndNs(20));
    EXPECT_EQ(quiet.fifo_used(), 0u) << station << " " << config;
  }
}

TEST(SimRdsReceiver, CountsTheGroupsKeptAndThoseTheFullFifoLost) {
  RdsReceiver rx(TwoRdsStations(), TunerChip::kDefaultSeed);
  rx.Listen(1, 40, 0x0001, 0);
  rx.AdvanceTo(RdsGroupsEndNs(34));
  EXPECT_EQ(rx.fifo_used(), RdsReceiver::kFifoGroups);
  EXPECT_EQ(rx.groups_kept(), 34);
  EXPECT_EQ(rx.groups_overflowed(), 9);
  EXPECT_TRUE(rx.interrupt());

  // Flags as they stood; then the FIFO empties and INTACK clears them.
  const RdsReceiver::Status s = rx.Read(/*empty_fifo=*/true, /*int_ack=*/true, false);
  EXPECT_TRUE(s.received);
  EXPECT_TRUE(s.group_lost);
  EXPECT_TRUE(s.synchronized);
  EXPECT_EQ(s.fifo_used, 0u);
  EXPECT_FALSE(rx.interrupt());
  EXPECT_FALSE(rx.Read(false, false, false).group_lost);
}

// ---- Through the chip ---------------------------------------------------------------------------

TEST(SimRdsReceiver, GuideExamplesRdsStatus) {
  Station s = MakeStation(Waveband::kFm, 10000, 50, 40);
  s.rds = GuideProgramme();
  Rig rig(OneStationBand(s));
  rig.PowerUp(Waveband::kFm);
  rig.SetProperty(TunerChip::kFmRdsConfig, 0x0001);
  rig.TuneAndSettle(Waveband::kFm, 10000);
  auto advance_until_fifo = [&](size_t n) {
    for (int i = 0; i < 5000 && rig.chip.rds_fifo_used() != n; ++i) rig.clock.Advance(kMs);
  };
  advance_until_fifo(22);
  EXPECT_EQ(Hex(rig.Send({0x24, 0x01}, 13)), "80 01 01 16 40 A7 00 0C E1 02 53 49 00");
  advance_until_fifo(23);
  rig.Write({0x24, 0x01});
  advance_until_fifo(23);  // one more group arrives before the read: RDSINT
  EXPECT_EQ(Hex(rig.Read(13)), "84 01 01 17 40 A7 20 00 53 49 4C 49 00");
}

struct RdsRead {
  int used;
  uint8_t grplost_sync;
  std::array<uint16_t, 4> blocks;
  uint8_t ble;
};

RdsRead ReadRds(Rig& rig, uint8_t arg = 0x00) {
  const auto r = rig.Send({0x24, arg}, 13);
  RdsRead g{r[3], r[2], {}, r[12]};
  for (int b = 0; b < 4; ++b) g.blocks[b] = static_cast<uint16_t>(r[4 + 2 * b] << 8 | r[5 + 2 * b]);
  return g;
}

// An RDS station alone on the band, the chip tuned to it with RDS enabled. Returns the STC time.
int64_t TuneRds(Rig& rig, uint16_t config = 0x0001) {
  rig.PowerUp(Waveband::kFm);
  rig.SetProperty(TunerChip::kFmRdsConfig, config);
  const int64_t t = rig.Tune(Waveband::kFm, 10000);
  rig.clock.Advance(TunerChip::kFmTuneNs);
  return t + TunerChip::kFmTuneNs;
}

// Reads groups every 50 ms for `ms`, then what is left in the FIFO; returns the groups delivered.
std::vector<RdsRead> Collect(Rig& rig, int64_t ms) {
  std::vector<RdsRead> groups;
  const int64_t end = rig.clock.NowNs() + ms * kMs;
  while (true) {
    const RdsRead g = ReadRds(rig);
    if (g.used > 0) groups.push_back(g);
    if (rig.clock.NowNs() >= end && g.used <= 1) return groups;
    if (rig.clock.NowNs() < end) rig.clock.Advance(std::min(50 * kMs, end - rig.clock.NowNs()));
  }
}

Station RdsStation(uint8_t snr) {
  Station s = MakeStation(Waveband::kFm, 10000, 50, snr);
  s.rds = GuideProgramme();
  return s;
}

TEST(SimRdsReceiver, RdsArrivesAt11Point4GroupsASecondOnlyWithRdsen) {
  {
    Rig rig(OneStationBand(RdsStation(40)));
    TuneRds(rig);
    EXPECT_NEAR(static_cast<double>(Collect(rig, 10000).size()), 114.2, 1.0);
  }
  {
    Rig rig(OneStationBand(RdsStation(40)));
    TuneRds(rig, 0x0000);
    rig.clock.Advance(2000 * kMs);
    const RdsRead g = ReadRds(rig);
    EXPECT_EQ(g.used, 0);
    EXPECT_EQ(g.grplost_sync & 0x01, 0) << "no RDSSYNC";
    EXPECT_EQ(rig.Send({0x42, 0x00})[0], 0xC0) << "AM command in FM";
  }
}

TEST(SimRdsReceiver, RdsFifoFillsUpLosesGroupsAndThenReadsStale) {
  Rig rig(OneStationBand(RdsStation(40)));
  const int64_t stc = TuneRds(rig);
  // Just after the 34th group: the FIFO took the first 25 and lost 9.
  rig.clock.Advance(stc + RdsGroupsEndNs(34) + kMs - rig.clock.NowNs());
  EXPECT_EQ(rig.chip.rds_fifo_used(), 25u);

  std::vector<int> used;
  RdsRead g{};
  for (int i = 0; i < 25; ++i) {
    g = ReadRds(rig);
    if (i == 0) {
      EXPECT_EQ(g.grplost_sync, 0x05) << "GRPLOST, RDSSYNC";
      EXPECT_EQ(g.blocks[3], 0x5349) << "the oldest group: PS segment 0 \"SI\"";
    }
    used.push_back(g.used);
  }
  EXPECT_EQ(used.front(), 25);
  EXPECT_EQ(used.back(), 1);
  const RdsRead empty = ReadRds(rig);
  EXPECT_EQ(empty.used, 0);
  EXPECT_EQ(empty.blocks, g.blocks) << "stale: the last group returned";

  // A tune empties the FIFO; the stale bytes stay.
  rig.Tune(Waveband::kFm, 10000);
  EXPECT_EQ(rig.chip.rds_fifo_used(), 0u);
  const RdsRead after_tune = ReadRds(rig);
  EXPECT_EQ(after_tune.used, 0);
  EXPECT_EQ(after_tune.blocks, g.blocks);
}

TEST(SimRdsReceiver, BlockErrorsGrowAsSnrFallsAndThresholdsKeepNoisyGroupsOut) {
  auto collect = [](uint8_t snr, uint16_t config) {
    Rig rig(OneStationBand(RdsStation(snr)));
    TuneRds(rig, config);
    return Collect(rig, 20000);  // 228 groups on the air
  };
  const auto clean = collect(40, 0x0001);
  const auto weak = collect(15, 0x0001);
  const auto noisy = collect(8, 0x0001);
  EXPECT_GT(clean.size(), 226u);
  EXPECT_LT(weak.size(), clean.size() / 2);
  EXPECT_LT(noisy.size(), weak.size() / 2);
  for (const auto* list : {&clean, &weak, &noisy}) {
    for (const RdsRead& g : *list) EXPECT_EQ(g.ble, 0) << "thresholds 0: only clean groups";
  }

  // All thresholds at 3: every group comes through, with its error levels.
  const auto all = collect(8, 0xFF01);
  EXPECT_GT(all.size(), 226u);
  int uncorrectable = 0;
  for (const RdsRead& g : all) uncorrectable += (g.ble & 0xC0) == 0xC0;
  EXPECT_GT(uncorrectable, 0);
}

TEST(SimRdsReceiver, BlockErrorsAreReproducibleFromTheSeed) {
  auto blocks = [](uint64_t seed) {
    Rig rig(OneStationBand(RdsStation(10)));
    rig.chip.set_seed(seed);
    TuneRds(rig, 0xFF01);
    std::vector<std::array<uint16_t, 4>> out;
    for (const RdsRead& g : Collect(rig, 3000)) out.push_back(g.blocks);
    return out;
  };
  EXPECT_EQ(blocks(7), blocks(7));
  EXPECT_NE(blocks(7), blocks(8));
}

TEST(SimRdsReceiver, RecordedGroupsAreReplayedInOrder) {
  RdsRecording rec;
  rec.groups = {{{0xD3A1, 0x0408, 0xE0CD, 0x5241}, {}},
                {{0xD3A1, 0x2400, 0x4869, 0x7473}, {}},
                {{0xD3A1, 0x0409, 0x0000, 0x4449}, {0, 0, 3, 0}},  // block C not received
                {{0xD3A1, 0x0402, 0xE0CD, 0x4F20}, {}}};
  Station s = MakeStation(Waveband::kFm, 10000, 50, 40);
  s.rds = rec;
  for (const uint16_t config : {0x0001, 0xFF01}) {
    SCOPED_TRACE(config);
    Rig rig(OneStationBand(s));
    TuneRds(rig, config);
    const auto groups = Collect(rig, 1000);
    const std::vector<size_t> order = config == 0x0001
                                          ? std::vector<size_t>{0, 1, 3, 0, 1, 3, 0, 1}
                                          : std::vector<size_t>{0, 1, 2, 3, 0, 1, 2, 3};
    ASSERT_GE(groups.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      const RdsGroup& want = rec.groups[order[i]];
      EXPECT_EQ(groups[i].blocks[1], want.blocks[1]) << i;
      EXPECT_EQ(groups[i].blocks[3], want.blocks[3]) << i;
      EXPECT_EQ(groups[i].ble, want.errors[2] == 3 ? 0x0C : 0x00) << i;
    }
  }
}

TEST(SimRdsReceiver, SeekEmptiesTheRdsFifo) {
  Band band = OneStationBand(RdsStation(40));
  band.stations.push_back(MakeStation(Waveband::kFm, 10100, 40, 30));
  Rig rig(band);
  TuneRds(rig);
  rig.clock.Advance(1000 * kMs);
  ASSERT_GT(rig.chip.rds_fifo_used(), 0u);
  rig.Send({0x21, 0x08});
  EXPECT_EQ(rig.chip.rds_fifo_used(), 0u);
  rig.clock.Advance(1000 * kMs);
  EXPECT_EQ(rig.chip.frequency(), 10100);
  EXPECT_EQ(rig.chip.rds_fifo_used(), 0u) << "the station found sends no RDS";
}

}  // namespace
}  // namespace sim
