// The program's device stack on the simulated board, on virtual time: the start-up sequence of
// the window (open, bit mode, rate, reset pulse, clock) without the window.
#pragma once

#include "devicelink/clock.h"
#include "devicelink/error_sink.h"
#include "devicelink/port.h"
#include "sim/board.h"
#include "sim/sim_clock.h"
#include "tuner/tuner.h"

namespace testing_board {

// The window's start-up on `port` and `clock`: open, bit mode, rate, reset pulse, clock.
inline void StartUp(devicelink::Port& port, devicelink::Clock& clock) {
  port.PortImage = devicelink::kBusIdleImage;
  port.OpenPort();
  port.SetPortBitMode(devicelink::kPinMask, devicelink::kBitModeSyncBitBang);
  port.PortBaudRate = devicelink::kPortRate;
  port.SetPortBaudRate();
  port.ResetTuner();
  clock.StartClock();
}

struct RadioBoard {
  explicit RadioBoard(sim::Band band = sim::DefaultBand(sim::Fading::kOff),
                      int latency_ms = devicelink::kDefaultLatencyTimerMs)
      : board(time, std::move(band)) {
    board.usb().SetLatencyTimerMs(latency_ms);
    StartUp(port, clock);
  }

  // Commands the chip accepted since `from`, without the readiness polls.
  std::vector<std::vector<uint8_t>> Commands(size_t from = 0) const {
    std::vector<std::vector<uint8_t>> out;
    const auto& log = board.chip().command_log();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].bytes.empty() || log[i].bytes[0] != 0x14) out.push_back(log[i].bytes);
    }
    return out;
  }

  void PowerUpFm() {
    tuner.PowerDown();
    tuner.PowerUpFm();
    tuner.SetReferenceClock();
    tuner.SetVolume(47);
    tuner.EnableRds();
  }

  sim::VirtualClock time;
  mutable sim::Board board;
  devicelink::Clock clock{time};
  devicelink::RecordingErrorSink errors;
  devicelink::Port port{board.driver(), clock, errors};
  tuner::Tuner tuner{port, clock};
};

}  // namespace testing_board
