// The bus master's whole transactions (one USB exchange each, acknowledges read from the samples
// afterwards) against the simulated board's I2C slave: an echoing device for the bytes, the
// simulated tuner chip for a command and its response.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "devicelink_fixtures.h"
#include "radio_board.h"

namespace {

using devicelink::TransactionResult;
using Kind = TransactionResult::Kind;
using testing_board::EchoBoard;
using testing_board::RadioBoard;

TEST(BusTransaction, BytesWrittenComeBackReadEachInOneExchangeAndTheBusEndsIdle) {
  EchoBoard b;
  const std::vector<uint8_t> sent{0x00, 0xFF, 0x80, 0x01, 0x5A, 0xA5, 0x22, 0x23,
                                  0x7F, 0xFE, 0x10, 0x08, 0xC3, 0x3C, 0x99, 0x66};
  uint64_t exchanges = b.usb.exchanges();
  const TransactionResult written = b.bus.WriteTransaction(devicelink::kTunerAddress, sent);
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(b.usb.exchanges() - exchanges, 1u);
  EXPECT_EQ(b.bus.StepCount, static_cast<int32_t>(35 + 27 * sent.size()));
  ASSERT_EQ(b.device.writes.size(), 1u);
  EXPECT_EQ(b.device.writes[0], sent);

  std::vector<uint8_t> got(sent.size(), 0xEE);
  exchanges = b.usb.exchanges();
  const TransactionResult read = b.bus.ReadTransaction(devicelink::kTunerAddress, got);
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(b.usb.exchanges() - exchanges, 1u);
  EXPECT_EQ(b.bus.StepCount, static_cast<int32_t>(35 + 20 * sent.size()));
  EXPECT_EQ(got, sent);
  // The master acknowledged every byte but the last: the device was asked for all sixteen.
  ASSERT_EQ(b.device.reads.size(), 1u);
  EXPECT_EQ(b.device.reads[0], sent.size());
  EXPECT_EQ(b.port.PortImage, devicelink::kBusIdleImage);
  EXPECT_TRUE(b.errors.messages.empty());
}

TEST(BusTransaction, AWriteGoesOutAsTheTransfersWritePhaseStepForStep) {
  EchoBoard b;
  const std::array<uint8_t, 6> command{0x20, 0x00, 0x22, 0xB0, 0x00, 0x00};
  std::copy(command.begin(), command.end(), b.buffers.CommandBuffer.begin());
  b.bus.TunerTransfer(6, 0);
  const std::vector<uint8_t> transfer(b.port.TxBuffer.begin(), b.port.TxBuffer.begin() + 197);
  b.bus.WriteTransaction(devicelink::kTunerAddress, command);
  const std::vector<uint8_t> transaction(b.port.TxBuffer.begin(), b.port.TxBuffer.begin() + 197);
  EXPECT_EQ(b.bus.StepCount, 197);
  EXPECT_EQ(transaction, transfer);
}

// A command and its response on the simulated tuner chip, as the band scan sends them.
TEST(BusTransaction, TheTunerTakesACommandAndAnswersWithItsStatus) {
  RadioBoard radio;
  radio.PowerUpFm();
  radio.tuner.WaitTunerReady();
  const std::array<uint8_t, 6> tune{0x20, 0x00, 0x22, 0xB0, 0x00, 0x00};  // 88.80 MHz
  ASSERT_TRUE(radio.tuner.bus().WriteTransaction(devicelink::kTunerAddress, tune).ok());
  EXPECT_EQ(radio.Commands().back(), std::vector<uint8_t>(tune.begin(), tune.end()));
  radio.clock.DelayMs(61);
  const std::array<uint8_t, 2> status{0x22, 0x01};
  ASSERT_TRUE(radio.tuner.bus().WriteTransaction(devicelink::kTunerAddress, status).ok());
  radio.clock.DelayMs(1);
  std::array<uint8_t, 8> response{};
  ASSERT_TRUE(radio.tuner.bus().ReadTransaction(devicelink::kTunerAddress, response).ok());
  // CTS; valid; 88.80 MHz; Rhein FM of the built-in band at 52 dBuV, 38 dB.
  EXPECT_EQ(response[0] & 0xC0, 0x80);
  EXPECT_EQ(response[1], 0x01);
  EXPECT_EQ(response[2], 0x22);
  EXPECT_EQ(response[3], 0xB0);
  EXPECT_EQ(response[4], 52);
  EXPECT_EQ(response[5], 38);
  EXPECT_EQ(radio.board.chip().host_mistakes(), 0u);
}

TEST(BusTransaction, NoAcknowledgeIsToldWithTheByteItMissedAndAReadKeepsItsBuffer) {
  struct Case {
    const char* name;
    std::function<void(RadioBoard&)> fault;
    uint8_t address;
    size_t write_bytes;
    Kind write_kind;
    size_t write_byte;
    Kind read_kind;
  } cases[] = {
      {"nobody at the address", [](RadioBoard&) {}, 0x63, 2, Kind::kAddressNotAcknowledged, 0,
       Kind::kAddressNotAcknowledged},
      {"tuner held in reset",
       [](RadioBoard& r) { r.port.PortImage = devicelink::kBusIdleImage & ~devicelink::kPinReset; },
       devicelink::kTunerAddress, 2, Kind::kAddressNotAcknowledged, 0,
       Kind::kAddressNotAcknowledged},
      {"data line held high",
       [](RadioBoard& r) { r.board.usb().SetSdaFault(sim::SdaFault::kStuckHigh); },
       devicelink::kTunerAddress, 2, Kind::kAddressNotAcknowledged, 0,
       Kind::kAddressNotAcknowledged},
      // The chip takes at most eight bytes a command and refuses the ninth.
      {"a ninth byte", [](RadioBoard&) {}, devicelink::kTunerAddress, 9,
       Kind::kDataNotAcknowledged, 8, Kind::kOk},
  };
  for (const Case& c : cases) {
    RadioBoard radio;
    radio.PowerUpFm();
    c.fault(radio);
    const std::vector<uint8_t> command(c.write_bytes, 0x14);
    const TransactionResult w = radio.tuner.bus().WriteTransaction(c.address, command);
    EXPECT_EQ(w.kind, c.write_kind) << c.name;
    EXPECT_EQ(w.byte, c.write_byte) << c.name;
    std::array<uint8_t, 4> bytes{0xEE, 0xEE, 0xEE, 0xEE};
    const TransactionResult r = radio.tuner.bus().ReadTransaction(c.address, bytes);
    EXPECT_EQ(r.kind, c.read_kind) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0xEE, 0xEE, 0xEE, 0xEE})) << c.name;
    }
    EXPECT_TRUE(radio.errors.messages.empty()) << c.name;  // the board itself is fine
  }
}

// A board pulled or failing in the one exchange of a transaction: the write that never went
// out, the read that never came back or came back in part, or hung.
TEST(BusTransaction, ABoardThatFailsInTheExchangeIsAPortFailureAndTheBufferKeepsItsBytes) {
  struct Case {
    const char* name;
    std::function<void(sim::UsbChip&)> fault;
  } cases[] = {
      {"pulled before the write", [](sim::UsbChip& u) { u.UnplugBeforeExchange(1); }},
      {"write fails", [](sim::UsbChip& u) { u.FailNext(sim::DriverCall::kWrite, 4); }},
      {"pulled after the write", [](sim::UsbChip& u) { u.FailNext(sim::DriverCall::kRead, 4); }},
      {"half the samples", [](sim::UsbChip& u) { u.ShortReads(1); }},
      {"samples never come", [](sim::UsbChip& u) { u.StallReads(true); }},
  };
  for (const Case& c : cases) {
    for (bool write : {true, false}) {
      const std::string name = std::string(c.name) + (write ? ", write" : ", read");
      RadioBoard radio;
      radio.PowerUpFm();
      c.fault(radio.board.usb());
      // Two bytes: the simulated chip's short reads stay within one packet of the rest.
      std::array<uint8_t, 2> bytes{0xEE, 0xEE};
      const std::array<uint8_t, 1> poll{0x14};
      const TransactionResult result =
          write ? radio.tuner.bus().WriteTransaction(devicelink::kTunerAddress, poll)
                : radio.tuner.bus().ReadTransaction(devicelink::kTunerAddress, bytes);
      EXPECT_EQ(result.kind, Kind::kPortFailure) << name;
      EXPECT_EQ(bytes, (std::array<uint8_t, 2>{0xEE, 0xEE})) << name;
      EXPECT_EQ(radio.errors.messages.size(), 1u) << name;  // the port's box, once
    }
  }
}

TEST(BusTransaction, MoreBytesThanOneExchangeHoldsAreRefusedBeforeAnyTraffic) {
  EchoBoard b;
  std::vector<uint8_t> bytes(devicelink::kMaxTransactionBytes + 1);
  const uint64_t calls = b.usb.driver_calls();
  EXPECT_EQ(b.bus.WriteTransaction(devicelink::kTunerAddress, bytes).kind, Kind::kTooLong);
  EXPECT_EQ(b.bus.ReadTransaction(devicelink::kTunerAddress, bytes).kind, Kind::kTooLong);
  EXPECT_EQ(b.usb.driver_calls(), calls);
}

}  // namespace
