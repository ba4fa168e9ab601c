/*
 * Drives sim::I2cSlave pin by pin the way a bus master would, with an EchoDevice behind it. Checks
 * that the slave ignores a foreign address, and that a stop condition brings it back to idle
 * whatever random pin changes came before.
 */
#include <gtest/gtest.h>

#include <random>

#include "devicelink_fixtures.h"

namespace {

using testing_board::EchoDevice;

TEST(I2cSlave, AddressOfAnotherDeviceIsNotAcknowledgedAndTheLineStaysReleased) {
  EchoDevice device;
  sim::I2cSlave slave(device);
  // SDA is wired-AND: the line reads low when the master drives it low or when the slave pulls it.
  auto step = [&](bool scl, bool sda) { slave.Step(scl, sda && !slave.PullsSda(), true); };
  step(true, true);
  step(true, false);  // start
  step(false, false);
  const uint8_t address = 0x30 << 1;  // not 0x11
  for (int bit = 7; bit >= 0; --bit) {
    step(false, (address >> bit) & 1);
    step(true, (address >> bit) & 1);
    step(false, (address >> bit) & 1);
  }
  EXPECT_FALSE(slave.PullsSda());
  step(true, true);  // acknowledge clock: nobody pulls
  EXPECT_FALSE(slave.PullsSda());
  step(false, true);
  step(false, false);
  step(true, false);
  step(true, true);  // stop
  EXPECT_TRUE(slave.Idle());
  EXPECT_TRUE(device.writes.empty());
}

TEST(I2cSlave, RandomPinStepsNeverUpsetItAndAStopAlwaysEndsInIdle) {
  std::mt19937 random(4735);
  for (int run = 0; run < 200; ++run) {
    EchoDevice device;
    sim::I2cSlave slave(device);
    bool scl = true, sda = true;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t r = random();
      scl = (r & 1) ? !scl : scl;
      sda = (r & 2) ? !sda : sda;
      // Reset stays released unless bits 8-11 of r are all zero, so it drops on about one step in
      // sixteen.
      const bool reset = (r & 0xF00) != 0;  // now and then the reset line drops
      slave.Step(scl, sda && !slave.PullsSda(), reset);
    }
    // Whatever happened: a stop condition (both lines released, SDA rising with SCL high).
    slave.Step(false, false, true);
    slave.Step(true, false, true);
    slave.Step(true, true, true);
    EXPECT_TRUE(slave.Idle()) << run;
    EXPECT_FALSE(slave.PullsSda()) << run;
  }
}

}  // namespace
