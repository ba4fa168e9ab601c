// Station files and group lists with random damage: bytes changed, the text cut short, bytes put
// in. Whatever the damage, reading ends in a band or in one clear message that names the station
// file (the sanitizer build checks that no read strays outside its buffers on the way).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "sim/station_file.h"

namespace sim {
namespace {

const std::string kDataDir = TUNAVO_TEST_DATA;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One to four random changes of one kind or another.
std::string Damaged(std::string text, std::mt19937& rng) {
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); };
  const size_t changes = 1 + pick(3);
  for (size_t k = 0; k < changes; ++k) {
    const auto byte = static_cast<char>(pick(255));
    switch (pick(3)) {
      case 0:  // a byte changed
        if (!text.empty()) text[pick(text.size() - 1)] = byte;
        break;
      case 1:  // one bit flipped
        if (!text.empty()) text[pick(text.size() - 1)] ^= static_cast<char>(1 << pick(7));
        break;
      case 2:  // cut short
        text.resize(pick(text.size()));
        break;
      default:  // bytes put in
        text.insert(pick(text.size()), pick(3) + 1, byte);
        break;
    }
  }
  return text;
}

TEST(SimStationFileRandom, DamagedFilesGiveABandOrAMessageNamingTheFile) {
  constexpr int kRounds = 250;  // of each file
  const std::string station_text = ReadAll(kDataDir + "/stations_sample.toml");
  const std::string groups_text = ReadAll(kDataDir + "/rds_recording.txt");
  ASSERT_FALSE(station_text.empty());
  ASSERT_FALSE(groups_text.empty());
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("sim_damaged_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string toml = (dir / "stations_sample.toml").string();
  const std::string groups = (dir / "rds_recording.txt").string();

  std::mt19937 rng(0x5EED);  // fixed seed: a failure can be replayed
  int loaded = 0;
  int refused = 0;
  for (int round = 0; round < 2 * kRounds; ++round) {
    const bool damage_groups = round >= kRounds;
    const std::string station = damage_groups ? station_text : Damaged(station_text, rng);
    const std::string list = damage_groups ? Damaged(groups_text, rng) : groups_text;
    std::ofstream(toml, std::ios::binary | std::ios::trunc) << station;
    std::ofstream(groups, std::ios::binary | std::ios::trunc) << list;
    SCOPED_TRACE(testing::Message() << "round " << round << "\n"
                                    << (damage_groups ? list : station));

    std::string error;
    const auto band = LoadStationFile(toml, error);
    if (band) {
      ++loaded;
      EXPECT_FALSE(band->stations.empty());
      continue;
    }
    ++refused;
    EXPECT_EQ(error.rfind(toml + ":", 0), 0u) << error;
    EXPECT_GT(error.size(), toml.size() + 2) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    if (damage_groups && error.find("rds_recording.txt") == std::string::npos) {
      // Damage to a comment can break nothing; any other fault names the group list.
      ADD_FAILURE() << "the group list is not named: " << error;
    }
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, kRounds / 2);
}

}  // namespace
}  // namespace sim
