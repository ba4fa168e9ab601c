// The simulated board's USB chip as the driver sees it: reads over the FT232R's packets.
#include <gtest/gtest.h>

#include <vector>

#include "devicelink_fixtures.h"
#include "sim/usb_chip.h"

namespace {

using testing_board::EchoDevice;

// A short read takes half of what was asked; the rest comes with the next read. With two full
// packets or more waiting, the read must still end, and no sample may be lost or repeated.
TEST(UsbChip, AShortReadEndsWithAnyNumberOfSamplesWaiting) {
  for (uint32_t count : {8u, 100u, 124u, 125u, 200u}) {
    SCOPED_TRACE(count);
    sim::VirtualClock time;
    EchoDevice device;
    sim::I2cSlave slave{device};
    sim::UsbChip usb{time, slave};
    devicelink::DriverHandle handle = 0;
    ASSERT_EQ(usb.Open(0, handle), devicelink::kStatusOk);
    ASSERT_EQ(usb.SetBitMode(handle, 0x15, 4), devicelink::kStatusOk);
    ASSERT_EQ(usb.SetBaudRate(handle, 38400), devicelink::kStatusOk);
    // SCL and SDA stay high, the reset line toggles: each sample shows the step before it.
    std::vector<uint8_t> steps(count);
    for (uint32_t i = 0; i < count; ++i) steps[i] = i % 2 ? 0x14 : 0x15;
    uint32_t moved = 0;
    ASSERT_EQ(usb.Write(handle, steps.data(), count, moved), devicelink::kStatusOk);
    usb.ShortReads(1);
    std::vector<uint8_t> samples(count);
    EXPECT_EQ(usb.Read(handle, samples.data(), count, moved), devicelink::kStatusOk);
    EXPECT_EQ(moved, count / 2);
    const uint32_t first = moved;
    EXPECT_EQ(usb.Read(handle, samples.data() + first, count - first, moved),
              devicelink::kStatusOk);
    EXPECT_EQ(moved, count - first);
    for (uint32_t k = 1; k < count; ++k) EXPECT_EQ(samples[k], steps[k - 1] | 0x08) << k;
    EXPECT_EQ(usb.samples_waiting(), 0u);
    EXPECT_LT(time.NowNs(), 100'000'000) << "the reads took their deadline";
  }
}

}  // namespace
