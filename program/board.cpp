/*
 * Builds one of three boards and keeps a pointer to the driver it made, so driver() serves real
 * and simulated boards alike. counter_source_ points at the owned counter unless virtual time
 * takes its place.
 */
#include "program/board.h"

#include <utility>

namespace app {

ProgramBoard::ProgramBoard(sim::Band band, int latency_timer_ms) {
  // The real-time clock is made before the simulated board, which is built on it.
  board_time_.emplace();
  simulated_.emplace(*board_time_, std::move(band));
  simulated_->usb().SetLatencyTimerMs(latency_timer_ms);
  driver_ = &simulated_->driver();
}

ProgramBoard::ProgramBoard(sim::VirtualClock& time, sim::Band band, int latency_timer_ms)
    : counter_source_(&time) {
  simulated_.emplace(time, std::move(band));
  simulated_->usb().SetLatencyTimerMs(latency_timer_ms);
  driver_ = &simulated_->driver();
}

ProgramBoard::ProgramBoard(int latency_timer_ms, const std::optional<std::string>& device) {
  real_.emplace(counter_, latency_timer_ms);
  if (device) real_->SelectDevice(*device);
  driver_ = &*real_;
}

}  // namespace app
