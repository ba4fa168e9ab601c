// The decoding pass against the simulated board: groups travel from the station through the chip
// model's FIFO and the real bus to the decoder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "radio_board.h"
#include "rds/decoder.h"
#include "rds/rds_state.h"

namespace {

using testing_board::RadioBoard;

sim::Station FmStation(uint16_t frequency) {
  sim::Station station;
  station.band = sim::Waveband::kFm;
  station.frequency = frequency;
  station.rssi_dbuv = 55;
  station.snr_db = 40;
  return station;
}

sim::RdsGroup Group(uint16_t b, uint16_t c, uint16_t d) {
  return {{0xD3A1, b, c, d}, {0, 0, 0, 0}};
}

// A station whose list is 94.3, 95.8 and 91.2 MHz, one group 0A of it carrying 95.7 / 96.7 in
// place of 95.8 / 91.2 (block C damaged on air, yet passing the checkword), as a real recording
// had it. The list goes round twenty times, six radiotext groups after each group 0A, so that no
// pass holds two groups 0A and each shows the frequency of its own.
sim::Station DamagedGroupStation() {
  sim::Station station = FmStation(9430);
  sim::RdsRecording recording;
  const uint16_t list[] = {0xE344, 0x5325};  // (224 + 3, 94.3), (95.8, 91.2)
  const uint16_t damaged = 0x525C;           // (95.7, 96.7)
  const char* name = "LISTENED";
  for (int k = 0; k < 40; ++k) {
    const int s = k % 4;
    const auto ps = static_cast<uint16_t>(name[2 * s] << 8 | name[2 * s + 1]);
    recording.groups.push_back(
        Group(static_cast<uint16_t>(0x0400 | s), k == 5 ? damaged : list[k % 2], ps));
    for (int t = 0; t < 6; ++t) recording.groups.push_back(Group(0x2400, 0x2020, 0x2020));
  }
  station.rds = recording;
  return station;
}

// A station sending a programme, and one replaying a recording.
sim::Band TestBand() {
  sim::Band band;
  sim::Station programmed = FmStation(9550);
  sim::RdsProgramme programme;
  programme.pi = 0xD3A1;
  programme.ps = "TESTWAVE";
  programme.radiotexts = {"The first radiotext is the longer one\r", "Second one\r"};
  programme.radiotext_seconds = 8;
  programme.local_offset_half_hours = 11;  // +5:30
  programmed.rds = programme;
  band.stations.push_back(programmed);

  band.stations.push_back(DamagedGroupStation());

  sim::Station replayed = FmStation(10020);
  sim::RdsRecording recording;
  recording.groups = {Group(0x0400, 0xE0CD, 0x5245), Group(0x0401, 0xE0CD, 0x434F),
                      Group(0x2400, 0x4F6C, 0x6421), Group(0x0402, 0xE0CD, 0x5244),
                      Group(0x0403, 0xE0CD, 0x4544), Group(0x2401, 0x0D00, 0x0000)};
  replayed.rds = recording;
  band.stations.push_back(replayed);
  return band;
}

struct Listener {
  explicit Listener(RadioBoard& r) : radio(r) {
    chip.tuner_ready = [this] { return radio.tuner.TunerReady(); };
    chip.fm_rds_status = [this] { return radio.tuner.FmRdsStatus().fetched_group(); };
    state.ResetRdsBuffers();
  }
  void Tune(uint16_t frequency) {
    radio.tuner.FmTuneFreq(frequency);
    radio.clock.DelayMs(100);
    state.ResetRdsBuffers();
  }
  // Passes every 500 ms until `done` says so; returns the virtual seconds it took, or -1.
  double PassUntil(const std::function<bool(const rds::RdsDisplay&)>& done, double limit_s) {
    const int64_t start = radio.time.NowNs();
    while (radio.time.NowNs() - start < static_cast<int64_t>(limit_s * 1e9)) {
      const int64_t pass_start = radio.time.NowNs();
      shown = rds::DecodePass(state, chip);
      if (done(shown)) return static_cast<double>(radio.time.NowNs() - start) / 1e9;
      const double used_ms = static_cast<double>(radio.time.NowNs() - pass_start) / 1e6;
      if (used_ms < 500) radio.clock.DelayMs(500 - used_ms);
    }
    return -1;
  }
  RadioBoard& radio;
  rds::RdsChip chip;
  rds::RdsState state;
  rds::RdsDisplay shown;
};

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(RdsEndToEnd, AGeneratedProgrammeShowsNameTextClockAndANewTextReplacesTheOldCleanly) {
  RadioBoard radio(TestBand());
  radio.PowerUpFm();
  Listener listener(radio);
  listener.Tune(9550);
  EXPECT_GT(listener.PassUntil([](const auto& s) { return s.station_name == "TESTWAVE"; }, 5), 0);
  EXPECT_GT(listener.PassUntil(
                [](const auto& s) {
                  return Trimmed(s.radio_text) == "The first radiotext is the longer one";
                },
                10),
            0);
  // The next text comes with the other A/B flag: nothing of the longer one is left.
  EXPECT_GT(
      listener.PassUntil([](const auto& s) { return Trimmed(s.radio_text) == "Second one"; }, 20),
      0)
      << listener.shown.radio_text;
  // Clock time arrives on the minute edge; the station is 5:30 ahead of UTC.
  EXPECT_GT(listener.PassUntil([](const auto& s) { return s.clock_shown; }, 70), 0);
  const std::string& clock = listener.shown.clock_time;
  ASSERT_EQ(clock.size(), std::string("15:31   UTC: 10:01").size()) << clock;
  const int local = std::stoi(clock.substr(0, 2)) * 60 + std::stoi(clock.substr(3, 2));
  const int utc = std::stoi(clock.substr(13, 2)) * 60 + std::stoi(clock.substr(16, 2));
  EXPECT_EQ((utc + 330) % 1440, local) << clock;
  EXPECT_EQ(radio.board.chip().host_mistakes(), 0u);
}

TEST(RdsEndToEnd, ARecordedGroupListIsReplayedInOrder) {
  RadioBoard radio(TestBand());
  radio.PowerUpFm();
  Listener listener(radio);
  listener.Tune(10020);
  EXPECT_GT(listener.PassUntil([](const auto& s) { return s.station_name == "RECORDED"; }, 5), 0)
      << listener.shown.station_name;
  EXPECT_EQ(Trimmed(listener.shown.radio_text), "Old!");
}

// The alternative frequency a damaged group made up never shows; the listed ones show from the
// first pass that holds a group of the list's.
TEST(RdsEndToEnd, AnAlternativeFrequencyFromOneDamagedGroupIsNeverShown) {
  RadioBoard radio(TestBand());
  radio.PowerUpFm();
  Listener listener(radio);
  listener.Tune(9430);
  std::set<std::string> shown;
  // Passes over the recording once (280 groups, 24.5 s), not into its replay.
  listener.PassUntil(
      [&shown](const auto& s) {
        shown.insert(s.alt_frequency);
        return false;
      },
      24);
  EXPECT_EQ(listener.shown.station_name, "LISTENED");
  EXPECT_EQ(shown, (std::set<std::string>{"Freq: 0", "Freq: 9430", "Freq: 9120"}));
}

TEST(RdsEndToEnd, TuningAwayAndBackStartsFromEmptyBuffersAndRefillsThem) {
  RadioBoard radio(TestBand());
  radio.PowerUpFm();
  Listener listener(radio);
  listener.Tune(10020);
  ASSERT_GT(listener.PassUntil([](const auto& s) { return s.station_name == "RECORDED"; }, 5), 0);
  listener.Tune(9550);
  // Only groups of the new station are decoded: the recorded name never comes back.
  EXPECT_GT(listener.PassUntil(
                [](const auto& s) {
                  EXPECT_EQ(s.station_name.find("REC"), std::string::npos) << s.station_name;
                  return s.station_name == "TESTWAVE";
                },
                5),
            0);
}

}  // namespace
