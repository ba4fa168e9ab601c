// A device on the simulated I2C bus, as the bus slave sees it: whole transactions, byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // 7-bit bus address.
  virtual uint8_t Address() const = 0;
  // False while the device does not answer at all (held in reset, unpowered).
  virtual bool Answers() const = 0;
  // The reset line, after every pin step (true = running, false = held in reset).
  virtual void SetResetLine(bool running) = 0;

  // Write transaction: the address was acknowledged. Byte `index` (0 = first after the address)
  // has been clocked in; return true to acknowledge it.
  virtual void WriteBegin() = 0;
  virtual bool WriteByte(size_t index, uint8_t value) = 0;
  // The write transaction has ended (STOP, or a new START).
  virtual void WriteEnd() = 0;

  // Read transaction: the address was acknowledged. The byte at `index` is about to be driven.
  virtual void ReadBegin() = 0;
  virtual uint8_t ReadByte(size_t index) = 0;
  // The read transaction has ended; `bytes_clocked_out` whole bytes went to the master.
  virtual void ReadEnd(size_t bytes_clocked_out) = 0;
};

}  // namespace sim
