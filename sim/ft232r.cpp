/*
 * Emulates the FT232R's USB transfers against the shared simulated clock. Control, BulkOut and
 * BulkIn each check TransferReaches, take a deadline, then advance time only through Pass, which
 * runs every due Step at its own time as NextStepAt schedules it. Step moves one byte from the
 * receive FIFO onto the pins and, in synchronous bit-bang mode, first queues a pin sample in the
 * transmit FIFO, which BulkIn drains through SendPacket. Any change to either FIFO or the bit mode
 * reads NextStepAt before the change and passes it to Wake, so an idle step clock restarts one
 * step later. Fault state armed by the setters (hang, late samples, short IN, pause, unplug,
 * stall, stray byte) is consumed on these paths.
 */
#include "sim/ft232r.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sim {

namespace {


// Modem status (bit 0 always set) and line status (transmitter empty).
constexpr uint8_t kModemStatus = 0x01;
constexpr uint8_t kLineStatus = 0x60;


constexpr int64_t kNsPerMs = 1000000;
// libusb's 0, no time-out: the emulation gives up after a minute (and counts the transfer).
constexpr unsigned kUnboundedMs = 60000;

// Full speed, 12 Mbit/s: a packet's bytes and about 13 bytes of token, handshake and framing.
int64_t WireNs(size_t bytes) { return static_cast<int64_t>(bytes + 13) * 2000 / 3; }

// Rounds t up to a frame boundary, leaving a boundary as it is: 1,500,000 becomes 2,000,000, and
// 2,000,000 stays.
int64_t NextFrame(int64_t t) {
  return (t + Ft232r::kUsbFrameNs - 1) / Ft232r::kUsbFrameNs * Ft232r::kUsbFrameNs;
}

}  // namespace

using wiring::kPinReset;
using wiring::kPinScl;
using wiring::kPinSdaIn;
using wiring::kPinSdaOut;

void Ft232r::SetStepClock(double steps_per_second, int64_t max_gap_ns) {
  steps_per_second_ = steps_per_second;
  max_gap_ns_ = max_gap_ns;
}

// Settings survive; only Plug restores them. The generation is unchanged, so present_ alone makes
// transfers fail.
void Ft232r::Unplug() {
  present_ = false;
  receive_.clear();
  transmit_.clear();
}

// The new generation makes transfers still carrying the old one fail with kNoDevice after the
// device is back.
void Ft232r::Plug() {
  present_ = true;
  ++generation_;
  bit_mode_ = 0;
  mask_ = 0;
  latency_ms_ = kPowerOnLatencyMs;
  divisor_value_ = 0x4138;
  divisor_index_ = 0;
  hang_from_ns_ = 0;
  hang_until_ns_ = 0;
  late_until_ns_ = 0;
  step_clock_stopped_until_ns_ = 0;
}

void Ft232r::ShortIn(size_t samples, int64_t ms) {
  short_in_samples_ = samples;
  short_in_ms_ = ms;
}

// A countdown of 0 means no pause; Step decrements it.
void Ft232r::PauseStepClock(size_t after_steps, int64_t ms, bool repeat) {
  pause_after_steps_ = after_steps;
  pause_countdown_ = after_steps;
  pause_ns_ = ms * kNsPerMs;
  pause_repeats_ = repeat;
}

// Baud = 3 MBd / d, the bit-bang clock 16 x baud: 48 MHz / d steps a second.
double Ft232r::StepRate() const {
  // Indexed by a 3-bit code: the top two bits of wValue, with bit 0 of wIndex as the third bit.
  static constexpr double kFractions[] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
  // Power-on 0x4138 gives code 1 and whole 312, so d = 312.5 and 153,600 steps a second, 16 x 9600
  // Bd.
  const unsigned code = (divisor_value_ >> 14) | ((divisor_index_ & 1u) << 2);
  const unsigned whole = divisor_value_ & 0x3FFF;
  double d = whole + kFractions[code];
  if (whole == 0 && code == 0) d = 1;    // 3 MBd
  if (whole == 1 && code == 0) d = 1.5;  // 2 MBd
  return 48e6 / d;
}

// Rounded to whole nanoseconds and at least 1, so every step moves time on; 153,600 steps a second
// gives 6510 ns.
int64_t Ft232r::StepNs() const {
  const double rate = steps_per_second_ > 0 ? steps_per_second_ : StepRate();
  return std::max<int64_t>(1, std::llround(1e9 / rate));
}

// The noise state is mutable, so each read, const or not, advances the generator and may flip.
bool Ft232r::WireSda() const {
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
  // Open drain: the wire is high only when D4 drives high and the slave does not pull it low.
  return (pins_ & kPinSdaOut) != 0 && !slave_.PullsSda();
}

uint8_t Ft232r::Sample() const {
  return static_cast<uint8_t>((pins_ & (kPinReset | kPinScl | kPinSdaOut)) | unused_inputs_ |
                              (WireSda() ? kPinSdaIn : 0));
}

// A half-open window; with both ends 0, as after Plug, the chip is never hung.
bool Ft232r::Hung() const {
  return clock_.NowNs() >= hang_from_ns_ && clock_.NowNs() < hang_until_ns_;
}

int64_t Ft232r::LatencyExpiresAt() const {
  return latency_restart_ns_ + static_cast<int64_t>(latency_ms_) * kNsPerMs;
}

// Only synchronous bit-bang mode produces samples, so only there does a full transmit FIFO stop
// the clock.
int64_t Ft232r::NextStepAt() const {
  if (!present_ || receive_.empty()) return kNever;
  if (bit_mode_ == kSyncBitBang && transmit_.size() >= kTransmitFifo) return kNever;
  const int64_t at = std::max(next_step_ns_, step_clock_stopped_until_ns_);
  // A step due inside the hang window moves to its end.
  return at >= hang_from_ns_ && at < hang_until_ns_ ? hang_until_ns_ : at;
}

void Ft232r::Wake(int64_t was_next_step_at, int64_t t) {
  // A step already scheduled keeps its time; only an idle clock is restarted, and at least a full
  // step after t.
  if (was_next_step_at == kNever) next_step_ns_ = std::max(next_step_ns_, t + StepNs());
}

// Callers run this only when NextStepAt is not kNever, so receive_ has a byte.
void Ft232r::Step() {
  const int64_t at = NextStepAt();
  const uint8_t byte = receive_.front();
  receive_.pop_front();
  if (bit_mode_ == kSyncBitBang) {
    // Sampled before the byte is applied, so each sample shows the pins as the previous step left
    // them; only the bits in mask_ change.
    transmit_.push_back(Sample());
    pins_ = static_cast<uint8_t>((pins_ & ~mask_) | (byte & mask_));
    if (keep_records_) steps_.push_back(byte);
    slave_.Step((pins_ & kPinScl) != 0, WireSda(), (pins_ & kPinReset) != 0);
  }  // else the byte leaves through the UART, and nothing comes back
  // Counted from the scheduled time rather than now, so steps do not drift when Pass reaches them
  // late.
  next_step_ns_ = at + StepNs();
  if (max_gap_ns_ > 0) {
    // Xorshift; when the low three bits are zero, about one step in eight, a gap below max_gap_ns_
    // is added.
    gap_seed_ ^= gap_seed_ << 13;
    gap_seed_ ^= gap_seed_ >> 7;
    gap_seed_ ^= gap_seed_ << 17;
    if ((gap_seed_ & 7) == 0) {
      next_step_ns_ += static_cast<int64_t>((gap_seed_ >> 8) % static_cast<uint64_t>(max_gap_ns_));
    }
  }
  // The pause runs from this step's time; with repeat the countdown reloads, otherwise it stays 0
  // and off.
  if (pause_countdown_ > 0 && --pause_countdown_ == 0) {
    step_clock_stopped_until_ns_ = at + pause_ns_;
    if (pause_repeats_) pause_countdown_ = pause_after_steps_;
  }
}

std::vector<uint8_t> Ft232r::TakeWaiting() {
  const int64_t was = NextStepAt();
  std::vector<uint8_t> samples(transmit_.begin(), transmit_.end());
  transmit_.clear();
  // Emptying the FIFO may restart a clock stalled on a full transmit FIFO.
  Wake(was, clock_.NowNs());
  return samples;
}

void Ft232r::Pass(int64_t t) {
  // NextStepAt is read again after each step, so steps scheduled by earlier ones still within t
  // also run.
  for (int64_t at = NextStepAt(); at <= t; at = NextStepAt()) {
    clock_.Spend(at - clock_.NowNs());
    Step();
  }
  clock_.Spend(t - clock_.NowNs());
}

int64_t Ft232r::Deadline(unsigned int timeout_ms) {
  // A time-out of 0 becomes a minute and is counted as unbounded.
  if (timeout_ms == 0) {
    ++counts_.unbounded;
    timeout_ms = kUnboundedMs;
  }
  counts_.longest_timeout_ms = std::max(counts_.longest_timeout_ms, timeout_ms);
  return clock_.NowNs() + static_cast<int64_t>(timeout_ms) * kNsPerMs;
}

void Ft232r::UnplugAtExchange(int n, Moment moment) {
  unplug_outs_ = n;
  unplug_moment_ = moment;
  unplug_ins_ = 0;
}

bool Ft232r::TransferReaches(uint64_t generation, Kind kind) {
  // A pull pending from kSecondRead, whose samples all came in the first IN, happens before the
  // next exchange's OUT.
  if (kind == Kind::kOut && unplug_ins_ > 0) {
    unplug_ins_ = 0;  // the exchange's samples all came before the moment
    Unplug();
  }
  // For UnplugAtExchange(2, kRead): the first OUT takes the count to 1, the second to 0 and sets
  // one IN to go, and that IN unplugs and fails.
  if (kind == Kind::kOut && unplug_outs_ > 0 && --unplug_outs_ == 0) {
    if (unplug_moment_ == Moment::kWrite) {
      Unplug();
    } else {
      unplug_ins_ = unplug_moment_ == Moment::kRead ? 1 : 2;
    }
  }
  if (kind == Kind::kIn && unplug_ins_ > 0 && --unplug_ins_ == 0) Unplug();
  // Control transfers count toward no exchange; they only see the result.
  return present_ && generation == generation_;
}

int Ft232r::Control(uint64_t generation, uint8_t request_type, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout_ms) {
  if (!TransferReaches(generation, Kind::kControl)) return kNoDevice;
  if (keep_records_) {
    control_log_.push_back({request_type, request, value, index});
    counts_.control_timeouts_ms.push_back(timeout_ms);
  }
  const int64_t deadline = Deadline(timeout_ms);
  // A transfer starts at the next frame boundary, but never after its deadline.
  Pass(std::min(NextFrame(clock_.NowNs()), deadline));
  if (Hung()) {
    // A hang outlasting the deadline times the transfer out; a shorter one is waited through.
    if (hang_until_ns_ >= deadline) {
      Pass(deadline);
      ++counts_.timed_out;
      return kTimeout;
    }
    Pass(hang_until_ns_);
  }
  // Setup, the data stage if any, status.
  Pass(clock_.NowNs() + WireNs(8) + (length > 0 ? WireNs(length) : 0) + WireNs(0));
  // Armed once and cleared on use; a stall_value_ of -1 matches any wValue.
  if (request == stall_request_ && (stall_value_ < 0 || value == stall_value_)) {
    stall_request_ = -1;
    return kStall;
  }
  if (request_type == kVendorOut && length == 0) {
    const int64_t was = NextStepAt();
    switch (request) {
      case kRequestReset:
        // Clearing the receive FIFO needs no Wake, since it can only idle the clock; freeing
        // transmit room can restart it.
        if (value == kResetPort) {
          receive_.clear();
          transmit_.clear();
        } else if (value == kPurgeReceive) {
          receive_.clear();
        } else if (value == kPurgeTransmit) {
          transmit_.clear();
          Wake(was, clock_.NowNs());
        } else {
          return kStall;
        }
        return 0;
      case kRequestBaudDivisor:
        // Takes effect through StepNs unless SetStepClock set a rate.
        divisor_value_ = value;
        divisor_index_ = index;
        return 0;
      case kRequestSetLatency:
        if (value < 1 || value > 255) return kStall;
        latency_ms_ = value;
        return 0;
      case kRequestBitMode:
        // A stray byte enters only when there is room, and is used up either way.
        if (stray_byte_ >= 0 && transmit_.size() < kTransmitFifo) {
          transmit_.push_back(static_cast<uint8_t>(std::exchange(stray_byte_, -1)));
        }
        // wValue's low byte is the pin mask, its high byte the mode; a mode change alters
        // NextStepAt's full-FIFO rule, hence the Wake.
        mask_ = static_cast<uint8_t>(value & 0xFF);
        bit_mode_ = static_cast<uint8_t>(value >> 8);
        Wake(was, clock_.NowNs());
        return 0;
      default:
        return kStall;
    }
  }
  // Each request needs a long enough buffer; otherwise it falls through to a stall.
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
  return kStall;
}

Ft232r::Result Ft232r::BulkOut(uint64_t generation, const unsigned char* data, int length, int* transferred,
                    unsigned int timeout_ms) {
  *transferred = 0;
  if (!TransferReaches(generation, Kind::kOut)) return kNoDevice;
  ++counts_.outs;
  const int64_t deadline = Deadline(timeout_ms);
  Pass(std::min(NextFrame(clock_.NowNs()), deadline));
  int sent = 0;
  while (sent < length) {
    // The last packet may be short: 150 bytes go as 64, 64 and 22.
    const size_t packet = std::min(kPacketSize, static_cast<size_t>(length - sent));
    // The chip NAKs a packet it has no room for, and any while it is hung; the host tries again.
    while (Hung() || receive_.size() + packet > kReceiveFifo) {
      // With no step possible, for example a full transmit FIFO, NextStepAt is kNever, past any
      // deadline, so the transfer times out.
      const int64_t retry = Hung() ? hang_until_ns_ : NextStepAt();  // a step frees a byte
      if (retry >= deadline) {
        Pass(deadline);
        ++counts_.timed_out;
        *transferred = sent;
        return kTimeout;
      }
      Pass(retry);
    }
    Pass(clock_.NowNs() + WireNs(packet));
    const int64_t was = NextStepAt();
    receive_.insert(receive_.end(), data + sent, data + sent + packet);
    Wake(was, clock_.NowNs());
    sent += static_cast<int>(packet);
  }
  *transferred = sent;
  return kOk;
}

// samples must not exceed what waits in transmit_; each packet restarts the latency timer.
size_t Ft232r::SendPacket(unsigned char* data, size_t samples) {
  Pass(clock_.NowNs() + WireNs(kStatusBytes + samples));
  data[0] = kModemStatus;
  data[1] = kLineStatus;
  std::copy_n(transmit_.begin(), samples, data + kStatusBytes);
  const int64_t was = NextStepAt();
  transmit_.erase(transmit_.begin(), transmit_.begin() + static_cast<std::ptrdiff_t>(samples));
  Wake(was, clock_.NowNs());
  latency_restart_ns_ = clock_.NowNs();
  return kStatusBytes + samples;
}

Ft232r::Result Ft232r::BulkIn(uint64_t generation, unsigned char* data, int length, int* transferred,
                   unsigned int timeout_ms) {
  *transferred = 0;
  if (!TransferReaches(generation, Kind::kIn)) return kNoDevice;
  ++counts_.ins;
  const int64_t deadline = Deadline(timeout_ms);
  const int64_t start = clock_.NowNs();
  // Armed windows are measured from this IN's start and are used up by it.
  if (hang_arm_ms_ >= 0) {
    hang_from_ns_ = start + hang_delay_ms_ * kNsPerMs;
    hang_until_ns_ = hang_from_ns_ + std::exchange(hang_arm_ms_, -1) * kNsPerMs;
  }
  if (late_arm_ms_ >= 0) late_until_ns_ = start + std::exchange(late_arm_ms_, -1) * kNsPerMs;
  Pass(start);
  size_t out = 0;
  for (;;) {
    const int64_t now = clock_.NowNs();
    // A buffer under 64 bytes ends the transfer at once, with nothing transferred.
    if (out + kPacketSize > static_cast<size_t>(length)) break;  // the buffer is full
    if (!Hung()) {
      // During the late window samples count as none, so only a status packet goes out when the
      // timer runs out.
      const size_t waiting = now < late_until_ns_ ? 0 : transmit_.size();
      const bool timer_out = now >= LatencyExpiresAt();
      // An armed short IN waits for the timer even with a full packet waiting, sends at most
      // short_in_samples_, then makes the rest late and disarms.
      if (short_in_ms_ >= 0 && waiting > 0) {
        if (timer_out) {
          out += SendPacket(data + out, std::min(waiting, short_in_samples_));
          late_until_ns_ = clock_.NowNs() + std::exchange(short_in_ms_, -1) * kNsPerMs;
          break;
        }
      } else if (waiting >= kPacketSamples) {
        out += SendPacket(data + out, kPacketSamples);
        continue;  // a full packet: the transfer goes on
      } else if (timer_out) {
        out += SendPacket(data + out, waiting);
        break;  // a short packet ends it
      }
    }
    // Time moves to the first event that could change the answer: the deadline, a step, the hang's
    // end, or, when not hung, the timer, the end of lateness or the hang's start.
    int64_t next = std::min(deadline, NextStepAt());
    if (Hung()) {
      next = std::min(next, hang_until_ns_);
    } else {
      next = std::min(next, LatencyExpiresAt());
      if (now < late_until_ns_) next = std::min(next, late_until_ns_);
      if (now < hang_from_ns_) next = std::min(next, hang_from_ns_);
    }
    if (next >= deadline) {
      // A time-out still reports the packets already written.
      Pass(deadline);
      ++counts_.timed_out;
      *transferred = static_cast<int>(out);
      return kTimeout;
    }
    Pass(next);
  }
  // Counts INs whose whole answer was one status-only packet.
  if (out == kStatusBytes) ++counts_.empty_ins;
  *transferred = static_cast<int>(out);
  return kOk;
}

}  // namespace sim
