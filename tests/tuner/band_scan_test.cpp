// The band scan on the simulated board, on virtual time, with a station file of its own
// (tests/data/scan_stations.toml).
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "radio_board.h"
#include "sim/station_file.h"
#include "tuner/band_scan.h"

namespace {

using testing_board::RadioBoard;
using tuner::BandScan;
using tuner::ChannelReading;
using tuner::ScanBand;
using tuner::ScanRange;

// A missing or bad file records a test failure but still returns an empty band, so the test goes
// on and fails on its own checks instead of stopping here.
sim::Band ScanStations() {
  std::string error;
  auto band = sim::LoadStationFile(std::string(TUNAVO_TEST_DATA) + "/scan_stations.toml", error);
  EXPECT_TRUE(band.has_value()) << error;
  return band.value_or(sim::Band{});
}

// On a parse failure the failure is recorded and a one-channel FM range at 87.5 MHz with a 100 kHz
// step stands in, so the caller still gets a usable range.
ScanRange Range(const char* range_text) {
  std::string error;
  const auto range = tuner::ParseScanRange(range_text, error);
  EXPECT_TRUE(range.has_value()) << error;
  return range.value_or(ScanRange{ScanBand::kFm, 87500, 87500, 100});
}

// The board powered up in the range's band as a band switch does.
struct ScanRig {
  // FM uses the board's own power-up; AM repeats its steps with PowerUpAm and without EnableRds.
  explicit ScanRig(ScanBand band) : radio(ScanStations()) {
    if (band == ScanBand::kFm) {
      radio.PowerUpFm();
    } else {
      radio.tuner.PowerDown();
      radio.tuner.PowerUpAm();
      radio.tuner.SetReferenceClock();
      radio.tuner.SetVolume(47);
    }
  }
  // Scans the whole range; each Next() must bring one channel until the last.
  BandScan& Run(BandScan& scan) {
    // At most channels() calls, stopping at the first result other than kChannel; the call that
    // should report kDone is left to the test.
    for (size_t i = 0; i < scan.channels(); ++i) {
      if (scan.Next() != BandScan::Result::kChannel) break;
    }
    return scan;
  }
  RadioBoard radio;
};

// Linear search by frequency; nullptr when the channel was not scanned, as for a flank beyond
// either end of the range.
const ChannelReading* At(const BandScan& scan, uint32_t khz) {
  for (const ChannelReading& r : scan.readings()) {
    if (r.frequency_khz == khz) return &r;
  }
  return nullptr;
}

// Frequencies of the readings the chip flagged valid, in scan order, so a case can compare them to
// a list.
std::vector<uint32_t> ValidChannels(const BandScan& scan) {
  std::vector<uint32_t> out;
  for (const ChannelReading& r : scan.readings()) {
    if (r.valid) out.push_back(r.frequency_khz);
  }
  return out;
}

TEST(BandScan, TheFmBandPeaksAtTheStationsWithLowerFlanksAtTheChipsPace) {
  ScanRig rig(ScanBand::kFm);
  BandScan scan(rig.radio.tuner.bus(), rig.radio.clock, Range("fm"));
  rig.Run(scan);
  EXPECT_EQ(scan.Next(), BandScan::Result::kDone);
  // (108000 - 87500) / 100 + 1 = 206 channels, on a 100 kHz grid from 87.5 MHz.
  ASSERT_EQ(scan.readings().size(), 206u);
  for (size_t i = 0; i < 206; ++i) EXPECT_EQ(scan.readings()[i].frequency_khz, 87500 + 100 * i);

  for (const sim::Station& s : rig.radio.board.chip().band().stations) {
    // Station frequencies are in 10 kHz units, so 9500 means 95000 kHz; stations above the top of
    // the range have no reading to check.
    if (s.band != sim::Waveband::kFm || s.frequency * 10u > 108000) continue;
    const uint32_t khz = s.frequency * 10u;
    const ChannelReading* centre = At(scan, khz);
    ASSERT_NE(centre, nullptr) << khz;
    EXPECT_EQ(centre->rssi_dbuv, s.rssi_dbuv) << khz;
    EXPECT_EQ(centre->snr_db, s.snr_db) << khz;
    EXPECT_EQ(centre->offset_khz, 0) << khz;
    // A neighbour beyond the range has no reading and is skipped; one inside must read weaker than
    // the station and must not be flagged valid.
    for (uint32_t flank : {khz - 100, khz + 100}) {
      if (const ChannelReading* r = At(scan, flank)) {
        EXPECT_LT(r->rssi_dbuv, centre->rssi_dbuv) << flank;
        EXPECT_FALSE(r->valid) << flank;
      }
    }
  }
  EXPECT_TRUE(At(scan, 88000)->pilot);   // stereo
  EXPECT_GT(At(scan, 88000)->blend_percent, 0);
  EXPECT_FALSE(At(scan, 95000)->pilot);  // mono
  // Each channel at the chip's pace: the tune's 60 ms, then the poll that saw it complete, and
  // the two status reads, with no fixed wait anywhere. (The first channel also waits for the
  // chip to finish what came before the scan.)
  for (const ChannelReading& r : std::span(scan.readings()).subspan(1)) {
    EXPECT_GE(r.tune_ms, 60.0) << r.frequency_khz;
    EXPECT_LT(r.tune_ms, 65.0) << r.frequency_khz;
    EXPECT_LT(r.channel_ms, 78.0) << r.frequency_khz;
  }
  // The simulated chip counted no host mistakes and the port reported no errors during the whole
  // scan.
  EXPECT_EQ(rig.radio.board.chip().host_mistakes(), 0u);
  EXPECT_TRUE(rig.radio.errors.messages.empty());
}

// The valid flag is the chip's: its signal and SNR thresholds (defaults 20 dBuV and 3 dB), as
// they stand when the scan runs.
TEST(BandScan, ValidFlagsFollowTheChipsThresholds) {
  // Each case lists the channels expected valid under its thresholds: raising the signal threshold
  // to 40 drops 101.3 MHz, an SNR of 21 also drops 95 MHz, and lowering both to 19 and 2 adds 104
  // and 106 MHz.
  struct Case {
    const char* name;
    uint16_t rssi_threshold;
    uint16_t snr_threshold;
    std::vector<uint32_t> valid;
  } cases[] = {
      {"defaults", 20, 3, {88000, 95000, 101300, 108000}},
      {"signal 40 dBuV", 40, 3, {88000, 95000, 108000}},
      {"SNR 21 dB", 20, 21, {88000, 108000}},
      {"signal 19 dBuV, SNR 2 dB", 19, 2, {88000, 95000, 101300, 104000, 106000, 108000}},
  };
  // A fresh board per case, so one case's thresholds never carry into the next.
  for (const Case& c : cases) {
    ScanRig rig(ScanBand::kFm);
    // 0x1404 gets the signal threshold and 0x1403 the SNR threshold, set before the scan so the
    // scan's flags follow them.
    rig.radio.tuner.SetTunerProperty(0x1404, c.rssi_threshold);
    rig.radio.tuner.SetTunerProperty(0x1403, c.snr_threshold);
    BandScan scan(rig.radio.tuner.bus(), rig.radio.clock, Range("fm"));
    rig.Run(scan);
    EXPECT_EQ(ValidChannels(scan), c.valid) << c.name;
  }
}

TEST(BandScan, EdgesOneChannelAndTheAmGrids) {
  struct Case {
    const char* range_text;
    size_t channels;
    std::vector<uint32_t> valid;
  } cases[] = {
      {"107.5M:108M:100k", 6, {108000}},  // the top of the band: its last channel a station
      {"64M:64.2M:100k", 3, {}},          // the bottom of the chip's FM range
      {"95M:95M:100k", 1, {95000}},       // one channel
      {"mw", 120, {531, 999}},
      {"mw10", 118, {1000}},
      {"lw", 15, {198}},
      {"149k:149k:1k", 1, {}},  // the bottom of the chip's AM range
  };
  for (const Case& c : cases) {
    const ScanRange range = Range(c.range_text);
    ScanRig rig(range.band);
    BandScan scan(rig.radio.tuner.bus(), rig.radio.clock, range);
    rig.Run(scan);
    EXPECT_EQ(scan.Next(), BandScan::Result::kDone) << c.range_text;
    ASSERT_EQ(scan.readings().size(), c.channels) << c.range_text;
    for (size_t i = 0; i < c.channels; ++i) {
      EXPECT_EQ(scan.readings()[i].frequency_khz, range.first_khz + i * range.step_khz) << c.range_text;
    }
    EXPECT_EQ(ValidChannels(scan), c.valid) << c.range_text;
    // The chip was tuned to every channel of the range and to nothing else.
    std::vector<uint32_t> tuned;
    // Commands() already leaves out the 0x14 status polls. An FM tune (0x20) carries the frequency
    // in 10 kHz units in bytes 2 and 3, so 9500 (0x251C) becomes 95000 kHz; an AM tune (0x40)
    // carries kHz directly.
    for (const auto& command : rig.radio.Commands()) {
      if (command[0] == 0x20) tuned.push_back((command[2] << 8 | command[3]) * 10u);
      if (command[0] == 0x40) tuned.push_back(command[2] << 8 | command[3]);
    }
    // Exactly one tune per channel and none more, with the last one at the range's end.
    ASSERT_EQ(tuned.size(), c.channels) << c.range_text;
    EXPECT_EQ(tuned.back(), range.last_khz) << c.range_text;
    EXPECT_EQ(rig.radio.board.chip().host_mistakes(), 0u) << c.range_text;
  }
}

TEST(BandScan, AnAmChannelTakesTheChipsTuneTimeAndItsOwnStatus) {
  ScanRig rig(ScanBand::kAm);
  // 990, 999 and 1008 kHz: three channels, with the station at 999 kHz in the middle.
  BandScan scan(rig.radio.tuner.bus(), rig.radio.clock, Range("990k:1008k:9k"));
  rig.Run(scan);
  ASSERT_EQ(scan.readings().size(), 3u);
  const ChannelReading& r = scan.readings()[1];
  EXPECT_EQ(r.frequency_khz, 999u);
  EXPECT_EQ(r.rssi_dbuv, 45);
  EXPECT_EQ(r.snr_db, 25);
  EXPECT_TRUE(r.valid);
  for (const ChannelReading& c : std::span(scan.readings()).subspan(1)) {
    // The AM tune takes the chip's 80 ms, against 60 ms on FM.
    EXPECT_GE(c.tune_ms, 80.0);
    EXPECT_LT(c.tune_ms, 85.0);
    EXPECT_LT(c.channel_ms, 104.0);
  }
}

TEST(BandScan, ABoardPulledMidScanStopsItWhereItWasAndKeepsWhatWasRead) {
  ScanRig rig(ScanBand::kFm);
  BandScan scan(rig.radio.tuner.bus(), rig.radio.clock, Range("fm"));
  // Ten channels read, 87.5 to 88.4 MHz; the eleventh, 88.5 MHz, is the one the unplug interrupts.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(scan.Next(), BandScan::Result::kChannel);
  rig.radio.board.usb().UnplugBeforeExchange(7);  // in the eleventh channel's poll
  EXPECT_EQ(scan.Next(), BandScan::Result::kStopped);
  EXPECT_TRUE(scan.stopped());
  EXPECT_TRUE(scan.finished());
  EXPECT_EQ(scan.readings().size(), 10u);
  EXPECT_EQ(scan.readings().back().frequency_khz, 88400u);
  EXPECT_EQ(scan.stopped_at_khz(), 88500u);
  EXPECT_NE(scan.stop_reason().find("the board failed"), std::string::npos) << scan.stop_reason();
  // Exactly one error message from the port, with no second one from the scan.
  EXPECT_EQ(rig.radio.errors.messages.size(), 1u);  // the port's own box, once
  // Stopped is stopped: no more traffic.
  const uint64_t calls = rig.radio.board.usb().driver_calls();
  EXPECT_EQ(scan.Next(), BandScan::Result::kStopped);
  EXPECT_EQ(rig.radio.board.usb().driver_calls(), calls);
}

TEST(BandScan, ATunerThatStopsAnsweringStopsTheScanWithoutAWaitWithoutEnd) {
  ScanRig rig(ScanBand::kFm);
  BandScan scan(rig.radio.tuner.bus(), rig.radio.clock, Range("fm"));
  ASSERT_EQ(scan.Next(), BandScan::Result::kChannel);
  rig.radio.board.chip().SetResetLine(false);  // the chip in reset: it no longer answers
  // Virtual time before the failing channel; under 1000 ms later shows the scan gave up within a
  // bound instead of polling without end.
  const double before = rig.radio.clock.ElapsedMs();
  EXPECT_EQ(scan.Next(), BandScan::Result::kStopped);
  EXPECT_LT(rig.radio.clock.ElapsedMs() - before, 1000.0);
  EXPECT_EQ(scan.readings().size(), 1u);
  EXPECT_EQ(scan.stopped_at_khz(), 87600u);
  EXPECT_NE(scan.stop_reason().find("did not answer"), std::string::npos) << scan.stop_reason();
}

// The RDS status commands the chip was sent after each tune, by the channel tuned.
std::vector<std::pair<uint32_t, int>> RdsReadsByChannel(const RadioBoard& radio) {
  // Each FM tune (0x20) opens a new entry, and each 0x24 is counted against the most recent tune;
  // a 0x24 sent before any tune has no entry and is skipped.
  std::vector<std::pair<uint32_t, int>> out;
  for (const auto& command : radio.Commands()) {
    if (command[0] == 0x20) out.emplace_back((command[2] << 8 | command[3]) * 10u, 0);
    if (command[0] == 0x24 && !out.empty()) ++out.back().second;
  }
  return out;
}

TEST(BandScan, TheRdsDwellBringsPiAndNameWithinItsBoundsAndOnlyOnStations) {
  ScanRig rig(ScanBand::kFm);
  // 87.9, 88.0 and 88.1 MHz: only the middle channel is a station, so only it should get an RDS
  // dwell.
  BandScan scan(rig.radio.tuner.bus(), rig.radio.clock, Range("87.9M:88.1M:100k"),
                tuner::ScanOptions{.rds_dwell = true});
  rig.Run(scan);
  ASSERT_EQ(scan.readings().size(), 3u);
  const ChannelReading& station = scan.readings()[1];
  ASSERT_TRUE(station.pi.has_value());
  EXPECT_EQ(*station.pi, 0x1234);
  EXPECT_EQ(station.ps, "SCAN ONE");
  // The dwell ends once the name is in, within the name bound on top of the plain channel's 78 ms.
  EXPECT_LT(station.channel_ms, 78.0 + tuner::ScanOptions::kNameBoundMs);
  const auto reads = RdsReadsByChannel(rig.radio);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].second, 0);  // flanks: not valid, no dwell
  EXPECT_GT(reads[1].second, 0);
  EXPECT_EQ(reads[2].second, 0);
  EXPECT_FALSE(scan.readings()[0].pi.has_value());
  EXPECT_FALSE(scan.readings()[2].pi.has_value());

  // A station without RDS: the dwell gives up on the PI after its bound.
  ScanRig mono(ScanBand::kFm);
  // 94.9 and 95.0 MHz; 95 MHz is a valid station that sends no RDS.
  BandScan quiet(mono.radio.tuner.bus(), mono.radio.clock, Range("94.9M:95M:100k"),
                 tuner::ScanOptions{.rds_dwell = true});
  mono.Run(quiet);
  ASSERT_EQ(quiet.readings().size(), 2u);
  const ChannelReading& none = quiet.readings()[1];
  EXPECT_TRUE(none.valid);
  EXPECT_FALSE(none.pi.has_value());
  EXPECT_TRUE(none.ps.empty());
  // At least the 60 ms tune plus the full PI bound, showing the dwell waited the whole bound
  // before giving up.
  EXPECT_GE(none.channel_ms, tuner::ScanOptions::kPiBoundMs + 60.0);
  EXPECT_LT(none.channel_ms, tuner::ScanOptions::kPiBoundMs + 78.0 + 10.0);  // one read more
}

TEST(ScanSpec, NamesAndRangesGiveTheirChannelsAndBadOnesAreRefusedWithAReason) {
  struct Case {
    const char* range_text;
    ScanBand band;
    uint32_t first, last, step;
    size_t channels;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"fm", ScanBand::kFm, 87500, 108000, 100, 206, nullptr},
      {"mw", ScanBand::kAm, 531, 1602, 9, 120, nullptr},
      {"mw10", ScanBand::kAm, 530, 1700, 10, 118, nullptr},
      {"lw", ScanBand::kAm, 153, 279, 9, 15, nullptr},
      {"88M:90M:100k", ScanBand::kFm, 88000, 90000, 100, 21, nullptr},
      {"520k:1710k:10k", ScanBand::kAm, 520, 1710, 10, 120, nullptr},
      {"87.5M:108M:100k", ScanBand::kFm, 87500, 108000, 100, 206, nullptr},
      {"88000000:88200000:50000", ScanBand::kFm, 88000, 88200, 50, 5, nullptr},
      {"6M:6.2M:5k", ScanBand::kAm, 6000, 6200, 5, 41, nullptr},
      {"95M:95M:100k", ScanBand::kFm, 95000, 95000, 100, 1, nullptr},
      {"23M:23M:1k", ScanBand::kAm, 23000, 23000, 1, 1, nullptr},
      {"64M:108M:10k", ScanBand::kFm, 64000, 108000, 10, 4401, nullptr},
      {"30M:40M:100k", {}, 0, 0, 0, 0, "outside the chip's bands"},
      {"100k:200k:1k", {}, 0, 0, 0, 0, "outside the chip's bands"},
      {"20M:70M:100k", {}, 0, 0, 0, 0, "outside the chip's bands"},
      {"88M:108.1M:100k", {}, 0, 0, 0, 0, "outside the chip's bands"},
      {"88M:90M:0", {}, 0, 0, 0, 0, "the step is 0"},
      {"88M:90M:0k", {}, 0, 0, 0, 0, "the step is 0"},
      {"88M:90M:5k", {}, 0, 0, 0, 0, "off the FM grid of 10 kHz"},
      {"88.005M:90M:100k", {}, 0, 0, 0, 0, "off the FM grid"},
      {"1000.5k:1010k:1k", {}, 0, 0, 0, 0, "off the AM grid of 1 kHz"},
      {"88M:90.05M:100k", {}, 0, 0, 0, 0, "whole number of"},
      {"90M:88M:100k", {}, 0, 0, 0, 0, "FROM lies above TO"},
      {"am", {}, 0, 0, 0, 0, "give fm, mw, mw10, lw or FROM:TO:STEP"},
      {"88M:90M", {}, 0, 0, 0, 0, "give fm"},
      {"88M:90M:100k:1", {}, 0, 0, 0, 0, "give fm"},
      {"88m:90M:100k", {}, 0, 0, 0, 0, "FROM \"88m\" is not a frequency"},
      {"88M:-90M:100k", {}, 0, 0, 0, 0, "TO \"-90M\" is not a frequency"},
      {"88M:90M:", {}, 0, 0, 0, 0, "STEP \"\" is not a frequency"},
      {"88M:90M:1.2.3k", {}, 0, 0, 0, 0, "is not a frequency"},
      {"88M:90M:99999999999999999999k", {}, 0, 0, 0, 0, "is not a frequency"},
      {"1.0005k:2k:1k", {}, 0, 0, 0, 0, "is not a frequency"},  // finer than a hertz
  };
  // Accepted texts must give the exact band, first, last and step and the channel count: bare
  // numbers are hertz, so "88000000:88200000:50000" is 88000 to 88200 kHz by 50 kHz, (88200 -
  // 88000) / 50 + 1 = 5 channels; "6M:6.2M:5k" lies in AM and gives 200 / 5 + 1 = 41.
  for (const Case& c : cases) {
    std::string error;
    const auto range = tuner::ParseScanRange(c.range_text, error);
    if (c.error == nullptr) {
      ASSERT_TRUE(range.has_value()) << c.range_text << ": " << error;
      // The whole ScanRange is compared at once, so ScanRange needs an equality operator.
      EXPECT_EQ(*range, (ScanRange{c.band, c.first, c.last, c.step})) << c.range_text;
      EXPECT_EQ(range->Channels(), c.channels) << c.range_text;
    } else {
      EXPECT_FALSE(range.has_value()) << c.range_text;
      // A refused text must give no range, and its error must contain the case's phrase.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.range_text << ": " << error;
      // rfind from position 0 is a prefix test: every error must begin with "--scan ", the text as
      // given, and ": ".
      EXPECT_EQ(error.rfind(std::string("--scan ") + c.range_text + ": ", 0), 0u) << error;
    }
  }
}

}  // namespace
