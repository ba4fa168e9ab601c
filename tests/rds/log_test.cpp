// The RDS log: its lines, and a log written from groups read on the simulated board and replayed
// by a station file giving the same station name and radiotext.
#include "rds/rds_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "radio_board.h"
#include "rds/decoder.h"
#include "rds/rds_state.h"
#include "sim/station_file.h"

namespace {

using testing_board::RadioBoard;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string TempPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "rds_log";
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / name;
  std::filesystem::remove(path);
  return path.string();
}

// A wall clock that moves on by 1.25 s each time it is read, from 2024-05-17 23:59:58.50.
rds::RdsLog::WallClock SteppingClock() {
  return [centis = int64_t{(23 * 3600 + 59 * 60 + 58) * 100 + 50}]() mutable {
    const int64_t now = centis;
    centis += 125;
    const int64_t day = now / (24 * 3600 * 100);
    const int64_t in_day = now % (24 * 3600 * 100);
    return rds::LocalTime{2024,
                          5,
                          17 + static_cast<int>(day),
                          static_cast<int>(in_day / 360000),
                          static_cast<int>(in_day / 6000 % 60),
                          static_cast<int>(in_day / 100 % 60),
                          static_cast<int>(in_day % 100)};
  };
}

TEST(RdsLog, WritesTheLinesRdsLoggingToolsShare) {
  const std::string path = TempPath("lines.txt");
  {
    std::ofstream(path) << "% an earlier run\n";  // the log is appended to
    rds::RdsLog log(SteppingClock());
    std::string error;
    ASSERT_TRUE(log.Open(path, "Tunavo 9.8.7", error)) << error;

    const std::vector<rds::Group> groups = {
        {{0xD3A1, 0x0408, 0xe0cd, 0x5248}, {0, 0, 0, 0}},
        {{0xD3A1, 0x2400, 0x5268, 0x6569}, {0, 0, 3, 0}},  // C uncorrectable
        {{0x0001, 0x4041, 0x0000, 0xFFFF}, {1, 0, 0, 1}},  // A and D corrected
        {{0xD3A1, 0x2400, 0x5268, 0x6569}, {2, 2, 2, 2}},  // all above 0
    };
    for (const rds::Group& g : groups) log.Group(g);
    log.Tuned(/*fm=*/true, 8880);
    log.SeekEnded(/*fm=*/true, 8880);  // no seek running: nothing
    log.SeekStarted();
    log.SeekEnded(/*fm=*/true, 10550);
    log.SeekEnded(/*fm=*/true, 10550);  // the seek's result is written once
    log.BandSwitched(/*fm=*/false, 6075);
    log.SeekStarted();
    log.BandSwitched(/*fm=*/true, 9550);  // a band switch forgets the seek
    log.SeekEnded(/*fm=*/true, 9550);
    EXPECT_TRUE(log.good());
  }
  EXPECT_EQ(Lines(path), (std::vector<std::string>{
                             "% an earlier run",
                             "% Tunavo 9.8.7 RDS log, started 2024/05/17 23:59:58.50",
                             "D3A1 0408 E0CD 5248 @2024/05/17 23:59:59.75",
                             "D3A1 2400 ---- 6569 @2024/05/18 00:00:01.00",
                             "---- 4041 0000 ---- @2024/05/18 00:00:02.25",
                             "---- ---- ---- ---- @2024/05/18 00:00:03.50",
                             "% tune FM 88.80 MHz @2024/05/18 00:00:04.75",
                             "% seek FM 105.50 MHz @2024/05/18 00:00:06.00",
                             "% band AM 6075 kHz @2024/05/18 00:00:07.25",
                             "% band FM 95.50 MHz @2024/05/18 00:00:08.50",
                         }));
}

TEST(RdsLog, AFileThatCannotBeOpenedIsNamedWithTheReason) {
  rds::RdsLog log(SteppingClock());
  std::string error;
  const std::string path = TempPath("no-such-folder") + "/rds.txt";
  EXPECT_FALSE(log.Open(path, "Tunavo", error));
  EXPECT_EQ(error, path + ": No such file or directory");
  EXPECT_FALSE(log.open());
}

// Groups read on the simulated board are logged as the decoding pass reads them; a station file
// that replays the log gives the same station name and radiotext.
TEST(RdsLog, ALogReplayedThroughAStationFileGivesTheSameNameAndText) {
  sim::Station station;
  station.band = sim::Waveband::kFm;
  station.frequency = 9550;
  station.rssi_dbuv = 55;
  station.snr_db = 40;
  sim::RdsProgramme programme;
  programme.pi = 0xD3A1;
  programme.ps = "LOGWAVE ";
  programme.radiotexts = {
      "Gr\x97\x8D"
      "e vom Logger: eine Zeile, die man behalten kann\r"};
  station.rds = programme;

  struct Listening {
    std::string name;
    std::string text;
    int groups = 0;
  };
  // Passes every 500 ms until the whole name and text have come in, or 20 s have passed.
  auto listen = [](sim::Band band, rds::RdsLog* log) {
    RadioBoard radio(std::move(band));
    radio.PowerUpFm();
    radio.tuner.FmTuneFreq(9550);
    radio.clock.DelayMs(100);
    if (log != nullptr) log->Tuned(/*fm=*/true, 9550);
    Listening heard;
    rds::RdsChip chip;
    chip.tuner_ready = [&] { return radio.tuner.TunerReady(); };
    chip.fm_rds_status = [&] { return radio.tuner.FmRdsStatus().fetched_group(); };
    chip.group_read = [&](const rds::Group& group) {
      ++heard.groups;
      if (log != nullptr) log->Group(group);
    };
    rds::RdsState state;
    state.ResetRdsBuffers();
    for (int pass = 0; pass < 40; ++pass) {
      const rds::RdsDisplay shown = rds::DecodePass(state, chip);
      heard.name = shown.station_name;
      heard.text = shown.radio_text;
      if (heard.name == "LOGWAVE " && heard.text.find("behalten kann") != std::string::npos) break;
      radio.clock.DelayMs(500);
    }
    return heard;
  };

  const std::string log_path = TempPath("replay.txt");
  sim::Band band;
  band.stations.push_back(station);
  rds::RdsLog log;  // the real wall clock
  std::string error;
  ASSERT_TRUE(log.Open(log_path, "Tunavo", error)) << error;
  const Listening live = listen(band, &log);
  ASSERT_EQ(live.name, "LOGWAVE ");
  ASSERT_EQ(live.text, "Größe vom Logger: eine Zeile, die man behalten kann");
  EXPECT_EQ(static_cast<int>(Lines(log_path).size()), 2 + live.groups) << "header, tune, groups";

  const std::string station_file = TempPath("replay.toml");
  std::ofstream(station_file) << "[[station]]\nband = \"FM\"\nfrequency = 9550\nrssi = 55\n"
                              << "snr = 40\n[station.rds]\ngroups = \"replay.txt\"\n";
  const auto replayed = sim::LoadStationFile(station_file, error);
  ASSERT_TRUE(replayed) << error;
  const Listening again = listen(*replayed, nullptr);
  EXPECT_EQ(again.name, live.name);
  EXPECT_EQ(again.text, live.text);
}

}  // namespace
