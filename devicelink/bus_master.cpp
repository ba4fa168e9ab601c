#include "devicelink/bus_master.h"

namespace devicelink {

// ---- Line steps -------------------------------------------------------------------------------
// Each sets one line bit of PortImage and queues the whole pin byte as one step, even when the
// line already has the level asked for.

void BusMaster::SetScl(int32_t level) {
  port_.PortImage = level ? (port_.PortImage | kPinScl) : (port_.PortImage & ~kPinScl);
  port_.TxBuffer[static_cast<size_t>(StepCount++)] = static_cast<uint8_t>(port_.PortImage);
}

void BusMaster::SetSda(int32_t level) {
  port_.PortImage = level ? (port_.PortImage | kPinSdaOut) : (port_.PortImage & ~kPinSdaOut);
  port_.TxBuffer[static_cast<size_t>(StepCount++)] = static_cast<uint8_t>(port_.PortImage);
}

void BusMaster::Exchange() {
  const auto count = static_cast<uint32_t>(StepCount);
  port_.WritePort(count);
  port_.ReadPort(count);
}

// ---- Conditions -------------------------------------------------------------------------------

// Empties the queue; leaves both lines high.
void BusMaster::BusIdle() {
  StepCount = 0;
  SetScl(1);
  SetSda(1);
}

// Expects both lines high; SDA falls while SCL is high. Leaves both lines low.
void BusMaster::BusStart() {
  SetSda(0);
  SetScl(0);
}

// Leaves both lines high: SDA rises while SCL is high.
void BusMaster::BusStop() {
  SetScl(0);
  SetSda(0);
  SetScl(1);
  SetSda(1);
}

// ---- Bytes ------------------------------------------------------------------------------------

// Expects SCL low. Eight data bits, most significant first, then the acknowledge clock with SDA
// released to the slave. Queues 27 steps, leaves SCL low and SDA released.
void BusMaster::WriteBusByte(uint8_t value) {
  for (int bit = 7; bit >= 0; --bit) {
    SetSda((value >> bit) & 1);
    SetScl(1);
    SetScl(0);
  }
  SetSda(1);
  SetScl(1);
  SetScl(0);
}

// One exchange of 20 steps: SDA released, eight clocks, the acknowledge bit as given and its clock.
// Sample 2i shows the pins while clock-high step 2i-1 was applied: bit i of the byte.
uint8_t BusMaster::ReadBusByte(uint8_t ack) {
  StepCount = 0;
  QueueReadByte(ack);
  Exchange();
  uint8_t value = 0;
  for (size_t position = 2; position <= 16; position += 2) {
    value = static_cast<uint8_t>((value << 1) | ((port_.RxBuffer[position] & kPinSdaIn) ? 1 : 0));
  }
  return value;
}

// ---- Transfer ---------------------------------------------------------------------------------

void BusMaster::TunerTransfer(uint8_t length, uint8_t count) {
  const Port::FailureMark mark = port_.Mark();
  // Write phase: one exchange of 35 + 27 x length steps.
  StepCount = 0;
  BusIdle();
  BusStart();
  WriteBusByte(kTunerWriteAddress);
  for (size_t i = 0; i < length; ++i) WriteBusByte(buffers_.CommandBuffer[i]);
  BusStop();
  Exchange();
  if (count == 0) return;

  // Read phase: the stop left both lines high, so this is a new start condition.
  StepCount = 0;
  BusStart();
  WriteBusByte(kTunerReadAddress);
  Exchange();
  std::array<uint8_t, kResponseBufferSize> response = buffers_.ResponseBuffer;
  auto keep = [&response](size_t index, uint8_t value) {
    if (index < response.size()) response[index] = value;  // a longer read is clocked and dropped
  };
  for (size_t i = 0; i < count; ++i) keep(i, ReadBusByte(0));
  keep(count, ReadBusByte(1));
  StepCount = 0;
  BusStop();
  Exchange();
  // A response that a failed exchange cut short, or that a failed port never fetched, is no
  // response: the buffer keeps the last one.
  if (!port_.FailedSince(mark)) buffers_.ResponseBuffer = response;
}

// ---- Transactions -----------------------------------------------------------------------------
// A whole transaction goes out in one exchange, so nothing can be decided while it runs: every
// step is queued up front and the samples are read afterwards. Sample k shows the pins as step
// k-1 left them.

size_t BusMaster::QueueAddress(uint8_t address_byte) {
  StepCount = 0;
  BusIdle();
  BusStart();
  const auto position = static_cast<size_t>(StepCount);
  WriteBusByte(address_byte);
  return position;
}

// WriteBusByte's steps 24..26 are SDA released, SCL high, SCL low: sample 26 shows the wire while
// the clock was high on the ninth bit, low when the slave acknowledged.
bool BusMaster::Acknowledged(size_t position) const {
  return (port_.RxBuffer[position + 26] & kPinSdaIn) == 0;
}

// ReadBusByte's steps, queued: SCL is low here and is left low.
size_t BusMaster::QueueReadByte(uint8_t ack) {
  const auto position = static_cast<size_t>(StepCount);
  SetSda(1);
  for (int bit = 0; bit < 8; ++bit) {
    SetScl(1);
    SetScl(0);
  }
  SetSda(ack);
  SetScl(1);
  SetScl(0);
  return position;
}

TransactionResult BusMaster::WriteTransaction(uint8_t address, std::span<const uint8_t> bytes) {
  using Kind = TransactionResult::Kind;
  if (bytes.size() > kMaxTransactionBytes) return {Kind::kTooLong};
  const Port::FailureMark mark = port_.Mark();
  const size_t address_at = QueueAddress(static_cast<uint8_t>(address << 1));
  for (uint8_t byte : bytes) WriteBusByte(byte);
  BusStop();
  Exchange();
  if (port_.FailedSince(mark)) return {Kind::kPortFailure};
  if (!Acknowledged(address_at)) return {Kind::kAddressNotAcknowledged};
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!Acknowledged(address_at + 27 * (i + 1))) return {Kind::kDataNotAcknowledged, i};
  }
  return {};
}

TransactionResult BusMaster::ReadTransaction(uint8_t address, std::span<uint8_t> bytes) {
  using Kind = TransactionResult::Kind;
  if (bytes.size() > kMaxTransactionBytes) return {Kind::kTooLong};
  const Port::FailureMark mark = port_.Mark();
  const size_t address_at = QueueAddress(static_cast<uint8_t>(address << 1 | 1));
  const auto first_byte_at = static_cast<size_t>(StepCount);
  for (size_t i = 0; i < bytes.size(); ++i) QueueReadByte(i + 1 == bytes.size() ? 1 : 0);
  BusStop();
  Exchange();
  if (port_.FailedSince(mark)) return {Kind::kPortFailure};
  if (!Acknowledged(address_at)) return {Kind::kAddressNotAcknowledged};
  // Byte i's bits are in the samples at positions 2, 4, .., 16 of its 20 steps.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t at = first_byte_at + 20 * i;
    uint8_t value = 0;
    for (size_t position = 2; position <= 16; position += 2) {
      value = static_cast<uint8_t>((value << 1) | ((port_.RxBuffer[at + position] & kPinSdaIn) ? 1 : 0));
    }
    bytes[i] = value;
  }
  return {};
}

}  // namespace devicelink
