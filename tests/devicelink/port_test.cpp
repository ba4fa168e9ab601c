#include <gtest/gtest.h>

#include "devicelink_fixtures.h"

namespace {

using devicelink::PortErrorMessage;
using sim::DriverCall;
using testing_board::EchoBoard;

TEST(PortErrorText, EveryStatusHasItsText) {
  struct Case {
    const char* name;
    uint32_t status;
    const char* message;
  } cases[] = {
      {"FT_SetBitMode ", 1, "FT_SetBitMode  - Invalid handle..."},
      {"FT_Open", 2, "FT_Open - Device not found..."},
      {"FT_Open", 3, "FT_Open - Device not opened..."},
      {"FT_Read", 4, "FT_Read - General IO error..."},
      {"FT_Write", 5, "FT_Write - Insufficient resources..."},
      {"FT_Write", 6, "FT_Write - Invalid parameter..."},
      {"FT_SetBaudRate", 7, "FT_SetBaudRate - Invalid baud rate..."},
      {"FT_Write", 8, "FT_Write Device not opened for erase..."},
      {"FT_Read", 9, "FT_Read Device not opened for write..."},
      {"FT_Write", 10, "FT_Write - Failed to write..."},
      {"FT_Read", 11, "FT_Read - EEPROM read failed..."},
      {"FT_Read", 12, "FT_Read - EEPROM write failed..."},
      {"FT_Read", 13, "FT_Read - EEPROM erase failed..."},
      {"FT_Read", 14, "FT_Read - EEPROM not present..."},
      {"FT_Read", 15, "FT_Read - EEPROM not programmed..."},
      {"FT_Close", 16, "FT_Close - Invalid arguments..."},
      {"FT_Close", 17, "FT_Close - Other error ..."},
  };
  for (const Case& c : cases) EXPECT_EQ(PortErrorMessage(c.name, c.status), c.message);
  // Codes without a text of their own still say which code it was.
  EXPECT_NE(PortErrorMessage("FT_Read", 18).find("18"), std::string::npos);
  EXPECT_NE(PortErrorMessage("FT_Read", 4000000000u).find("4000000000"), std::string::npos);
}

TEST(Port, StatusZeroShowsNoBox) {
  EchoBoard board;
  board.port.ReportPortError("FT_Open", 0);
  board.port.TxBuffer[0] = 0x15;
  board.port.WritePort(1);
  board.port.ReadPort(1);
  EXPECT_TRUE(board.errors.messages.empty());
  EXPECT_EQ(board.port.PortStatus, 0u);
}

TEST(Port, StartUpWithoutDeviceShowsOneBoxAndMakesNoExchange) {
  sim::VirtualClock time;
  testing_board::EchoDevice device;
  sim::I2cSlave slave{device};
  sim::UsbChip usb{time, slave};
  usb.Unplug();
  devicelink::Clock clock{time};
  devicelink::RecordingErrorSink errors;
  devicelink::Port port{usb, clock, errors};
  std::vector<bool> states;
  port.SetFailedListener([&](bool failed) { states.push_back(failed); });

  const int64_t before = time.NowNs();
  EXPECT_EQ(port.OpenPort(), devicelink::kStatusDeviceNotFound);
  // Later calls still fail (the handle was never opened), without a box of their own.
  EXPECT_NE(port.SetPortBitMode(0x15, 4), 0u);
  port.PortBaudRate = 38400;
  EXPECT_NE(port.SetPortBaudRate(), 0u);
  const uint64_t calls = usb.driver_calls();
  port.ResetTuner();
  EXPECT_EQ(usb.driver_calls(), calls);  // a failed port makes no exchange
  EXPECT_EQ(errors.messages, std::vector<std::string>{"FT_Open - Device not found..."});
  EXPECT_EQ(states, std::vector<bool>{true});
  EXPECT_TRUE(port.failed());
  EXPECT_EQ(port.failures(), 3u);
  // The two waits of the reset pulse still take place.
  EXPECT_GE(time.NowNs() - before, 2 * 11933 * 1000000000LL / 1193182 - 1000);
  EXPECT_EQ(port.PortImage, 0x15);

  // The board is plugged in: the port takes it up again and leaves the failed state.
  usb.Plug();
  EXPECT_EQ(port.Reconnect(), 0u);
  EXPECT_FALSE(port.failed());
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
  EXPECT_EQ(usb.bit_mode(), 4);
  EXPECT_EQ(usb.baud_rate(), 38400);
  EXPECT_EQ(device.reset_edges, (std::vector<bool>{false, true}));
  EXPECT_EQ(errors.messages.size(), 1u);
}

TEST(Port, CallsOnAHandleThatIsNotOpenFailWithInvalidHandle) {
  sim::VirtualClock time;
  testing_board::EchoDevice device;
  sim::I2cSlave slave{device};
  sim::UsbChip usb{time, slave};
  devicelink::Clock clock{time};
  devicelink::RecordingErrorSink errors;
  devicelink::Port port{usb, clock, errors};
  usb.FailNext(DriverCall::kOpen, devicelink::kStatusDeviceNotFound);
  port.OpenPort();
  EXPECT_EQ(port.SetPortBitMode(0x15, 4), devicelink::kStatusInvalidHandle);
  EXPECT_EQ(port.ClosePort(), devicelink::kStatusInvalidHandle);
  EXPECT_EQ(errors.messages, std::vector<std::string>{"FT_Open - Device not found..."});
  // The first failure of a port that works shows its own text.
  EchoBoard board;
  board.port.ClosePort();
  board.port.SetPortBitMode(0x15, 4);
  EXPECT_EQ(board.errors.messages, std::vector<std::string>{"FT_SetBitMode  - Invalid handle..."});
}

TEST(Port, ResetPulseIsTwoOneByteExchanges) {
  EchoBoard board;
  board.port.ResetTuner();
  EXPECT_EQ(board.device.reset_edges, (std::vector<bool>{false, true}));
  EXPECT_EQ(board.usb.exchanges(), 2u);
  EXPECT_EQ(board.usb.pins(), 0x15);
  EXPECT_EQ(board.port.PortImage, 0x15);
  EXPECT_TRUE(board.errors.messages.empty());
}

TEST(Port, CountsBeyondTheBuffersAreRefusedAndMoveNothing) {
  for (bool write : {true, false}) {
    EchoBoard board;
    const uint64_t calls = board.usb.driver_calls();
    if (write) {
      EXPECT_EQ(board.port.WritePort(65537), 0u);
    } else {
      EXPECT_EQ(board.port.ReadPort(70000), 0u);
    }
    EXPECT_EQ(board.port.PortStatus, 6u);
    EXPECT_EQ(board.usb.driver_calls(), calls);
    EXPECT_EQ(board.errors.messages,
              std::vector<std::string>{write ? "FT_Write - Invalid parameter..."
                                             : "FT_Read - Invalid parameter..."});
  }
  // The largest count that fits goes through.
  EchoBoard board;
  EXPECT_EQ(board.port.WritePort(65536), 65536u);
  EXPECT_EQ(board.port.ReadPort(65536), 65536u);
  EXPECT_TRUE(board.errors.messages.empty());
}

// A count beyond the buffers is the caller's mistake, not a vanished board: each one shows its box,
// and the failed state stays as it was, off or on.
TEST(Port, ARefusedCountLeavesTheFailedStateAlone) {
  for (bool failed_before : {false, true}) {
    SCOPED_TRACE(failed_before ? "port failed" : "port working");
    EchoBoard board;
    std::vector<bool> changes;
    if (failed_before) {
      board.usb.FailNext(DriverCall::kWrite, 4);
      board.port.WritePort(1);
    }
    board.port.SetFailedListener([&](bool failed) { changes.push_back(failed); });
    const size_t boxes = board.errors.messages.size();
    const uint64_t failures = board.port.failures();
    board.port.WritePort(devicelink::kPortBufferSize + 1);
    board.port.ReadPort(devicelink::kPortBufferSize + 1);
    EXPECT_EQ(board.port.failed(), failed_before);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(board.port.failures(), failures);
    EXPECT_EQ(board.errors.messages.size(), boxes + 2);
    EXPECT_EQ(board.errors.messages.back(), "FT_Read - Invalid parameter...");
  }
}

// Samples that a stalled, short or failed read did not bring stay in the chip and would start the
// next read: the port purges them, and the next exchange reads only its own.
TEST(Port, AfterAFailedReadTheNextExchangeReadsOnlyItsOwnSamples) {
  const char* faults[] = {"stalled", "short", "failed"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    EchoBoard board;
    if (fault == faults[0]) board.usb.StallReads(true);
    if (fault == faults[1]) board.usb.ShortReads(1);
    if (fault == faults[2]) board.usb.FailNext(DriverCall::kRead, 4);
    const uint8_t first[] = {0x11, 0x15, 0x11, 0x15, 0x11, 0x15};
    std::copy(std::begin(first), std::end(first), board.port.TxBuffer.begin());
    board.port.WritePort(6);
    board.port.ReadPort(6);
    EXPECT_TRUE(board.port.failed());
    board.usb.StallReads(false);

    board.port.AllowRetry();
    board.port.TxBuffer[0] = 0x11;
    board.port.TxBuffer[1] = 0x15;
    board.port.WritePort(2);
    EXPECT_EQ(board.port.ReadPort(2), 2u);
    EXPECT_EQ(board.port.PortStatus, 0u);
    EXPECT_FALSE(board.port.failed());
    EXPECT_EQ(board.port.RxBuffer[0] & devicelink::kPinMask, 0x15);  // as the first write left it
    EXPECT_EQ(board.port.RxBuffer[1] & devicelink::kPinMask, 0x11);
    EXPECT_EQ(board.usb.samples_waiting(), 0u);
  }
}

TEST(Port, ReadThatNeverCompletesFailsAtTheDeadline) {
  EchoBoard board;
  board.usb.StallReads(true);
  board.port.TxBuffer[0] = 0x15;
  const int64_t before = board.time.NowNs();
  board.port.WritePort(1);
  board.port.ReadPort(1);
  EXPECT_EQ(board.port.PortStatus, 4u);
  EXPECT_EQ(board.errors.messages, (std::vector<std::string>{"FT_Read - General IO error..."}));
  const int64_t spent = board.time.NowNs() - before;
  EXPECT_GE(spent, 1000000000);
  EXPECT_LT(spent, 1100000000);
}

TEST(Port, ShortReadIsAFailureNotASuccess) {
  EchoBoard board;
  board.usb.ShortReads(1);
  board.port.TxBuffer.fill(0x15);
  board.port.WritePort(20);
  EXPECT_EQ(board.port.ReadPort(20), 10u);
  EXPECT_EQ(board.port.PortStatus, 4u);
  EXPECT_EQ(board.errors.messages, (std::vector<std::string>{"FT_Read - General IO error..."}));
}

TEST(Port, OneBoxPerFailureAndTheNextActionTriesAgain) {
  EchoBoard board;
  board.usb.FailNext(DriverCall::kWrite, 10);
  board.port.TxBuffer[0] = 0x15;
  board.port.WritePort(1);
  EXPECT_EQ(board.port.PortStatus, 10u);
  EXPECT_TRUE(board.port.failed());
  // The rest of this action makes no exchange.
  const uint64_t calls = board.usb.driver_calls();
  board.port.ReadPort(1);
  board.port.WritePort(1);
  EXPECT_EQ(board.usb.driver_calls(), calls);
  // The next action tries once; the device works again, and so does the port.
  board.port.AllowRetry();
  board.port.WritePort(1);
  board.port.ReadPort(1);
  EXPECT_EQ(board.port.PortStatus, 0u);
  EXPECT_FALSE(board.port.failed());
  EXPECT_EQ(board.errors.messages, (std::vector<std::string>{"FT_Write - Failed to write..."}));
  // A device that stays gone costs one silent driver call per action.
  board.usb.Unplug();
  board.port.WritePort(1);
  board.port.AllowRetry();
  const uint64_t before = board.usb.driver_calls();
  board.port.WritePort(1);
  board.port.ReadPort(1);
  EXPECT_EQ(board.usb.driver_calls() - before, 1u);
  EXPECT_EQ(board.errors.messages.size(), 2u);
}

}  // namespace
