// The libftdi driver without a board, and its rate for libftdi. Its work on a board is tested on
// the FT232R emulated beneath the real libftdi (tests/ftdi).
#include <gtest/gtest.h>

#include "devicelink/ftdi_driver.h"

namespace {

TEST(FtdiDriver, WithoutABoardOpenFindsNoDeviceAndOtherCallsHaveNoHandle) {
  devicelink::FtdiDriver driver;
  devicelink::DriverHandle handle = 0;
  const uint32_t open = driver.Open(0, handle);
  // No board is attached here; a machine without USB access reports the bus as unusable.
  EXPECT_TRUE(open == devicelink::kStatusDeviceNotFound || open == devicelink::kStatusIoError)
      << open;
  uint32_t moved = 99;
  uint8_t byte = 0x15;
  EXPECT_EQ(driver.SetBitMode(handle, 0x15, 4), devicelink::kStatusInvalidHandle);
  EXPECT_EQ(driver.SetBaudRate(handle, 38400), devicelink::kStatusInvalidHandle);
  EXPECT_EQ(driver.Write(handle, &byte, 1, moved), devicelink::kStatusInvalidHandle);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(driver.Read(handle, &byte, 1, moved), devicelink::kStatusInvalidHandle);
  EXPECT_EQ(driver.Close(handle), devicelink::kStatusInvalidHandle);
}

TEST(FtdiDriver, GivesLibftdiTheDivisorOfTheD2xxRate) {
  // libftdi multiplies by 4 once bit-bang mode is on.
  EXPECT_EQ(devicelink::FtdiDriver::LibftdiRate(38400, true), 9600);
  EXPECT_EQ(devicelink::FtdiDriver::LibftdiRate(38400, false), 38400);
}

}  // namespace
