// Two boards that differ only in how the USB chip is reached: the production libftdi driver on the
// emulated FT232R, or the simulated board's USB chip. Both have the same I2C slave and tuner chip
// behind the pins, on virtual time, and both log the bus traffic as the I2C slave decodes it, one
// transaction a line. The window on either is in board_window.h, beside the window's fixtures.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "devicelink/error_sink.h"
#include "devicelink/ftdi_driver.h"
#include "ft232r.h"
#include "sim/i2c_device.h"
#include "sim/i2c_slave.h"
#include "sim/sim_clock.h"
#include "sim/stations.h"
#include "sim/tuner_chip.h"
#include "sim/usb_chip.h"
#include "timed_driver.h"

namespace ftdi_emulation {

// Passes the slave's transactions on to the tuner chip and writes them down: "W 12 00 40 00 00 2F"
// for a write, "R 80 00" for a read (the bytes the master clocked in).
class TransactionLog final : public sim::I2cDevice {
 public:
  explicit TransactionLog(sim::I2cDevice& device) : device_(device) {}
  uint8_t Address() const override { return device_.Address(); }
  bool Answers() const override { return device_.Answers(); }
  void SetResetLine(bool running) override { device_.SetResetLine(running); }
  void WriteBegin() override {
    device_.WriteBegin();
    current_ = QStringLiteral("W");
  }
  bool WriteByte(size_t index, uint8_t value) override {
    current_ += Hex(value);
    return device_.WriteByte(index, value);
  }
  void WriteEnd() override {
    device_.WriteEnd();
    lines.push_back(current_);
  }
  void ReadBegin() override {
    device_.ReadBegin();
    read_.clear();
  }
  uint8_t ReadByte(size_t index) override {
    const uint8_t value = device_.ReadByte(index);
    read_.push_back(value);
    return value;
  }
  void ReadEnd(size_t bytes_clocked_out) override {
    device_.ReadEnd(bytes_clocked_out);
    QString line = QStringLiteral("R");
    for (size_t i = 0; i < bytes_clocked_out && i < read_.size(); ++i) line += Hex(read_[i]);
    lines.push_back(line);
  }
  QStringList lines;

 private:
  static QString Hex(uint8_t value) {
    return QStringLiteral(" %1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
  }
  sim::I2cDevice& device_;
  QString current_;
  std::vector<uint8_t> read_;
};

// The parts both boards share: time, the tuner chip and the bus with its log.
struct BoardParts {
  static constexpr int64_t kNsPerMs = 1'000'000;
  void Elapse(int64_t ms) { time.Advance(ms * kNsPerMs); }

  sim::VirtualClock time;
  sim::TunerChip chip{time, sim::DefaultBand(sim::Fading::kOff)};
  TransactionLog log{chip};
  sim::I2cSlave slave{log};
};

// The production driver and the real libftdi on the emulated FT232R.
struct EmulatedBoard : BoardParts {
  explicit EmulatedBoard(int latency_timer_ms = devicelink::kDefaultLatencyTimerMs)
      : driver{time, latency_timer_ms} {}

  // The chip's steps at the simulated board's rate, so that both boards run one time line.
  void StepAsTheSimulatedBoard() {
    ft232r.SetStepClock(1e9 / static_cast<double>(sim::UsbChip::kStepNs));
  }

  Ft232r ft232r{time, slave};
  devicelink::FtdiDriver driver{time};
  TimedDriver timed{driver, time};  // the window's calls, timed
  devicelink::RecordingErrorSink errors;
  // What the program above the driver calls.
  devicelink::UsbDriver& ProgramDriver() { return timed; }
};

// The simulated board's USB chip.
struct SimulatedBoard : BoardParts {
  sim::UsbChip usb{time, slave};
  devicelink::RecordingErrorSink errors;
  devicelink::UsbDriver& ProgramDriver() { return usb; }
};

}  // namespace ftdi_emulation
