#include "tuner/tuner.h"

#include <algorithm>

namespace tuner {

namespace {
uint8_t High(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Low(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }
}  // namespace

int32_t AntennaCapacitancePf(uint16_t raw) {
  // raw x 0.095 + 7 in thousandths of a picofarad, then rounded half to even.
  const int32_t milli_pf = static_cast<int32_t>(raw) * 95 + 7000;
  int32_t pf = milli_pf / 1000;
  const int32_t rest = milli_pf % 1000;
  if (rest > 500 || (rest == 500 && (pf & 1) != 0)) ++pf;
  return pf;
}

CommandReport Tuner::Command(std::initializer_list<uint8_t> bytes, uint8_t read_count) {
  WaitTunerReady();
  size_t length = 0;
  for (uint8_t byte : bytes) buffers_.CommandBuffer[length++] = byte;
  const devicelink::Port::FailureMark mark = bus_.port().Mark();
  bus_.TunerTransfer(static_cast<uint8_t>(length), read_count);
  CommandReport report;
  report.command = std::span<const uint8_t>(buffers_.CommandBuffer.data(), length);
  report.delivered = !bus_.port().FailedSince(mark);
  const auto read = std::span<const uint8_t>(buffers_.ResponseBuffer).first(
      std::min<size_t>(size_t{read_count} + 1, buffers_.ResponseBuffer.size()));
  switch (buffers_.CommandBuffer[0]) {
    case kFmTuneStatus:
    case kAmTuneStatus:
      report.tune = ReadTuneStatus(buffers_.CommandBuffer[0] == kFmTuneStatus, read);
      break;
    case kFmRsqStatus:
    case kAmRsqStatus:
      report.signal = ReadSignalQuality(buffers_.CommandBuffer[0] == kFmRsqStatus, read);
      break;
    case kFmRdsStatus:
      report.rds = ReadRdsStatus(read);
      break;
    default:
      break;
  }
  if (listener_) listener_(report);
  return report;
}

void Tuner::SetTunerProperty(uint16_t property, uint16_t value) {
  Command({kSetProperty, 0x00, High(property), Low(property), High(value), Low(value)}, 0);
}

void Tuner::EnableRds() { SetTunerProperty(kFmRdsConfig, kRdsEnable); }

void Tuner::SetReferenceClock() {
  SetTunerProperty(kRefclkPrescale, kRefclkPrescaleValue);
  clock_.DelayMs(kRefclkGapMs);
  SetTunerProperty(kRefclkFreq, kRefclkFreqHz);
}

void Tuner::SetVolume(uint16_t volume) { SetTunerProperty(kRxVolume, volume); }

void Tuner::PowerDown() { Command({kPowerDown}, 0); }

void Tuner::PowerUpAm() {
  Command({kPowerUp, kPowerUpFunctionAm, kPowerUpAnalogAudio}, 0);
  clock_.DelayMs(kPowerUpSettleMs);
}

void Tuner::PowerUpFm() {
  Command({kPowerUp, kPowerUpFunctionFm, kPowerUpAnalogAudio}, 0);
  clock_.DelayMs(kPowerUpSettleMs);
}

// Tune commands: six bytes in both bands, antenna capacitance 0 (automatic).
void Tuner::AmTuneFreq(uint16_t khz) { Command({kAmTuneFreq, 0x00, High(khz), Low(khz), 0, 0}, 0); }

void Tuner::FmTuneFreq(uint16_t ten_khz) {
  Command({kFmTuneFreq, 0x00, High(ten_khz), Low(ten_khz), 0, 0}, 0);
}

void Tuner::AmSeekStart(uint8_t flags) { Command({kAmSeekStart, flags}, 0); }
void Tuner::FmSeekStart(uint8_t flags) { Command({kFmSeekStart, flags}, 0); }
TuneStatus Tuner::AmTuneStatus(uint8_t flags) {
  return *Command({kAmTuneStatus, flags}, kTuneStatusReadCount).tune;
}
TuneStatus Tuner::FmTuneStatus(uint8_t flags) {
  return *Command({kFmTuneStatus, flags}, kTuneStatusReadCount).tune;
}
SignalQuality Tuner::AmRsqStatus() { return *Command({kAmRsqStatus, 0x00}, kRsqStatusReadCount).signal; }
SignalQuality Tuner::FmRsqStatus() { return *Command({kFmRsqStatus, 0x00}, kRsqStatusReadCount).signal; }
RdsStatus Tuner::FmRdsStatus() { return *Command({kFmRdsStatus, 0x00}, kRdsStatusReadCount).rds; }

}  // namespace tuner
