#include "devicelink/exchange_trace.h"

#include <ostream>

#include "devicelink/port.h"

namespace devicelink {

// ---- VcdWriter --------------------------------------------------------------------------------

void VcdWriter::Header() {
  out_ << "$date Tunavo bus trace $end\n"
          "$timescale 1 us $end\n"
          "$scope module board $end\n"
          "$var wire 1 ! scl $end\n"
          "$var wire 1 \" sda $end\n"
          "$var wire 1 # reset $end\n"
          "$upscope $end\n"
          "$enddefinitions $end\n";
}

void VcdWriter::Emit(int64_t time_us, int scl, int sda, int reset) {
  if (scl == scl_ && sda == sda_ && reset == reset_) return;
  if (time_us <= last_time_us_) time_us = last_time_us_ + 1;
  out_ << '#' << time_us << '\n';
  if (scl != scl_) out_ << scl << "!\n";
  if (sda != sda_) out_ << sda << "\"\n";
  if (reset != reset_) out_ << reset << "#\n";
  scl_ = scl;
  sda_ = sda;
  reset_ = reset;
  last_time_us_ = time_us;
}

// Exchanges are drawn at their own time, never overlapping the one before.
void VcdWriter::Exchange(const TracedExchange& exchange, const TracedExchange* next) {
  int64_t time_us = exchange.start_ns / 1000;
  if (time_us < next_free_us_) time_us = next_free_us_;
  const size_t count = exchange.steps.size();
  for (size_t k = 0; k < count; ++k) {
    const uint8_t step = exchange.steps[k];
    // The wire while step k is applied shows in the sample taken before step k+1.
    int sda = (step & kPinSdaOut) ? 1 : 0;
    if (k + 1 < exchange.samples.size()) {
      sda = (exchange.samples[k + 1] & kPinSdaIn) ? 1 : 0;
    } else if (k + 1 == count && next && !next->samples.empty()) {
      sda = (next->samples[0] & kPinSdaIn) ? 1 : 0;
    }
    Emit(time_us, (step & kPinScl) ? 1 : 0, sda, (step & kPinReset) ? 1 : 0);
    time_us += kStepUs;
  }
  next_free_us_ = time_us + kStepUs;
}

void VcdWriter::End() {
  out_ << '#' << (next_free_us_ > last_time_us_ ? next_free_us_ : last_time_us_ + 1) << '\n';
}

// ---- ExchangeTrace ----------------------------------------------------------------------------

ExchangeTrace::~ExchangeTrace() { Finish(); }

void ExchangeTrace::RecordWrite(const uint8_t* steps, uint32_t count) {
  // The exchange before this one is over, read or not: all before it can go out.
  StreamCompleted();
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
  // The exchanges before this one are complete now that this one's first sample is known.
  StreamCompleted();
}

// Streaming: every exchange but the last is complete (the last waits for the first sample of the
// next) and goes to the file. Exchanges whose read never came (a failed write) go out too, so at
// most two are ever held.
void ExchangeTrace::StreamCompleted() {
  if (!stream_ || exchanges_.size() < 2) return;
  for (size_t e = 0; e + 1 < exchanges_.size(); ++e)
    stream_->Exchange(exchanges_[e], &exchanges_[e + 1]);
  exchanges_.erase(exchanges_.begin(), exchanges_.end() - 1);
}

void ExchangeTrace::WriteVcd(std::ostream& out) const {
  VcdWriter writer(out);
  writer.Header();
  for (size_t e = 0; e < exchanges_.size(); ++e) {
    writer.Exchange(exchanges_[e], e + 1 < exchanges_.size() ? &exchanges_[e + 1] : nullptr);
  }
  writer.End();
}

bool ExchangeTrace::SaveVcd(const std::string& path) const {
  std::ofstream out(path);
  if (!out) return false;
  WriteVcd(out);
  out.close();
  return static_cast<bool>(out);
}

bool ExchangeTrace::StreamTo(const std::string& path) {
  file_.open(path, std::ios::out | std::ios::trunc);
  if (!file_) return false;
  stream_.emplace(file_);
  stream_->Header();
  StreamCompleted();
  file_.flush();
  return static_cast<bool>(file_);
}

bool ExchangeTrace::Finish() {
  if (!stream_) return true;
  for (const TracedExchange& exchange : exchanges_) stream_->Exchange(exchange, nullptr);
  exchanges_.clear();
  stream_->End();
  stream_.reset();
  file_.close();
  return static_cast<bool>(file_);
}

}  // namespace devicelink
