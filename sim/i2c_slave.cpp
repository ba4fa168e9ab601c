#include "sim/i2c_slave.h"

namespace sim {

void I2cSlave::Step(bool scl, bool sda_wire, bool reset_running) {
  if (reset_running != running_) {
    running_ = reset_running;
    device_.SetResetLine(reset_running);
    if (!reset_running) {
      // A chip held in reset lets go of the bus and forgets the transaction.
      in_transaction_ = false;
      state_ = State::kIdle;
      pull_sda_ = false;
    }
  }
  const bool was_scl = scl_;
  const bool was_sda = sda_;
  scl_ = scl;
  sda_ = sda_wire;
  if (!running_) return;

  if (was_scl && scl) {
    // SDA moving while SCL stays high: a start or a stop condition.
    if (was_sda && !sda_wire) Start();
    if (!was_sda && sda_wire) Stop();
    return;
  }
  if (!was_scl && scl) RisingEdge(sda_wire);
  if (was_scl && !scl) FallingEdge();
}

void I2cSlave::EndTransaction() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  if (reading_) {
    device_.ReadEnd(byte_index_);
  } else {
    device_.WriteEnd();
  }
}

void I2cSlave::Start() {
  EndTransaction();
  state_ = State::kAddress;
  bits_ = 0;
  shift_ = 0;
  pull_sda_ = false;
}

void I2cSlave::Stop() {
  EndTransaction();
  state_ = State::kIdle;
  pull_sda_ = false;
}

// SCL rises: the receiver takes the bit on SDA.
void I2cSlave::RisingEdge(bool sda) {
  switch (state_) {
    case State::kAddress:
    case State::kWrite:
      shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
      ++bits_;
      break;
    case State::kReadAck:
      master_acked_ = !sda;
      break;
    default:
      break;
  }
}

// SCL falls: the bus moves on to the next bit; the slave may change what it drives.
void I2cSlave::FallingEdge() {
  switch (state_) {
    case State::kAddress:
      if (bits_ < 8) return;
      if ((shift_ >> 1) == device_.Address() && device_.Answers()) {
        reading_ = (shift_ & 1) != 0;
        pull_sda_ = true;  // acknowledge the address
        state_ = State::kAddressAck;
      } else {
        pull_sda_ = false;
        state_ = State::kIgnore;
      }
      return;
    case State::kAddressAck:
      in_transaction_ = true;
      byte_index_ = 0;
      if (reading_) {
        device_.ReadBegin();
        out_byte_ = device_.ReadByte(byte_index_);
        bits_ = 0;
        state_ = State::kRead;
        DriveBit();
      } else {
        device_.WriteBegin();
        pull_sda_ = false;
        bits_ = 0;
        shift_ = 0;
        state_ = State::kWrite;
      }
      return;
    case State::kWrite:
      if (bits_ < 8) return;
      acked_ = device_.WriteByte(byte_index_++, shift_);
      pull_sda_ = acked_;
      state_ = State::kWriteAck;
      return;
    case State::kWriteAck:
      pull_sda_ = false;
      bits_ = 0;
      shift_ = 0;
      state_ = State::kWrite;
      return;
    case State::kRead:
      ++bits_;
      if (bits_ < 8) {
        DriveBit();
      } else {
        ++byte_index_;  // the whole byte has gone out
        pull_sda_ = false;
        master_acked_ = false;
        state_ = State::kReadAck;
      }
      return;
    case State::kReadAck:
      if (master_acked_) {
        out_byte_ = device_.ReadByte(byte_index_);
        bits_ = 0;
        state_ = State::kRead;
        DriveBit();
      } else {
        pull_sda_ = false;
        state_ = State::kIgnore;  // the master wants no more; wait for its stop
      }
      return;
    case State::kIdle:
    case State::kIgnore:
      return;
  }
}

void I2cSlave::DriveBit() { pull_sda_ = ((out_byte_ >> (7 - bits_)) & 1) == 0; }

}  // namespace sim
