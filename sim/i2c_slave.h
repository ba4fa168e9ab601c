// The I2C slave of the simulated board: a state machine fed with the line levels after every pin
// step. It finds START and STOP, shifts address and data bits on SCL rising edges, pulls SDA low
// for its acknowledge and for the 0 bits of read data while SCL is low, and releases SDA when it
// is not addressed. Whole transactions go to the device behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/i2c_device.h"

namespace sim {

class I2cSlave {
 public:
  explicit I2cSlave(I2cDevice& device) : device_(device) {}

  // The lines after one step: SCL, SDA on the wire (master's level AND the slave's own drive, as
  // the caller computed it with PullsSda()), and the reset line.
  void Step(bool scl, bool sda_wire, bool reset_running);
  // True while the slave pulls SDA low.
  bool PullsSda() const { return pull_sda_; }
  bool Idle() const { return state_ == State::kIdle; }

 private:
  enum class State { kIdle, kAddress, kAddressAck, kWrite, kWriteAck, kRead, kReadAck, kIgnore };

  void Start();
  void Stop();
  void EndTransaction();
  void RisingEdge(bool sda);
  void FallingEdge();
  void DriveBit();

  I2cDevice& device_;
  State state_ = State::kIdle;
  bool scl_ = true;
  bool sda_ = true;
  bool running_ = true;
  bool pull_sda_ = false;
  bool reading_ = false;  // the addressed transaction is a read
  bool in_transaction_ = false;
  bool acked_ = false;         // the byte just clocked in was acknowledged
  bool master_acked_ = false;  // the master acknowledged the byte just read
  int bits_ = 0;
  uint8_t shift_ = 0;
  uint8_t out_byte_ = 0;
  size_t byte_index_ = 0;
};

}  // namespace sim
