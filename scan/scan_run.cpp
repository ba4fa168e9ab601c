#include "scan/scan_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "scan/scan_picture.h"
#include "scan/scan_table.h"

namespace app {

namespace {

constexpr int kScanFailed = 1;

// True when `path` can be written; a file made only to find out is removed again.
bool Writable(const QString& path) {
  QFile file(path);
  const bool existed = file.exists();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  file.close();
  if (!existed) file.remove();
  return true;
}

}  // namespace

std::optional<ScanPlan> PlanScan(const QString& range_text, const std::optional<QString>& out,
                                 bool rds) {
  if (!out) {
    std::cerr << "tunavo: --scan needs --scan-out PREFIX, for the table and the picture\n";
    return std::nullopt;
  }
  std::string error;
  const std::optional<tuner::ScanRange> range =
      tuner::ParseScanRange(range_text.trimmed().toStdString(), error);
  if (!range) {
    std::cerr << "tunavo: " << error << '\n';
    return std::nullopt;
  }
  if (rds && range->band != tuner::ScanBand::kFm) {
    std::cerr << "tunavo: --scan-rds needs an FM range: AM carries no RDS\n";
    return std::nullopt;
  }
  ScanPlan plan{*range, {}, *out + QStringLiteral(".csv"), *out + QStringLiteral(".png")};
  plan.options.rds_dwell = rds;
  for (const QString& path : {plan.csv, plan.png}) {
    if (out->isEmpty() || !Writable(path)) {
      std::cerr << "tunavo: --scan-out: cannot write " << path.toStdString() << '\n';
      return std::nullopt;
    }
  }
  return plan;
}

int RunScan(Radio& radio, const std::function<bool()>& interrupted, const ScanPlan& plan) {
  const Band band =
      plan.range.band == tuner::ScanBand::kFm ? Band::kFm : Band::kAm;
  if (radio.board_failed() || !radio.SwitchBand(band)) {
    std::cerr << "tunavo: the scan could not start: the board failed\n";
    return kScanFailed;
  }
  const bool terminal = isatty(STDERR_FILENO) != 0;
  QElapsedTimer elapsed;
  elapsed.start();
  QObject::connect(&radio, &Radio::ScanChannelRead, &radio,
                   [&](const tuner::ChannelReading&, size_t done, size_t channels) {
                     if (interrupted()) radio.StopScan();
                     if (!terminal) return;
                     const double left_s = static_cast<double>(elapsed.elapsed()) / 1000.0 /
                                           static_cast<double>(done) *
                                           static_cast<double>(channels - done);
                     std::cerr << "\rtunavo: scanned " << done << " of " << channels
                               << " channels, about " << static_cast<long>(left_s + 0.5)
                               << " s left   " << std::flush;
                   });
  std::vector<tuner::ChannelReading> readings;
  std::optional<tuner::ScanStop> stop;
  QObject::connect(&radio, &Radio::ScanEnded, &radio,
                   [&](RoutineEnd, const std::vector<tuner::ChannelReading>& read,
                       const std::optional<tuner::ScanStop>& stopped) {
                     readings = read;
                     stop = stopped;
                   });
  const RoutineEnd end = radio.Scan(plan.range, plan.options);
  if (terminal) std::cerr << '\n';
  if (end == RoutineEnd::kRefused) {
    std::cerr << "tunavo: the scan could not start\n";
    return kScanFailed;
  }
  if (end == RoutineEnd::kCancelled && !stop) {
    stop = tuner::ScanStop{plan.range.ChannelKhz(readings.size()), "interrupted"};
  }
  int status = stop ? kScanFailed : 0;
  std::ofstream csv(plan.csv.toStdString());
  WriteScanTable(csv, plan.range, readings, stop);
  csv.close();
  if (!csv) {
    std::cerr << "tunavo: could not write " << plan.csv.toStdString() << '\n';
    status = kScanFailed;
  }
  if (QString error; !WriteScanPicture(plan.png, plan.range, readings, stop, error)) {
    std::cerr << "tunavo: " << error.toStdString() << '\n';
    status = kScanFailed;
  }
  if (stop) {
    std::cerr << "tunavo: the scan stopped at "
              << tuner::FrequencyText(plan.range.band, stop->at_khz) << ": " << stop->reason
              << '\n';
  }
  std::cerr << "tunavo: " << readings.size() << " channels written to "
            << plan.csv.toStdString() << " and " << plan.png.toStdString() << '\n';
  return status;
}

}  // namespace app
