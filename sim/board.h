// The simulated receiver board: the FTDI chip in synchronous bit-bang mode, the I2C bus with the
// tuner chip on it, and the stations the tuner receives. Its USB chip stands behind the same
// driver interface as the real board.
#pragma once

#include <utility>

#include "sim/i2c_slave.h"
#include "sim/sim_clock.h"
#include "sim/stations.h"
#include "sim/tuner_chip.h"
#include "sim/usb_chip.h"

namespace sim {

class Board {
 public:
  Board(SimClock& clock, Band band) : chip_(clock, std::move(band)), usb_(clock, slave_) {}
  explicit Board(SimClock& clock) : Board(clock, DefaultBand()) {}
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  devicelink::UsbDriver& driver() { return usb_; }
  UsbChip& usb() { return usb_; }
  TunerChip& chip() { return chip_; }
  I2cSlave& slave() { return slave_; }

 private:
  TunerChip chip_;
  I2cSlave slave_{chip_};
  UsbChip usb_;
};

}  // namespace sim
