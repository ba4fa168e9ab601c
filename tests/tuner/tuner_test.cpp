#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "radio_board.h"
#include "rds/decoder.h"
#include "rds/rds_state.h"

namespace {

using testing_board::RadioBoard;
using Bytes = std::vector<uint8_t>;

TEST(AntennaCapacitance, MatchesExactDecimalRoundingHalfToEvenForEveryRawValue) {
  for (uint32_t raw = 0; raw <= 0xFFFF; ++raw) {
    // raw x 95 + 7000 thousandths: an integer, so the quotient by 1000 is correctly rounded and
    // its halves are exact; nearbyint rounds them to even.
    const double exact = static_cast<double>(raw * 95 + 7000) / 1000.0;
    ASSERT_EQ(tuner::AntennaCapacitancePf(static_cast<uint16_t>(raw)),
              static_cast<int32_t>(std::nearbyint(exact)))
        << raw;
  }
  const std::pair<uint16_t, int32_t> examples[] = {
      {0, 7}, {10, 8}, {100, 16}, {300, 36}, {65535, 6233}};
  for (auto [raw, pf] : examples) EXPECT_EQ(tuner::AntennaCapacitancePf(raw), pf) << raw;
}

TEST(CommandSet, EveryRoutineSendsItsBytesWithItsReadCount) {
  struct Case {
    const char* name;
    std::function<void(tuner::Tuner&)> call;
    Bytes bytes;
    int read_count;  // -1: no read phase
  } cases[] = {
      {"SetVolume 47", [](tuner::Tuner& t) { t.SetVolume(47); }, {0x12, 0, 0x40, 0, 0, 0x2F}, -1},
      {"EnableRds", [](tuner::Tuner& t) { t.EnableRds(); }, {0x12, 0, 0x15, 0x02, 0, 0x01}, -1},
      {"SetTunerProperty spacing",
       [](tuner::Tuner& t) { t.SetTunerProperty(0x3402, 9); },
       {0x12, 0, 0x34, 0x02, 0, 9},
       -1},
      {"FmTuneFreq 8880",
       [](tuner::Tuner& t) { t.FmTuneFreq(8880); },
       {0x20, 0, 0x22, 0xB0, 0, 0},
       -1},
      {"FmTuneFreq low 16 bits of 70000",
       [](tuner::Tuner& t) { t.FmTuneFreq(70000 & 0xFFFF); },
       {0x20, 0, 0x11, 0x70, 0, 0},
       -1},
      {"FmSeekStart up", [](tuner::Tuner& t) { t.FmSeekStart(tuner::kSeekUp); }, {0x21, 0x0A}, -1},
      {"FmTuneStatus cancel", [](tuner::Tuner& t) { t.FmTuneStatus(3); }, {0x22, 0x03}, 8},
      {"FmRsqStatus", [](tuner::Tuner& t) { t.FmRsqStatus(); }, {0x23, 0x00}, 5},
      {"FmRdsStatus", [](tuner::Tuner& t) { t.FmRdsStatus(); }, {0x24, 0x00}, 13},
      {"PowerDown", [](tuner::Tuner& t) { t.PowerDown(); }, {0x11}, -1},
      {"PowerUpAm", [](tuner::Tuner& t) { t.PowerUpAm(); }, {0x01, 0x01, 0x05}, -1},
      {"AmTuneFreq 6075",
       [](tuner::Tuner& t) { t.AmTuneFreq(6075); },
       {0x40, 0, 0x17, 0xBB, 0, 0},
       -1},
      {"AmSeekStart down",
       [](tuner::Tuner& t) { t.AmSeekStart(tuner::kSeekDown); },
       {0x41, 0x02},
       -1},
      {"AmTuneStatus plain", [](tuner::Tuner& t) { t.AmTuneStatus(0); }, {0x42, 0x00}, 8},
      {"AmRsqStatus", [](tuner::Tuner& t) { t.AmRsqStatus(); }, {0x43, 0x00}, 5},
      {"PowerUpFm", [](tuner::Tuner& t) { t.PowerUpFm(); }, {0x01, 0x00, 0x05}, -1},
  };
  RadioBoard radio;
  radio.tuner.PowerUpFm();
  for (const Case& c : cases) {
    radio.tuner.ResponseBuffer().fill(0xEE);
    const size_t log_from = radio.board.chip().command_log().size();
    const uint64_t exchanges = radio.board.usb().exchanges();
    const uint64_t polls = radio.tuner.polls();
    c.call(radio.tuner);
    EXPECT_EQ(radio.Commands(log_from), std::vector<Bytes>{c.bytes}) << c.name;
    const uint64_t own =
        radio.board.usb().exchanges() - exchanges - 5 * (radio.tuner.polls() - polls);
    EXPECT_EQ(own, c.read_count < 0 ? 1u : c.read_count + 4u) << c.name;
    if (c.read_count >= 0) {
      // Indexes 0..n come from the read; the ones above keep what was there before it (the
      // readiness polls write only indexes 0 and 1).
      for (int i = c.read_count + 1; i < 17; ++i) {
        EXPECT_EQ(radio.tuner.ResponseBuffer()[i], 0xEE) << c.name << " index " << i;
      }
    }
  }
  EXPECT_EQ(radio.board.chip().host_mistakes(), 0u);
  EXPECT_TRUE(radio.errors.messages.empty());
}

TEST(CommandSet, ReferenceClockWaitsTenMsBetweenItsTwoProperties) {
  RadioBoard radio;
  radio.tuner.PowerUpFm();
  const size_t from = radio.board.chip().command_log().size();
  radio.tuner.SetReferenceClock();
  EXPECT_EQ(radio.Commands(from),
            (std::vector<Bytes>{{0x12, 0, 0x02, 0x02, 0, 0x7D}, {0x12, 0, 0x02, 0x01, 0x7D, 0}}));
  std::vector<int64_t> times;
  for (size_t i = from; i < radio.board.chip().command_log().size(); ++i) {
    if (radio.board.chip().command_log()[i].bytes[0] == 0x12)
      times.push_back(radio.board.chip().command_log()[i].time_ns);
  }
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], 10000000);
  EXPECT_EQ(radio.board.chip().property(0x0202), 125);
  EXPECT_EQ(radio.board.chip().property(0x0201), 32000);
}

TEST(CommandSet, PowerUpReturnsNoSoonerThan550MsAfterTheCommand) {
  RadioBoard radio;
  radio.tuner.PowerUpAm();
  const auto& log = radio.board.chip().command_log();
  ASSERT_FALSE(log.empty());
  EXPECT_GE(radio.time.NowNs() - log.back().time_ns, 550000000);
  EXPECT_EQ(radio.board.chip().power(), sim::ChipPower::kAm);
}

TEST(CommandChannel, TunerReadyFollowsTheChipsCtsBit) {
  RadioBoard radio;
  radio.tuner.CommandBuffer()[0] = 0x01;
  radio.tuner.CommandBuffer()[1] = 0x00;
  radio.tuner.CommandBuffer()[2] = 0x05;
  radio.tuner.bus().TunerTransfer(3, 0);  // POWER_UP: busy for 110 ms
  const uint64_t exchanges = radio.board.usb().exchanges();
  EXPECT_FALSE(radio.tuner.TunerReady());
  EXPECT_EQ(radio.board.usb().exchanges() - exchanges, 5u);  // the extra byte is gone
  EXPECT_EQ(radio.tuner.ResponseBuffer()[0], 0x00);
  radio.clock.DelayMs(120);
  EXPECT_TRUE(radio.tuner.TunerReady());
  EXPECT_EQ(radio.tuner.ResponseBuffer()[0] & 0x80, 0x80);
}

TEST(CommandChannel, WaitGivesUpAfter202PollsAndTheCommandGoesOutAnyway) {
  RadioBoard radio;
  radio.board.usb().SetSdaFault(sim::SdaFault::kStuckLow);  // every byte reads 0x00
  const uint64_t polls = radio.tuner.polls();
  const uint64_t exchanges = radio.board.usb().exchanges();
  radio.tuner.PowerDown();
  EXPECT_EQ(radio.tuner.polls() - polls, 202u);
  EXPECT_EQ(radio.board.usb().exchanges() - exchanges, 202u * 5u + 1u);
  EXPECT_TRUE(radio.errors.messages.empty());
}

TEST(CommandChannel, ReadyChipIsPolledOnceAndPollsLeaveTheRestOfTheResponse) {
  RadioBoard radio;
  radio.PowerUpFm();
  radio.tuner.FmTuneFreq(8880);
  radio.clock.DelayMs(100);
  radio.tuner.FmTuneStatus(0);
  const auto tune_status = radio.tuner.ResponseBuffer();
  const uint64_t polls = radio.tuner.polls();
  for (int i = 0; i < 3; ++i) radio.tuner.WaitTunerReady();
  EXPECT_EQ(radio.tuner.polls() - polls, 3u);
  for (size_t i = 2; i < 17; ++i) EXPECT_EQ(radio.tuner.ResponseBuffer()[i], tune_status[i]) << i;
  // A shorter read leaves the longer read's bytes above it.
  radio.tuner.FmRdsStatus();
  const auto rds_status = radio.tuner.ResponseBuffer();
  radio.tuner.FmRsqStatus();
  for (size_t i = 6; i <= 13; ++i) EXPECT_EQ(radio.tuner.ResponseBuffer()[i], rds_status[i]) << i;
}

uint16_t Word(const std::array<uint8_t, 17>& r, size_t i) {
  return static_cast<uint16_t>(r[i] << 8 | r[i + 1]);
}

TEST(EndToEnd, FmTuneSeekAndCancelOverTheBus) {
  RadioBoard radio;
  radio.PowerUpFm();
  radio.tuner.FmTuneFreq(8880);
  radio.clock.DelayMs(100);
  radio.tuner.FmTuneStatus(0);
  auto& r = radio.tuner.ResponseBuffer();
  EXPECT_EQ(Word(r, 2), 8880);
  const sim::Reception at8880 = sim::Receive(radio.board.chip().band(), sim::Waveband::kFm, 8880);
  EXPECT_EQ(r[4], at8880.rssi_dbuv);
  EXPECT_EQ(r[5], at8880.snr_db);
  EXPECT_EQ(r[1] & 0x01, 0x01);  // valid

  // Seek up: polls on the way show frequencies between here and the next station.
  // The first channel up the 100 kHz grid that reaches the seek thresholds (20 dBuV, 3 dB).
  int next = 8890;
  while (next <= 10790) {
    const auto rx = sim::Receive(radio.board.chip().band(), sim::Waveband::kFm, next);
    if (rx.rssi_dbuv >= 20 && rx.snr_db >= 3) break;
    next += 10;
  }
  ASSERT_LE(next, 10790);
  radio.tuner.FmSeekStart(tuner::kSeekUp);
  std::vector<uint16_t> seen;
  for (int i = 0; i < 200 && radio.board.chip().seeking(); ++i) {
    radio.clock.DelayMs(100);
    radio.tuner.FmTuneStatus(0);
    seen.push_back(Word(r, 2));
  }
  radio.tuner.FmTuneStatus(0);  // the seek may have ended during the last read
  seen.push_back(Word(r, 2));
  EXPECT_EQ(seen.back(), next);
  if (next - 8880 > 40) {
    EXPECT_TRUE(
        std::any_of(seen.begin(), seen.end(), [&](uint16_t f) { return f > 8880 && f < next; }));
  }
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // A seek cancelled on the way stays where it got to.
  radio.tuner.FmSeekStart(tuner::kSeekUp);
  radio.clock.DelayMs(130);
  radio.tuner.FmTuneStatus(tuner::kCancelAndAck);
  EXPECT_FALSE(radio.board.chip().seeking());
  const uint16_t stopped = radio.board.chip().frequency();
  radio.clock.DelayMs(500);
  radio.tuner.FmTuneStatus(0);
  EXPECT_EQ(Word(r, 2), stopped);
  EXPECT_EQ(radio.board.chip().host_mistakes(), 0u);
  EXPECT_TRUE(radio.errors.messages.empty());
}

TEST(EndToEnd, AmTuneShowsTheAntennaCapacitance) {
  RadioBoard radio;
  radio.tuner.PowerDown();
  radio.tuner.PowerUpAm();
  radio.tuner.SetReferenceClock();
  radio.tuner.AmTuneFreq(6075);
  radio.clock.DelayMs(100);
  radio.tuner.AmTuneStatus(0);
  auto& r = radio.tuner.ResponseBuffer();
  EXPECT_EQ(Word(r, 2), 6075);
  const int32_t sw_pf = tuner::AntennaCapacitancePf(Word(r, 6));
  radio.tuner.AmTuneFreq(594);
  radio.clock.DelayMs(100);
  radio.tuner.AmTuneStatus(0);
  EXPECT_EQ(Word(r, 2), 594);
  const int32_t mw_pf = tuner::AntennaCapacitancePf(Word(r, 6));
  EXPECT_GT(mw_pf, sw_pf);  // more capacitance lower down
  EXPECT_GE(sw_pf, 7);
  radio.tuner.AmRsqStatus();
  EXPECT_EQ(r[4], sim::Receive(radio.board.chip().band(), sim::Waveband::kAm, 594).rssi_dbuv);
  EXPECT_EQ(radio.board.chip().host_mistakes(), 0u);
}

TEST(CommandChannel, OnAFailedPortTheWaitGivesUpAtOnceAndResponsesStay) {
  RadioBoard radio;
  radio.PowerUpFm();
  radio.tuner.FmTuneFreq(8880);
  radio.clock.DelayMs(100);
  radio.tuner.FmTuneStatus(0);
  const auto before = radio.tuner.ResponseBuffer();
  radio.board.usb().Unplug();
  const uint64_t polls = radio.tuner.polls();
  // Fails (one box); its status is read from the bytes the last one left, as the buffer holds.
  const tuner::TuneStatus status = radio.tuner.FmTuneStatus(0);
  EXPECT_EQ(status.word, 8880);
  EXPECT_EQ(status.rssi_dbuv, before[4]);
  radio.port.AllowRetry();  // the next action
  const int64_t start = radio.time.NowNs();
  const tuner::SignalQuality signal = radio.tuner.FmRsqStatus();
  EXPECT_EQ(signal.rssi_dbuv, before[4]);
  EXPECT_EQ(signal.snr_db, before[5]);
  EXPECT_LT(radio.time.NowNs() - start, 10'000'000);
  EXPECT_LE(radio.tuner.polls() - polls, 3u);
  EXPECT_FALSE(radio.tuner.TunerReady());
  EXPECT_EQ(radio.tuner.ResponseBuffer(), before);
  EXPECT_EQ(radio.errors.messages.size(), 1u);
}

// The statuses as the chip's programming guide gives them (status byte, then the response).
TEST(Statuses, ReadFromTheGuidesExamples) {
  {
    const Bytes r = {0x80, 0x01, 0x28, 0x6E, 0x22, 0x2C, 0x00, 0x00};  // FM_TUNE_STATUS
    const tuner::TuneStatus s = tuner::ReadTuneStatus(/*fm=*/true, r);
    EXPECT_TRUE(s.answered());
    EXPECT_TRUE(s.valid);
    EXPECT_FALSE(s.band_limit);
    EXPECT_EQ(s.word, 10350);
    EXPECT_EQ(s.rssi_dbuv, 34);
    EXPECT_EQ(s.snr_db, 44);
  }
  {
    const Bytes r = {0x80, 0x00, 0x01, 0xD9, 0x2D, 0x33, 0x04, 0xFD};  // FM_RSQ_STATUS, 7 bytes
    const tuner::SignalQuality s = tuner::ReadSignalQuality(/*fm=*/true, r);
    EXPECT_TRUE(s.valid);
    EXPECT_TRUE(s.pilot);
    EXPECT_EQ(s.stereo_blend_percent, 89);
    EXPECT_EQ(s.rssi_dbuv, 45);
    EXPECT_EQ(s.snr_db, 51);
    EXPECT_EQ(s.multipath, std::optional<uint8_t>(4));
    EXPECT_EQ(s.frequency_offset_khz, std::optional<int8_t>(-3));
    // The handlers read five bytes: what lies beyond is none of this status.
    const tuner::SignalQuality shorter =
        tuner::ReadSignalQuality(true, std::span<const uint8_t>(r).first(6));
    EXPECT_EQ(shorter.snr_db, 51);
    EXPECT_FALSE(shorter.multipath.has_value());
    EXPECT_FALSE(shorter.frequency_offset_khz.has_value());
  }
  {
    const Bytes r = {0x80, 0x00, 0x01, 0x00, 0x2A, 0x1A};  // AM_RSQ_STATUS
    const tuner::SignalQuality s = tuner::ReadSignalQuality(/*fm=*/false, r);
    EXPECT_TRUE(s.valid);
    EXPECT_FALSE(s.pilot);
    EXPECT_EQ(s.rssi_dbuv, 42);
    EXPECT_EQ(s.snr_db, 26);
  }
  {
    // FM_RDS_STATUS: group 0A of PI 0x40A7, PS segment 0 "SI"; block errors 0, 1, 2, 3.
    const Bytes r = {0x80, 0x01, 0x01, 0x16, 0x40, 0xA7, 0x00, 0x0C,
                     0xE1, 0x02, 0x53, 0x49, 0b00'01'10'11};
    const tuner::RdsStatus s = tuner::ReadRdsStatus(r);
    EXPECT_TRUE(s.carries_group());
    EXPECT_TRUE(s.received);
    EXPECT_TRUE(s.synchronized);
    EXPECT_EQ(s.fifo_used, 22);
    EXPECT_EQ(s.group.blocks, (std::array<uint16_t, 4>{0x40A7, 0x000C, 0xE102, 0x5349}));
    EXPECT_EQ(s.group.errors, (std::array<uint8_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(s.fetched_group(), std::optional<rds::Group>(s.group));
    // The same blocks without a group fetched: no response (the chip busy), an empty FIFO
    // (the blocks are an earlier read's). Neither carries a group.
    for (const auto& [status, fifo_used] :
         {std::pair<uint8_t, uint8_t>{0x00, 0x16}, {0x80, 0x00}}) {
      Bytes stale = r;
      stale[0] = status;
      stale[3] = fifo_used;
      const tuner::RdsStatus none = tuner::ReadRdsStatus(stale);
      EXPECT_FALSE(none.carries_group()) << int{status} << " " << int{fifo_used};
      EXPECT_EQ(none.fetched_group(), std::nullopt) << int{status} << " " << int{fifo_used};
      EXPECT_EQ(none.group, s.group);
    }
  }
  // Busy (no CTS) or refused (ERR): no answer.
  EXPECT_FALSE(tuner::ReadTuneStatus(true, Bytes{0x00, 0x01, 0x22, 0xB0}).answered());
  EXPECT_FALSE(tuner::ReadTuneStatus(true, Bytes{0xC0, 0x01, 0x22, 0xB0}).answered());
}

// Over the bus, each status command gives back what the chip model measured, and tells its
// listener the same status once.
TEST(Statuses, StatusCommandsGiveBackTheChipsStatus) {
  RadioBoard radio;
  std::vector<tuner::TunerEvent> events;
  radio.tuner.SetEventListener([&](const tuner::TunerEvent& e) { events.push_back(e); });
  radio.PowerUpFm();
  radio.tuner.FmTuneFreq(8880);
  radio.clock.DelayMs(100);
  const sim::Reception rx = sim::Receive(radio.board.chip().band(), sim::Waveband::kFm, 8880);
  const tuner::TuneStatus tune = radio.tuner.FmTuneStatus(0);
  EXPECT_EQ(tune.word, 8880);
  EXPECT_EQ(tune.rssi_dbuv, rx.rssi_dbuv);
  EXPECT_EQ(tune.snr_db, rx.snr_db);
  EXPECT_TRUE(tune.answered());
  const auto* tune_read = std::get_if<tuner::TuneStatusRead>(&events.back());
  ASSERT_NE(tune_read, nullptr);
  EXPECT_TRUE(tune_read->delivered);
  EXPECT_EQ(tune_read->band, tuner::Band::kFm);
  EXPECT_EQ(tune_read->status.word, 8880);
  const tuner::SignalQuality signal = radio.tuner.FmRsqStatus();
  EXPECT_EQ(signal.rssi_dbuv, rx.rssi_dbuv);
  EXPECT_EQ(signal.snr_db, rx.snr_db);
  EXPECT_FALSE(signal.multipath.has_value());  // past the five bytes the command reads
  const auto* signal_read = std::get_if<tuner::SignalQualityRead>(&events.back());
  ASSERT_NE(signal_read, nullptr);
  EXPECT_EQ(signal_read->status.rssi_dbuv, rx.rssi_dbuv);
  radio.clock.DelayMs(500);
  const tuner::RdsStatus rds = radio.tuner.FmRdsStatus();
  const auto& r = radio.tuner.ResponseBuffer();
  EXPECT_TRUE(rds.carries_group());
  EXPECT_EQ(rds.fifo_used, r[3]);
  EXPECT_EQ(rds.group.blocks[1], Word(r, 6));
  EXPECT_EQ(rds.group.errors[3], r[12] & 0x03);

  radio.tuner.PowerDown();
  radio.tuner.PowerUpAm();
  radio.tuner.AmTuneFreq(594);
  radio.clock.DelayMs(100);
  const tuner::TuneStatus am = radio.tuner.AmTuneStatus(0);
  EXPECT_EQ(am.word, 594);
  EXPECT_EQ(am.antenna_code, Word(r, 6));
  EXPECT_EQ(radio.board.chip().host_mistakes(), 0u);
}

// Noise on SDA: every byte the chip "sends" is random. The channel, the command set and the RDS
// pass take whatever comes; nothing runs past a buffer (the sanitizer build checks) and every
// call ends.
TEST(CommandChannel, RandomResponseBytesAreTakenAsTheyCome) {
  RadioBoard radio;
  radio.PowerUpFm();
  radio.board.usb().SetSdaFault(sim::SdaFault::kNoise);
  rds::RdsState state;
  state.ResetRdsBuffers();
  const rds::RdsChip chip{[&] { return radio.tuner.TunerReady(); },
                          [&] { return radio.tuner.FmRdsStatus().fetched_group(); }};
  int ready = 0;
  for (int round = 0; round < 200; ++round) {
    ready += radio.tuner.TunerReady() ? 1 : 0;
    radio.tuner.FmTuneStatus(0);
    radio.tuner.AmTuneStatus(tuner::kCancelAndAck);
    radio.tuner.FmRsqStatus();
    const rds::RdsDisplay shown = rds::DecodePass(state, chip);
    EXPECT_LE(shown.station_name.size(), 8u * 3u);  // UTF-8: up to three bytes a character
    EXPECT_LE(shown.radio_text.size(), 64u * 3u);
  }
  EXPECT_GT(ready, 50);  // about half the polls see a CTS bit
  EXPECT_LT(ready, 150);
  EXPECT_TRUE(radio.errors.messages.empty());
}

// RDS over the bus: the FIFO fills at the group rate of 1187.5 bit/s (11.42 groups a second),
// holds 25 groups and reports the ones it lost.
TEST(EndToEnd, RdsStatusOverTheBusDeliversTheGroupRateAndTheFifoLimit) {
  RadioBoard radio;
  radio.PowerUpFm();
  radio.tuner.FmTuneFreq(8880);
  radio.clock.DelayMs(100);
  auto& r = radio.tuner.ResponseBuffer();
  // Empty the FIFO, then let two seconds of groups come in.
  for (int i = 0; i < 30; ++i) radio.tuner.FmRdsStatus();
  radio.tuner.FmRdsStatus();
  ASSERT_EQ(r[3], 0);
  const int64_t start = radio.time.NowNs();
  radio.clock.DelayMs(2000);
  radio.tuner.FmRdsStatus();
  const double seconds = static_cast<double>(radio.time.NowNs() - start) / 1e9;
  EXPECT_NEAR(r[3], seconds * 1187.5 / 104, 1.5);  // the group returned counts too
  EXPECT_EQ(r[2] & 0x04, 0);                       // nothing lost yet

  radio.clock.DelayMs(5000);
  radio.tuner.FmRdsStatus();
  EXPECT_EQ(r[3], 25);
  EXPECT_EQ(r[2] & 0x04, 0x04);  // GRPLOST
  EXPECT_EQ(radio.board.chip().host_mistakes(), 0u);
}

}  // namespace
