/*
 * Turns the scan options from the command line into a checked plan, then drives the radio through
 * that plan one sweep at a time while keeping the result files up to date. PlanScan checks its
 * inputs in order: the output prefix, the range, RDS only on FM, the repeat count, then whether
 * the files can be written. The first failure prints one line to standard error and yields
 * nullopt. RunScan switches the band, opens the files and connects three Radio signals.
 * ScanStarted starts the timer and a sweep, ScanChannelRead counts a channel, checks for an
 * interrupt and redraws the progress line, and ScanEnded copies the readings and any stop. Each
 * radio.Scan call runs one whole sweep, after which the loop hands it to the files.
 */
#include "scan/scan_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>


namespace app {

namespace {

// The process status for every failure; success is 0.
constexpr int kScanFailed = 1;

}  // namespace

std::optional<ScanPlan> PlanScan(const QString& range_text, const std::optional<QString>& out,
                                 bool rds, const std::optional<QString>& repeat) {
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
  if (rds && range->band != tuner::Band::kFm) {
    std::cerr << "tunavo: --scan-rds needs an FM range: AM carries no RDS\n";
    return std::nullopt;
  }
  // Only whether --scan-repeat was given, not its value, shapes the file paths, so they are built
  // before the count is parsed.
  ScanPlan plan{*range, {}, ScanFiles::PathsFor(*out, repeat.has_value()), std::nullopt};
  plan.options.rds_dwell = rds;
  if (repeat) {
    bool number = false;
    // "3" gives 3 and "two" leaves number false; "0" is accepted and makes RunScan sweep without
    // end.
    const uint n = repeat->trimmed().toUInt(&number);
    if (!number) {
      std::cerr << "tunavo: --scan-repeat takes a whole number of sweeps (0: until stopped), not \""
                << repeat->toStdString() << "\"\n";
      return std::nullopt;
    }
    plan.repeat = n;
  }
  QString unwritable;
  // An empty prefix is refused with its own message, and the || below then skips CheckWritable.
  if (out->isEmpty()) {
    unwritable = QStringLiteral("cannot write %1: no PREFIX given").arg(plan.files.csv);
  }
  if (!unwritable.isEmpty() || !ScanFiles::CheckWritable(plan.files, unwritable)) {
    std::cerr << "tunavo: --scan-out: " << unwritable.toStdString() << '\n';
    return std::nullopt;
  }
  return plan;
}

int RunScan(Radio& radio, const std::function<bool()>& interrupted, const ScanPlan& plan) {
  // Any band other than FM maps to AM.
  const Band band =
      plan.range.band == tuner::Band::kFm ? Band::kFm : Band::kAm;
  // board_failed is tested first, so a failed board is not asked to switch.
  if (radio.board_failed() || !radio.SwitchBand(band)) {
    std::cerr << "tunavo: the scan could not start: the board failed\n";
    return kScanFailed;
  }
  ScanFiles files(plan.files, plan.range, plan.options.rds_dwell,
                  QStringLiteral("Tunavo ") + QCoreApplication::applicationVersion(),
                  SystemUtcNow);
  if (QString error; !files.Open(error)) {
    std::cerr << "tunavo: " << error.toStdString() << '\n';
    return kScanFailed;
  }
  // Without --scan-repeat there is one sweep; a count of 0 means no upper bound in the loop below.
  const unsigned sweeps = plan.repeat.value_or(1);
  // The progress line, rewritten in place with a carriage return, is drawn only when standard
  // error is a terminal.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  QElapsedTimer elapsed;
  // Connected before the first Scan call, so the first sweep's start is seen.
  QObject::connect(&radio, &Radio::ScanStarted, &radio, [&](const tuner::ScanRange&) {
    elapsed.start();
    files.SweepStarted();
  });
  QObject::connect(&radio, &Radio::ScanChannelRead, &radio,
                   [&](const tuner::ChannelReading&, size_t done, size_t channels) {
                     files.ChannelRead();
                     // Checking after every channel lets a signal stop the scan between two
                     // channels instead of at the sweep's end.
                     if (interrupted()) radio.StopScan();
                     if (!terminal) return;
                     // Mean time per channel so far times the channels left: 20 s for 40 of 200
                     // channels gives 0.5 s × 160 = 80 s.
                     const double left_s = static_cast<double>(elapsed.elapsed()) / 1000.0 /
                                           static_cast<double>(done) *
                                           static_cast<double>(channels - done);
                     std::cerr << "\rtunavo: ";
                     if (sweeps != 1) {
                       // files.sweeps() counts sweeps already written, so adding one names the
                       // sweep now running.
                       std::cerr << "sweep " << files.sweeps() + 1;
                       if (sweeps != 0) std::cerr << " of " << sweeps;
                       std::cerr << ", ";
                     }
                     std::cerr << "scanned " << done << " of " << channels << " channels, about "
                               << static_cast<long>(left_s + 0.5) << " s left   " << std::flush;
                   });
  std::vector<tuner::ChannelReading> readings;
  std::optional<tuner::ScanStop> stop;
  QObject::connect(&radio, &Radio::ScanEnded, &radio,
                   [&](RoutineEnd, const std::vector<tuner::ChannelReading>& read,
                       const std::optional<tuner::ScanStop>& stopped) {
                     readings = read;
                     stop = stopped;
                   });
  int status = 0;
  for (unsigned sweep = 1; (sweeps == 0 || sweep <= sweeps) && !interrupted(); ++sweep) {
    // Cleared before every sweep, so a sweep whose ScanEnded sets nothing cannot reuse the last
    // sweep's readings or stop.
    readings.clear();
    stop.reset();
    const RoutineEnd end = radio.Scan(plan.range, plan.options);
    if (terminal) std::cerr << '\n';
    if (end == RoutineEnd::kRefused) {
      std::cerr << "tunavo: the scan could not start\n";
      return kScanFailed;
    }
    // A cancel with no stop from the radio is taken as the interrupt; the stop is placed at
    // ChannelKhz(readings.size()), so 12 readings give the channel at index 12.
    const bool cut = end == RoutineEnd::kCancelled && !stop;
    if (cut) stop = tuner::ScanStop{plan.range.ChannelKhz(readings.size()), "interrupted"};
    // The files get the sweep even when it stopped, so a partial sweep is kept.
    if (QString error; !files.SweepEnded(readings, stop, error)) {
      std::cerr << "tunavo: " << error.toStdString() << '\n';
      status = kScanFailed;
      break;
    }
    // Any stop ends the whole run; the status stays 0 only for an interrupt in a run without end.
    if (stop) {
      std::cerr << "tunavo: the scan stopped at "
                << tuner::FrequencyText(plan.range.band, stop->at_khz) << ": " << stop->reason
                << '\n';
      // A run without end has no other way to end than a signal.
      if (!(cut && sweeps == 0)) status = kScanFailed;
      break;
    }
  }
  // The summary is printed on every path that reaches here, a failed write included.
  std::cerr << "tunavo: " << files.sweeps() << (files.sweeps() == 1 ? " sweep" : " sweeps")
            << " written to " << plan.files.csv.toStdString() << ", "
            << plan.files.json.toStdString();
  // The waterfall path may be empty; then it is left out of the list.
  if (!plan.files.waterfall.isEmpty()) std::cerr << ", " << plan.files.waterfall.toStdString();
  std::cerr << " and " << plan.files.png.toStdString() << '\n';
  return status;
}

}  // namespace app
