// The simulated band: the default stations, generated RDS, and station files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/rds_generator.h"
#include "sim/station_file.h"
#include "sim/stations.h"
#include "sim/text_file.h"

namespace sim {
namespace {

// The data directory comes from the TUNAVO_TEST_DATA definition; sample station files and group
// lists are read from it by path.
const std::string kDataDir = TUNAVO_TEST_DATA;

// ---- Default band -------------------------------------------------------------------------------

TEST(SimStations, DefaultBandHoldsWhatTheProgramAndItsUsersNeed) {
  const Band band = DefaultBand();
  // StationAt gives a station's index, or a negative value when nothing sits there. FM frequencies
  // are in 10 kHz units (8880 is 88.80 MHz) and AM frequencies are in kHz.
  const int fm_start = StationAt(band, Waveband::kFm, 8880);
  ASSERT_GE(fm_start, 0) << "the FM field's start value";
  EXPECT_TRUE(band.stations[fm_start].HasRds());
  EXPECT_GE(StationAt(band, Waveband::kAm, 6075), 0) << "the AM field's start value";
  for (uint16_t khz : {531, 549, 594, 693, 909, 1008, 1215, 1422}) {
    EXPECT_GE(StationAt(band, Waveband::kAm, khz), 0) << khz << " kHz";
  }

  int rds_stations = 0;
  bool changing_texts = false;
  bool af_list = false;
  std::string all_text;
  std::vector<int> offsets;
  for (const Station& s : band.stations) {
    // get_if yields nullptr unless the station carries a generated programme, so recordings and
    // stations without RDS are skipped.
    const auto* p = std::get_if<RdsProgramme>(&s.rds);
    if (!p) continue;
    ++rds_stations;
    // PS is always exactly eight characters, padded where the name is shorter.
    EXPECT_EQ(p->ps.size(), 8u) << s.name;
    changing_texts |= p->radiotexts.size() > 1;
    af_list |= !p->alternative_frequencies.empty();
    offsets.push_back(p->local_offset_half_hours);
    all_text += p->ps;
    for (const auto& t : p->radiotexts) all_text += t;
  }
  EXPECT_GE(rds_stations, 3);
  EXPECT_TRUE(changing_texts);
  EXPECT_TRUE(af_list);
  for (char umlaut : {'\x91', '\x97', '\x99', '\x8D'}) {  // ä ö ü ß in the RDS character set
    EXPECT_NE(all_text.find(umlaut), std::string::npos) << std::hex << int{uint8_t(umlaut)};
  }
  // Offsets count half hours, so 2 is +1:00 and 11 is +5:30.
  EXPECT_NE(std::find(offsets.begin(), offsets.end(), 2), offsets.end()) << "+1:00";
  EXPECT_NE(std::find(offsets.begin(), offsets.end(), 11), offsets.end()) << "+5:30";
}

// ---- Generated RDS ------------------------------------------------------------------------------
// The test decodes the groups itself: type = block B bits 15-11, PS segment = B bits 1-0, etc.

int GroupType(const RdsGroup& g) { return g.blocks[1] >> 11; }  // type << 1 | version
// Values are type << 1 | version, with version A as 0: 0A is 0, 1A is 2, 2A is 4 and 4A is 8.
constexpr int k0A = 0x00, k1A = 0x02, k2A = 0x04, k4A = 0x08;

TEST(SimStations, GeneratedProgrammeSendsPsRadiotextAfAndTheMixOfARealStation) {
  Station s;
  s.frequency = 8880;
  RdsProgramme p;
  p.pi = 0xD3A1;
  p.pty = 10;
  p.di = 0x9;
  p.ps = "RHEIN FM";
  p.radiotexts = {"Erster Text", "Zweiter Text"};
  p.radiotext_seconds = 15;
  p.local_offset_half_hours = 4;
  p.alternative_frequencies = {8770, 9150, 10020};
  s.rds = p;
  // The clock starts 10 s before a minute edge, so the first clock group should end just after 10
  // s.
  RdsSource source(s, Band::kDefaultUtcStartS);  // 09:59:50 UTC

  std::map<int, int> types;
  std::string ps(8, '?');
  int di = 0;
  std::vector<uint16_t> af_blocks;
  // The turn is the index of the 15 s window a group ends in, which matches radiotext_seconds
  // below.
  std::map<int64_t, std::map<int, std::string>> texts;  // A/B turn -> segment -> 4 characters
  std::map<int64_t, int> flags;
  std::vector<int64_t> clock_ends;
  // A group is 104 bits at 1187.5 bit/s, about 87.6 ms each, so 2055 groups take about 180 s.
  const int kGroups = 2055;  // three minutes
  for (int k = 1; k <= kGroups; ++k) {
    // RdsGroupsEndNs(k) is when the k-th group finishes on air; Next is asked for the group that
    // ends then.
    const int64_t end = RdsGroupsEndNs(k);
    const RdsGroup g = source.Next(end);
    EXPECT_EQ(g.blocks[0], 0xD3A1);
    // PTY sits in block B bits 9-5 of every group type, so it is checked on all of them.
    EXPECT_EQ((g.blocks[1] >> 5) & 0x1F, 10) << "PTY";
    const int type = GroupType(g);
    ++types[type];
    if (type == k0A) {
      // The segment address picks which two PS characters block D carries; for example, segment 2
      // carries characters 4 and 5.
      const int seg = g.blocks[1] & 0x3;
      ps[2 * seg] = static_cast<char>(g.blocks[3] >> 8);
      ps[2 * seg + 1] = static_cast<char>(g.blocks[3] & 0xFF);
      // Each 0A group carries one DI bit in block B bit 2, and segment 0 holds the highest bit.
      // With di 0x9 (1001), segments 0 and 3 set bits 3 and 0.
      di |= ((g.blocks[1] >> 2) & 1) << (3 - seg);
      // Block C of a 0A group carries two AF codes; only the first four groups are kept, enough to
      // see the list cycle twice.
      if (af_blocks.size() < 4) af_blocks.push_back(g.blocks[2]);
    } else if (type == k2A) {
      const int64_t turn = end / (15 * 1'000'000'000LL);
      // A 2A group has a four-bit segment address and four characters in blocks C and D. Bit 4 of
      // block B is the A/B flag.
      const int seg = g.blocks[1] & 0xF;
      std::string chars = {static_cast<char>(g.blocks[2] >> 8), static_cast<char>(g.blocks[2]),
                           static_cast<char>(g.blocks[3] >> 8), static_cast<char>(g.blocks[3])};
      texts[turn][seg] = chars;
      flags[turn] = (g.blocks[1] >> 4) & 1;
    } else if (type == k4A) {
      clock_ends.push_back(end);
      // The 17-bit MJD takes its top two bits from block B bits 1-0 and the rest from block C bits
      // 15-1. The hour's top bit is block C bit 0 and its low four bits are block D bits 15-12.
      const int mjd = (g.blocks[1] & 0x3) << 15 | g.blocks[2] >> 1;
      const int hour = (g.blocks[2] & 1) << 4 | g.blocks[3] >> 12;
      const int minute = (g.blocks[3] >> 6) & 0x3F;
      EXPECT_EQ(mjd, 60447) << "2024-05-17";
      EXPECT_EQ(hour, 10);
      // One clock group per minute with UTC minutes 0, 1 and 2, so the n-th group found carries
      // minute n - 1.
      EXPECT_EQ(minute, static_cast<int>(clock_ends.size()) - 1);
      // Four half hours east, with the sign bit (bit 5) clear.
      EXPECT_EQ(g.blocks[3] & 0x3F, 4) << "+2:00";
    }
  }
  // About 57 % of groups are 0A and 25 % are 2A; 1A groups only have to appear.
  EXPECT_NEAR(types[k0A] / double{kGroups}, 0.57, 0.03);
  EXPECT_NEAR(types[k2A] / double{kGroups}, 0.25, 0.03);
  EXPECT_GT(types[k1A], 0);
  EXPECT_EQ(ps, "RHEIN FM");
  EXPECT_EQ(di, 0x9);
  // In AF method A, a first code of 224 + n says n frequencies follow, so 0xE3 announces three.
  // Code c stands for 87.5 + 0.1c MHz: 0x02 is 87.7 MHz, 0x28 (40) is 91.5 MHz and 0x7F (127) is
  // 100.2 MHz. The two blocks then repeat.
  EXPECT_EQ(af_blocks, (std::vector<uint16_t>{0xE302, 0x287F, 0xE302, 0x287F}))
      << "method A: 3 AFs follow, 87.7 MHz; then 91.5 and 100.2 MHz";

  // Clock time once a minute, the group ending on the minute edge (10 s after the start).
  constexpr int64_t kSecond = 1'000'000'000;
  ASSERT_EQ(clock_ends.size(), 3u);
  for (size_t i = 0; i < clock_ends.size(); ++i) {
    // The minute edges fall 10, 70 and 130 s after the start, which is 50 s into a minute.
    const int64_t edge = (10 + 60 * static_cast<int64_t>(i)) * kSecond;
    EXPECT_GE(clock_ends[i], edge);
    // The clock group must be the first one to end at or after the edge, within one group's
    // duration.
    EXPECT_LT(clock_ends[i], edge + RdsGroupsEndNs(1));
  }

  // The texts take turns every 15 s, and the A/B flag flips with each new text.
  auto text_of = [&](int64_t turn) {
    std::string t;
    for (const auto& [seg, chars] : texts[turn]) t += chars;
    // The text is cut after its closing carriage return. With no '\r', npos + 1 wraps to 0, the
    // result is empty and the comparison fails.
    return t.substr(0, t.find('\r') + 1);
  };
  EXPECT_EQ(text_of(0), "Erster Text\r");
  EXPECT_EQ(text_of(1), "Zweiter Text\r");
  EXPECT_EQ(text_of(2), "Erster Text\r");
  // The flag goes 0, 1, 0: it flips with each change of text, even when an earlier text comes
  // back.
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(flags[2], 0);
}

TEST(SimStations, ClockTimeCarriesUtcDateAndSignedHalfHourOffset) {
  struct Case {
    int64_t utc_start_s;
    int offset_half_hours;
    int mjd, hour, minute;
    int offset_bits;  // block D bits 5-0
  };
  // The first start is 30 s before UTC midnight, so the first clock group carries the next day's
  // MJD at 00:00.
  const std::vector<Case> cases = {
      {1735689570, 11, 60676, 0, 0, 11},  // 2024-12-31 23:59:30 -> 2025-01-01 00:00, +5:30
      {Band::kDefaultUtcStartS, -7, 60447, 10, 0, 0x20 | 7},  // 2024-05-17 10:00, -3:30
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mjd);
    Station s;
    RdsProgramme p;
    p.pi = 0x1234;
    p.ps = "CLOCK   ";
    p.local_offset_half_hours = c.offset_half_hours;
    s.rds = p;
    RdsSource source(s, c.utc_start_s);
    bool found = false;
    // 400 groups are about 35 s, enough to pass the first minute edge in both cases, which is 30 s
    // or 10 s away.
    for (int k = 1; k < 400 && !found; ++k) {
      const RdsGroup g = source.Next(RdsGroupsEndNs(k));
      if (GroupType(g) != k4A) continue;
      found = true;
      EXPECT_EQ((g.blocks[1] & 0x3) << 15 | g.blocks[2] >> 1, c.mjd);
      EXPECT_EQ((g.blocks[2] & 1) << 4 | g.blocks[3] >> 12, c.hour);
      EXPECT_EQ((g.blocks[3] >> 6) & 0x3F, c.minute);
      EXPECT_EQ(g.blocks[3] & 0x3F, c.offset_bits);
    }
    EXPECT_TRUE(found);
  }
}

// ---- Fading ----------------------------------------------------------------------------------

// What the receiver hears on `frequency` every 100 ms over a minute of virtual time.
std::vector<Reception> Heard(const Band& band, Waveband waveband, uint16_t frequency) {
  std::vector<Reception> heard;
  // Samples are taken from 0 to 60 s inclusive, so there are 601 receptions; times go to Receive
  // in nanoseconds.
  for (int64_t t_ms = 0; t_ms <= 60'000; t_ms += 100) {
    heard.push_back(Receive(band, waveband, frequency, t_ms * 1'000'000));
  }
  return heard;
}

TEST(SimFading, AFadingStationWandersSlowlyWithinItsDepthTheSameWayEveryRun) {
  Band band;
  Station fading;
  fading.frequency = 9430;
  fading.rssi_dbuv = 46;
  fading.snr_db = 33;
  fading.fading_db = 5;
  Station steady = fading;
  steady.frequency = 10150;
  steady.fading_db = 0;
  // The steady neighbour shows that one station's fading neither spreads to another frequency nor
  // depends on anything but time.
  band.stations = {fading, steady};

  const std::vector<Reception> heard = Heard(band, Waveband::kFm, 9430);
  // Fading is a fixed function of virtual time, so two passes over the same band give equal
  // receptions.
  EXPECT_EQ(heard, Heard(band, Waveband::kFm, 9430)) << "the same on every run";
  std::set<int> levels;
  for (size_t i = 0; i < heard.size(); ++i) {
    const Reception& r = heard[i];
    levels.insert(r.rssi_dbuv);
    EXPECT_LE(r.rssi_dbuv, 46);
    EXPECT_GE(r.rssi_dbuv, 46 - 5);
    // SNR drops by exactly as many dB as RSSI; for example, RSSI 43 goes with SNR 30.
    EXPECT_EQ(46 - r.rssi_dbuv, 33 - r.snr_db) << "RSSI and SNR fade together";
    if (i > 0) {
      // A step of at most 1 dB per 100 ms keeps the level from jumping.
      EXPECT_LE(std::abs(r.rssi_dbuv - heard[i - 1].rssi_dbuv), 1) << "slowly";
    }
  }
  // A depth of 5 dB below 46 allows the six levels 41 to 46, and every one of them must be
  // reached.
  EXPECT_EQ(levels.size(), 6u) << "over a minute it goes through its whole depth";
  for (const Reception& r : Heard(band, Waveband::kFm, 10150)) {
    EXPECT_EQ(r.rssi_dbuv, 46);
    EXPECT_EQ(r.snr_db, 33);
  }
}

// The built-in band fades, yet every station a seek finds on the steady band stays above the
// chip's default seek thresholds throughout; without fading every level stays put.
TEST(SimFading, TheBuiltInBandFadesWhereASeekStillFindsTheStation) {
  const Band fading = DefaultBand();
  const Band steady = DefaultBand(Fading::kOff);
  int faders = 0;
  for (const Station& s : steady.stations) {
    const bool fm = s.band == Waveband::kFm;
    const auto found = [fm](const Reception& r) {
      // These are the seek thresholds the chip uses by default: 20 dBµV and 3 dB on FM, 25 dBµV
      // and 5 dB on AM.
      return r.rssi_dbuv >= (fm ? 20 : 25) && r.snr_db >= (fm ? 3 : 5);
    };
    const std::vector<Reception> still = Heard(steady, s.band, s.frequency);
    // With Fading::kOff every sample stays at the station's configured RSSI.
    EXPECT_TRUE(std::all_of(still.begin(), still.end(),
                            [&](const Reception& r) { return r.rssi_dbuv == s.rssi_dbuv; }))
        << s.name;
    const std::vector<Reception> moving = Heard(fading, s.band, s.frequency);
    const bool moves = std::any_of(moving.begin(), moving.end(),
                                   [&](const Reception& r) { return r.rssi_dbuv != s.rssi_dbuv; });
    faders += moves ? 1 : 0;
    for (const Reception& r : moving) {
      // Fading must never move a station across the thresholds in either direction. A station
      // found when steady is always found, and one below them never turns up.
      EXPECT_EQ(found(r), found(still.front())) << s.name;
      // The fade depth in the built-in band is at most 4 dB.
      EXPECT_LE(s.rssi_dbuv - r.rssi_dbuv, 4) << s.name;
    }
  }
  // At least 20 built-in stations must actually move within the minute.
  EXPECT_GE(faders, 20);
}

// ---- Station files ------------------------------------------------------------------------------

TEST(SimStationFile, ReadsAGoodFileWithProgrammeRecordingAndAm) {
  std::string error;
  const auto band = LoadStationFile(kDataDir + "/stations_sample.toml", error);
  ASSERT_TRUE(band) << error;
  // The start time is taken from the file, replacing the band's default.
  EXPECT_EQ(band->utc_start_s, 1735689570) << "2024-12-31T23:59:30Z";
  ASSERT_EQ(band->stations.size(), 3u);

  const Station& fm = band->stations[0];
  EXPECT_EQ(fm.band, Waveband::kFm);
  EXPECT_EQ(fm.frequency, 9430);
  EXPECT_EQ(fm.rssi_dbuv, 46);
  EXPECT_EQ(fm.snr_db, 33);
  EXPECT_TRUE(fm.stereo);
  // The display name stays UTF-8, while PS and radiotexts are converted to the RDS character set.
  EXPECT_EQ(fm.name, "Südwelle") << "names stay UTF-8";
  const auto* p = std::get_if<RdsProgramme>(&fm.rds);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pi, 0xD5B2);
  EXPECT_EQ(p->pty, 1);
  const std::string ue = "\x99", sz = "\x8D";  // ü and ß in the RDS character set
  EXPECT_EQ(p->ps, "S" + ue + "dwelle");
  EXPECT_EQ(p->radiotexts, (std::vector<std::string>{"Gr" + ue + sz + "e aus L" + ue + "beck",
                                                     "Hei" + sz + " und schw" + ue + "l"}));
  EXPECT_EQ(p->radiotext_seconds, 10);
  // An offset of 11 half hours is +5:30.
  EXPECT_EQ(p->local_offset_half_hours, 11);
  EXPECT_EQ(p->alternative_frequencies, (std::vector<uint16_t>{8770, 9150, 10020}));

  // The recorded group list: comment lines, blank lines and time stamps skipped, lower case
  // read, "----" arriving as an uncorrectable block.
  const Station& replay = band->stations[1];
  EXPECT_FALSE(replay.stereo);
  const auto* rec = std::get_if<RdsRecording>(&replay.rds);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->groups.size(), 5u);
  // An RdsGroup holds the four blocks first and then one error count per block; a clean group has
  // all-zero counts.
  EXPECT_EQ(rec->groups[0], (RdsGroup{{0xD3A1, 0x0408, 0xE0CD, 0x5248}, {0, 0, 0, 0}}));
  // The "----" in block C gives an error count of 3 for that block alone; the other blocks are
  // still read.
  EXPECT_EQ(rec->groups[2].errors, (std::array<uint8_t, 4>{0, 0, 3, 0}));
  EXPECT_EQ(rec->groups[2].blocks[3], 0x494E);
  EXPECT_EQ(rec->groups[3], (RdsGroup{{0xD3A1, 0x240A, 0x6E20, 0x464D}, {0, 0, 0, 0}}));
  EXPECT_EQ(rec->groups[4].blocks[3], 0x2046);

  const Station& am = band->stations[2];
  EXPECT_EQ(am.band, Waveband::kAm);
  EXPECT_EQ(am.frequency, 6075);
  EXPECT_FALSE(am.HasRds());
}

// The example in the manual (doc/rds-and-stations.md) is the example file the package installs,
// word for word, and it loads: two FM stations, one with a programme and one replaying the
// example group list, and a short wave station.
TEST(SimStationFile, TheManualsExampleIsTheInstalledExampleAndLoads) {
  // The data directory sits two levels below the source root, where doc/ is found.
  const std::string source_dir = kDataDir + "/../..";
  const std::string example_path = source_dir + "/doc/example-stations.toml";
  auto whole = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string example = whole(example_path);
  ASSERT_FALSE(example.empty()) << example_path;
  const std::string manual = whole(source_dir + "/doc/rds-and-stations.md");
  const std::string opening = "```toml\n";
  // The toml fence is searched only after the "### Example" heading, so a toml block earlier in
  // the manual is not taken. Without the heading, find gets npos and the second find returns npos
  // as well.
  const size_t start = manual.find(opening, manual.find("### Example\n"));
  ASSERT_NE(start, std::string::npos) << "doc/rds-and-stations.md has no example";
  const size_t text = start + opening.size();
  // The text up to the closing fence includes the newline before it, so the two files must match
  // byte for byte, including the final newline.
  const size_t end = manual.find("```\n", text);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(manual.substr(text, end - text), example)
      << "doc/rds-and-stations.md's example and doc/example-stations.toml differ";

  std::string error;
  const auto band = LoadStationFile(example_path, error);
  ASSERT_TRUE(band) << error;
  ASSERT_EQ(band->stations.size(), 3u);
  const auto* programme = std::get_if<RdsProgramme>(&band->stations[0].rds);
  ASSERT_NE(programme, nullptr);
  EXPECT_EQ(programme->ps, "RHEIN FM");
  EXPECT_EQ(band->stations[0].fading_db, 4);
  // fading_db defaults to 0 when the key is absent.
  EXPECT_EQ(band->stations[1].fading_db, 0) << "steady without the key";
  const auto* recording = std::get_if<RdsRecording>(&band->stations[1].rds);
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(recording->groups.size(), 16u);
  EXPECT_EQ(band->stations[2].band, Waveband::kAm);
}

TEST(SimStationFile, BadFilesNameFileAndLineAndGiveNoBand) {
  const std::string kStation =
      "[[station]]\nband = \"FM\"\nfrequency = 9430\nrssi = 40\nsnr = 20\n";
  struct Case {
    std::string toml;
    std::string groups;  // written as groups.txt when not empty
    // where is relative; it is joined to the directory below, since the loader names files by the
    // path it was given.
    std::string where;   // file and line the message starts with
    std::string what;    // and a part of the message
  };
  const std::vector<Case> cases = {
      {"[[station]]\nband = \"FM\"\nfrequency = = 9430\n", "", "bad.toml:3:", ""},
      {"", "", "bad.toml:", "no stations"},
      {"[[station]]\nband = \"FM\"\nfrequency = 12000\nrssi = 40\nsnr = 20\n", "",
       "bad.toml:3:", "12000 is outside 6400..10800"},
      {"[[station]]\nband = \"AM\"\nfrequency = 100\nrssi = 40\nsnr = 20\n", "",
       "bad.toml:3:", "outside 149..23000"},
      {"[[station]]\nband = \"LW\"\nfrequency = 200\nrssi = 40\nsnr = 20\n", "",
       "bad.toml:2:", "band must be"},
      {"[[station]]\nband = \"FM\"\nfrequency = 9430\nrssi = 200\nsnr = 20\n", "",
       "bad.toml:4:", "rssi"},
      {kStation + "fading = 21\n", "", "bad.toml:6:", "fading (dB)"},
      {kStation + "fading = -1\n", "", "bad.toml:6:", "fading (dB)"},
      {"[[station]]\nband = \"FM\"\nfrequncy = 9430\nrssi = 40\nsnr = 20\n", "",
       "bad.toml:3:", "unknown key 'frequncy'"},
      {"[[station]]\nband = \"FM\"\nfrequency = 9430\nrssi = 40\n", "",
       "bad.toml:1:", "'snr' is missing"},
      {kStation + kStation, "", "bad.toml:6:", "already defined"},
      {kStation + "[station.rds]\npi = 0xD3A1\nps = \"TOOLONGPS\"\n", "",
       "bad.toml:8:", "ps has 9 characters, at most 8"},
      {kStation + "[station.rds]\npi = 0xD3A1\nps = \"A~B\"\n", "", "bad.toml:8:", "U+007E"},
      {kStation + "[station.rds]\npi = 0xD3A1\nps = \"RHEIN FM\"\nclock_offset = \"+5:45\"\n", "",
       "bad.toml:9:", "clock_offset"},
      {kStation + "[station.rds]\npi = 0xD3A1\nps = \"RHEIN FM\"\naf = [9150, 9155]\n", "",
       "bad.toml:9:", "9155 is not on the 100 kHz grid"},
      {kStation + "[station.rds]\npi = 0xD3A1\nps = \"RHEIN FM\"\nradiotext = [\"" +
           std::string(65, 'x') + "\"]\n",
       "", "bad.toml:9:", "at most 64"},
      {"[[station]]\nband = \"AM\"\nfrequency = 6075\nrssi = 40\nsnr = 20\n[station.rds]\n"
       "pi = 1\nps = \"X\"\n",
       "", "bad.toml:6:", "RDS is for FM stations"},
      {kStation + "[station.rds]\ngroups = \"missing.txt\"\n", "",
       "bad.toml:7:", "missing.txt: cannot open the group list"},
      {kStation + "[station.rds]\ngroups = \"groups.txt\"\n",
       "% log\nD3A1 0408 E0CD 5248\nD3A1 0408 E0C 5248 12:00:01\n",
       "bad.toml:7:", "groups.txt:3: block C: expected four hex digits or ----, found 'E0C'"},
      {kStation + "[station.rds]\ngroups = \"groups.txt\"\n", "< only comments >\n\n",
       "bad.toml:7:", "holds no groups"},
  };
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "sim_station_file";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "bad.toml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    std::ofstream(path) << c.toml;
    // The group list is removed before each case so a list from an earlier case cannot satisfy a
    // later one.
    std::filesystem::remove(dir / "groups.txt");
    if (!c.groups.empty()) std::ofstream(dir / "groups.txt") << c.groups;
    std::string error;
    EXPECT_FALSE(LoadStationFile(path, error).has_value());
    const std::string where = (dir / c.where).string();
    // The message must begin with the absolute path, the colon and the expected line.
    EXPECT_EQ(error.substr(0, where.size()), where) << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
  }
}

// A device, a pipe, a directory or a huge file is refused by name before anything is read from
// it; a group list refused so also names the station file and the line that refers to it.
TEST(SimStationFile, OnlySmallRegularFilesAreRead) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "sim_file_kinds";
  std::filesystem::create_directories(dir);
  const std::string pipe = (dir / "pipe").string();
  std::filesystem::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string huge = (dir / "huge.txt").string();
  std::ofstream(huge) << "D3A1 0408 E0CD 5248\n";
  // Each file is one byte over its limit, 64 MB for a group list and 4 MB for a station file.
  // resize_file extends it without writing data.
  std::filesystem::resize_file(huge, 64 * 1024 * 1024 + 1);  // sparse: costs no disk
  const std::string huge_toml = (dir / "huge.toml").string();
  std::ofstream(huge_toml) << "# nothing\n";
  std::filesystem::resize_file(huge_toml, 4 * 1024 * 1024 + 1);

  struct Case {
    std::string file;  // the station file, or the group list named in a station file
    std::string what;
  };
  const std::vector<Case> station_files = {
      {"/dev/zero", "/dev/zero: not a regular file"},
      {pipe, pipe + ": not a regular file"},
      {dir.string(), dir.string() + ": not a regular file"},
      {huge_toml, huge_toml + ": larger than 4 MB"},
  };
  // A refused station file gives only the file name and the reason, with no line number.
  for (const Case& c : station_files) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_FALSE(LoadStationFile(c.file, error).has_value());
    EXPECT_EQ(error, c.what);
  }

  const std::vector<Case> group_lists = {
      {"/dev/zero", "/dev/zero: not a regular file"},
      {pipe, pipe + ": not a regular file"},
      {dir.string(), dir.string() + ": not a regular file"},
      {huge, huge + ": larger than 64 MB"},
  };
  const std::string toml = (dir / "stations.toml").string();
  for (const Case& c : group_lists) {
    SCOPED_TRACE(c.file);
    // Each case rewrites the station file (ofstream truncates), pointing its groups key at the
    // file under test.
    std::ofstream(toml) << "[[station]]\nband = \"FM\"\nfrequency = 9430\nrssi = 40\nsnr = 20\n"
                        << "[station.rds]\ngroups = \"" << c.file << "\"\n";
    std::string error;
    EXPECT_FALSE(LoadStationFile(toml, error).has_value());
    EXPECT_EQ(error, toml + ":7: station FM 9430: rds: " + c.what);
  }
}

// The file is opened first and checked on what was opened: swapping the path for a pipe after the
// opening changes nothing, and a pipe that is there at the opening (no writer at its other end)
// is refused without blocking.
TEST(SimStationFile, AFileIsCheckedAsOpenedSoASwapCannotBlock) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "sim_file_swap";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "stations.toml").string();
  std::filesystem::remove(path);
  std::ofstream(path) << "# a station file\n";
  // TextFile opens the file at construction; Read works on what was opened, not on the path.
  TextFile opened(path, "the station file");
  std::filesystem::remove(path);
  // The path is replaced by a FIFO after opening. Reading by path would block or fail here,
  // whereas reading the opened file still returns the original text.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string text;
  std::string error;
  EXPECT_TRUE(opened.Read(4 * 1024 * 1024, text, error)) << error;
  EXPECT_EQ(text, "# a station file\n");

  // In a child process: an opening that blocks on the pipe ends there, by the alarm, and not the
  // test run. The alarm bounds only a failing run; a passing one never waits for it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If an opening blocks, SIGALRM ends the child after 60 s, and the parent sees that as
    // WIFSIGNALED.
    alarm(60);
    std::string station_error;
    std::string group_error;
    // The && means LoadGroupList runs only after the station file was refused; both must refuse by
    // name.
    const bool refused = !LoadStationFile(path, station_error) && !LoadGroupList(path, group_error);
    // _exit leaves the child without running gtest's or atexit teardown, which belongs to the
    // parent process.
    _exit(refused && station_error == path + ": not a regular file" &&
                  group_error == path + ": not a regular file"
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFSIGNALED(status)) << "the opening blocked on a pipe without a writer";
  // Exit code 0 comes only when both loaders refused with exactly the "not a regular file"
  // message.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the pipe was not refused by name";
}

TEST(SimStationFile, TextIsConvertedToTheRdsCharacterSet) {
  struct Case {
    const char* utf8;
    // A null pointer expects Utf8ToRds to refuse the text with a message.
    const char* rds;  // nullptr: not in the set
  };
  const std::vector<Case> cases = {
      {"Kväll", "Kv\x91ll"},                                 // the example of the RDS standard
      {"ößÜ", "\x97\x8D\xD9"}, {"$ € ¤", "\xAB \xA9 \x24"},  // the dollar is not at 0x24
      {"a~b", nullptr},        {"☃", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string error;
    const auto rds = Utf8ToRds(c.utf8, error);
    if (c.rds) {
      ASSERT_TRUE(rds) << error;
      EXPECT_EQ(*rds, c.rds);
    } else {
      EXPECT_FALSE(rds);
      EXPECT_NE(error.find("not in the RDS character set"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace sim
