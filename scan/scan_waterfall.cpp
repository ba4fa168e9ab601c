/*
 * Keeps the rows of a repeated scan and draws them as a waterfall image. Add folds two rows when
 * the limit is reached, then sorts each reading into its channel by frequency, adding its strength
 * and counting the read. Draw maps colour against the strongest mean channel strength, rounded up
 * to tens and never below kFloorDbuv. It then lays out the title, the cells, both axes, the colour
 * scale and the labels of the last sweep's valid stations. Data goes from Add through rows_ to
 * Draw, and Fold only merges neighbouring rows.
 */
#include "scan/scan_waterfall.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "scan/scan_picture.h"

namespace app {

namespace {

// ---- Layout, in pixels ----
constexpr int kLeft = 100;   // the time axis and its labels
constexpr int kRight = 140;  // the colour scale
constexpr int kTitleHeight = 40;
constexpr int kLabelStrip = 160;  // the last sweep's station labels
constexpr int kPlotHeight = 500;
constexpr int kBottom = 70;  // the frequency axis
// The stacked parts from title to frequency axis must add up to the image height, so changing one
// means changing kHeight.
static_assert(ScanWaterfall::kHeight == kTitleHeight + kLabelStrip + kPlotHeight + kBottom);
constexpr int kScaleWidth = 18;

// Even a scan of weak channels keeps a scale reaching 60 dBµV, so its strongest channel is not
// pushed to the top colour.
constexpr int kFloorDbuv = 60;  // the colour scale reaches at least this far
const QColor kUnread(225, 225, 225);

// Strength as colour: dark blue through blue, cyan and yellow to red.
QColor LevelColour(double fraction) {
  struct Stop {
    double at;
    int r, g, b;
  };
  static constexpr Stop kStops[] = {{0.0, 0, 0, 40},
                                    {0.25, 20, 40, 170},
                                    {0.5, 0, 175, 205},
                                    {0.75, 250, 225, 40},
                                    {1.0, 215, 25, 25}};
  fraction = std::clamp(fraction, 0.0, 1.0);
  for (size_t i = 1; i < std::size(kStops); ++i) {
    const Stop& a = kStops[i - 1];
    const Stop& b = kStops[i];
    // Finds the segment holding the fraction and interpolates linearly. For 0.6, between 0.5 and
    // 0.75, t = 0.4, which gives red 0 + 0.4×250 = 100, green 175 + 0.4×50 = 195 and blue 205 −
    // 0.4×165 = 139.
    if (fraction <= b.at) {
      const double t = (fraction - a.at) / (b.at - a.at);
      return QColor(static_cast<int>(std::lround(a.r + t * (b.r - a.r))),
                    static_cast<int>(std::lround(a.g + t * (b.g - a.g))),
                    static_cast<int>(std::lround(a.b + t * (b.b - a.b))));
    }
  }
  return QColor(kStops[4].r, kStops[4].g, kStops[4].b);
}

QString UtcTime(const QDateTime& t, bool with_date) {
  return t.toUTC().toString(with_date ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm:ss"));
}

}  // namespace

ScanWaterfall::ScanWaterfall(tuner::ScanRange range) : range_(range) {}

void ScanWaterfall::Add(std::span<const tuner::ChannelReading> readings,
                        const QDateTime& started_utc, const QDateTime& ended_utc) {
  const size_t channels = range_.Channels();
  // Folding before pushing keeps rows_ at no more than kMaxRows.
  if (rows_.size() >= kMaxRows) Fold();
  Row row{started_utc, ended_utc, 1, std::vector<double>(channels, 0.0),
          std::vector<uint32_t>(channels, 0)};
  for (const tuner::ChannelReading& r : readings) {
    if (r.frequency_khz < range_.first_khz) continue;
    // With first 87500 kHz and a 100 kHz step, a reading at 88100 kHz lands at index 600 / 100 =
    // 6; readings below the first channel or past the last are skipped.
    const size_t i = (r.frequency_khz - range_.first_khz) / range_.step_khz;
    if (i >= channels) continue;
    row.sum_dbuv[i] += r.rssi_dbuv;
    row.count[i] += 1;
  }
  rows_.push_back(std::move(row));
  ++sweeps_;
  // Only the latest sweep's readings are kept, for the station labels.
  last_.assign(readings.begin(), readings.end());
}

void ScanWaterfall::Fold() {
  // With fewer than two rows there is nothing to merge.
  if (rows_.size() < 2) return;
  size_t best = 0;
  size_t fewest = std::numeric_limits<size_t>::max();
  // The strict < keeps the earliest pair on a tie: rows of 1, 1 and 1 sweeps give pair 0, whose
  // total is 2.
  for (size_t i = 0; i + 1 < rows_.size(); ++i) {
    const size_t n = rows_[i].sweeps + rows_[i + 1].sweeps;
    if (n < fewest) {
      fewest = n;
      best = i;
    }
  }
  Row& older = rows_[best];
  Row& newer = rows_[best + 1];
  // The merged row spans from the older row's start to the newer row's end. Adding the sums and
  // counts keeps each mean taken over all the row's sweeps.
  older.last_ended = newer.last_ended;
  older.sweeps += newer.sweeps;
  for (size_t c = 0; c < older.sum_dbuv.size(); ++c) {
    older.sum_dbuv[c] += newer.sum_dbuv[c];
    older.count[c] += newer.count[c];
  }
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(best) + 1);
}

QImage ScanWaterfall::Draw() const {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  QFont font = p.font();
  font.setPixelSize(13);
  p.setFont(font);
  const QFontMetrics metrics(font);

  const int plot_width = kWidth - kLeft - kRight;
  const QRect plot(kLeft, kTitleHeight + kLabelStrip, plot_width, kPlotHeight);
  // Half a step on either side centres each channel in the width of its own step.
  const double half = range_.step_khz / 2.0;
  const FrequencyAxis axis{range_.first_khz - half, range_.last_khz + half, kLeft, plot_width};

  double top = kFloorDbuv;
  for (const Row& row : rows_) {
    for (size_t c = 0; c < row.count.size(); ++c) {
      // Only channels that were read count, and the mean is taken per row, so the top is the
      // highest mean of any channel in any row.
      if (row.count[c] > 0) top = std::max(top, row.sum_dbuv[c] / row.count[c]);
    }
  }
  // Rounds up to tens: a top of 73.2 gives 80.
  top = std::ceil(top / 10.0) * 10.0;

  // Title.
  QFont title_font = font;
  title_font.setPixelSize(17);
  title_font.setBold(true);
  p.setFont(title_font);
  p.setPen(Qt::black);
  QString title =
      QStringLiteral("Band scan waterfall %1 – %2, %3 kHz steps: %4")
          .arg(QString::fromStdString(tuner::FrequencyText(range_.band, range_.first_khz)),
               QString::fromStdString(tuner::FrequencyText(range_.band, range_.last_khz)))
          .arg(range_.step_khz)
          .arg(Counted(sweeps_, "sweep", "sweeps"));
  if (!rows_.empty() && rows_.front().first_started.isValid()) {
    const QDateTime first = rows_.front().first_started.toUTC();
    const QDateTime last = rows_.back().last_ended.toUTC();
    title += QStringLiteral(", %1 – %2 UTC")
                 .arg(first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                      last.toString(first.date() == last.date()
                                        ? QStringLiteral("HH:mm:ss")
                                        : QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  }
  // Fewer rows than sweeps means some rows were folded.
  if (rows_.size() < sweeps_) {
    title +=
        QStringLiteral(" (older sweeps folded into %1)").arg(Counted(rows_.size(), "row", "rows"));
  }
  p.drawText(kLeft, 26, title);
  p.setFont(font);

  // The rows, oldest at the top: a pixel a channel and a row, stretched over the plot (the axis
  // gives each channel its step's width).
  const size_t n = rows_.size();
  if (n > 0) {
    // One pixel per channel and per row; drawImage then stretches this small image over the plot
    // rectangle.
    QImage cells(static_cast<int>(range_.Channels()), static_cast<int>(n), QImage::Format_RGB32);
    for (size_t i = 0; i < n; ++i) {
      const Row& row = rows_[i];
      auto* line = reinterpret_cast<QRgb*>(cells.scanLine(static_cast<int>(i)));
      for (size_t c = 0; c < row.count.size(); ++c) {
        // A channel no sweep read is grey; otherwise the mean over top, which LevelColour clamps
        // to 0–1.
        line[c] =
            (row.count[c] == 0 ? kUnread : LevelColour(row.sum_dbuv[c] / row.count[c] / top)).rgb();
      }
    }
    p.drawImage(QRectF(plot), cells);
  } else {
    p.fillRect(plot, kUnread);
  }
  p.setPen(Qt::black);
  p.drawRect(plot.adjusted(-1, -1, 0, 0));
  DrawFrequencyAxis(p, plot, axis, range_.band, true);

  // The time axis: the time each row began, as many as fit.
  const bool with_date =
      n > 0 && rows_.front().first_started.toUTC().date() != rows_.back().last_ended.toUTC().date();
  double last_label_y = -1e9;
  for (size_t i = 0; i < n; ++i) {
    // Rows share the plot height evenly; a label is drawn only if it lies at least two text lines
    // below the last one drawn.
    const double y = plot.top() + static_cast<double>(i) * kPlotHeight / n;
    if (y - last_label_y < metrics.height() * 2) continue;
    last_label_y = y;
    const QString text = UtcTime(rows_[i].first_started, with_date);
    p.drawLine(QPointF(plot.left() - 5, y), QPointF(plot.left() - 1, y));
    p.drawText(QPointF(plot.left() - 8 - metrics.horizontalAdvance(text), y + metrics.ascent()),
               text);
  }
  p.save();
  p.translate(18, plot.center().y());
  p.rotate(-90);
  const QString time_unit = QStringLiteral("time (UTC), each row a sweep began");
  p.drawText(-metrics.horizontalAdvance(time_unit) / 2, 0, time_unit);
  p.restore();

  // The colour scale.
  const QRect scale(plot.right() + 30, plot.top(), kScaleWidth, kPlotHeight);
  for (int y = 0; y < kPlotHeight; ++y) {
    // Drawn top down: y = 0 gives 1 − 0.5/500, almost the top colour, so the strongest colour is
    // at the top.
    p.setPen(LevelColour(1.0 - (y + 0.5) / kPlotHeight));
    p.drawLine(scale.left(), scale.top() + y, scale.right(), scale.top() + y);
  }
  p.setPen(Qt::black);
  p.drawRect(scale.adjusted(-1, -1, 0, 0));
  const double tick = NiceStep(top, 8);
  for (double v = 0; v <= top + 1e-9; v += tick) {
    // A value maps linearly onto the scale: 0 at its bottom edge, top at its highest pixel.
    const int y = scale.bottom() - static_cast<int>(std::lround(v / top * (kPlotHeight - 1)));
    p.drawLine(scale.right() + 1, y, scale.right() + 5, y);
    p.drawText(scale.right() + 8, y + metrics.ascent() / 2 - 1, QString::number(v));
  }
  p.save();
  p.translate(scale.right() + 55, plot.center().y());
  p.rotate(90);
  const QString level_unit = QStringLiteral("signal strength (dBµV)");
  p.drawText(-metrics.horizontalAdvance(level_unit) / 2, 0, level_unit);
  p.restore();

  // The stations of the last sweep: a mark above the plot, the label upright.
  double last_label_x = -1e9;
  for (const tuner::ChannelReading& r : last_) {
    if (!r.valid) continue;
    const double x = axis.X(r.frequency_khz);
    // A label is pushed at least one text line right of the previous label, and the dotted leader
    // joins it to its station's mark.
    const double label_x = std::max(x, last_label_x + metrics.height());
    last_label_x = label_x;
    const int strip_bottom = plot.top() - 12;
    p.setPen(QPen(QColor(120, 120, 120), 1, Qt::DotLine));
    p.drawLine(QPointF(x, plot.top() - 2), QPointF(x, plot.top() - 8));
    p.drawLine(QPointF(x, plot.top() - 8), QPointF(label_x, strip_bottom));
    p.setPen(Qt::black);
    p.save();
    p.translate(label_x + metrics.ascent() / 2.0 - 1, strip_bottom);
    p.rotate(-90);
    p.drawText(0, 0,
               metrics.elidedText(StationLabel(range_.band, r), Qt::ElideRight, kLabelStrip - 6));
    p.restore();
  }
  p.end();
  // The counts are stored as text keys, which PNG keeps with the image.
  image.setText(QStringLiteral("Sweeps"), QString::number(sweeps_));
  image.setText(QStringLiteral("Rows"), QString::number(rows_.size()));
  return image;
}

}  // namespace app
