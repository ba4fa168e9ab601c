// The RDS log: every group read from the tuner, one line a group, in the layout RDS logging tools
// share and the station file's recorded group lists read:
//
//   % Tunavo 0.1.0 RDS log, started 2024/05/17 10:00:00.00
//   % tune FM 88.80 MHz @2024/05/17 10:00:01.25
//   D3A1 0408 E0CD 5248 @2024/05/17 10:00:02.01
//   D3A1 2400 ---- 6569 @2024/05/17 10:00:02.01
//
// Blocks are four upper-case hex digits, "----" for a block whose error level is above 0; the
// time stamp is local time. Lines starting with "%" say what the receiver did: each tune, seek
// result and band switch writes one with the new frequency, so one log can be cut per station.
// Every line is flushed as it is written: a program that is killed loses nothing already read.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "rds/group.h"

namespace rds {

// A moment in local time, to the hundredth of a second.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int centisecond = 0;  // 0..99
};

// The wall clock in local time.
LocalTime LocalNow();

// "YYYY/MM/DD hh:mm:ss.cc".
std::string TimeStamp(const LocalTime& t);

// "FM 88.80 MHz" for a word in units of 10 kHz, "AM 6075 kHz" for one in kHz.
std::string FrequencyText(bool fm, int32_t word);

class RdsLog {
 public:
  using WallClock = std::function<LocalTime()>;

  explicit RdsLog(WallClock wall_clock = LocalNow) : wall_clock_(std::move(wall_clock)) {}
  ~RdsLog();
  RdsLog(const RdsLog&) = delete;
  RdsLog& operator=(const RdsLog&) = delete;

  // Opens `path` for appending and writes the "%" line naming `program` and the start time. On
  // failure returns false and leaves the reason (the system's) in `error`.
  bool Open(const std::string& path, const std::string& program, std::string& error);

  // One line for a group read: blocks A to D, each "----" when its error level is above 0.
  void Group(const rds::Group& group);

  // The "%" lines: a tune, the frequency a seek ended on, a band switch.
  // A tune or a band switch forgets a seek that was running.
  void Tuned(bool fm, int32_t word);
  void BandSwitched(bool fm, int32_t word);

  // A seek has started; SeekEnded writes the frequency it ended on, once. An end told after a
  // tune or a band switch, or without a seek started, writes nothing.
  void SeekStarted() { seek_running_ = true; }
  void SeekEnded(bool fm, int32_t word);

  // False once a line could not be written whole; nothing more is written then.
  bool good() const { return file_ != nullptr && good_; }
  bool open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  void Note(const std::string& what);
  void WriteLine(const std::string& line);

  WallClock wall_clock_;
  std::FILE* file_ = nullptr;
  std::string path_;
  bool good_ = true;
  bool seek_running_ = false;
};

}  // namespace rds
