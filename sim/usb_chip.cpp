#include "sim/usb_chip.h"

#include <algorithm>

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
}  // namespace

void UsbChip::Unplug() {
  present_ = false;
  open_handle_ = 0;
  bit_mode_ = 0;
  pending_.clear();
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
  open_handle_ = next_handle_++;
  handle = open_handle_;
  pending_.clear();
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
  mask_ = mask;
  bit_mode_ = mode;
  return devicelink::kStatusOk;
}

uint32_t UsbChip::SetBaudRate(DriverHandle handle, int32_t rate) {
  if (auto refused = Refuse(DriverCall::kSetBaudRate, handle, true)) return *refused;
  if (rate <= 0 || rate > 3000000) return devicelink::kStatusInvalidBaudRate;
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

uint32_t UsbChip::Write(DriverHandle handle, const uint8_t* data, uint32_t count,
                        uint32_t& written) {
  written = 0;
  if (unplug_after_calls_ > 0 && --unplug_after_calls_ == 0) Unplug();
  if (auto refused = Refuse(DriverCall::kWrite, handle, true)) return *refused;
  ++writes_;
  clock_.Spend(kUsbFrameNs + static_cast<int64_t>(count) * kStepNs);
  if (bit_mode_ != kSyncBitBang) {
    // Not in bit-bang mode: the bytes go out of the UART and no samples come back.
    written = count;
    return devicelink::kStatusOk;
  }
  for (uint32_t k = 0; k < count; ++k) {
    pending_.push_back(Sample());
    // Output pins follow the byte; input pins keep their level.
    pins_ = static_cast<uint8_t>((pins_ & ~mask_) | (data[k] & mask_));
    slave_.Step((pins_ & kPinScl) != 0, WireSda(), (pins_ & kPinReset) != 0);
  }
  written = count;
  return devicelink::kStatusOk;
}

uint32_t UsbChip::Read(DriverHandle handle, uint8_t* data, uint32_t count, uint32_t& read) {
  read = 0;
  // A read that fails leaves the samples it was to bring in the chip: they come later.
  if (auto refused = Refuse(DriverCall::kRead, handle, true)) return *refused;
  if (stall_reads_) {
    clock_.Spend(kReadDeadlineNs);
    return devicelink::kStatusIoError;
  }
  if (pending_.size() < count) {
    // The samples never come: the read gives up at its deadline with what it has.
    clock_.Spend(kReadDeadlineNs);
    read = static_cast<uint32_t>(pending_.size());
    std::copy(pending_.begin(), pending_.end(), data);
    pending_.clear();
    return devicelink::kStatusIoError;
  }
  uint32_t deliver = count;
  if (short_reads_ > 0) {
    --short_reads_;
    deliver = count / 2;
  }
  // Whole packets go at once; a short remainder waits for the latency timer.
  if (deliver % kPacketSamples != 0) clock_.Spend(static_cast<int64_t>(latency_ms_) * 1000000);
  std::copy(pending_.begin(), pending_.begin() + deliver, data);
  pending_.erase(pending_.begin(), pending_.begin() + deliver);
  read = deliver;
  return devicelink::kStatusOk;
}

uint32_t UsbChip::Purge(DriverHandle handle) {
  if (auto refused = Refuse(DriverCall::kPurge, handle, true)) return *refused;
  ++purges_;
  pending_.clear();
  return devicelink::kStatusOk;
}

}  // namespace sim
