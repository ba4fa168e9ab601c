// The repeated band scan as a waterfall, as listeners know it from rtl_power's heat maps: time
// runs down, frequency across, and the signal strength of each channel is a colour, with the
// colour scale beside it, the time axis in UTC and the stations of the last sweep labelled.
//
// It keeps at most kMaxRows rows whatever the number of sweeps: when one more would not fit, the
// two neighbouring rows that hold the fewest sweeps between them fold into one (the older pair
// when several are as few), so older sweeps fold together first and the latest stay one a row.
// A folded row shows each channel's mean strength over its sweeps.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <optional>
#include <span>
#include <vector>

#include "tuner/band_scan.h"

namespace app {

class ScanWaterfall {
 public:
  static constexpr size_t kMaxRows = 500;
  static constexpr int kWidth = 1400;
  static constexpr int kHeight = 770;

  struct Row {
    QDateTime first_started;  // the first of its sweeps began
    QDateTime last_ended;     // the last of its sweeps ended
    size_t sweeps = 0;
    std::vector<double> sum_dbuv;  // a channel's strengths added up, one per channel of the range
    std::vector<uint32_t> count;   // how many sweeps read the channel (0: none did)
  };

  explicit ScanWaterfall(tuner::ScanRange range);

  // One more sweep: the channels it read (from the first of the range; a stopped sweep has
  // fewer), when it began and ended.
  void Add(std::span<const tuner::ChannelReading> readings, const QDateTime& started_utc,
           const QDateTime& ended_utc);

  const std::vector<Row>& rows() const { return rows_; }
  size_t sweeps() const { return sweeps_; }

  // The picture; its PNG text keys "Sweeps" and "Rows" give the counts.
  QImage Draw() const;

 private:
  void Fold();

  tuner::ScanRange range_;
  std::vector<Row> rows_;
  size_t sweeps_ = 0;
  std::vector<tuner::ChannelReading> last_;  // the last sweep, for its stations' labels
};

}  // namespace app
