#include "sim/usb_chip.h"

#include <algorithm>
#include <limits>

namespace sim {

using devicelink::DriverHandle;

namespace {
constexpr uint8_t kSyncBitBang = 4;
// How the board wires the chip's data pins: D0 to the tuner's reset line, D2 to SCL, D4 drives
// SDA through an open-drain transistor, D3 reads SDA back.
constexpr uint8_t kPinReset = 0x01;
constexpr uint8_t kPinScl = 0x04;
constexpr uint8_t kPinSdaIn = 0x08;
constexpr uint8_t kPinSdaOut = 0x10;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

int64_t NextFrame(int64_t t) {
  return (t + UsbChip::kUsbFrameNs - 1) / UsbChip::kUsbFrameNs * UsbChip::kUsbFrameNs;
}
}  // namespace

// Full speed, 12 Mbit/s: the packet's bytes and about 13 of token, handshake and framing.
int64_t UsbChip::WireNs(uint32_t bytes) { return static_cast<int64_t>(bytes + 13) * 2000 / 3; }

void UsbChip::ControlRequests(int requests) {
  for (int i = 0; i < requests; ++i) {
    // Setup and status stage, in the next frame.
    Pass(NextFrame(clock_.NowNs()) + WireNs(8) + WireNs(0));
  }
}

void UsbChip::Unplug() {
  present_ = false;
  open_handle_ = 0;
  bit_mode_ = 0;
  queued_.clear();
  pending_.clear();
  ready_ns_.clear();
}

std::optional<uint32_t> UsbChip::Refuse(DriverCall call, DriverHandle handle, bool needs_open) {
  ++calls_;
  if (uint32_t& status = fail_next_[Index(call)]; status != 0) {
    const uint32_t result = status;
    status = 0;
    return result;
  }
  if (!present_) {
    return call == DriverCall::kOpen ? devicelink::kStatusDeviceNotFound
                                     : devicelink::kStatusIoError;
  }
  if (needs_open && (handle == 0 || handle != open_handle_)) {
    return devicelink::kStatusInvalidHandle;
  }
  return std::nullopt;
}

uint32_t UsbChip::Open(int32_t device_number, DriverHandle& handle) {
  if (auto refused = Refuse(DriverCall::kOpen, 0, false)) return *refused;
  if (device_number != 0) return devicelink::kStatusDeviceNotFound;
  if (open_handle_ != 0) return devicelink::kStatusDeviceNotOpened;  // already open elsewhere
  ControlRequests(2);  // the chip's reset, and the rate it opens with
  open_handle_ = next_handle_++;
  handle = open_handle_;
  queued_.clear();
  pending_.clear();
  ready_ns_.clear();
  return devicelink::kStatusOk;
}

uint32_t UsbChip::Close(DriverHandle handle) {
  if (auto refused = Refuse(DriverCall::kClose, handle, true)) return *refused;
  open_handle_ = 0;
  bit_mode_ = 0;
  return devicelink::kStatusOk;
}

uint32_t UsbChip::SetBitMode(DriverHandle handle, uint8_t mask, uint8_t mode) {
  if (auto refused = Refuse(DriverCall::kSetBitMode, handle, true)) return *refused;
  ControlRequests(1);
  mask_ = mask;
  bit_mode_ = mode;
  return devicelink::kStatusOk;
}

uint32_t UsbChip::SetBaudRate(DriverHandle handle, int32_t rate) {
  if (auto refused = Refuse(DriverCall::kSetBaudRate, handle, true)) return *refused;
  if (rate <= 0 || rate > 3000000) return devicelink::kStatusInvalidBaudRate;
  ControlRequests(2);  // the divisor, then the latency timer
  baud_rate_ = rate;
  return devicelink::kStatusOk;
}

bool UsbChip::WireSda() const {
  switch (sda_fault_) {
    case SdaFault::kStuckHigh:
      return true;
    case SdaFault::kStuckLow:
      return false;
    case SdaFault::kNoise:
      noise_ = noise_ * 6364136223846793005ULL + 1442695040888963407ULL;
      return (noise_ >> 33) & 1;
    case SdaFault::kNone:
      break;
  }
  return (pins_ & kPinSdaOut) != 0 && !slave_.PullsSda();
}

uint8_t UsbChip::Sample() const {
  return static_cast<uint8_t>((pins_ & (kPinReset | kPinScl | kPinSdaOut)) |
                              (WireSda() ? kPinSdaIn : 0));
}

void UsbChip::Pass(int64_t until_ns) {
  while (!queued_.empty() && queued_.front().at_ns <= until_ns) {
    const QueuedStep step = queued_.front();
    queued_.pop_front();
    clock_.Spend(step.at_ns - clock_.NowNs());
    // Not in bit-bang mode the byte goes out of the UART and no sample comes back.
    if (bit_mode_ != kSyncBitBang) continue;
    pending_.push_back(Sample());
    ready_ns_.push_back(step.at_ns);
    // Output pins follow the byte; input pins keep their level.
    pins_ = static_cast<uint8_t>((pins_ & ~mask_) | (step.byte & mask_));
    slave_.Step((pins_ & kPinScl) != 0, WireSda(), (pins_ & kPinReset) != 0);
  }
  clock_.Spend(until_ns - clock_.NowNs());
}

size_t UsbChip::SamplesToCome() const {
  return pending_.size() + (bit_mode_ == kSyncBitBang ? queued_.size() : 0);
}

int64_t UsbChip::ReadyAt(size_t i) const {
  return i < pending_.size() ? ready_ns_[i] : queued_[i - pending_.size()].at_ns;
}

uint32_t UsbChip::Write(DriverHandle handle, const uint8_t* data, uint32_t count,
                        uint32_t& written) {
  written = 0;
  if (unplug_after_calls_ > 0 && --unplug_after_calls_ == 0) Unplug();
  if (auto refused = Refuse(DriverCall::kWrite, handle, true)) return *refused;
  ++writes_;
  Pass(clock_.NowNs());
  // The packets, back to back from the next frame on; each waits for room in the chip's FIFO.
  // Step k is clocked a step after the one before it and a step after its packet arrived.
  const size_t first_new = queued_.size();
  int64_t wire_end = NextFrame(clock_.NowNs());
  int64_t previous_step =
      queued_.empty() ? std::numeric_limits<int64_t>::min() / 2 : queued_.back().at_ns;
  for (uint32_t first = 0; first < count; first += kPacketBytes) {
    const uint32_t size = std::min(kPacketBytes, count - first);
    int64_t start = wire_end;
    if (first + size > kReceiveFifo) {
      start = std::max(start, queued_[first_new + first + size - kReceiveFifo - 1].at_ns);
    }
    wire_end = start + WireNs(size);
    for (uint32_t k = first; k < first + size; ++k) {
      previous_step = std::max(previous_step, wire_end) + kStepNs;
      queued_.push_back({data[k], previous_step});
    }
  }
  Pass(wire_end);
  written = count;
  return devicelink::kStatusOk;
}

uint32_t UsbChip::Read(DriverHandle handle, uint8_t* data, uint32_t count, uint32_t& read) {
  read = 0;
  // A read that fails leaves the samples it was to bring in the chip: they come later.
  if (auto refused = Refuse(DriverCall::kRead, handle, true)) return *refused;
  Pass(clock_.NowNs());
  if (stall_reads_) {
    Pass(clock_.NowNs() + kReadDeadlineNs);
    return devicelink::kStatusIoError;
  }
  if (SamplesToCome() < count) {
    // The samples never come: the read gives up at its deadline with what it has.
    Pass(clock_.NowNs() + kReadDeadlineNs);
    read = static_cast<uint32_t>(std::min<size_t>(count, pending_.size()));
    std::copy_n(pending_.begin(), read, data);
    pending_.clear();
    ready_ns_.clear();
    return devicelink::kStatusIoError;
  }
  uint32_t deliver = count;
  if (short_reads_ > 0) {
    --short_reads_;
    deliver = count / 2;
  }
  // Packet by packet: a full one as soon as 62 samples wait, else a short one (perhaps empty)
  // when the latency timer runs out; each restarts the timer. A USB transfer ends with a short
  // packet, so samples that fill the last packet wait for the next one.
  const int64_t latency_ns = static_cast<int64_t>(latency_ms_) * kNsPerMs;
  const size_t to_come = SamplesToCome();
  int64_t t = clock_.NowNs();
  size_t sent = 0;
  bool transfer_ended = false;
  while (sent < deliver || !transfer_ended) {
    const int64_t full_at =
        to_come - sent >= kPacketSamples ? std::max(t, ReadyAt(sent + kPacketSamples - 1)) : kNever;
    const int64_t short_at = std::max(t, last_packet_ns_ + latency_ns);
    size_t samples = kPacketSamples;
    int64_t at = full_at;
    if (short_at < full_at) {
      at = short_at;
      samples = 0;
      while (sent + samples < to_come && ReadyAt(sent + samples) <= at) ++samples;
    }
    t = at + WireNs(static_cast<uint32_t>(2 + samples));
    last_packet_ns_ = t;
    transfer_ended = samples < kPacketSamples;
    sent = std::min<size_t>(deliver, sent + samples);
  }
  Pass(t);
  std::copy_n(pending_.begin(), deliver, data);
  pending_.erase(pending_.begin(), pending_.begin() + deliver);
  ready_ns_.erase(ready_ns_.begin(), ready_ns_.begin() + deliver);
  read = deliver;
  return devicelink::kStatusOk;
}

uint32_t UsbChip::Purge(DriverHandle handle) {
  if (auto refused = Refuse(DriverCall::kPurge, handle, true)) return *refused;
  ++purges_;
  ControlRequests(1);
  queued_.clear();  // the bytes not yet clocked
  ControlRequests(1);
  pending_.clear();  // the samples not yet sent
  ready_ns_.clear();
  return devicelink::kStatusOk;
}

}  // namespace sim
