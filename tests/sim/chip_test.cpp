// The simulated tuner chip, driven directly through its bus interface on a virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/stations.h"
#include "sim/tuner_chip.h"
#include "sim_chip_rig.h"

namespace sim {
namespace {

using namespace chip_rig;

// ---- Power, reset, CTS ------------------------------------------------------------------------

TEST(SimChip, PowerStateAndReset) {
  // Each test builds its own rig, so chip state, clock and logs start fresh. The chip starts
  // powered down but answering, with only CTS (0x80) in the status byte.
  Rig rig(DefaultBand());
  EXPECT_TRUE(rig.chip.Answers());
  EXPECT_EQ(rig.Status(), 0x80);

  // Powered down: only POWER_UP is accepted; anything else sets ERR and does nothing.
  EXPECT_EQ(rig.Send({0x14}), std::vector<uint8_t>{0xC0});
  // The tune is refused while powered down. 100 ms later the status still carries ERR (0x40 on top
  // of CTS), and no frequency has been set.
  rig.Tune(Waveband::kFm, 8880);
  rig.clock.Advance(100 * kMs);
  EXPECT_EQ(rig.Status(), 0xC0);
  EXPECT_EQ(rig.chip.power(), ChipPower::kDown);
  EXPECT_EQ(rig.chip.frequency(), 0);

  rig.PowerUp(Waveband::kFm);
  EXPECT_EQ(rig.Status(), 0x80);
  EXPECT_EQ(rig.chip.power(), ChipPower::kFm);
  // A second POWER_UP is an error and leaves the chip in FM.
  EXPECT_EQ(rig.Send({0x01, 0x01, 0x05})[0], 0xC0) << "POWER_UP while powered up";
  EXPECT_EQ(rig.chip.power(), ChipPower::kFm);

  // Volume 40 and a settled tune give the reset below some state to discard.
  EXPECT_EQ(rig.SetProperty(TunerChip::kRxVolume, 40), 0x80);
  rig.TuneAndSettle(Waveband::kFm, 8880);

  // Reset line low: the chip does not answer and forgets everything.
  rig.chip.SetResetLine(false);
  EXPECT_FALSE(rig.chip.Answers());
  rig.chip.SetResetLine(true);
  EXPECT_TRUE(rig.chip.Answers());
  EXPECT_EQ(rig.chip.power(), ChipPower::kDown);
  // Volume reads 63, not the 40 written before the reset.
  EXPECT_EQ(rig.chip.property(TunerChip::kRxVolume), 63);
  EXPECT_EQ(rig.chip.frequency(), 0);
  EXPECT_EQ(rig.Status(), 0x80);

  // AM power-up; an unknown function is refused; POWER_DOWN powers down.
  EXPECT_EQ(rig.Send({0x01, 0x02, 0x05})[0], 0xC0);
  rig.PowerUp(Waveband::kAm);
  EXPECT_EQ(rig.chip.power(), ChipPower::kAm);
  // POWER_DOWN answers with CTS alone.
  EXPECT_EQ(rig.Send({0x11})[0], 0x80);
  EXPECT_EQ(rig.chip.power(), ChipPower::kDown);
}

TEST(SimChip, CtsTimingAndBusyReads) {
  struct Case {
    const char* what;
    std::vector<uint8_t> command;
    // Time from the write until CTS returns. A read one nanosecond earlier must still find the
    // chip busy.
    int64_t cts_ns;
  };
  // The cases run in this order on one chip: POWER_UP first because the chip starts down, and
  // POWER_DOWN last, so the chip is down again when the loop ends.
  const std::vector<Case> cases = {
      {"POWER_UP", {0x01, 0x00, 0x05}, 110 * kMs},
      {"SET_PROPERTY", {0x12, 0x00, 0x40, 0x00, 0x00, 0x2F}, 10 * kMs},
      {"GET_INT_STATUS", {0x14}, 300'000},
      {"FM_TUNE_FREQ", {0x20, 0x00, 0x22, 0xB0, 0x00, 0x00}, 300'000},
      {"FM_TUNE_STATUS", {0x22, 0x00}, 300'000},
      {"POWER_DOWN", {0x11}, 300'000},
  };
  Rig rig(DefaultBand());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Waiting for CTS first keeps each command's busy time from overlapping the previous one.
    rig.WaitCts();
    rig.Write(c.command);
    rig.clock.Advance(c.cts_ns - 1);
    // While busy, the status byte and every response byte read as 0 (nine bytes here).
    EXPECT_EQ(Hex(rig.Read(9)), "00 00 00 00 00 00 00 00 00") << "busy: status and response 0";
    // One nanosecond more brings CTS back, so the boundary is exact.
    rig.clock.Advance(1);
    EXPECT_EQ(rig.Status() & TunerChip::kCts, TunerChip::kCts);
  }
  // The tune status read once CTS is back is valid, and bytes past the response read 0.
  rig.PowerUp(Waveband::kFm);
  rig.TuneAndSettle(Waveband::kFm, 8880);
  // Reading 17 bytes: bytes 2 and 3 hold the frequency, high byte first, and the nine bytes from 8
  // on lie past the response.
  const auto r = rig.Send({0x22, 0x00}, 17);
  EXPECT_EQ(r[2] << 8 | r[3], 8880);
  EXPECT_EQ(Hex({r.begin() + 8, r.end()}), "00 00 00 00 00 00 00 00 00");
}

// ---- Host mistakes and the command log ----------------------------------------------------------

TEST(SimChip, HostMistakesAreIgnoredAndCounted) {
  Rig rig(DefaultBand());
  rig.PowerUp(Waveband::kFm);
  ASSERT_EQ(rig.chip.host_mistakes(), 0u);

  // A command written while CTS is 0 is ignored. A readiness poll (GET_INT_STATUS) then is
  // ignored too, but loses nothing: it is counted apart.
  rig.Write({0x12, 0x00, 0x40, 0x00, 0x00, 0x20});  // volume 32: 10 ms busy
  // GET_INT_STATUS during the busy time reads zeros and is counted in polls_while_busy, not among
  // host mistakes.
  rig.Write({0x14});
  EXPECT_EQ(rig.Read(2), (std::vector<uint8_t>{0x00, 0x00}));
  rig.Write({0x12, 0x00, 0x40, 0x00, 0x00, 0x21});  // volume 33, too early
  rig.WaitCts();
  // Volume stays 32, so the second write was dropped, not queued.
  EXPECT_EQ(rig.chip.property(TunerChip::kRxVolume), 32);
  EXPECT_EQ(rig.chip.polls_while_busy(), 1u);

  // Nine bytes: the ninth is NACKed and the command ignored.
  const auto acks = rig.Write({0x20, 0x00, 0x22, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(acks, (std::vector<bool>{true, true, true, true, true, true, true, true, false}));
  rig.clock.Advance(100 * kMs);
  // Frequency 0 shows that the tune in the first eight bytes never ran.
  EXPECT_EQ(rig.chip.frequency(), 0);

  // Two mistakes: the write while busy and the nine-byte write. The busy poll is not one.
  ASSERT_EQ(rig.chip.host_mistakes(), 2u);
  EXPECT_EQ(rig.chip.host_mistake_log()[0].kind, HostMistakeKind::kWriteWhileBusy);
  EXPECT_EQ(Hex(rig.chip.host_mistake_log()[0].bytes), "12 00 40 00 00 21");
  EXPECT_EQ(rig.chip.host_mistake_log()[1].kind, HostMistakeKind::kTooManyBytes);

  // Missing trailing arguments are 0; extra ones within eight bytes are ignored.
  rig.Send({0x12, 0x00, 0x40, 0x00});
  EXPECT_EQ(rig.chip.property(TunerChip::kRxVolume), 0);
  rig.Send({0x20, 0x00, 0x22, 0xB0, 0x00, 0x00, 0x00, 0x00});
  // 60 ms is the FM tune time.
  rig.clock.Advance(60 * kMs);
  EXPECT_EQ(rig.chip.frequency(), 8880);
  // Neither the short command nor the padded one counts as a mistake.
  EXPECT_EQ(rig.chip.host_mistakes(), 2u);

  // The log holds the accepted commands with their time; ignored writes are not in it.
  const auto& log = rig.chip.command_log();
  // Four entries: POWER_UP at time 0, volume 32, the four-byte volume write and the padded tune.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(Hex(log[0].bytes), "01 00 05");
  EXPECT_EQ(log[0].time_ns, 0);
  EXPECT_EQ(Hex(log[1].bytes), "12 00 40 00 00 20");
  // The third entry was accepted only after the first SET_PROPERTY's busy time had passed.
  EXPECT_GE(log[2].time_ns, log[1].time_ns + TunerChip::kSetPropertyNs);
  EXPECT_EQ(Hex(log[3].bytes), "20 00 22 B0 00 00 00 00");
  EXPECT_FALSE(log[3].error);
}

// A chip left running keeps only the latest commands, still numbered from the first: a reader
// that marks where the log stands reads what came after, and an entry no longer kept is refused
// rather than read as another.
TEST(SimChip, TheCommandLogKeepsTheLatestCommandsNumberedFromTheFirst) {
  Rig rig(DefaultBand());
  rig.PowerUp(Waveband::kFm);
  // POWER_UP plus commands − 1 SET_PROPERTY writes make `commands` entries, numbered 0 to commands
  // − 1. Only the last kCommandLogLength are kept, so the first kept entry is number 100.
  const size_t commands = TunerChip::kCommandLogLength + 100;
  for (size_t i = 1; i < commands; ++i) {
    rig.SetProperty(TunerChip::kRxVolume, static_cast<uint16_t>(i % 64));
  }
  const auto& log = rig.chip.command_log();
  ASSERT_EQ(log.size(), commands);
  EXPECT_EQ(log.first(), commands - TunerChip::kCommandLogLength);
  // Numbers before first() and the number equal to size() are refused.
  EXPECT_THROW((void)log[0], std::out_of_range);
  EXPECT_THROW((void)log[log.first() - 1], std::out_of_range);
  EXPECT_THROW((void)log[commands], std::out_of_range);

  // The next two commands take the numbers mark and mark + 1.
  const size_t mark = log.size();
  rig.SetProperty(TunerChip::kRxVolume, 63);
  rig.Send({0x11});
  ASSERT_EQ(log.size(), mark + 2);
  EXPECT_EQ(Hex(log[mark].bytes), "12 00 40 00 00 3F");
  EXPECT_EQ(Hex(log.back().bytes), "11");
  // The two new commands push out two old ones. Of the kCommandLogLength entries kept, all but the
  // final POWER_DOWN are SET_PROPERTY.
  EXPECT_EQ(std::count_if(log.begin() + static_cast<ptrdiff_t>(log.first()), log.end(),
                          [](const ChipCommand& c) { return c.bytes[0] == 0x12; }),
            static_cast<ptrdiff_t>(TunerChip::kCommandLogLength - 1));
  for (size_t n = log.first(); n < log.size(); ++n) {
    if (log[n].bytes[0] != 0x12) continue;
    // The loop counter i equals the log number because POWER_UP took number 0. So entry n holds
    // volume n % 64 (entry 130 holds 2), while entry mark holds 63.
    ASSERT_EQ(log[n].bytes[5], n == mark ? 63 : n % 64) << n;
  }
}

// ---- ERR ----------------------------------------------------------------------------------------

TEST(SimChip, InvalidPropertyValuesSetErrAndAreNotStored) {
  struct Case {
    uint16_t number;
    uint16_t value;
    bool valid;
  };
  // Values on both sides of each property's limits, plus 0x9999, a number the chip does not know.
  const std::vector<Case> cases = {
      {TunerChip::kRefclkPrescale, 125, true},    {TunerChip::kRefclkFreq, 32000, true},
      {TunerChip::kRefclkFreq, 31129, false},     {TunerChip::kRefclkFreq, 34407, false},
      {TunerChip::kRefclkPrescale, 0, false},     {TunerChip::kRxVolume, 63, true},
      {TunerChip::kRxVolume, 64, false},          {TunerChip::kFmRdsConfig, 0xFF01, true},
      {TunerChip::kFmRdsConfig, 0x0002, false},   {TunerChip::kAmSeekFreqSpacing, 9, true},
      {TunerChip::kAmSeekFreqSpacing, 7, false},  {TunerChip::kFmSeekFreqSpacing, 20, true},
      {TunerChip::kFmSeekFreqSpacing, 1, false},  {TunerChip::kFmSeekBandTop, 10801, false},
      {TunerChip::kAmSeekBandBottom, 148, false}, {0x9999, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.number << " = " << std::dec << c.value);
    // A fresh powered-up rig per case, so an accepted value cannot change a later case's `before`.
    Rig rig(DefaultBand());
    rig.PowerUp(Waveband::kFm);
    const auto before = rig.chip.property(c.number);
    // SetProperty returns the status byte: CTS alone when the value is accepted, CTS and ERR when
    // it is refused.
    EXPECT_EQ(rig.SetProperty(c.number, c.value), c.valid ? 0x80 : 0xC0);
    // After a refused value, property() reports the same optional it reported before.
    EXPECT_EQ(rig.chip.property(c.number), c.valid ? std::optional<uint16_t>(c.value) : before);
  }
}

TEST(SimChip, TuneOutOfRangeOrInTheOtherBandSetsErr) {
  struct Case {
    Waveband power;
    uint8_t command;
    uint16_t frequency;
  };
  // Out-of-range frequencies in each band, plus the FM tune command (0x20) sent in AM and the AM
  // one (0x40) sent in FM.
  const std::vector<Case> cases = {
      {Waveband::kFm, 0x20, 6399}, {Waveband::kFm, 0x20, 10801}, {Waveband::kFm, 0x20, 0},
      {Waveband::kAm, 0x40, 148},  {Waveband::kAm, 0x40, 23001}, {Waveband::kAm, 0x20, 9000},
      {Waveband::kFm, 0x40, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << int{c.command} << std::dec << " " << c.frequency);
    Rig rig(DefaultBand());
    rig.PowerUp(c.power);
    // A settled tune first, so the refused command can be seen to change neither the frequency nor
    // STC.
    rig.TuneAndSettle(c.power, c.power == Waveband::kFm ? 8880 : 6075);
    // The frequency goes high byte first: 10801 is 0x2A31, sent as 0x2A then 0x31.
    const auto r = rig.Send({c.command, 0x00, static_cast<uint8_t>(c.frequency >> 8),
                             static_cast<uint8_t>(c.frequency), 0x00, 0x00});
    EXPECT_EQ(r[0], 0xC0);
    // Waiting longer than either tune time shows that no tune started late.
    rig.clock.Advance(100 * kMs);
    EXPECT_EQ(rig.chip.frequency(), c.power == Waveband::kFm ? 8880 : 6075);
    EXPECT_TRUE(rig.chip.stc()) << "nothing changed";
  }
}

// ---- Tune and STC -------------------------------------------------------------------------------

TEST(SimChip, TuneCompletesAfter60MsFmAnd80MsAmAndStcintShowsAfterGetIntStatus) {
  for (const Waveband band : {Waveband::kFm, Waveband::kAm}) {
    SCOPED_TRACE(band == Waveband::kFm ? "FM" : "AM");
    Rig rig(DefaultBand());
    rig.PowerUp(band);
    const uint16_t f = band == Waveband::kFm ? 8880 : 6075;
    // Tune returns the time of the write; STC follows 60 ms (FM) or 80 ms (AM) later.
    const int64_t t = rig.Tune(band, f);
    const int64_t stc_at = t + (band == Waveband::kFm ? 60 : 80) * kMs;
    rig.clock.Advance(stc_at - 1 - rig.clock.NowNs());
    EXPECT_FALSE(rig.chip.stc());
    rig.clock.Advance(1);
    EXPECT_TRUE(rig.chip.stc());
    // STC is set inside the chip, but the status byte shows STCINT only once GET_INT_STATUS has
    // run.
    EXPECT_EQ(rig.Status(), 0x80) << "STCINT only after GET_INT_STATUS";
    // 0x81 is CTS plus STCINT.
    EXPECT_EQ(rig.Send({0x14})[0], 0x81);
    const uint8_t status_cmd = band == Waveband::kFm ? 0x22 : 0x42;
    // INTACK in the tune status command clears STC.
    const auto r = rig.Send({status_cmd, 0x01}, 8);  // INTACK
    EXPECT_EQ(r[2] << 8 | r[3], f);
    EXPECT_EQ(r[0], 0x81) << "the status byte keeps STCINT until the next GET_INT_STATUS";
    EXPECT_FALSE(rig.chip.stc());
    // Only this GET_INT_STATUS drops STCINT from the status byte.
    EXPECT_EQ(rig.Send({0x14})[0], 0x80);
  }
}

// ---- Worked examples of the programming guide ---------------------------------------------------

TEST(SimChip, GuideExamplesTuneAndRsqStatus) {
  Band band;
  // Stations with the levels of the guide's worked examples, so the responses must match its bytes
  // exactly.
  band.stations = {MakeStation(Waveband::kFm, 10350, 34, 44),
                   MakeStation(Waveband::kFm, 9000, 45, 51),
                   MakeStation(Waveband::kAm, 1000, 42, 26)};
  Rig rig(band);
  rig.PowerUp(Waveband::kFm);
  rig.TuneAndSettle(Waveband::kFm, 10350);
  EXPECT_EQ(Hex(rig.Send({0x22, 0x01}, 8)), "80 01 28 6E 22 2C 00 00");
  rig.TuneAndSettle(Waveband::kFm, 9000);
  EXPECT_EQ(Hex(rig.Send({0x23, 0x01}, 8)), "80 00 01 D9 2D 33 00 00");
  // Powered down first, because POWER_UP is refused while the chip is up.
  rig.Send({0x11});
  rig.PowerUp(Waveband::kAm);
  rig.TuneAndSettle(Waveband::kAm, 1000);
  EXPECT_EQ(Hex(rig.Send({0x43, 0x01}, 6)), "80 00 01 00 2A 1A");
}

// ---- Seek ---------------------------------------------------------------------------------------

Band SeekBand() {
  Band b;
  // 9200 is weak, so an up-seek from 9000 passes it. 531 and 594 lie in MW; 6075 and 6155 lie on
  // short wave, outside the AM seek band.
  b.stations = {MakeStation(Waveband::kFm, 9000, 40, 20), MakeStation(Waveband::kFm, 9200, 15, 2),
                MakeStation(Waveband::kFm, 9500, 40, 20), MakeStation(Waveband::kAm, 531, 46, 28),
                MakeStation(Waveband::kAm, 594, 40, 20),  MakeStation(Waveband::kAm, 6075, 45, 26),
                MakeStation(Waveband::kAm, 6155, 34, 15)};
  return b;
}

TEST(SimChip, SeekFindsTheNextStationOrStopsAtTheBandLimit) {
  struct Case {
    const char* what;
    Waveband band;
    uint16_t spacing;  // 0: the default
    uint16_t start;
    uint8_t arg;
    uint16_t found;
    bool bltf;
    // Steps the seek takes before STC; multiplied by the step time, they give the finish time.
    int steps;
  };
  // FM: 60 ms a step, seek band 87.50..107.90 MHz. AM: 80 ms a step, seek band 520..1710 kHz.
  const std::vector<Case> cases = {
      {"up, past a weak station", Waveband::kFm, 0, 9000, 0x0A, 9500, false, 50},
      {"down", Waveband::kFm, 0, 9500, 0x02, 9000, false, 50},
      {"up to the top edge", Waveband::kFm, 0, 9500, 0x0A, 10790, true, 130},
      {"up, wrapping", Waveband::kFm, 0, 9500, 0x0C, 9000, false, 155},
      {"down to the bottom edge", Waveband::kFm, 0, 9000, 0x02, 8750, true, 26},
      {"by 200 kHz", Waveband::kFm, 20, 9100, 0x08, 9500, false, 20},
      {"MW by 9 kHz", Waveband::kAm, 9, 531, 0x0A, 594, false, 7},
      {"SW by 5 kHz: outside the seek band the whole range", Waveband::kAm, 5, 6075, 0x0A, 6155,
       false, 16},
  };
  // Reaching an edge takes one step more than the distance: 9000 down to 8750 is 25 spacings of 10
  // but 26 steps. Wrapping takes 129 steps to 10790, one to 8750 and 25 up to 9000, 155 in all. In
  // the cases, bit 0x08 seeks up and 0x04 wraps.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(SeekBand());
    rig.PowerUp(c.band);
    // Spacing 0 in the table keeps the chip's default.
    if (c.spacing != 0) {
      rig.SetProperty(
          c.band == Waveband::kFm ? TunerChip::kFmSeekFreqSpacing : TunerChip::kAmSeekFreqSpacing,
          c.spacing);
    }
    rig.TuneAndSettle(c.band, c.start);
    rig.WaitCts();
    const int64_t t = rig.clock.NowNs();
    rig.Write({c.band == Waveband::kFm ? uint8_t{0x21} : uint8_t{0x41}, c.arg});
    const int64_t done = t + c.steps * (c.band == Waveband::kFm ? 60 : 80) * kMs;
    // One nanosecond before the last step ends, the seek is still running and STC is clear.
    rig.clock.Advance(done - 1 - t);
    EXPECT_TRUE(rig.chip.seeking());
    EXPECT_FALSE(rig.chip.stc());
    rig.clock.Advance(1);
    EXPECT_FALSE(rig.chip.seeking());
    EXPECT_TRUE(rig.chip.stc());
    const auto r = rig.Send({c.band == Waveband::kFm ? uint8_t{0x22} : uint8_t{0x42}, 0x00}, 8);
    EXPECT_EQ(r[2] << 8 | r[3], c.found);
    // BLTF (byte 1, bit 0x80) is set exactly when an edge, not a station, stopped the seek; VALID
    // (bit 0x01) is the opposite.
    EXPECT_EQ((r[1] & 0x80) != 0, c.bltf) << "BLTF";
    EXPECT_EQ((r[1] & 0x01) != 0, !c.bltf) << "VALID";
  }
}

TEST(SimChip, SeekWithWrapAndNothingElseStopsBackAtTheStart) {
  Rig rig(OneStationBand(MakeStation(Waveband::kFm, 9000, 40, 20)));
  rig.PowerUp(Waveband::kFm);
  rig.TuneAndSettle(Waveband::kFm, 9000);
  rig.Send({0x21, 0x0C});
  // 179 steps from 9010 up to 10790 and 25 from 8750 to 8990 make 204; the 205th step returns to
  // 9000.
  rig.clock.Advance(204 * 60 * kMs);  // 9010..10790, 8750..8990
  EXPECT_TRUE(rig.chip.seeking());
  rig.clock.Advance(60 * kMs);
  EXPECT_FALSE(rig.chip.seeking());
  const auto r = rig.Send({0x22, 0x00}, 8);
  EXPECT_EQ(r[2] << 8 | r[3], 9000);
  // Coming back to the start sets BLTF, because no other station was found.
  EXPECT_EQ(r[1] & 0x80, 0x80) << "BLTF";
}

TEST(SimChip, TuneStatusFollowsARunningSeekAndCancelStopsIt) {
  Rig rig(SeekBand());
  rig.PowerUp(Waveband::kFm);
  rig.TuneAndSettle(Waveband::kFm, 9000);
  rig.WaitCts();
  // An up-seek from 9000 toward 9500, passing the weak 9200.
  rig.Write({0x21, 0x0A});
  std::vector<uint16_t> seen;
  for (int i = 0; i < 3; ++i) {
    rig.clock.Advance(200 * kMs);
    seen.push_back(rig.TunedFrequency(Waveband::kFm));
  }
  // Every 200 ms the status shows the last step completed at 60 ms a step: 3 steps (9030) after
  // 200 ms, 6 after 400 ms, 10 after 600 ms.
  EXPECT_EQ(seen, (std::vector<uint16_t>{9030, 9060, 9100}));
  EXPECT_TRUE(rig.chip.seeking());

  // CANCEL with INTACK stops the seek where it stands, and STC stays clear afterwards.
  const auto r = rig.Send({0x22, 0x03}, 8);  // CANCEL, INTACK
  EXPECT_EQ(r[2] << 8 | r[3], 9100);
  rig.clock.Advance(5000 * kMs);
  EXPECT_FALSE(rig.chip.seeking());
  EXPECT_FALSE(rig.chip.stc());
  EXPECT_EQ(rig.TunedFrequency(Waveband::kFm), 9100);
}

// Seeking up through the default band stops on exactly the stations that reach the seek
// thresholds: never on noise or on a strong station's flank.
TEST(SimChip, SeekingTheDefaultBandFindsEveryStationAndNothingElse) {
  struct Case {
    Waveband band;
    uint16_t spacing;
    uint16_t start;
    uint16_t top;
    int min_rssi, min_snr;
  };
  for (const Case& c :
       {Case{Waveband::kFm, 10, 8750, 10790, 20, 3}, Case{Waveband::kAm, 9, 522, 1710, 25, 5}}) {
    Rig rig(DefaultBand());
    std::vector<uint16_t> expected;
    // Expected: each station in this band above the start, at or below the top, that meets both
    // thresholds.
    for (const Station& s : rig.chip.band().stations) {
      if (s.band == c.band && s.frequency > c.start && s.frequency <= c.top &&
          s.rssi_dbuv >= c.min_rssi && s.snr_db >= c.min_snr) {
        expected.push_back(s.frequency);
      }
    }
    rig.PowerUp(c.band);
    // FM keeps its default spacing.
    if (c.band == Waveband::kAm) rig.SetProperty(TunerChip::kAmSeekFreqSpacing, c.spacing);
    rig.TuneAndSettle(c.band, c.start);
    std::vector<uint16_t> found;
    // Up to 40 up-seeks without wrap, each waited out in 100 ms steps and acknowledged with
    // INTACK.
    for (int i = 0; i < 40; ++i) {
      rig.Send({c.band == Waveband::kFm ? uint8_t{0x21} : uint8_t{0x41}, 0x08});
      while (rig.chip.seeking()) rig.clock.Advance(100 * kMs);
      const auto r = rig.Send({c.band == Waveband::kFm ? uint8_t{0x22} : uint8_t{0x42}, 0x01}, 8);
      if (r[1] & 0x80) break;  // BLTF: the top of the band
      found.push_back(static_cast<uint16_t>(r[2] << 8 | r[3]));
    }
    EXPECT_EQ(found, expected);
    // Keeps an empty expected list from letting the comparison pass trivially.
    EXPECT_GE(expected.size(), c.band == Waveband::kFm ? 6u : 8u);
  }
}

// ---- Signal quality -----------------------------------------------------------------------------

TEST(SimChip, RsqStatusOnCentreFlankAndNoise) {
  Rig rig(SeekBand());
  rig.PowerUp(Waveband::kFm);
  struct Case {
    uint16_t frequency;
    const char* expect;  // RESP1..RESP7
  };
  const std::vector<Case> cases = {
      {9000, "00 01 C7 28 14 00 00"},  // centre: valid, pilot, 71 % stereo, 40 dBµV, 20 dB
      {8995, "00 0A B2 22 02 00 32"},  // 50 kHz below: soft mute, AFC railed, offset +50 kHz
      {9300, ""},                      // noise: soft mute, under the seek thresholds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    rig.TuneAndSettle(Waveband::kFm, c.frequency);
    // 0x23 asks for signal quality, as in the guide examples above, here without INTACK.
    const auto r = rig.Send({0x23, 0x00}, 8);
    // The noise case has no fixed bytes; it is checked against the FM seek thresholds of 20 and 3
    // instead.
    if (*c.expect != '\0') {
      // Compares the seven bytes after the status byte.
      EXPECT_EQ(Hex({r.begin() + 1, r.end()}), c.expect);
    } else {
      EXPECT_EQ(r[2], 0x08) << "soft mute, not valid";
      EXPECT_LT(r[4], 20);
      EXPECT_LT(r[5], 3);
    }
  }
}

TEST(SimChip, AmAntennaCapacitanceFallsAsFrequencyRises) {
  Rig rig(DefaultBand());
  rig.PowerUp(Waveband::kAm);
  auto picofarads = [&](uint16_t khz) {
    rig.TuneAndSettle(Waveband::kAm, khz);
    const auto r = rig.Send({0x42, 0x00}, 8);
    // Bytes 6 and 7, high byte first, become picofarads at 0.095 per step plus 7: code 100 gives
    // 16.5 pF.
    return (r[6] << 8 | r[7]) * 0.095 + 7;
  };
  // Starts huge so the first frequency always passes.
  double previous = 1e9;
  // From 153 kHz to 23000 kHz, each reading must be below the one before it.
  for (uint16_t khz : {153, 531, 1008, 1602, 1710, 3900, 6075, 15215, 23000}) {
    const double pf = picofarads(khz);
    EXPECT_LT(pf, previous) << khz << " kHz";
    previous = pf;
  }
  // A ferrite loop of a few hundred µH: a few hundred pF at the bottom of MW, tens at the top;
  // small codes on short wave.
  EXPECT_GT(picofarads(531), 150);
  EXPECT_LT(picofarads(531), 600);
  EXPECT_LT(picofarads(1710), 60);
  EXPECT_LT(picofarads(6075), 20);
}

}  // namespace
}  // namespace sim
