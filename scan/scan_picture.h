// The band scan as a picture: signal strength across the band above, SNR below it on the same
// frequency axis, the stations (the channels the chip marked valid) marked and labelled with
// their frequency and, when it came, their name, and a mark where a scan stopped.
#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <span>

#include "tuner/band_scan.h"

namespace app {

inline constexpr int kScanPictureWidth = 1400;
inline constexpr int kScanPictureHeight = 800;

QImage DrawScanPicture(const tuner::ScanRange& range,
                       std::span<const tuner::ChannelReading> readings,
                       const std::optional<tuner::ScanStop>& stop);

// Draws the picture and writes it as PNG; false with `error` naming the file when that fails.
bool WriteScanPicture(const QString& path, const tuner::ScanRange& range,
                      std::span<const tuner::ChannelReading> readings,
                      const std::optional<tuner::ScanStop>& stop, QString& error);

}  // namespace app
