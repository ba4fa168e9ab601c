/*
 * Builds each chip command as bytes and sends it as one bus transfer, then turns any response into
 * a typed event for the listener. Command() waits for CTS, copies the bytes into the shared
 * CommandBuffer and runs TunerTransfer, judging delivery by whether the port failed since a mark
 * taken just before. The status commands then read ResponseBuffer through Response(), parse it,
 * pass one event to Tell() and return the parsed status. The tune and seek events also carry
 * tune_cause_ as it stands when they are sent.
 */
#include "tuner/tuner.h"

#include <algorithm>

#include "tuner/command_codes.h"

namespace tuner {

namespace {
uint8_t High(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Low(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }
}  // namespace

// Worked in integers. For raw 100: 9500 + 7000 = 16500, giving 16 with rest 500; 16 is even, so 16
// stays. For raw 110: 17450 gives 17 with rest 450, so 17. Even raw 65535 gives 6232825, well
// inside int32_t.
int32_t AntennaCapacitancePf(uint16_t raw) {
  // raw x 0.095 + 7 in thousandths of a picofarad, then rounded half to even.
  const int32_t milli_pf = static_cast<int32_t>(raw) * 95 + 7000;
  int32_t pf = milli_pf / 1000;
  const int32_t rest = milli_pf % 1000;
  if (rest > 500 || (rest == 500 && (pf & 1) != 0)) ++pf;
  return pf;
}

// WaitTunerReady may give up with the chip still busy, and the command is sent anyway. The mark is
// taken after that wait, so its failed polls do not count against this command's delivery.
bool Tuner::Command(std::initializer_list<uint8_t> bytes, uint8_t read_count) {
  WaitTunerReady();
  size_t length = 0;
  for (uint8_t byte : bytes) buffers_.CommandBuffer[length++] = byte;
  const devicelink::Port::FailureMark mark = bus_.port().Mark();
  bus_.TunerTransfer(static_cast<uint8_t>(length), read_count);
  return !bus_.port().FailedSince(mark);
}

// The chip returns read_count + 1 bytes, status byte included; for example, 8 gives 9. The span is
// clipped to the buffer's size.
std::span<const uint8_t> Tuner::Response(uint8_t read_count) const {
  return std::span<const uint8_t>(buffers_.ResponseBuffer)
      .first(std::min<size_t>(size_t{read_count} + 1, buffers_.ResponseBuffer.size()));
}

void Tuner::Tell(const TunerEvent& event) const {
  if (listener_) listener_(event);
}

void Tuner::SetTunerProperty(uint16_t property, uint16_t value) {
  const bool delivered =
      Command({kSetProperty, 0x00, High(property), Low(property), High(value), Low(value)}, 0);
  Tell(PropertySet{property, value, delivered});
}

void Tuner::EnableRds() { SetTunerProperty(kFmRdsConfig, kRdsEnable); }

// The prescaler goes first and the frequency follows after kRefclkGapMs.
void Tuner::SetReferenceClock() {
  SetTunerProperty(kRefclkPrescale, kRefclkPrescaleValue);
  clock_.DelayMs(kRefclkGapMs);
  SetTunerProperty(kRefclkFreq, kRefclkFreqHz);
}

void Tuner::SetVolume(uint16_t volume) { SetTunerProperty(kRxVolume, volume); }

void Tuner::PowerDown() { Tell(PoweredDown{Command({kPowerDown}, 0)}); }

// The settle delay runs whether or not the power-up was delivered.
void Tuner::PowerUpAm() {
  Tell(PoweredUp{Band::kAm, Command({kPowerUp, kPowerUpFunctionAm, kPowerUpAnalogAudio}, 0)});
  clock_.DelayMs(kPowerUpSettleMs);
}

void Tuner::PowerUpFm() {
  Tell(PoweredUp{Band::kFm, Command({kPowerUp, kPowerUpFunctionFm, kPowerUpAnalogAudio}, 0)});
  clock_.DelayMs(kPowerUpSettleMs);
}

// Tune commands: six bytes in both bands, antenna capacitance 0 (automatic).
void Tuner::AmTuneFreq(uint16_t khz) {
  const bool delivered = Command({kAmTuneFreq, 0x00, High(khz), Low(khz), 0, 0}, 0);
  Tell(TuneSent{Band::kAm, khz, tune_cause_, delivered});
}

// The frequency word is in 10 kHz units. For 98.7 MHz it is 9870 = 0x268E, sent as 0x26 then 0x8E.
void Tuner::FmTuneFreq(uint16_t ten_khz) {
  const bool delivered = Command({kFmTuneFreq, 0x00, High(ten_khz), Low(ten_khz), 0, 0}, 0);
  Tell(TuneSent{Band::kFm, ten_khz, tune_cause_, delivered});
}

// The event's direction comes from kSeekUpBit in the caller's flags, which are sent unchanged as
// the single argument.
void Tuner::AmSeekStart(uint8_t flags) {
  Tell(SeekSent{Band::kAm, (flags & kSeekUpBit) != 0, Command({kAmSeekStart, flags}, 0)});
}

void Tuner::FmSeekStart(uint8_t flags) {
  Tell(SeekSent{Band::kFm, (flags & kSeekUpBit) != 0, Command({kFmSeekStart, flags}, 0)});
}

// The status is parsed even when the transfer failed; cancelled_seek reports only whether
// kCancelSeekBit was set in the flags sent.
TuneStatus Tuner::AmTuneStatus(uint8_t flags) {
  const bool delivered = Command({kAmTuneStatus, flags}, kTuneStatusReadCount);
  const TuneStatusRead read{Band::kAm, ReadTuneStatus(false, Response(kTuneStatusReadCount)),
                            (flags & kCancelSeekBit) != 0, delivered};
  Tell(read);
  return read.status;
}

TuneStatus Tuner::FmTuneStatus(uint8_t flags) {
  const bool delivered = Command({kFmTuneStatus, flags}, kTuneStatusReadCount);
  const TuneStatusRead read{Band::kFm, ReadTuneStatus(true, Response(kTuneStatusReadCount)),
                            (flags & kCancelSeekBit) != 0, delivered};
  Tell(read);
  return read.status;
}

SignalQuality Tuner::AmRsqStatus() {
  const bool delivered = Command({kAmRsqStatus, 0x00}, kRsqStatusReadCount);
  const SignalQualityRead read{Band::kAm, ReadSignalQuality(false, Response(kRsqStatusReadCount)),
                               delivered};
  Tell(read);
  return read.status;
}

SignalQuality Tuner::FmRsqStatus() {
  const bool delivered = Command({kFmRsqStatus, 0x00}, kRsqStatusReadCount);
  const SignalQualityRead read{Band::kFm, ReadSignalQuality(true, Response(kRsqStatusReadCount)),
                               delivered};
  Tell(read);
  return read.status;
}

RdsStatus Tuner::FmRdsStatus() {
  const bool delivered = Command({kFmRdsStatus, 0x00}, kRdsStatusReadCount);
  const RdsStatusRead read{ReadRdsStatus(Response(kRdsStatusReadCount)), delivered};
  Tell(read);
  return read.status;
}

}  // namespace tuner
