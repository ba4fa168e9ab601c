// The band scan without a window: the scan the command line asks for, checked before any bus
// traffic, and its run through the radio's door, with the table and the picture it writes.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "radio/radio.h"
#include "scan/scan_files.h"
#include "tuner/band_scan.h"
#include "tuner/scan_range.h"

namespace app {

// A scan to run: its range and options, and the files it writes.
struct ScanPlan {
  tuner::ScanRange range;
  tuner::ScanOptions options;
  ScanFiles::Paths files;
  std::optional<unsigned> repeat;  // --scan-repeat: sweeps (0: until stopped)
};

// --scan RANGE, --scan-out PREFIX, --scan-rds and --scan-repeat N, checked: the range, RDS only
// on FM, a whole number of sweeps, every file writable. nullopt after a message on the standard
// error.
std::optional<ScanPlan> PlanScan(const QString& range_text, const std::optional<QString>& out,
                                 bool rds, const std::optional<QString>& repeat);

// Runs the scan through the radio's door on a board started as at start-up: the band powered up
// as a band switch does, the channels read one a step, a progress line on a terminal,
// and after each sweep the files brought up to date. With --scan-repeat it sweeps again until the
// count is reached. `interrupted` (SIGINT or SIGTERM came) stops it between two channels, as a
// failing board does. Status 0 when every sweep read every channel (or a run without end was
// stopped by a signal) and every file was written, else 1.
int RunScan(Radio& radio, const std::function<bool()>& interrupted, const ScanPlan& plan);

}  // namespace app
