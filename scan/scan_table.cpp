/*
 * Writes the scan table's CSV rows: each reading's UTC time, then its fields, with the FM-only
 * fields left empty on AM, PI as four hex digits, and the RDS name turned into UTF-8 and quoted.
 */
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
    // The doubled quote keeps it inside the field: a"b is written as "a""b".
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
    // Four empty fields keep AM rows at the header's column count.
    row += ",,,,";
  }
  if (r.pi) {
    char pi[8];
    // %04X pads with zeros, so 0x2A1 is written as 02A1.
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

std::string UtcText(const QDateTime& time) {
  if (!time.isValid()) return {};
  return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

void WriteScanRows(std::ostream& out, tuner::Band band,
                   std::span<const tuner::ChannelReading> readings,
                   std::span<const QDateTime> read_at) {
  const bool fm = band == tuner::Band::kFm;
  for (size_t i = 0; i < readings.size(); ++i) {
    // A missing time leaves the first field empty, but the comma after it is still written.
    if (i < read_at.size()) out << UtcText(read_at[i]);
    out << ',' << Row(readings[i], fm) << '\n';
  }
}

}  // namespace app
