// The I2C bus master, built from single pin steps of the bit-bang port.
//
// Three tiers, each built only from the one below:
//   line steps      SetScl, SetSda          (one queued step each)
//   conditions      BusIdle, BusStart, BusStop
//   bytes           WriteBusByte (queued), ReadBusByte (an exchange of its own)
//   transfer        TunerTransfer: one command out, its response in
//   transaction     WriteTransaction, ReadTransaction: one whole I2C transaction in one exchange,
//                   each acknowledge checked afterwards from the samples
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "devicelink/port.h"

namespace devicelink {

constexpr uint8_t kTunerWriteAddress = 0x22;  // 7-bit address 0x11, write
constexpr uint8_t kTunerReadAddress = 0x23;   // 7-bit address 0x11, read
constexpr size_t kCommandBufferSize = 255;    // any command length byte stays inside
constexpr size_t kResponseBufferSize = 17;
constexpr uint8_t kTunerAddress = 0x11;  // the tuner's 7-bit bus address
// The longest transaction whose steps fit the port's buffers (27 steps a byte written).
constexpr size_t kMaxTransactionBytes = (kPortBufferSize - 35) / 27;

// How a transaction of WriteTransaction or ReadTransaction went.
struct TransactionResult {
  enum class Kind {
    kOk,
    kAddressNotAcknowledged,  // nobody answered the address byte
    kDataNotAcknowledged,     // the slave refused data byte `byte` of a write
    kPortFailure,             // a driver call failed: nothing that came back counts
    kTooLong,                 // more bytes than one exchange holds: nothing was sent
  };
  Kind kind = Kind::kOk;
  size_t byte = 0;  // kDataNotAcknowledged: the index of the first byte refused
  bool ok() const { return kind == Kind::kOk; }
};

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

  // One whole write transaction in one exchange: start, the address byte of `address` (7-bit)
  // for writing, `bytes`, stop; 35 + 27 x n steps, the same as TunerTransfer's write phase. The
  // acknowledge of the address and of each byte is read from the samples afterwards. Every step
  // goes out whatever the acknowledges, so the bus ends idle.
  TransactionResult WriteTransaction(uint8_t address, std::span<const uint8_t> bytes);
  // One whole read transaction in one exchange: start, the address byte for reading, bytes.size()
  // bytes (each acknowledged by the master but the last), stop; 35 + 20 x n steps. `bytes` is
  // filled only when the result is ok; otherwise it keeps what it held.
  TransactionResult ReadTransaction(uint8_t address, std::span<uint8_t> bytes);

  int32_t StepCount = 0;
  Port& port() { return port_; }

 private:
  void Exchange();  // WritePort and ReadPort of the queued steps
  // Queues ReadBusByte's 20 steps without sending them; returns the position of its first step.
  size_t QueueReadByte(uint8_t ack);
  // Queues BusIdle, BusStart and the address byte; returns the position of the address byte.
  size_t QueueAddress(uint8_t address_byte);
  // The slave's acknowledge of the byte queued by WriteBusByte at `position`.
  bool Acknowledged(size_t position) const;
  Port& port_;
  TunerBuffers& buffers_;
};

}  // namespace devicelink
