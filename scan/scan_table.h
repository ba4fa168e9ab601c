// The band scan's table: one CSV row a channel read, under a line that names the columns; every
// other line starts with '#' (the range scanned, and where a scan stopped). Frequencies in kHz;
// the columns an AM scan has no value for, and PI and name where none came, are empty.
#pragma once

#include <optional>
#include <ostream>
#include <span>

#include "tuner/band_scan.h"

namespace app {

inline constexpr const char* kScanTableHeader =
    "frequency_khz,rssi_dbuv,snr_db,valid,afc_railed,pilot,blend_percent,multipath,offset_khz,"
    "pi,ps";

void WriteScanTable(std::ostream& out, const tuner::ScanRange& range,
                    std::span<const tuner::ChannelReading> readings,
                    const std::optional<tuner::ScanStop>& stop);

}  // namespace app
