// The board the program runs on, and the clock its window counts time by: the real board through
// libftdi, or the simulated board on real time, as `tunavo` and `tunavo --simulate` make them;
// or the simulated board on virtual time, which the benchmarks measure the program on.
#pragma once

#include <optional>
#include <string>

#include "devicelink/counter_source.h"
#include "devicelink/ftdi_driver.h"
#include "devicelink/usb_driver.h"
#include "sim/board.h"
#include "sim/sim_clock.h"
#include "sim/stations.h"

namespace app {

class ProgramBoard {
 public:
  // The simulated board with `band`'s stations. The program's clock counts real time, and the
  // board's own time is real time as well, so that a seek runs visibly.
  explicit ProgramBoard(sim::Band band = sim::DefaultBand(),
                        int latency_timer_ms = devicelink::kDefaultLatencyTimerMs);
  // The real board: the first FT232R, or the one `device` names (serial number or BUS:ADDR).
  ProgramBoard(int latency_timer_ms, const std::optional<std::string>& device);
  // The simulated board with `band`'s stations on virtual `time`, which is the program's clock
  // too: every busy wait and every bus exchange moves it, so a run of minutes takes a moment.
  ProgramBoard(sim::VirtualClock& time, sim::Band band = sim::DefaultBand(),
               int latency_timer_ms = devicelink::kDefaultLatencyTimerMs);
  ProgramBoard(const ProgramBoard&) = delete;
  ProgramBoard& operator=(const ProgramBoard&) = delete;

  devicelink::UsbDriver& driver() { return *driver_; }
  devicelink::CounterSource& counter() { return *counter_source_; }
  // The simulated board; none on the real one.
  sim::Board* simulated() { return simulated_ ? &*simulated_ : nullptr; }

 private:
  devicelink::MonotonicCounter counter_;
  devicelink::CounterSource* counter_source_ = &counter_;
  std::optional<sim::RealTimeClock> board_time_;
  std::optional<sim::Board> simulated_;
  std::optional<devicelink::FtdiDriver> real_;
  devicelink::UsbDriver* driver_ = nullptr;
};

}  // namespace app
