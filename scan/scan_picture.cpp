/*
 * Draws a band scan as a fixed-size image and writes it as PNG. DrawScanPicture stacks a title, a
 * station-label strip, a signal-strength panel and an SNR panel, with both panels sharing one
 * FrequencyAxis. Each panel is scaled to its highest reading rounded up to tens. The picture then
 * gets bars, station marks with labels, hatching where a scan stopped, and a legend.
 * WriteScanPicture hands the image to SavePicture, which goes through QSaveFile. NiceStep,
 * DrawFrequencyAxis, StationLabel and Counted also serve the scan's other pictures.
 */
#include "scan/scan_picture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

#include "rds/charset.h"

namespace app {

namespace {

// ---- Layout, in pixels ----
constexpr int kLeft = 80;      // the strength axis and its labels
constexpr int kRight = 40;
// The panels stack downward: strength from y 225 to its bottom row at 504, a 50 px gap, then SNR
// from 554 to 713. The legend's baseline at 765 fits inside the 800 px height.
constexpr int kTitleHeight = 40;
constexpr int kLabelStrip = 185;  // station labels, above the strength panel
constexpr int kStrengthHeight = 280;
constexpr int kPanelGap = 50;     // the frequency labels of the strength panel
constexpr int kSnrHeight = 160;
constexpr int kStationMark = 7;

// A panel's top grows with the highest reading but never drops below these floors.
constexpr int kStrengthFloorDbuv = 60;  // the strength axis reaches at least this far
constexpr int kSnrFloorDb = 30;

const QColor kNoiseBar(150, 170, 200);
const QColor kStationBar(20, 110, 200);
const QColor kSnrBar(230, 140, 40);
const QColor kGrid(225, 225, 225);
const QColor kStopped(200, 30, 30);

QString TickText(tuner::Band band, double khz, double step_khz) {
  if (band == tuner::Band::kFm) {
    // FM ticks are in MHz, with decimals that follow the step. A 200 kHz step gives one decimal
    // ("87.6"), and a 50 kHz step gives two. AM ticks are whole kHz.
    const int decimals = step_khz >= 1000 ? 0 : step_khz >= 100 ? 1 : 2;
    return QString::number(khz / 1000.0, 'f', decimals);
  }
  return QString::number(std::lround(khz));
}

// A panel's frame, horizontal grid and value axis with its unit.
void DrawPanel(QPainter& p, const QRect& r, int top_value, int value_step, const QString& unit) {
  // The grid is drawn before the frame, so the black frame covers the grid's ends.
  p.setPen(kGrid);
  for (int v = 0; v <= top_value; v += value_step) {
    const int y = r.bottom() - v * r.height() / top_value;
    p.drawLine(r.left(), y, r.right(), y);
  }
  p.setPen(Qt::black);
  p.drawRect(r);
  const QFontMetrics fm(p.font());
  for (int v = 0; v <= top_value; v += value_step) {
    const int y = r.bottom() - v * r.height() / top_value;
    p.drawLine(r.left() - 5, y, r.left(), y);
    const QString text = QString::number(v);
    // Each value is right-aligned 8 px left of the axis and roughly centred on its line.
    p.drawText(r.left() - 8 - fm.horizontalAdvance(text), y + fm.ascent() / 2 - 1, text);
  }
  p.save();
  // The unit is drawn rotated at x 18, reading upward and centred on the panel.
  p.translate(18, r.center().y());
  p.rotate(-90);
  const int w = fm.horizontalAdvance(unit);
  p.drawText(-w / 2, 0, unit);
  p.restore();
}

}  // namespace

// A tick spacing of 1, 2 or 5 times a power of ten that gives about `wanted` ticks.
double NiceStep(double span, int wanted) {
  // For example, a span of 20600 kHz with 12 wanted gives rough 1716.7 and power 1000. 1000 falls
  // short, so 2000 is returned. The caller passes only a positive span.
  const double rough = span / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= rough) return m * power;
  }
  return 10 * power;
}

QString StationLabel(tuner::Band band, const tuner::ChannelReading& r) {
  QString label = QString::fromStdString(tuner::FrequencyText(band, r.frequency_khz));
  // The PS bytes are decoded as RDS text and trimmed. A name left blank falls through to the PI.
  if (!r.ps.empty()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(r.ps.data());
    const QString name =
        QString::fromStdString(rds::RdsTextToUtf8(std::span<const uint8_t>(bytes, r.ps.size())))
            .trimmed();
    if (!name.isEmpty()) return label + QStringLiteral("  ") + name;
  }
  // The PI is shown as four upper-case hex digits, so 0x1a2b gives "PI 1A2B".
  if (r.pi) label += QStringLiteral("  PI %1").arg(*r.pi, 4, 16, QLatin1Char('0')).toUpper();
  return label;
}

void DrawFrequencyAxis(QPainter& p, const QRect& r, const FrequencyAxis& axis, tuner::Band band,
                       bool unit_label) {
  const double span = axis.last_khz - axis.first_khz;
  const double step = span > 0 ? NiceStep(span, 12) : 1;
  const QFontMetrics fm(p.font());
  p.setPen(Qt::black);
  // The first tick is the first multiple of step at or above first_khz. The step/1e6 slack keeps a
  // last tick that accumulated rounding would otherwise push past last_khz.
  const double first_tick = std::ceil(axis.first_khz / step) * step;
  for (double khz = first_tick; khz <= axis.last_khz + step / 1e6; khz += step) {
    const int x = static_cast<int>(std::lround(axis.X(khz)));
    p.drawLine(x, r.bottom(), x, r.bottom() + 5);
    const QString text = TickText(band, khz, step);
    p.drawText(x - fm.horizontalAdvance(text) / 2, r.bottom() + 7 + fm.ascent(), text);
  }
  // With no span, X puts every frequency at the panel's centre, and the one frequency is labelled
  // there.
  if (span <= 0) {
    const int x = static_cast<int>(std::lround(axis.X(axis.first_khz)));
    const QString text = TickText(band, axis.first_khz, 1);
    p.drawLine(x, r.bottom(), x, r.bottom() + 5);
    p.drawText(x - fm.horizontalAdvance(text) / 2, r.bottom() + 7 + fm.ascent(), text);
  }
  if (unit_label) {
    const QString unit = band == tuner::Band::kFm ? QStringLiteral("frequency (MHz)")
                                                      : QStringLiteral("frequency (kHz)");
    // The axis name sits right-aligned below the tick labels.
    p.drawText(r.right() - fm.horizontalAdvance(unit), r.bottom() + 9 + 2 * fm.height(), unit);
  }
}

QString Counted(size_t n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

bool SavePicture(const QImage& image, const QString& path, QString& error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  // On a failed encoding, writing is cancelled, so the old file stays.
  if (!image.save(&file, "PNG")) {
    file.cancelWriting();
    error = QStringLiteral("cannot write %1: the picture could not be encoded").arg(path);
    return false;
  }
  if (!file.commit()) {
    error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

QImage DrawScanPicture(const tuner::ScanRange& range,
                       std::span<const tuner::ChannelReading> readings,
                       const std::optional<tuner::ScanStop>& stop, const QDateTime& started_utc) {
  QImage image(kScanPictureWidth, kScanPictureHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  QFont font = p.font();
  font.setPixelSize(13);
  p.setFont(font);

  // 1400 − 80 − 40 gives 1280 px of plot.
  const int plot_width = kScanPictureWidth - kLeft - kRight;
  const QRect strength(kLeft, kTitleHeight + kLabelStrip, plot_width, kStrengthHeight);
  const QRect snr(kLeft, strength.bottom() + kPanelGap, plot_width, kSnrHeight);
  // Half a channel of room at either end, so that the first and last bars are whole.
  const double half = range.step_khz / 2.0;
  const FrequencyAxis axis{range.first_khz - half, range.last_khz + half, kLeft, plot_width};
  // For FM from 87500 to 108000 kHz in 100 kHz steps, the axis runs from 87450 to 108050. A
  // channel is then about 6.2 px wide, and the bar about 5.2 px. Bars are never narrower than 1
  // px.
  const double bar_width = std::max(1.0, axis.X(range.step_khz) - axis.X(0) - 1.0);

  int top_rssi = kStrengthFloorDbuv;
  int top_snr = kSnrFloorDb;
  for (const tuner::ChannelReading& r : readings) {
    // Readings round up to tens: 67 becomes 70, while 70 stays 70. Negative readings never exceed
    // the floor.
    top_rssi = std::max(top_rssi, (r.rssi_dbuv + 9) / 10 * 10);
    top_snr = std::max(top_snr, (r.snr_db + 9) / 10 * 10);
  }

  // Title.
  QFont title_font = font;
  title_font.setPixelSize(17);
  title_font.setBold(true);
  p.setFont(title_font);
  p.setPen(Qt::black);
  size_t stations = 0;
  for (const tuner::ChannelReading& r : readings) stations += r.valid ? 1 : 0;
  QString title =
      QStringLiteral("Band scan %1 – %2, %3 kHz steps")
          .arg(QString::fromStdString(tuner::FrequencyText(range.band, range.first_khz)),
               QString::fromStdString(tuner::FrequencyText(range.band, range.last_khz)))
          .arg(range.step_khz);
  // An invalid start time leaves the date out of the title.
  if (started_utc.isValid()) {
    title += QStringLiteral(", %1 UTC")
                 .arg(started_utc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  }
  title += QStringLiteral(": %1 of %2 read, %3")
               .arg(readings.size())
               .arg(Counted(range.Channels(), "channel", "channels"),
                    Counted(stations, "station", "stations"));
  p.drawText(kLeft, 26, title);
  p.setFont(font);

  DrawPanel(p, strength, top_rssi, 10, QStringLiteral("signal strength (dBµV)"));
  DrawPanel(p, snr, top_snr, 10, QStringLiteral("SNR (dB)"));

  // Bars: a station's darker.
  for (const tuner::ChannelReading& r : readings) {
    const double x = axis.X(r.frequency_khz) - bar_width / 2;
    // Clamping to [0, top] makes negative readings draw no bar.
    const double h_rssi = std::clamp(r.rssi_dbuv, 0, top_rssi) * strength.height() /
                          static_cast<double>(top_rssi);
    // The +1 sets the bar's base on the frame's bottom line, since QRect::bottom is the last row
    // inside.
    p.fillRect(QRectF(x, strength.bottom() + 1 - h_rssi, bar_width, h_rssi),
               r.valid ? kStationBar : kNoiseBar);
    const double h_snr =
        std::clamp(r.snr_db, 0, top_snr) * snr.height() / static_cast<double>(top_snr);
    p.fillRect(QRectF(x, snr.bottom() + 1 - h_snr, bar_width, h_snr), kSnrBar);
  }
  DrawFrequencyAxis(p, strength, axis, range.band, false);
  DrawFrequencyAxis(p, snr, axis, range.band, true);

  // Stations: a mark on the bar, a dotted line up to the label strip, the label upright.
  p.setRenderHint(QPainter::Antialiasing, true);
  const QFontMetrics metrics(font);
  // Starting far to the left means the first label is never shifted.
  double last_label_x = -1e9;
  for (const tuner::ChannelReading& r : readings) {
    if (!r.valid) continue;
    const double x = axis.X(r.frequency_khz);
    const double y = strength.bottom() - std::clamp(r.rssi_dbuv, 0, top_rssi) *
                                             strength.height() / static_cast<double>(top_rssi);
    QPainterPath mark;
    mark.moveTo(x, y - 2);
    // A filled triangle, 14 px wide and about 11 px tall, whose tip sits 2 px above the bar's top.
    mark.lineTo(x - kStationMark, y - 2 - 1.6 * kStationMark);
    mark.lineTo(x + kStationMark, y - 2 - 1.6 * kStationMark);
    mark.closeSubpath();
    p.fillPath(mark, QColor(200, 20, 60));
    // Labels closer than a line of text to the one before move right, their line bends.
    const double label_x = std::max(x, last_label_x + metrics.height());
    last_label_x = label_x;
    const int strip_bottom = strength.top() - 4;
    p.setPen(QPen(QColor(120, 120, 120), 1, Qt::DotLine));
    p.drawLine(QPointF(x, y - 2 - 1.6 * kStationMark), QPointF(x, strength.top()));
    // The dotted line rises straight to the panel's top, then slants over to the label, which may
    // have been shifted right.
    p.drawLine(QPointF(x, strength.top()), QPointF(label_x, strip_bottom));
    p.setPen(Qt::black);
    p.save();
    // Shifting by half the ascent centres the rotated text on label_x. The text reads upward from
    // the strip's bottom and is cut to fit the strip's height.
    p.translate(label_x + metrics.ascent() / 2.0 - 1, strip_bottom);
    p.rotate(-90);
    p.drawText(0, 0, metrics.elidedText(StationLabel(range.band, r), Qt::ElideRight,
                                        kLabelStrip - 6));
    p.restore();
  }
  p.setRenderHint(QPainter::Antialiasing, false);

  // Where a scan stopped: the channels it did not read hatched, a red line and the reason.
  if (stop) {
    // The stop falls on the left edge of the stopped channel's bar. From there to each panel's
    // right edge is hatched.
    const double x = axis.X(stop->at_khz) - bar_width / 2;
    for (const QRect& panel : {strength, snr}) {
      const QRectF rest(x, panel.top() + 1, panel.right() - x, panel.height() - 1);
      p.fillRect(rest, QBrush(QColor(235, 200, 200), Qt::BDiagPattern));
    }
    p.setPen(QPen(kStopped, 3));
    p.drawLine(QPointF(x, strength.top() - 20), QPointF(x, snr.bottom()));
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    const QString text =
        QStringLiteral("scan stopped at %1: %2")
            .arg(QString::fromStdString(tuner::FrequencyText(range.band, stop->at_khz)),
                 QString::fromStdString(stop->reason));
    const int w = QFontMetrics(bold).horizontalAdvance(text);
    // The text's start is clamped so that it stays between the left margin and the plot's right
    // end.
    const double tx = std::clamp(x + 6, double{kLeft}, static_cast<double>(kScanPictureWidth - kRight - w));
    // The white box blanks out any station labels behind the stop text.
    p.fillRect(QRectF(tx - 3, strength.top() - 38, w + 6, 20), Qt::white);
    p.drawText(QPointF(tx, strength.top() - 23), text);
    p.setFont(font);
  }

  // Legend.
  const int ly = snr.bottom() + 52;
  // Each entry is a swatch, then its text 20 px on. The lambda returns where the next entry
  // starts, 24 px after the text.
  auto legend = [&](int x, const QColor& c, const QString& text) {
    p.fillRect(x, ly - 10, 14, 10, c);
    p.setPen(Qt::black);
    p.drawText(x + 20, ly, text);
    return x + 20 + metrics.horizontalAdvance(text) + 24;
  };
  int lx = legend(kLeft, kStationBar, QStringLiteral("station (the chip's valid flag)"));
  lx = legend(lx, kNoiseBar, QStringLiteral("no station"));
  legend(lx, kSnrBar, QStringLiteral("SNR"));
  return image;
}

bool WriteScanPicture(const QString& path, const tuner::ScanRange& range,
                      std::span<const tuner::ChannelReading> readings,
                      const std::optional<tuner::ScanStop>& stop, const QDateTime& started_utc,
                      QString& error) {
  return SavePicture(DrawScanPicture(range, readings, stop, started_utc), path, error);
}

}  // namespace app
