/*
 * Emulates an FT232R for libusb-style calls: a USB device that can be opened, detached from its
 * kernel driver, claimed, configured by vendor control requests, and fed and drained by bulk
 * transfers, all spending time on the board's virtual clock. Every call first checks that the
 * device is present and that the caller's generation matches, so handles from before a Plug() fail
 * as NO_DEVICE. Control, BulkOut and BulkIn each call Clock(), which in synchronous bit-bang mode
 * moves bytes from the receive FIFO onto the pins and the I2C slave, queuing one sample per byte
 * in the transmit FIFO. Fault switches set by tests are consumed by the next transfer they affect.
 */
#include "ft232r.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ftdi_emulation {

namespace {

// Points at the most recently constructed device; the destructor clears it only while it still
// points at itself, so destroying an older device leaves a newer one attached.
Ft232r* attached = nullptr;

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kRequestReset = 0x00;
constexpr uint8_t kRequestModemStatus = 0x05;
constexpr uint8_t kRequestBaudDivisor = 0x03;
constexpr uint8_t kRequestSetLatency = 0x09;
constexpr uint8_t kRequestGetLatency = 0x0A;
constexpr uint8_t kRequestBitMode = 0x0B;
constexpr uint8_t kRequestReadPins = 0x0C;
constexpr uint16_t kResetPort = 0;
constexpr uint16_t kPurgeReceive = 1;
constexpr uint16_t kPurgeTransmit = 2;
constexpr uint8_t kSyncBitBang = 0x04;

// Modem status (bit 0 always set) and line status (transmitter empty).
constexpr uint8_t kModemStatus = 0x01;
constexpr uint8_t kLineStatus = 0x60;

// The board's wiring of the data pins.
constexpr uint8_t kPinReset = 0x01;
constexpr uint8_t kPinScl = 0x04;
constexpr uint8_t kPinSdaIn = 0x08;
constexpr uint8_t kPinSdaOut = 0x10;
constexpr uint8_t kUnusedInputs = 0xE2;  // pulled up inside the chip

constexpr int64_t kNsPerMs = 1000000;

}  // namespace

Ft232r::Ft232r(sim::VirtualClock& clock, sim::I2cSlave& slave) : clock_(clock), slave_(slave) {
  attached = this;
}

Ft232r::~Ft232r() {
  if (attached == this) attached = nullptr;
}

Ft232r* Ft232r::Attached() { return attached; }

// The generation is kept, so open handles still pass the generation check; present_ being false is
// what fails them. Clearing claimed_ means bulk transfers fail with IO until Claim() is called
// again.
void Ft232r::Unplug() {
  present_ = false;
  claimed_ = false;
  receive_.clear();
  transmit_.clear();
}

// Bumping the generation invalidates every handle opened before. pins_, steps_, the control log
// and the fault switches are left as they were.
void Ft232r::Plug() {
  present_ = true;
  ++generation_;
  kernel_driver_attached_ = true;
  bit_mode_ = 0;
  mask_ = 0;
  latency_ms_ = 16;
  divisor_value_ = 0x4138;
  divisor_index_ = 0;
  silent_until_ns_ = 0;
}

void Ft232r::HoldSamples(int64_t ms) { hold_ms_ = ms; }

void Ft232r::ShortIn(size_t samples, int64_t ms) {
  short_in_samples_ = samples;
  short_in_ms_ = ms;
}

// Baud = 3 MBd / d, the bit-bang clock 16 x baud: 48 MHz / d steps a second.
double Ft232r::StepRate() const {
  static constexpr double kFractions[] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
  const unsigned code = (divisor_value_ >> 14) | ((divisor_index_ & 1u) << 2);
  const unsigned whole = divisor_value_ & 0x3FFF;
  double d = whole + kFractions[code];
  if (whole == 0 && code == 0) d = 1;    // 3 MBd
  if (whole == 1 && code == 0) d = 1.5;  // 2 MBd
  return 48e6 / d;
}

// Rounded to whole nanoseconds: 614400 steps/s gives 1628 ns a step.
int64_t Ft232r::StepNs() const { return static_cast<int64_t>(std::llround(1e9 / StepRate())); }

// The SDA line acts as open drain: it reads high only when the host drives its output high and the
// slave is not pulling it low.
bool Ft232r::WireSda() const { return (pins_ & kPinSdaOut) != 0 && !slave_.PullsSda(); }

// Driven pins read back as set, the unused inputs read high, and the SDA input reads the wire
// rather than the host's output.
uint8_t Ft232r::Sample() const {
  return static_cast<uint8_t>((pins_ & (kPinReset | kPinScl | kPinSdaOut)) | kUnusedInputs |
                              (WireSda() ? kPinSdaIn : 0));
}

// Each sample is taken before its byte is applied, so a sample shows the pins as the previous step
// left them. Clocking stops with bytes still in the receive FIFO once the transmit FIFO holds 256
// samples. Time is charged once for all steps clocked.
void Ft232r::Clock() {
  if (bit_mode_ != kSyncBitBang) {
    receive_.clear();  // out of the UART, nothing comes back
    return;
  }
  int64_t ticks = 0;
  while (!receive_.empty() && transmit_.size() < kTransmitFifo) {
    transmit_.push_back(Sample());
    const uint8_t byte = receive_.front();
    receive_.pop_front();
    // Only the pins set in the bit-mode mask follow the byte; the others keep their level.
    pins_ = static_cast<uint8_t>((pins_ & ~mask_) | (byte & mask_));
    steps_.push_back(byte);
    slave_.Step((pins_ & kPinScl) != 0, WireSda(), (pins_ & kPinReset) != 0);
    ++ticks;
  }
  clock_.Spend(ticks * StepNs());
}

bool Ft232r::TransferReaches(uint64_t generation) {
  // A countdown of 1 unplugs before this transfer, so the transfer itself already fails.
  if (unplug_countdown_ > 0 && --unplug_countdown_ == 0) Unplug();
  return present_ && generation == generation_;
}

int Ft232r::Open(uint64_t generation) {
  if (!present_ || generation != generation_) return LIBUSB_ERROR_NO_DEVICE;
  ++open_handles_;
  return LIBUSB_SUCCESS;
}

int Ft232r::Detach(uint64_t generation) {
  if (!present_ || generation != generation_) return LIBUSB_ERROR_NO_DEVICE;
  // A second detach finds no driver and fails with NOT_FOUND.
  if (!kernel_driver_attached_) return LIBUSB_ERROR_NOT_FOUND;
  kernel_driver_attached_ = false;
  return LIBUSB_SUCCESS;
}

int Ft232r::Claim(uint64_t generation) {
  if (!present_ || generation != generation_) return LIBUSB_ERROR_NO_DEVICE;
  // Claiming needs a prior successful Detach; while the kernel driver is bound, it fails as BUSY.
  if (busy_ || kernel_driver_attached_) return LIBUSB_ERROR_BUSY;
  claimed_ = true;
  return LIBUSB_SUCCESS;
}

int Ft232r::Release(uint64_t generation) {
  if (!present_ || generation != generation_) return LIBUSB_ERROR_NO_DEVICE;
  claimed_ = false;
  return LIBUSB_SUCCESS;
}

int Ft232r::Control(uint64_t generation, uint8_t request_type, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char* data, uint16_t length, unsigned int) {
  // Every request that reaches the device is logged and costs one frame, including one that then
  // stalls. Bytes still pending are also clocked out before the request acts.
  if (!TransferReaches(generation)) return LIBUSB_ERROR_NO_DEVICE;
  control_log_.push_back({request_type, request, value, index});
  clock_.Spend(kUsbFrameNs);
  Clock();
  // The stall is one-shot. A value of -1 never equals a uint8_t request.
  if (request == stall_request_) {
    stall_request_ = -1;
    return LIBUSB_ERROR_PIPE;
  }
  if (request_type == kVendorOut && length == 0) {
    switch (request) {
      case kRequestReset:
        if (value == kResetPort) {
          receive_.clear();
          transmit_.clear();
        } else if (value == kPurgeReceive) {
          receive_.clear();
        } else if (value == kPurgeTransmit) {
          transmit_.clear();
        } else {
          return LIBUSB_ERROR_PIPE;
        }
        return 0;
      case kRequestBaudDivisor:
        divisor_value_ = value;
        divisor_index_ = index;
        return 0;
      case kRequestSetLatency:
        if (value < 1 || value > 255) return LIBUSB_ERROR_PIPE;
        latency_ms_ = value;
        return 0;
      case kRequestBitMode:
        // The stray byte goes into the transmit FIFO ahead of the mode change, so the host's next
        // read finds one extra byte.
        if (stray_byte_ >= 0)
          transmit_.push_back(static_cast<uint8_t>(std::exchange(stray_byte_, -1)));
        mask_ = static_cast<uint8_t>(value & 0xFF);
        // The high byte is the mode and the low byte the pin mask: 0x0415 gives mask 0x15 and mode
        // 4.
        bit_mode_ = static_cast<uint8_t>(value >> 8);
        return 0;
      default:
        return LIBUSB_ERROR_PIPE;
    }
  }
  if (request_type == kVendorIn) {
    if (request == kRequestGetLatency && length >= 1) {
      data[0] = static_cast<unsigned char>(latency_ms_);
      return 1;
    }
    if (request == kRequestReadPins && length >= 1) {
      data[0] = Sample();
      return 1;
    }
    if (request == kRequestModemStatus && length >= 2) {
      data[0] = kModemStatus;
      data[1] = kLineStatus;
      return 2;
    }
  }
  // Requests of unknown type, and IN requests whose buffer is too short for the reply, stall.
  return LIBUSB_ERROR_PIPE;
}

int Ft232r::BulkOut(uint64_t generation, const unsigned char* data, int length, int* transferred,
                    unsigned int timeout_ms) {
  *transferred = 0;
  if (!TransferReaches(generation)) return LIBUSB_ERROR_NO_DEVICE;
  if (!claimed_) return LIBUSB_ERROR_IO;
  clock_.Spend(kUsbFrameNs);  // the next frame
  int taken = 0;
  // Each pass clocks first to free room in the receive FIFO. For 300 bytes into empty FIFOs, three
  // passes take 128, 128 and 44; the last Clock() finds the transmit FIFO full and leaves 44 bytes
  // waiting.
  while (taken < length) {
    Clock();
    const size_t room = kReceiveFifo - receive_.size();
    // Room only runs out in bit-bang mode; outside it, Clock() empties the receive FIFO.
    if (room == 0) {
      // Clocking has stopped with the transmit FIFO full: the chip NAKs until the host gives up.
      clock_.Spend(static_cast<int64_t>(timeout_ms) * kNsPerMs);
      *transferred = taken;
      return LIBUSB_ERROR_TIMEOUT;
    }
    const int now = std::min(length - taken, static_cast<int>(room));
    receive_.insert(receive_.end(), data + taken, data + taken + now);
    taken += now;
  }
  Clock();
  *transferred = taken;
  return LIBUSB_SUCCESS;
}

int Ft232r::BulkIn(uint64_t generation, unsigned char* data, int length, int* transferred,
                   unsigned int timeout_ms) {
  *transferred = 0;
  if (!TransferReaches(generation)) return LIBUSB_ERROR_NO_DEVICE;
  if (!claimed_) return LIBUSB_ERROR_IO;
  Clock();
  // The hold is one-shot: the silence starts at this read.
  if (hold_ms_ >= 0) {
    silent_until_ns_ = clock_.NowNs() + hold_ms_ * kNsPerMs;
    hold_ms_ = -1;
  }
  size_t limit = transmit_.size();
  // The cut applies only to a read that finds samples waiting; otherwise the switch stays armed.
  if (short_in_ms_ >= 0 && !transmit_.empty()) {
    limit = std::min(limit, short_in_samples_);
  }
  if (clock_.NowNs() < silent_until_ns_) {
    // Nothing answers: the host gives up at its timeout, or the silence ends first.
    const int64_t timeout_at = clock_.NowNs() + static_cast<int64_t>(timeout_ms) * kNsPerMs;
    // A silence outlasting the timeout returns TIMEOUT with nothing transferred. Otherwise the
    // read waits the silence out and lifts the short-in cut.
    if (silent_until_ns_ >= timeout_at) {
      clock_.Spend(timeout_at - clock_.NowNs());
      return LIBUSB_ERROR_TIMEOUT;
    }
    clock_.Spend(silent_until_ns_ - clock_.NowNs());
    Clock();
    limit = transmit_.size();
  }
  // Full packets while 62 samples are waiting; then, when the latency timer runs out, a short
  // packet with what is left (perhaps only the status bytes), which ends the transfer.
  const size_t per_packet = kPacketSize - kStatusBytes;
  size_t out = 0;
  size_t sent = 0;
  // Full packets only while the caller's buffer holds 64 more bytes and 62 samples remain within
  // the limit.
  while (out + kPacketSize <= static_cast<size_t>(length) && sent + per_packet <= limit) {
    data[out++] = kModemStatus;
    data[out++] = kLineStatus;
    for (size_t i = 0; i < per_packet; ++i) data[out++] = transmit_[sent++];
  }
  // The short packet carries at most 61 samples, so it is always under 64 bytes and ends the
  // transfer. It can carry none and be status bytes only. Samples clocked during the latency wait
  // join it unless a short-in cut is active.
  if (out + kPacketSize <= static_cast<size_t>(length)) {
    clock_.Spend(static_cast<int64_t>(latency_ms_) * kNsPerMs);
    if (limit == transmit_.size()) {
      Clock();  // what the chip clocked meanwhile goes too
      limit = transmit_.size();
    }
    const size_t rest = std::min(limit - sent, per_packet - 1);
    data[out++] = kModemStatus;
    data[out++] = kLineStatus;
    for (size_t i = 0; i < rest; ++i) data[out++] = transmit_[sent++];
  }
  transmit_.erase(transmit_.begin(), transmit_.begin() + static_cast<std::ptrdiff_t>(sent));
  // The silence starts only once the short read has actually delivered samples.
  if (short_in_ms_ >= 0 && sent > 0) {
    silent_until_ns_ = clock_.NowNs() + short_in_ms_ * kNsPerMs;
    short_in_ms_ = -1;
  }
  *transferred = static_cast<int>(out);
  return LIBUSB_SUCCESS;
}

}  // namespace ftdi_emulation
