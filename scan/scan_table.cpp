#include "scan/scan_table.h"

#include <cstdio>
#include <string>

#include "rds/charset.h"

namespace app {

namespace {

// A text field in quotes, a quote in it doubled.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::string Row(const tuner::ChannelReading& r, bool fm) {
  std::string row = std::to_string(r.frequency_khz) + ',' + std::to_string(r.rssi_dbuv) + ',' +
                    std::to_string(r.snr_db) + ',' + (r.valid ? "1" : "0") + ',' +
                    (r.afc_railed ? "1" : "0") + ',';
  if (fm) {
    row += std::string(r.pilot ? "1" : "0") + ',' + std::to_string(r.blend_percent) + ',' +
           std::to_string(r.multipath) + ',' + std::to_string(r.offset_khz) + ',';
  } else {
    row += ",,,,";
  }
  if (r.pi) {
    char pi[8];
    std::snprintf(pi, sizeof pi, "%04X", *r.pi);
    row += pi;
  }
  row += ',';
  if (!r.ps.empty()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(r.ps.data());
    row += Quoted(rds::RdsTextToUtf8(std::span<const uint8_t>(bytes, r.ps.size())));
  }
  return row;
}

}  // namespace

void WriteScanTable(std::ostream& out, const tuner::ScanRange& range,
                    std::span<const tuner::ChannelReading> readings,
                    const std::optional<tuner::ScanStop>& stop) {
  const bool fm = range.band == tuner::ScanBand::kFm;
  out << kScanTableHeader << '\n';
  out << "# " << (fm ? "FM " : "AM ") << tuner::FrequencyText(range.band, range.first_khz)
      << " to " << tuner::FrequencyText(range.band, range.last_khz) << " in " << range.step_khz
      << " kHz steps, " << range.Channels() << " channels\n";
  for (const tuner::ChannelReading& r : readings) out << Row(r, fm) << '\n';
  if (stop) {
    out << "# scan stopped at " << tuner::FrequencyText(range.band, stop->at_khz) << " after "
        << readings.size() << " of " << range.Channels() << " channels: " << stop->reason << '\n';
  }
  out.flush();
}

}  // namespace app
