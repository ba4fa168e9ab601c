/*
 * Builds the scan's parts in member order, each on the ones before it: the clock on the counter,
 * the port on driver and clock, the tuner, the radio, and the actions.
 */
#include "program/headless_scan.h"

#include <utility>

namespace app {

HeadlessScan::HeadlessScan(devicelink::UsbDriver& driver, devicelink::CounterSource& counter,
                           devicelink::ErrorSink& errors, devicelink::ExchangeTrace* trace,
                           std::function<void()> process_messages)
    : clock_(counter),
      port_(driver, clock_, errors),
      tuner_(port_, clock_),
      radio_(clock_),
      actions_(port_, clock_, tuner_, radio_, std::move(process_messages)) {
  port_.SetTrace(trace);
}

}  // namespace app
