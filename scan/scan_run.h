// The band scan without a window: the scan the command line asks for, checked before any bus
// traffic, and its run through the radio's door, with the table and the picture it writes.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "radio/radio.h"
#include "tuner/band_scan.h"
#include "tuner/scan_range.h"

namespace app {

// A scan to run: its range and options, and the files it writes.
struct ScanPlan {
  tuner::ScanRange range;
  tuner::ScanOptions options;
  QString csv;
  QString png;
};

// --scan RANGE, --scan-out PREFIX and --scan-rds, checked: the range, RDS only on FM, both files
// writable. nullopt after a message on the standard error.
std::optional<ScanPlan> PlanScan(const QString& range_text, const std::optional<QString>& out,
                                 bool rds);

// Runs the scan through the radio's door on the board the window's FormCreate opened: the band
// powered up as a band switch does, the channels read one a step, a progress line on a terminal,
// then the table and the picture. `interrupted` (SIGINT or SIGTERM came) stops it between two
// channels, as a failing board does. Status 0 when every channel was read and both files were
// written, else 1.
int RunScan(Radio& radio, const std::function<bool()>& interrupted, const ScanPlan& plan);

}  // namespace app
