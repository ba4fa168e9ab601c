/*
 * Writes the RDS log: every line goes through WriteLine, which adds the newline, flushes at once
 * and clears good_ for the rest of the run on the first short write or failed flush. Time stamps
 * come from the wall clock handed to the constructor, LocalNow by default. The seek flag lets
 * SeekEnded write only after SeekStarted with no tune or band switch in between.
 */
#include "rds/rds_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace rds {

namespace {

std::string Printf(const char* format, auto... values) {
  char buffer[64];
  // snprintf returns the length it formatted; a negative return gives an empty string.
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

LocalTime LocalNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &seconds);
#else
  localtime_r(&seconds, &tm);
#endif
  // Milliseconds past the epoch, kept below 1000 and cut to hundredths: 1234 ms gives 234, then
  // 23.
  const auto centis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000 / 10;
  return {tm.tm_year + 1900, tm.tm_mon + 1,           tm.tm_mday, tm.tm_hour, tm.tm_min,
          tm.tm_sec,         static_cast<int>(centis)};
}

std::string TimeStamp(const LocalTime& t) {
  return Printf("%04d/%02d/%02d %02d:%02d:%02d.%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.centisecond);
}

std::string FrequencyText(bool fm, int32_t word) {
  // A word of 8880 gives 88 and 80, "FM 88.80 MHz"; the %02d keeps 8805 as "88.05".
  if (fm) return Printf("FM %d.%02d MHz", word / 100, word % 100);
  return Printf("AM %d kHz", word);
}

RdsLog::~RdsLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool RdsLog::Open(const std::string& path, const std::string& program, std::string& error) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  WriteLine("% " + program + " RDS log, started " + TimeStamp(wall_clock_()));
  if (!good_) {
    error = path + ": cannot write to it";
    return false;
  }
  return true;
}

void RdsLog::Group(const rds::Group& group) {
  std::string line;
  for (size_t b = 0; b < kBlocksPerGroup; ++b) {
    // Any level above clean hides the block, so only unmended values are logged.
    line += group.errors[b] != kBlockClean ? std::string("----") : Printf("%04X", group.blocks[b]);
    line += ' ';
  }
  WriteLine(line + "@" + TimeStamp(wall_clock_()));
}

void RdsLog::Tuned(bool fm, int32_t word) {
  seek_running_ = false;
  Note("tune " + FrequencyText(fm, word));
}

void RdsLog::BandSwitched(bool fm, int32_t word) {
  seek_running_ = false;
  Note("band " + FrequencyText(fm, word));
}

void RdsLog::SeekEnded(bool fm, int32_t word) {
  // Without a running seek nothing is written, so a second end for one seek writes nothing.
  if (!seek_running_) return;
  seek_running_ = false;
  Note("seek " + FrequencyText(fm, word));
}

void RdsLog::Note(const std::string& what) {
  WriteLine("% " + what + " @" + TimeStamp(wall_clock_()));
}

void RdsLog::WriteLine(const std::string& line) {
  if (file_ == nullptr || !good_) return;
  const std::string text = line + '\n';
  // Once false, good_ stays false, since every later call returns early.
  good_ = std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
}

}  // namespace rds
