// A record of every exchange on the port (time, steps written, samples read), exportable as a VCD
// file that logic-analyser tools and their I2C decoders read.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "devicelink/counter_source.h"

namespace devicelink {

struct TracedExchange {
  int64_t start_ns = 0;          // counter time when the steps were written
  std::vector<uint8_t> steps;    // bytes written
  std::vector<uint8_t> samples;  // samples read back (may be fewer after a failed read)
};

class ExchangeTrace {
 public:
  // Steps inside an exchange are drawn this far apart on the VCD time axis.
  static constexpr int64_t kStepNs = 2000;

  explicit ExchangeTrace(CounterSource& counter) : counter_(counter) {}

  void RecordWrite(const uint8_t* steps, uint32_t count);
  void RecordRead(const uint8_t* samples, uint32_t count);
  const std::vector<TracedExchange>& exchanges() const { return exchanges_; }
  void Clear() { exchanges_.clear(); }

  // Signals: scl (step bit 2), sda (the wire as sampled, bit 3), reset (step bit 0).
  void WriteVcd(std::ostream& out) const;
  bool SaveVcd(const std::string& path) const;

 private:
  CounterSource& counter_;
  std::vector<TracedExchange> exchanges_;
};

}  // namespace devicelink
