// The I2C bus master, built from single pin steps of the bit-bang port.
//
// Three tiers, each built only from the one below:
//   line steps      SetScl, SetSda          (one queued step each)
//   conditions      BusIdle, BusStart, BusStop
//   bytes           WriteBusByte (queued), ReadBusByte (an exchange of its own)
//   transfer        TunerTransfer: one command out, its response in
#pragma once

#include <array>
#include <cstdint>

#include "devicelink/port.h"

namespace devicelink {

constexpr uint8_t kTunerWriteAddress = 0x22;  // 7-bit address 0x11, write
constexpr uint8_t kTunerReadAddress = 0x23;   // 7-bit address 0x11, read
constexpr size_t kCommandBufferSize = 255;    // any command length byte stays inside
constexpr size_t kResponseBufferSize = 17;

// The bytes of one tuner command and the bytes of the latest responses. Index 0 of a response is
// the chip's status byte; a read of count n writes indexes 0..n and leaves the rest alone.
struct TunerBuffers {
  std::array<uint8_t, kCommandBufferSize> CommandBuffer{};
  std::array<uint8_t, kResponseBufferSize> ResponseBuffer{};
};

class BusMaster {
 public:
  BusMaster(Port& port, TunerBuffers& buffers) : port_(port), buffers_(buffers) {}

  void SetScl(int32_t level);
  void SetSda(int32_t level);
  void BusIdle();
  void BusStart();
  void BusStop();
  void WriteBusByte(uint8_t value);
  uint8_t ReadBusByte(uint8_t ack);
  // Writes CommandBuffer[0..length-1] to the tuner; when count > 0 reads count + 1 bytes into
  // ResponseBuffer[0..count] (indexes beyond the buffer are clocked in and dropped). When a driver
  // call fails during the transfer, ResponseBuffer keeps what it held.
  void TunerTransfer(uint8_t length, uint8_t count);

  int32_t StepCount = 0;
  Port& port() { return port_; }

 private:
  void Exchange();  // WritePort and ReadPort of the queued steps
  Port& port_;
  TunerBuffers& buffers_;
};

}  // namespace devicelink
