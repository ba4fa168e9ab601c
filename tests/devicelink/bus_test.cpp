/*
 * Checks the bus master's step streams and timing. ScriptedBus records each driver write, so step
 * bytes and exchange counts can be compared exactly. EchoBoard runs the same master against the
 * simulated chip, I2C slave and virtual clock, so data reaches a device and time passes. In the
 * step bytes a zero bit is 01 05 01 and a one is 11 15 11; the two differ only in 0x10, and the
 * middle step raises 0x04 for the clock pulse. Samples carry the wire's data level in bit 0x08.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "devicelink_fixtures.h"

namespace {

using testing_board::EchoBoard;
using testing_board::ScriptedBus;
using testing_board::ScriptedDriver;

// Narrows each int to its low byte, so listed values must lie in 0–255.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(BusMaster, WritingTheOneByteCommand0x14GivesTheDocumentedSteps) {
  ScriptedBus t;
  t.buffers.CommandBuffer[0] = 0x14;
  t.bus.TunerTransfer(1, 0);
  const auto zero = Bytes({0x01, 0x05, 0x01});
  const auto one = Bytes({0x11, 0x15, 0x11});
  // The start keeps 0x04 high while 0x10 falls (15 to 05), then lowers the clock (01). The stop 11
  // 01 05 15 raises 0x10 last and leaves PortImage at 0x15. The total is 4 + 2 × 27 + 4 = 62
  // steps, and 0x22 goes out before the command byte.
  std::vector<uint8_t> expected = Bytes({0x15, 0x15, 0x05, 0x01});
  auto bits = [&](uint8_t value) {
    for (int b = 7; b >= 0; --b) {
      const auto& s = ((value >> b) & 1) ? one : zero;
      expected.insert(expected.end(), s.begin(), s.end());
    }
    expected.insert(expected.end(), one.begin(), one.end());  // acknowledge clock
  };
  bits(0x22);
  bits(0x14);
  for (int s : {0x11, 0x01, 0x05, 0x15}) expected.push_back(static_cast<uint8_t>(s));
  ASSERT_EQ(t.driver.writes.size(), 1u);
  EXPECT_EQ(t.driver.writes[0], expected);
  EXPECT_EQ(expected.size(), 62u);
  EXPECT_EQ(t.port.PortImage, 0x15);
}

TEST(BusMaster, WritePhaseIs35Plus27StepsPerCommandByte) {
  // Each byte is 8 × 3 bit steps plus 3 acknowledge steps, 27 in all. Length 0 still sends start,
  // the 0x22 byte and stop: 4 + 27 + 4 = 35.
  for (uint8_t length : {0, 2, 3, 6}) {
    ScriptedBus t;
    t.bus.TunerTransfer(length, 0);
    ASSERT_EQ(t.driver.writes.size(), 1u);
    EXPECT_EQ(t.driver.writes[0].size(), 35u + 27u * length) << int(length);
  }
}

TEST(BusMaster, ReadPhaseCostsCountPlusFourExchanges) {
  ScriptedBus t;
  t.bus.TunerTransfer(2, 13);
  // The 17 writes are 13 + 4: the write phase (35 + 2 × 27 = 89), the read address (2 start steps
  // + 27), one 20-step exchange for each index 0 to 13, and the stop.
  ASSERT_EQ(t.driver.writes.size(), 17u);
  EXPECT_EQ(t.driver.writes[0].size(), 89u);
  EXPECT_EQ(t.driver.writes[1].size(), 29u);
  for (size_t i = 2; i < 16; ++i) EXPECT_EQ(t.driver.writes[i].size(), 20u);
  EXPECT_EQ(t.driver.writes[16], Bytes({0x11, 0x01, 0x05, 0x15}));
  // The read address starts without an idle: a new start from the stop's high lines.
  EXPECT_EQ(t.driver.writes[1][0], 0x05);
  // Acknowledged bytes end 01 05 01, the last one 11 15 11.
  EXPECT_EQ(std::vector<uint8_t>(t.driver.writes[2].begin() + 17, t.driver.writes[2].end()),
            Bytes({0x01, 0x05, 0x01}));
  EXPECT_EQ(std::vector<uint8_t>(t.driver.writes[15].begin() + 17, t.driver.writes[15].end()),
            Bytes({0x11, 0x15, 0x11}));
}

// Count 1 fills only indexes 0 and 1, both 0xFF on this bus, and leaves the rest of the buffer as
// it was.
TEST(BusMaster, ReadCountWritesExactlyIndexesZeroToCount) {
  ScriptedBus t;
  t.buffers.ResponseBuffer.fill(0x77);
  t.bus.TunerTransfer(1, 1);
  EXPECT_EQ(t.driver.writes.size(), 5u);
  EXPECT_EQ(t.buffers.ResponseBuffer[0], 0xFF);
  EXPECT_EQ(t.buffers.ResponseBuffer[1], 0xFF);
  for (size_t i = 2; i < 17; ++i) EXPECT_EQ(t.buffers.ResponseBuffer[i], 0x77);
  // A count beyond the buffer is clocked in, and its extra bytes are dropped.
  t.bus.TunerTransfer(1, 40);
  // A count of 40 costs 40 + 4 = 44 more exchanges.
  EXPECT_EQ(t.driver.writes.size(), 5u + 44u);
}

// Sample k is taken before step k is applied, so the even samples 2 to 16 see the wire while the
// clock is high. Position 2 gives the most significant bit.
TEST(BusMaster, ReadBusByteTakesItsBitsFromTheEvenSamples2To16) {
  struct Case {
    const char* what;
    std::function<uint8_t(uint32_t)> sample;
    uint8_t expected;
  } cases[] = {
      {"line high", [](uint32_t) { return uint8_t{0x08}; }, 0xFF},
      {"line low", [](uint32_t) { return uint8_t{0x00}; }, 0x00},
      {"only position 2", [](uint32_t k) { return uint8_t(k == 2 ? 0x08 : 0x00); }, 0x80},
      {"only position 16", [](uint32_t k) { return uint8_t(k == 16 ? 0x08 : 0x00); }, 0x01},
      {"odd positions and 0, 18, 19 are ignored",
       [](uint32_t k) { return uint8_t((k % 2 == 1 || k == 0 || k >= 18) ? 0x08 : 0x00); }, 0x00},
      {"other pin bits are ignored", [](uint32_t) { return uint8_t{0xF7}; }, 0x00},
  };
  for (const Case& c : cases) {
    ScriptedBus t;
    t.driver.sample = c.sample;
    EXPECT_EQ(t.bus.ReadBusByte(1), c.expected) << c.what;
  }
}

// SetScl and SetSda make no write of their own. The one write starts at 0x11 from the low clock
// they left, with data released. Eight 15 11 pairs read the bits, and argument 0 ends the byte
// with the acknowledge 01 05 01.
TEST(BusMaster, ReadBusByteDropsQueuedStepsAndStartsFromTheClockItFinds) {
  ScriptedBus t;
  t.bus.SetScl(0);
  t.bus.SetSda(0);
  t.bus.ReadBusByte(0);
  ASSERT_EQ(t.driver.writes.size(), 1u);
  std::vector<uint8_t> expected = {0x11};
  for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {0x15, 0x11});
  expected.insert(expected.end(), {0x01, 0x05, 0x01});
  EXPECT_EQ(t.driver.writes[0], expected);
  // Right after a stop the clock is still high: the first step is 15.
  t.port.PortImage = 0x15;
  t.bus.ReadBusByte(1);
  EXPECT_EQ(t.driver.writes[1][0], 0x15);
  // With argument 1 the 20th step is 0x11: the byte ends 11 15 11, with no acknowledge.
  EXPECT_EQ(t.driver.writes[1][19], 0x11);
}

TEST(BusOverSimulatedSlave, WriteAndReadTransfersReachTheDeviceAndComeBack) {
  EchoBoard board;
  const uint8_t command[] = {0x12, 0x00, 0x40, 0x00, 0x00, 0x2F};
  std::copy(std::begin(command), std::end(command), board.buffers.CommandBuffer.begin());
  board.bus.TunerTransfer(6, 0);
  ASSERT_EQ(board.device.writes.size(), 1u);
  EXPECT_EQ(board.device.writes[0], std::vector<uint8_t>(std::begin(command), std::end(command)));

  board.bus.TunerTransfer(2, 5);
  EXPECT_EQ(board.device.writes.back(), Bytes({0x12, 0x00}));
  EXPECT_EQ(board.buffers.ResponseBuffer[0], 0x12);
  EXPECT_EQ(board.buffers.ResponseBuffer[1], 0x00);
  EXPECT_EQ(board.buffers.ResponseBuffer[2], 0xA5);
  // Reading count 5 clocks six bytes from the device, indexes 0 to 5.
  EXPECT_EQ(board.device.reads, (std::vector<size_t>{6}));
  EXPECT_TRUE(board.slave.Idle());
  EXPECT_TRUE(board.errors.messages.empty());
}

TEST(BusOverSimulatedSlave, ASilentBusReadsAllOnesAndAStuckLineAllZeros) {
  EchoBoard board;
  board.device.running = false;  // does not answer its address
  // Count 2 reads indexes 0 to 2, so three bytes are checked each time.
  board.bus.TunerTransfer(1, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(board.buffers.ResponseBuffer[i], 0xFF);
  board.usb.SetSdaFault(sim::SdaFault::kStuckLow);
  board.bus.TunerTransfer(1, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(board.buffers.ResponseBuffer[i], 0x00);
}

TEST(BusOverSimulatedSlave, ExchangeCostFollowsTheLatencyTimer) {
  for (int latency : {1, 2, 16}) {
    EchoBoard board;
    board.usb.SetLatencyTimerMs(latency);
    const int64_t before = board.time.NowNs();
    board.bus.TunerTransfer(2, 13);
    const double ms = static_cast<double>(board.time.NowNs() - before) / 1e6;
    // 17 exchanges, each the longer of a USB frame and the latency timer, which runs while the
    // next write waits for its frame; less than a frame more for the steps and the wire.
    const double period = std::max(1, latency);
    // For example, latency 16 must land between 272 and 289 ms, and latency 1 between 17 and 34
    // ms.
    EXPECT_GT(ms, 17.0 * period) << latency;
    EXPECT_LT(ms, 17.0 * (period + 1)) << latency;
  }
}

TEST(BusMaster, ATransferCutShortByAFailureLeavesTheResponseAsItWas) {
  EchoBoard board;
  board.buffers.ResponseBuffer.fill(0x5A);
  board.buffers.CommandBuffer[0] = 0x14;
  // Exchanges 1 to 3 are the write phase, the read address and index 0, so the failure strikes
  // index 1. Nothing of the byte already read reaches the response, and exactly one error is
  // reported.
  board.usb.UnplugBeforeExchange(4);  // in the middle of the read phase
  board.bus.TunerTransfer(1, 8);
  for (uint8_t byte : board.buffers.ResponseBuffer) EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(board.errors.messages.size(), 1u);
}

}  // namespace
