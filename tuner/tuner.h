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
#include "tuner/status.h"

namespace tuner {

// Command codes.
constexpr uint8_t kPowerUp = 0x01;
constexpr uint8_t kPowerDown = 0x11;
constexpr uint8_t kSetProperty = 0x12;
constexpr uint8_t kGetIntStatus = 0x14;
constexpr uint8_t kFmTuneFreq = 0x20;
constexpr uint8_t kFmSeekStart = 0x21;
constexpr uint8_t kFmTuneStatus = 0x22;
constexpr uint8_t kFmRsqStatus = 0x23;
constexpr uint8_t kFmRdsStatus = 0x24;
constexpr uint8_t kAmTuneFreq = 0x40;
constexpr uint8_t kAmSeekStart = 0x41;
constexpr uint8_t kAmTuneStatus = 0x42;
constexpr uint8_t kAmRsqStatus = 0x43;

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

// Read counts: a read of count n brings n + 1 bytes.
constexpr uint8_t kIntStatusReadCount = 1;
constexpr uint8_t kTuneStatusReadCount = 8;
constexpr uint8_t kRsqStatusReadCount = 5;
constexpr uint8_t kRdsStatusReadCount = 13;

constexpr double kPowerUpSettleMs = 550;
constexpr double kRefclkGapMs = 10;
constexpr int kReadyPollRetries = 201;  // after the first poll: at most 202 polls

// Antenna capacitance in pF from the raw code of an AM tune status: raw x 0.095 + 7, rounded to
// nearest with ties to even, in integer arithmetic.
int32_t AntennaCapacitancePf(uint16_t raw);

// A command as it went out, and what it brought back.
struct CommandReport {
  std::span<const uint8_t> command;  // its bytes
  bool delivered = false;            // its transfer had no failed driver call
  // A status command's status, read once from the response buffer as the transfer left it: after
  // a failed transfer, from the bytes an earlier command left there.
  std::optional<TuneStatus> tune;
  std::optional<SignalQuality> signal;
  std::optional<RdsStatus> rds;
};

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
  void AmTuneFreq(uint16_t khz);
  void FmTuneFreq(uint16_t ten_khz);
  void AmSeekStart(uint8_t flags);
  void FmSeekStart(uint8_t flags);
  // The status commands give back their status, read from the response buffer after the
  // transfer (see CommandReport).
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

  // Told after the transfer of each command (readiness polls are no commands): its bytes,
  // whether it went through without a failed driver call (only then does a status command's
  // response lie in ResponseBuffer), and the status it read.
  using CommandListener = std::function<void(const CommandReport& report)>;
  void SetCommandListener(CommandListener listener) { listener_ = std::move(listener); }
  // Number of readiness polls made since start, for tests and figures.
  uint64_t polls() const { return polls_; }

 private:
  // Waits for the chip, puts `bytes` into CommandBuffer and transfers them; reads the status of a
  // status command.
  CommandReport Command(std::initializer_list<uint8_t> bytes, uint8_t read_count);

  devicelink::TunerBuffers buffers_;
  devicelink::BusMaster bus_;
  devicelink::Clock& clock_;
  uint64_t polls_ = 0;
  CommandListener listener_;
};

}  // namespace tuner
