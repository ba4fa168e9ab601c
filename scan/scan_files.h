// The files of a band scan run from the command line, under one PREFIX:
//   PREFIX.csv            the channels read, one row each (scan_table.h), every sweep appended;
//   PREFIX.json           a JSON array with one object a sweep: the range, when it began and
//                         ended, how many channels it read, where and why it stopped (null when
//                         it did not), and the program's name and version;
//   PREFIX.png            the last sweep's picture (scan_picture.h);
//   PREFIX-waterfall.png  with repeated sweeps: every sweep as a waterfall (scan_waterfall.h).
// Every file is brought up to date after each sweep, the pictures and the JSON array whole or not
// at all, so that a run stopped between sweeps, or by a signal that ends a sweep early, leaves
// whole files. Times come from a wall clock the caller gives (tests fix it).
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "scan/scan_waterfall.h"
#include "tuner/band_scan.h"

namespace app {

// The time now, in UTC.
using WallClock = std::function<QDateTime()>;
QDateTime SystemUtcNow();

class ScanFiles {
 public:
  struct Paths {
    QString csv;
    QString json;
    QString png;
    QString waterfall;  // empty: none is written
  };
  static Paths PathsFor(const QString& prefix, bool waterfall);
  // True when every file of `paths` can be written; false with `error` naming the first that
  // cannot and the system's reason ("cannot write x.csv: Permission denied"). A file made only to
  // find out is removed again.
  static bool CheckWritable(const Paths& paths, QString& error);

  ScanFiles(Paths paths, tuner::ScanRange range, bool rds_dwell, QString program, WallClock clock);

  // Creates the table with its header line (replacing what a file of that name held). False with
  // `error` naming the file and the reason.
  bool Open(QString& error);

  // What a sweep reports as it runs.
  void SweepStarted();
  void ChannelRead();
  // The sweep has ended with `readings` (and `stop` when it stopped before its end): its rows,
  // its object and the pictures are written. False with `error` for the first file that could not
  // be written; the others are written all the same.
  bool SweepEnded(std::span<const tuner::ChannelReading> readings,
                  const std::optional<tuner::ScanStop>& stop, QString& error);

  size_t sweeps() const { return sweeps_; }
  const Paths& paths() const { return paths_; }

 private:
  bool AppendSweepObject(const QByteArray& object, QString& error);

  Paths paths_;
  tuner::ScanRange range_;
  bool rds_dwell_;
  QString program_;
  WallClock clock_;
  QFile csv_;
  std::optional<ScanWaterfall> waterfall_;
  size_t sweeps_ = 0;
  QDateTime sweep_started_;
  std::vector<QDateTime> read_at_;
};

}  // namespace app
