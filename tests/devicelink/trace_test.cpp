/*
 * Tests ExchangeTrace, which records each port exchange with its steps and samples and writes them
 * as a VCD waveform. TracedBoard attaches a trace to an echo board's port, then sends a six-byte
 * SET_PROPERTY write and a two-byte command followed by a two-byte read. The trace either keeps
 * every exchange in memory or streams it to a file. The tests check the recorded counts and times,
 * check that a streamed file equals a trace written at the end, even when writes keep failing,
 * and, where sigrok-cli is installed, check that its I2C decoder reads the expected starts, bytes,
 * acknowledges and stops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "devicelink/exchange_trace.h"
#include "devicelink_fixtures.h"

namespace {

using testing_board::EchoBoard;

// Returns all output of a shell command, read in 4096-byte chunks until fread returns 0. It
// returns an empty string if popen fails.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// command -v exits with status 0 only when sigrok-cli is on the PATH. Its output is discarded.
bool HaveSigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// A write of SET_PROPERTY and a read of two bytes, traced in memory or streamed to `stream_path`.
struct TracedBoard : EchoBoard {
  explicit TracedBoard(const std::string& stream_path = {}) {
    if (!stream_path.empty()) {
      EXPECT_TRUE(trace.StreamTo(stream_path));
    }
    // The stream is opened before the trace is attached to the port, so the constructor's own
    // traffic is already streamed.
    port.SetTrace(&trace);
    const uint8_t command[] = {0x12, 0x00, 0x40, 0x00, 0x00, 0x2F};
    std::copy(std::begin(command), std::end(command), buffers.CommandBuffer.begin());
    bus.TunerTransfer(6, 0);
    bus.TunerTransfer(2, 1);
  }
  devicelink::ExchangeTrace trace{time};
};

TEST(ExchangeTrace, RecordsEveryExchangeWithItsStepsAndSamples) {
  TracedBoard board;
  // One exchange for the six-byte write and five for the second transfer.
  ASSERT_EQ(board.trace.exchanges().size(), 1u + 5u);
  // The six-byte write takes 197 steps, and each step has one sample.
  EXPECT_EQ(board.trace.exchanges()[0].steps.size(), 197u);
  EXPECT_EQ(board.trace.exchanges()[0].samples.size(), 197u);
  for (size_t i = 1; i < board.trace.exchanges().size(); ++i) {
    EXPECT_GT(board.trace.exchanges()[i].start_ns, board.trace.exchanges()[i - 1].start_ns);
  }
  std::ostringstream vcd;
  board.trace.WriteVcd(vcd);
  EXPECT_NE(vcd.str().find("$var wire 1 ! scl $end"), std::string::npos);
  EXPECT_NE(vcd.str().find("$enddefinitions $end"), std::string::npos);
}

TEST(ExchangeTrace, AStreamedTraceIsTheSameAsOneWrittenAtTheEnd) {
  std::ostringstream in_memory;
  // An empty path leaves the trace in memory, written once the temporary board is done.
  TracedBoard(std::string()).trace.WriteVcd(in_memory);
  // The process id in the name keeps separate test processes from sharing a file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tunavo-stream-" + std::to_string(::getpid()) + ".vcd");
  {
    TracedBoard streamed(path.string());
    EXPECT_LE(streamed.trace.exchanges().size(), 1u);  // only the exchange in hand is kept
    // The board goes out of scope before the file is read back.
    EXPECT_TRUE(streamed.trace.Finish());
  }
  std::ifstream file(path);
  std::stringstream streamed;
  streamed << file.rdbuf();
  std::filesystem::remove(path);
  EXPECT_EQ(streamed.str(), in_memory.str());
}

// A board whose writes keep failing (the polls of a window whose board was pulled): each
// exchange is written and never read. A stream holds no pile of them, and writes the same trace
// as one kept in memory.
TEST(ExchangeTrace, AStreamHoldsNoPileOfExchangesThatWereNeverRead) {
  auto run = [](const std::string& stream_path, size_t& most_held) {
    // Each of the 200 transfers has its write fail with an IO error. AllowRetry lets the next
    // transfer try again, and most_held records the largest number of exchanges the trace held at
    // once.
    auto board = std::make_unique<TracedBoard>(stream_path);
    most_held = 0;
    for (int i = 0; i < 200; ++i) {
      board->usb.FailNext(sim::DriverCall::kWrite, devicelink::kStatusIoError);
      board->port.AllowRetry();
      board->bus.TunerTransfer(2, 1);
      most_held = std::max(most_held, board->trace.exchanges().size());
    }
    board->port.AllowRetry();
    board->bus.TunerTransfer(2, 1);  // the board answers again
    EXPECT_FALSE(board->port.failed());
    return board;
  };
  size_t held_in_memory = 0;
  std::ostringstream in_memory;
  run(std::string(), held_in_memory)->trace.WriteVcd(in_memory);
  // Kept in memory, every failed exchange stays: more than 200.
  EXPECT_GT(held_in_memory, 200u);

  const auto path = std::filesystem::temp_directory_path() /
                    ("tunavo-unread-" + std::to_string(::getpid()) + ".vcd");
  size_t held_streaming = 0;
  EXPECT_TRUE(run(path.string(), held_streaming)->trace.Finish());
  // Streaming keeps at most two exchanges at a time.
  EXPECT_LE(held_streaming, 2u);
  std::ifstream file(path);
  std::stringstream streamed;
  streamed << file.rdbuf();
  std::filesystem::remove(path);
  // Comparing with == keeps a mismatch from printing both whole traces.
  EXPECT_TRUE(streamed.str() == in_memory.str()) << "the streamed trace differs";
}

TEST(ExchangeTrace, SigrokDecodesTheTrafficAsI2c) {
  if (!HaveSigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
  TracedBoard board;
  const auto path = std::filesystem::temp_directory_path() /
                    ("tunavo-trace-" + std::to_string(::getpid()) + ".vcd");
  ASSERT_TRUE(board.trace.SaveVcd(path.string()));
  // Reads the VCD, maps the I2C decoder's clock and data to the scl and sda wires, and keeps only
  // the listed annotations. stderr is merged so errors land in the output.
  const std::string out = RunCommand("sigrok-cli -I vcd -i '" + path.string() +
                                     "' -P i2c:scl=scl:sda=sda -A i2c=start:stop:address-write:"
                                     "address-read:data-write:data-read:ack:nack 2>&1");
  std::filesystem::remove(path);
  // Every line is "i2c-1: <annotation>".
  std::vector<std::string> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    // Lines without ": " are skipped.
    if (colon == std::string::npos) continue;
    const std::string event = line.substr(colon + 2);
    if (event != "Write" && event != "Read") events.push_back(event);  // the R/W bit on its own
  }
  const std::vector<std::string> expected = {
      // SET_PROPERTY RX_VOLUME 47, every byte acknowledged.
      "Start", "Address write: 11", "ACK", "Data write: 12", "ACK", "Data write: 00", "ACK",
      "Data write: 40", "ACK", "Data write: 00", "ACK", "Data write: 00", "ACK", "Data write: 2F",
      "ACK", "Stop",
      // Two command bytes, then a read of two bytes: the echo of the write.
      "Start", "Address write: 11", "ACK", "Data write: 12", "ACK", "Data write: 00", "ACK", "Stop",
      "Start", "Address read: 11", "ACK", "Data read: 12", "ACK", "Data read: 00", "NACK", "Stop"};
  // On a mismatch the full sigrok output is printed.
  EXPECT_EQ(events, expected) << out;
}

}  // namespace
