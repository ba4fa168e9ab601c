// The band scan without a window: the board's clock, port and tuner, the radio's door and what
// answers it in the window's place (scan/windowless_actions.h). The board is started as the
// window's start-up starts it, and the scan runs through the door as it would beside the window.
#pragma once

#include <functional>

#include "devicelink/clock.h"
#include "devicelink/counter_source.h"
#include "devicelink/error_sink.h"
#include "devicelink/exchange_trace.h"
#include "devicelink/port.h"
#include "devicelink/usb_driver.h"
#include "radio/radio.h"
#include "scan/scan_run.h"
#include "scan/windowless_actions.h"
#include "tuner/tuner.h"

namespace app {

class HeadlessScan {
 public:
  // `driver`: the board's USB chip; `counter`: what the clock counts; `errors`: where failed
  // driver calls are told; `trace`: records every USB exchange while not null;
  // `process_messages`: lets pending messages run (empty: the application's event processing).
  HeadlessScan(devicelink::UsbDriver& driver, devicelink::CounterSource& counter,
               devicelink::ErrorSink& errors, devicelink::ExchangeTrace* trace = nullptr,
               std::function<void()> process_messages = {});
  HeadlessScan(const HeadlessScan&) = delete;
  HeadlessScan& operator=(const HeadlessScan&) = delete;

  Radio& radio() { return radio_; }

  // Brings the USB device and the tuner into their start state (WindowlessActions::StartBoard).
  void StartBoard() { actions_.StartBoard(); }

  // Runs `plan` through the door (RunScan): the band powered up, the sweeps, the files.
  int Run(const std::function<bool()>& interrupted, const ScanPlan& plan) {
    return RunScan(radio_, interrupted, plan);
  }

 private:
  devicelink::Clock clock_;
  devicelink::Port port_;
  tuner::Tuner tuner_;
  Radio radio_;
  WindowlessActions actions_;
};

}  // namespace app
