#include "sim/usb_chip.h"

#include <algorithm>

namespace sim {

using devicelink::DriverHandle;

namespace {
// The chip's divisor for a rate: 3 MBd / (n + eighths / 8), the eighths in the chip's code.
void Divisor(int32_t rate, uint16_t& value, uint16_t& index) {
  static constexpr uint16_t kCodeOfEighths[8] = {0, 3, 2, 4, 1, 5, 6, 7};
  const int64_t eighths = (int64_t{3000000} * 8 + rate / 2) / rate;
  const uint16_t code = kCodeOfEighths[eighths % 8];
  value = static_cast<uint16_t>(std::min<int64_t>(eighths / 8, 0x3FFF) | ((code & 3) << 14));
  index = static_cast<uint16_t>(code >> 2);
}

// Time-outs of the driver's transfers: none the simulated board reaches.
constexpr unsigned kTransferTimeoutMs = 5000;
constexpr size_t kReadChunk = 4096;
}  // namespace

UsbChip::UsbChip(SimClock& clock, I2cSlave& slave) : clock_(clock), chip_(clock, slave) {
  chip_.SetStepClock(1e9 / static_cast<double>(kStepNs));
  chip_.SetUnusedInputLevel(0);
}

void UsbChip::Request(uint8_t request, uint16_t value, uint16_t index) {
  chip_.Control(chip_.generation(), Ft232r::kVendorOut, request, value, index, nullptr, 0,
                kTransferTimeoutMs);
}

void UsbChip::Unplug() {
  present_ = false;
  open_handle_ = 0;
  chip_.Unplug();
  chip_.Plug();  // what comes back is a new device, in UART mode
  received_.clear();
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
  // The chip's reset (both FIFOs emptied), and the rate it opens with.
  Request(Ft232r::kRequestReset, Ft232r::kResetPort, 1);
  uint16_t value = 0;
  uint16_t index = 0;
  Divisor(9600, value, index);
  Request(Ft232r::kRequestBaudDivisor, value, index);
  open_handle_ = next_handle_++;
  handle = open_handle_;
  received_.clear();
  return devicelink::kStatusOk;
}

uint32_t UsbChip::Close(DriverHandle handle) {
  if (auto refused = Refuse(DriverCall::kClose, handle, true)) return *refused;
  open_handle_ = 0;
  chip_.LeaveBitMode();
  return devicelink::kStatusOk;
}

uint32_t UsbChip::SetBitMode(DriverHandle handle, uint8_t mask, uint8_t mode) {
  if (auto refused = Refuse(DriverCall::kSetBitMode, handle, true)) return *refused;
  Request(Ft232r::kRequestBitMode, static_cast<uint16_t>(mask | (mode << 8)), 1);
  return devicelink::kStatusOk;
}

uint32_t UsbChip::SetBaudRate(DriverHandle handle, int32_t rate) {
  if (auto refused = Refuse(DriverCall::kSetBaudRate, handle, true)) return *refused;
  if (rate <= 0 || rate > 3000000) return devicelink::kStatusInvalidBaudRate;
  uint16_t value = 0;
  uint16_t index = 0;
  Divisor(rate, value, index);
  Request(Ft232r::kRequestBaudDivisor, value, index);
  Request(Ft232r::kRequestSetLatency, static_cast<uint16_t>(latency_ms_), 1);
  baud_rate_ = rate;
  return devicelink::kStatusOk;
}

size_t UsbChip::SamplesToCome() const {
  return received_.size() + chip_.samples_waiting() +
         (chip_.bit_mode() == Ft232r::kSyncBitBang ? chip_.bytes_waiting() : 0);
}

uint32_t UsbChip::Write(DriverHandle handle, const uint8_t* data, uint32_t count,
                        uint32_t& written) {
  written = 0;
  if (unplug_after_calls_ > 0 && --unplug_after_calls_ == 0) Unplug();
  if (auto refused = Refuse(DriverCall::kWrite, handle, true)) return *refused;
  ++writes_;
  // A write that fits beside the samples waiting is one bulk OUT. A longer one goes in pieces:
  // the driver takes the waiting samples in between (its reads run on their own), so the chip's
  // transmit FIFO never stops its clock.
  while (written < count) {
    uint32_t piece = count - written;
    if (chip_.bit_mode() == Ft232r::kSyncBitBang) {
      size_t room = Ft232r::kTransmitFifo - chip_.samples_waiting() - chip_.bytes_waiting();
      if (piece > room) {
        for (uint8_t sample : chip_.TakeWaiting()) received_.push_back(sample);
        room = Ft232r::kTransmitFifo - chip_.bytes_waiting();
      }
      piece = static_cast<uint32_t>(std::min<size_t>(piece, room));
    }
    int transferred = 0;
    const Ft232r::Result result =
        chip_.BulkOut(chip_.generation(), data + written, static_cast<int>(piece), &transferred,
                      kTransferTimeoutMs);
    written += static_cast<uint32_t>(transferred);
    if (result != Ft232r::kOk) return devicelink::kStatusIoError;
  }
  return devicelink::kStatusOk;
}

uint32_t UsbChip::Read(DriverHandle handle, uint8_t* data, uint32_t count, uint32_t& read) {
  read = 0;
  // A read that fails leaves the samples it was to bring in the chip: they come later.
  if (auto refused = Refuse(DriverCall::kRead, handle, true)) return *refused;
  chip_.Pass(clock_.NowNs());
  if (stall_reads_) {
    chip_.Pass(clock_.NowNs() + kReadDeadlineNs);
    return devicelink::kStatusIoError;
  }
  if (SamplesToCome() < count) {
    // The samples never come: the read gives up at its deadline with what it has.
    chip_.Pass(clock_.NowNs() + kReadDeadlineNs);
    for (uint8_t sample : chip_.TakeWaiting()) received_.push_back(sample);
    read = static_cast<uint32_t>(std::min<size_t>(count, received_.size()));
    std::copy_n(received_.begin(), read, data);
    received_.clear();
    return devicelink::kStatusIoError;
  }
  uint32_t deliver = count;
  if (short_reads_ > 0) {
    --short_reads_;
    deliver = count / 2;
  }
  // Whole transfers, each ended by a short packet, until the samples are in. Every packet but the
  // last of a transfer is full.
  std::vector<unsigned char> buffer(kReadChunk);
  while (received_.size() < deliver || (deliver == 0 && received_.empty())) {
    int transferred = 0;
    const Ft232r::Result result =
        chip_.BulkIn(chip_.generation(), buffer.data(), static_cast<int>(buffer.size()),
                     &transferred, kTransferTimeoutMs);
    if (result != Ft232r::kOk) return devicelink::kStatusIoError;
    for (int packet = 0; packet < transferred; packet += Ft232r::kPacketSize) {
      const int end = std::min<int>(transferred, packet + static_cast<int>(Ft232r::kPacketSize));
      received_.insert(received_.end(), buffer.begin() + packet + Ft232r::kStatusBytes,
                       buffer.begin() + end);
    }
    if (deliver == 0) break;
  }
  std::copy_n(received_.begin(), deliver, data);
  received_.erase(received_.begin(), received_.begin() + deliver);
  read = deliver;
  return devicelink::kStatusOk;
}

uint32_t UsbChip::Purge(DriverHandle handle) {
  if (auto refused = Refuse(DriverCall::kPurge, handle, true)) return *refused;
  ++purges_;
  Request(Ft232r::kRequestReset, Ft232r::kPurgeReceive, 1);   // the bytes not yet clocked
  Request(Ft232r::kRequestReset, Ft232r::kPurgeTransmit, 1);  // the samples not yet sent
  received_.clear();
  return devicelink::kStatusOk;
}

}  // namespace sim
