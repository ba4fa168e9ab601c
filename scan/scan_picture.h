// The band scan as a picture: signal strength across the band above, SNR below it on the same
// frequency axis, the stations (the channels the chip marked valid) marked and labelled with
// their frequency and their name, or their PI when no name came, and a mark where a scan stopped.
// The title gives the range and the UTC date and time the scan began.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QString>
#include <optional>
#include <span>

#include "tuner/band_scan.h"

namespace app {

inline constexpr int kScanPictureWidth = 1400;
inline constexpr int kScanPictureHeight = 800;

QImage DrawScanPicture(const tuner::ScanRange& range,
                       std::span<const tuner::ChannelReading> readings,
                       const std::optional<tuner::ScanStop>& stop, const QDateTime& started_utc);

// Draws the picture and writes it as PNG, whole or not at all (the file is replaced only once
// the new one is complete); false with `error` naming the file and the system's reason.
bool WriteScanPicture(const QString& path, const tuner::ScanRange& range,
                      std::span<const tuner::ChannelReading> readings,
                      const std::optional<tuner::ScanStop>& stop, const QDateTime& started_utc,
                      QString& error);

// ---- Shared with the scan's other pictures ----

// Writes `image` to `path` as PNG, replacing the file only once the new one is complete; false
// with `error` naming the file and the system's reason.
bool SavePicture(const QImage& image, const QString& path, QString& error);

// A tick spacing of 1, 2 or 5 times a power of ten that gives about `wanted` ticks.
double NiceStep(double span, int wanted);

// A frequency axis across `width` pixels from `left`.
struct FrequencyAxis {
  double first_khz;
  double last_khz;
  int left;
  int width;
  double X(double khz) const {
    if (last_khz <= first_khz) return left + width / 2.0;
    return left + (khz - first_khz) / (last_khz - first_khz) * width;
  }
};

// Ticks and their labels under `r`; with `unit_label`, the axis's name at its right end.
void DrawFrequencyAxis(QPainter& p, const QRect& r, const FrequencyAxis& axis, tuner::Band band,
                       bool unit_label);

// A station's label: its frequency and its name, or "PI " and its PI when no name came.
QString StationLabel(tuner::Band band, const tuner::ChannelReading& r);

// "1 channel", "5 channels".
QString Counted(size_t n, const char* one, const char* many);

}  // namespace app
