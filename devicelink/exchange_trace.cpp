#include "devicelink/exchange_trace.h"

#include <fstream>
#include <ostream>

#include "devicelink/port.h"

namespace devicelink {

void ExchangeTrace::RecordWrite(const uint8_t* steps, uint32_t count) {
  const int64_t ticks = counter_.Ticks();
  const int64_t rate = counter_.TicksPerSecond();
  TracedExchange exchange;
  exchange.start_ns = (ticks / rate) * 1000000000 + (ticks % rate) * 1000000000 / rate;
  exchange.steps.assign(steps, steps + count);
  exchanges_.push_back(std::move(exchange));
}

void ExchangeTrace::RecordRead(const uint8_t* samples, uint32_t count) {
  if (exchanges_.empty()) return;
  exchanges_.back().samples.assign(samples, samples + count);
}

// The VCD time unit is the microsecond; steps are drawn kStepNs apart, exchanges at their own
// time (never overlapping the one before), so the gaps between exchanges show as they were.
void ExchangeTrace::WriteVcd(std::ostream& out) const {
  out << "$date Tunavo bus trace $end\n"
         "$timescale 1 us $end\n"
         "$scope module board $end\n"
         "$var wire 1 ! scl $end\n"
         "$var wire 1 \" sda $end\n"
         "$var wire 1 # reset $end\n"
         "$upscope $end\n"
         "$enddefinitions $end\n";
  constexpr int64_t kStepUs = kStepNs / 1000;
  int last_scl = -1, last_sda = -1, last_reset = -1;
  int64_t last_time = -1;
  auto emit = [&](int64_t time_us, int scl, int sda, int reset) {
    if (scl == last_scl && sda == last_sda && reset == last_reset) return;
    if (time_us <= last_time) time_us = last_time + 1;
    out << '#' << time_us << '\n';
    if (scl != last_scl) out << scl << "!\n";
    if (sda != last_sda) out << sda << "\"\n";
    if (reset != last_reset) out << reset << "#\n";
    last_scl = scl;
    last_sda = sda;
    last_reset = reset;
    last_time = time_us;
  };
  int64_t next_free_us = 0;
  for (size_t e = 0; e < exchanges_.size(); ++e) {
    const TracedExchange& exchange = exchanges_[e];
    int64_t time_us = exchange.start_ns / 1000;
    if (time_us < next_free_us) time_us = next_free_us;
    for (size_t k = 0; k < exchange.steps.size(); ++k) {
      const uint8_t step = exchange.steps[k];
      // The wire while step k is applied shows in the sample taken before step k+1.
      int sda = (step & kPinSdaOut) ? 1 : 0;
      if (k + 1 < exchange.samples.size()) {
        sda = (exchange.samples[k + 1] & kPinSdaIn) ? 1 : 0;
      } else if (k + 1 == exchange.steps.size() && e + 1 < exchanges_.size() &&
                 !exchanges_[e + 1].samples.empty()) {
        sda = (exchanges_[e + 1].samples[0] & kPinSdaIn) ? 1 : 0;
      }
      emit(time_us, (step & kPinScl) ? 1 : 0, sda, (step & kPinReset) ? 1 : 0);
      time_us += kStepUs;
    }
    next_free_us = time_us + kStepUs;
  }
  out << '#' << (next_free_us > last_time ? next_free_us : last_time + 1) << '\n';
}

bool ExchangeTrace::SaveVcd(const std::string& path) const {
  std::ofstream out(path);
  if (!out) return false;
  WriteVcd(out);
  out.close();
  return static_cast<bool>(out);
}

}  // namespace devicelink
