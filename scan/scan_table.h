// The band scan's table: a line that names the columns, then one CSV row a channel read and
// nothing else, so that csv readers and spreadsheets take it as it is. Each row begins with the
// UTC time it was read (ISO 8601); frequencies in kHz; the columns an AM scan has no value for,
// and PI (four hex digits) and name where none came, are empty. What a scan was (its range, its
// start and end, where it stopped) is in the sweeps' file (scan_files.h).
#pragma once

#include <QDateTime>
#include <ostream>
#include <span>
#include <string>

#include "tuner/band_scan.h"

namespace app {

inline constexpr const char* kScanTableHeader =
    "time_utc,frequency_khz,rssi_dbuv,snr_db,valid,afc_railed,pilot,blend_percent,multipath,"
    "offset_khz,pi,ps";

// A time as the table and the sweeps' file give it: UTC, ISO 8601 with milliseconds.
std::string UtcText(const QDateTime& time);

// The rows of `readings`, each with its time of `read_at` (same index; a missing one is empty).
void WriteScanRows(std::ostream& out, tuner::Band band,
                   std::span<const tuner::ChannelReading> readings,
                   std::span<const QDateTime> read_at);

}  // namespace app
