// The device link's test fixtures, in one place:
// - EchoBoard: the simulated USB chip and I2C slave with a device at the tuner's address that
//   echoes the bytes of the last write transaction on read;
// - ScriptedBus: the port and bus master on a driver that records each write and answers reads
//   with scripted samples, for the byte-level cases.
#pragma once

#include <functional>
#include <vector>

#include "devicelink/bus_master.h"
#include "devicelink/clock.h"
#include "devicelink/port.h"
#include "sim/i2c_device.h"
#include "sim/i2c_slave.h"
#include "sim/sim_clock.h"
#include "sim/usb_chip.h"

namespace testing_board {

class EchoDevice final : public sim::I2cDevice {
 public:
  uint8_t Address() const override { return 0x11; }
  bool Answers() const override { return running; }
  void SetResetLine(bool line) override {
    running = line;
    reset_edges.push_back(line);
  }
  void WriteBegin() override { current.clear(); }
  bool WriteByte(size_t, uint8_t value) override {
    current.push_back(value);
    return true;
  }
  void WriteEnd() override {
    writes.push_back(current);
    echo = current;
  }
  void ReadBegin() override {}
  uint8_t ReadByte(size_t index) override { return index < echo.size() ? echo[index] : 0xA5; }
  void ReadEnd(size_t count) override { reads.push_back(count); }

  bool running = true;
  std::vector<bool> reset_edges;
  std::vector<uint8_t> current, echo;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<size_t> reads;
};

struct EchoBoard {
  EchoBoard() {
    port.PortImage = devicelink::kBusIdleImage;
    port.OpenPort();
    port.SetPortBitMode(devicelink::kPinMask, devicelink::kBitModeSyncBitBang);
    port.PortBaudRate = devicelink::kPortRate;
    port.SetPortBaudRate();
  }
  sim::VirtualClock time;
  EchoDevice device;
  sim::I2cSlave slave{device};
  sim::UsbChip usb{time, slave};
  devicelink::Clock clock{time};
  devicelink::RecordingErrorSink errors;
  devicelink::Port port{usb, clock, errors};
  devicelink::TunerBuffers buffers;
  devicelink::BusMaster bus{port, buffers};
};

// A driver for the byte-level cases: records what is written and returns scripted samples.
class ScriptedDriver final : public devicelink::UsbDriver {
 public:
  uint32_t Open(int32_t, devicelink::DriverHandle& handle) override {
    handle = 1;
    return 0;
  }
  uint32_t Close(devicelink::DriverHandle) override { return 0; }
  uint32_t SetBitMode(devicelink::DriverHandle, uint8_t, uint8_t) override { return 0; }
  uint32_t SetBaudRate(devicelink::DriverHandle, int32_t) override { return 0; }
  uint32_t Write(devicelink::DriverHandle, const uint8_t* data, uint32_t count,
                 uint32_t& written) override {
    writes.emplace_back(data, data + count);
    written = count;
    return 0;
  }
  uint32_t Read(devicelink::DriverHandle, uint8_t* data, uint32_t count, uint32_t& read) override {
    for (uint32_t i = 0; i < count; ++i) data[i] = sample(i);
    read = count;
    return 0;
  }
  uint32_t Purge(devicelink::DriverHandle) override { return 0; }
  std::function<uint8_t(uint32_t)> sample = [](uint32_t) { return uint8_t{0x1D}; };
  std::vector<std::vector<uint8_t>> writes;
};

struct ScriptedBus {
  ScriptedBus() { port.OpenPort(); }
  sim::VirtualClock time;
  ScriptedDriver driver;
  devicelink::Clock clock{time};
  devicelink::RecordingErrorSink errors;
  devicelink::Port port{driver, clock, errors};
  devicelink::TunerBuffers buffers;
  devicelink::BusMaster bus{port, buffers};
};

}  // namespace testing_board
