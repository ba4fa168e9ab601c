// The Si4735 tuner: its command channel (command and response buffers, readiness poll) and the
// commands and properties the program uses. Every command routine waits for the chip, fills
// CommandBuffer and runs one bus transfer; status commands leave their response in ResponseBuffer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "devicelink/bus_master.h"
#include "devicelink/clock.h"
#include "devicelink/port.h"
#include "tuner/events.h"
#include "tuner/status.h"

namespace tuner {

// Properties.
constexpr uint16_t kRefclkFreq = 0x0201;
constexpr uint16_t kRefclkPrescale = 0x0202;
constexpr uint16_t kRxVolume = 0x4000;
constexpr uint16_t kFmRdsConfig = 0x1502;
constexpr uint16_t kAmSeekFreqSpacing = 0x3402;

// Values the program sends. The board feeds 4 MHz to RCLK: / 125 gives the 32 kHz reference.
constexpr uint16_t kRefclkPrescaleValue = 125;
constexpr uint16_t kRefclkFreqHz = 32000;
constexpr uint16_t kRdsEnable = 1;  // RDSEN, all block error thresholds 0
constexpr uint8_t kPowerUpFunctionFm = 0x00;
constexpr uint8_t kPowerUpFunctionAm = 0x01;
constexpr uint8_t kPowerUpAnalogAudio = 0x05;

// Argument bytes.
constexpr uint8_t kSeekUp = 0x0A;
constexpr uint8_t kSeekDown = 0x02;
constexpr uint8_t kCancelAndAck = 0x03;
constexpr uint8_t kPlainStatus = 0x00;

constexpr double kPowerUpSettleMs = 550;
constexpr double kRefclkGapMs = 10;
constexpr int kReadyPollRetries = 201;  // after the first poll: at most 202 polls

// Antenna capacitance in pF from the raw code of an AM tune status: raw x 0.095 + 7, rounded to
// nearest with ties to even, in integer arithmetic.
int32_t AntennaCapacitancePf(uint16_t raw);

class Tuner {
 public:
  Tuner(devicelink::Port& port, devicelink::Clock& clock) : bus_(port, buffers_), clock_(clock) {}

  // ---- Command channel ----
  // One readiness poll (GET_INT_STATUS): true when the chip's status byte has CTS set, false
  // also when a driver call failed during the poll.
  bool TunerReady();
  // Polls until the chip is ready, at most 202 times, and at once no more when the port has
  // failed; silent when it gives up.
  void WaitTunerReady();

  // ---- Command set ----
  void SetTunerProperty(uint16_t property, uint16_t value);
  void EnableRds();
  void SetReferenceClock();
  void SetVolume(uint16_t volume);
  void PowerDown();
  void PowerUpAm();
  void PowerUpFm();
  // The tune commands' events carry the cause set last (SetTuneCause; the tune button's until one
  // is set).
  void AmTuneFreq(uint16_t khz);
  void FmTuneFreq(uint16_t ten_khz);
  void AmSeekStart(uint8_t flags);
  void FmSeekStart(uint8_t flags);
  // The status commands give back their status, read once from the response buffer as the
  // transfer left it (see events.h).
  TuneStatus AmTuneStatus(uint8_t flags);
  TuneStatus FmTuneStatus(uint8_t flags);
  SignalQuality AmRsqStatus();
  SignalQuality FmRsqStatus();
  RdsStatus FmRdsStatus();

  std::array<uint8_t, devicelink::kCommandBufferSize>& CommandBuffer() {
    return buffers_.CommandBuffer;
  }
  std::array<uint8_t, devicelink::kResponseBufferSize>& ResponseBuffer() {
    return buffers_.ResponseBuffer;
  }
  devicelink::BusMaster& bus() { return bus_; }

  // Told after the transfer of each command (readiness polls are no commands) what it did.
  using EventListener = std::function<void(const TunerEvent& event)>;
  void SetEventListener(EventListener listener) { listener_ = std::move(listener); }
  // The cause the following tune commands' events carry, until another is set.
  void SetTuneCause(TuneCause cause) { tune_cause_ = cause; }
  TuneCause tune_cause() const { return tune_cause_; }
  // Number of readiness polls made since start, for tests and figures.
  uint64_t polls() const { return polls_; }

 private:
  // Waits for the chip, puts `bytes` into CommandBuffer and transfers them, with a read of
  // `read_count`; true when no driver call failed meanwhile.
  bool Command(std::initializer_list<uint8_t> bytes, uint8_t read_count);
  // The bytes a read of `read_count` left in ResponseBuffer.
  std::span<const uint8_t> Response(uint8_t read_count) const;
  void Tell(const TunerEvent& event) const;

  devicelink::TunerBuffers buffers_;
  devicelink::BusMaster bus_;
  devicelink::Clock& clock_;
  uint64_t polls_ = 0;
  EventListener listener_;
  TuneCause tune_cause_ = TuneCause::kHandler;
};

// Gives the tuner's tune commands `cause` for as long as it lives, then the cause before.
class TuneCauseScope {
 public:
  TuneCauseScope(Tuner& tuner, TuneCause cause) : tuner_(tuner), before_(tuner.tune_cause()) {
    tuner_.SetTuneCause(cause);
  }
  ~TuneCauseScope() { tuner_.SetTuneCause(before_); }
  TuneCauseScope(const TuneCauseScope&) = delete;
  TuneCauseScope& operator=(const TuneCauseScope&) = delete;

 private:
  Tuner& tuner_;
  TuneCause before_;
};

}  // namespace tuner
