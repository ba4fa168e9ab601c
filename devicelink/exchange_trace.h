// A record of every exchange on the port (time, steps written, samples read), as VCD that
// logic-analyser tools and their I2C decoders read. Signals: scl (step bit 2), sda (the wire as
// sampled, bit 3) and reset (step bit 0), on a time axis in microseconds that keeps the gaps
// between exchanges.
//
// Two ways to use it: keep the exchanges in memory and write them out later (tests), or stream
// them to a file as they happen (the program's --trace), which holds only the exchange in hand and
// at most the one before it.
#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "devicelink/counter_source.h"

namespace devicelink {

struct TracedExchange {
  int64_t start_ns = 0;          // counter time when the steps were written
  std::vector<uint8_t> steps;    // bytes written
  std::vector<uint8_t> samples;  // samples read back (may be fewer after a failed read)
};

// Turns exchanges into VCD value changes, one exchange at a time.
class VcdWriter {
 public:
  // Steps inside an exchange are drawn this far apart.
  static constexpr int64_t kStepUs = 2;

  explicit VcdWriter(std::ostream& out) : out_(out) {}
  void Header();
  // `next` (when known) shows in its first sample the wire as `exchange` left it.
  void Exchange(const TracedExchange& exchange, const TracedExchange* next);
  void End();

 private:
  void Emit(int64_t time_us, int scl, int sda, int reset);

  std::ostream& out_;
  int scl_ = -1, sda_ = -1, reset_ = -1;
  int64_t last_time_us_ = -1;
  int64_t next_free_us_ = 0;
};

class ExchangeTrace {
 public:
  explicit ExchangeTrace(CounterSource& counter) : counter_(counter) {}
  ~ExchangeTrace();
  ExchangeTrace(const ExchangeTrace&) = delete;
  ExchangeTrace& operator=(const ExchangeTrace&) = delete;

  void RecordWrite(const uint8_t* steps, uint32_t count);
  void RecordRead(const uint8_t* samples, uint32_t count);

  // ---- In memory ----
  const std::vector<TracedExchange>& exchanges() const { return exchanges_; }
  void WriteVcd(std::ostream& out) const;
  bool SaveVcd(const std::string& path) const;

  // ---- Streamed to a file ----
  // From now on every exchange goes to `path` instead of memory. False when it cannot be opened.
  bool StreamTo(const std::string& path);
  // Writes the exchange in hand and ends the file; true when everything reached it.
  bool Finish();

 private:
  void StreamCompleted();

  CounterSource& counter_;
  std::vector<TracedExchange> exchanges_;
  std::ofstream file_;
  std::optional<VcdWriter> stream_;
};

}  // namespace devicelink
