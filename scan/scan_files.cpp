/*
 * Writes a band scan's output files and keeps them whole between sweeps. Open creates the table
 * with its header and a JSON file holding an empty array. Each sweep then calls SweepStarted,
 * ChannelRead once for each channel read, and SweepEnded. SweepEnded appends the rows, redraws the
 * picture and the optional waterfall, and splices the sweep's object into the array last. The
 * sweep's start time and read times are shared state that SweepEnded clears, ready for the next
 * sweep.
 */
#include "scan/scan_files.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <sstream>

#include "scan/scan_picture.h"
#include "scan/scan_table.h"

namespace app {

namespace {

// The JSON array's end as this file writes it: whatever is added goes in before it.
constexpr char kArrayEnd[] = "\n]\n";
// This must equal the length of kArrayEnd. AppendSweepObject compares that many bytes at the
// file's end.
constexpr qint64 kArrayEndSize = 3;

QString CannotWrite(const QString& path, const QString& reason) {
  return QStringLiteral("cannot write %1: %2").arg(path, reason);
}

}  // namespace

QDateTime SystemUtcNow() { return QDateTime::currentDateTimeUtc(); }

ScanFiles::Paths ScanFiles::PathsFor(const QString& prefix, bool waterfall) {
  return {prefix + QStringLiteral(".csv"), prefix + QStringLiteral(".json"),
          prefix + QStringLiteral(".png"),
          waterfall ? prefix + QStringLiteral("-waterfall.png") : QString()};
}

// Opening for appending creates a missing file without emptying an existing one. A file that did
// not exist before the check is removed again, so the check leaves nothing new behind. Empty
// paths, such as an absent waterfall, are skipped.
bool ScanFiles::CheckWritable(const Paths& paths, QString& error) {
  for (const QString& path : {paths.csv, paths.json, paths.png, paths.waterfall}) {
    if (path.isEmpty()) continue;
    QFile file(path);
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
      error = CannotWrite(path, file.errorString());
      return false;
    }
    file.close();
    if (!existed) file.remove();
  }
  return true;
}

ScanFiles::ScanFiles(Paths paths, tuner::ScanRange range, bool rds_dwell, QString program,
                     WallClock clock)
    : paths_(std::move(paths)),
      range_(range),
      rds_dwell_(rds_dwell),
      program_(std::move(program)),
      clock_(std::move(clock)) {
  // The waterfall exists only when a path was given. SweepEnded tests waterfall_ to decide whether
  // to draw and save it.
  if (!paths_.waterfall.isEmpty()) waterfall_.emplace(range_);
}

bool ScanFiles::Open(QString& error) {
  csv_.setFileName(paths_.csv);
  // Truncate replaces an earlier run's table. The header is flushed at once, so the file holds it
  // even if no sweep ever ends.
  if (!csv_.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      csv_.write(QByteArray(kScanTableHeader) + '\n') < 0 || !csv_.flush()) {
    error = CannotWrite(paths_.csv, csv_.errorString());
    return false;
  }
  // The sweeps' array, empty until the first sweep has ended.
  QSaveFile json(paths_.json);
  // QSaveFile replaces the target only on commit. The file is therefore either what it held before
  // or exactly "[\n]\n", the four-byte empty array that AppendSweepObject recognises by its size
  // of 1 + kArrayEndSize.
  if (!json.open(QIODevice::WriteOnly) || json.write(QByteArray("[") + kArrayEnd) < 0 ||
      !json.commit()) {
    error = CannotWrite(paths_.json, json.errorString());
    return false;
  }
  return true;
}

void ScanFiles::SweepStarted() {
  sweep_started_ = clock_();
  read_at_.clear();
}

void ScanFiles::ChannelRead() {
  // Read times stop at the range's channel count, so extra calls add nothing.
  if (read_at_.size() < range_.Channels()) read_at_.push_back(clock_());
}

bool ScanFiles::SweepEnded(std::span<const tuner::ChannelReading> readings,
                           const std::optional<tuner::ScanStop>& stop, QString& error) {
  const QDateTime ended = clock_();
  // A sweep that ends without SweepStarted having been called takes its end time as its start.
  if (!sweep_started_.isValid()) sweep_started_ = ended;
  ++sweeps_;
  bool ok = true;
  // Only the first failure's message is kept. Every write below still runs after a failure.
  auto failed = [&](const QString& message) {
    if (ok) error = message;
    ok = false;
  };

  std::ostringstream rows;
  WriteScanRows(rows, range_.band, readings, read_at_);
  const std::string text = rows.str();
  if (!csv_.isOpen() || csv_.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
      !csv_.flush()) {
    failed(CannotWrite(paths_.csv, csv_.errorString()));
  }

  // The picture is drawn afresh from this sweep's readings alone and replaces the last one.
  if (QString why; !WriteScanPicture(paths_.png, range_, readings, stop, sweep_started_, why)) {
    failed(why);
  }
  if (waterfall_) {
    waterfall_->Add(readings, sweep_started_, ended);
    // The waterfall keeps every sweep added so far and is redrawn and saved whole each time.
    if (QString why; !SavePicture(waterfall_->Draw(), paths_.waterfall, why)) failed(why);
  }

  QJsonObject object{
      {QStringLiteral("sweep"), static_cast<qint64>(sweeps_)},
      {QStringLiteral("band"), range_.band == tuner::Band::kFm ? "FM" : "AM"},
      {QStringLiteral("first_khz"), static_cast<qint64>(range_.first_khz)},
      {QStringLiteral("last_khz"), static_cast<qint64>(range_.last_khz)},
      {QStringLiteral("step_khz"), static_cast<qint64>(range_.step_khz)},
      {QStringLiteral("channels"), static_cast<qint64>(range_.Channels())},
      {QStringLiteral("channels_read"), static_cast<qint64>(readings.size())},
      {QStringLiteral("rds_dwell"), rds_dwell_},
      {QStringLiteral("started_utc"), QString::fromStdString(UtcText(sweep_started_))},
      {QStringLiteral("ended_utc"), QString::fromStdString(UtcText(ended))},
      {QStringLiteral("stopped"), QJsonValue::Null},
      {QStringLiteral("program"), program_},
  };
  if (stop) {
    object[QStringLiteral("stopped")] = QJsonObject{
        {QStringLiteral("at_khz"), static_cast<qint64>(stop->at_khz)},
        {QStringLiteral("reason"), QString::fromStdString(stop->reason)},
    };
  }
  // The sweep's object last: once it is there, every other file holds the sweep.
  if (QString why; !AppendSweepObject(QJsonDocument(object).toJson(QJsonDocument::Compact), why)) {
    failed(why);
  }
  // Cleared so that the next sweep does not reuse this start time or these read times.
  sweep_started_ = QDateTime();
  read_at_.clear();
  return ok;
}

// The object goes in before the array's end, which is written after it again: the file is a whole
// array again as soon as the one write is done.
bool ScanFiles::AppendSweepObject(const QByteArray& object, QString& error) {
  // ReadWrite opens without truncating, so the sweeps already written stay in place.
  QFile file(paths_.json);
  if (!file.open(QIODevice::ReadWrite)) {
    error = CannotWrite(paths_.json, file.errorString());
    return false;
  }
  const qint64 size = file.size();
  // The file must hold at least "[" and the array's end, and end with exactly those three bytes.
  // Otherwise something else has changed it, and nothing is written.
  if (size < 1 + kArrayEndSize || !file.seek(size - kArrayEndSize) ||
      file.read(kArrayEndSize) != QByteArray(kArrayEnd)) {
    error = CannotWrite(paths_.json, QStringLiteral("it no longer ends as this scan wrote it"));
    return false;
  }
  // On the empty array "[\n]\n" (size 4), the first sweep gives "[\n{...}\n]\n". Later sweeps add
  // ",\n{...}\n]\n" in place of the old end.
  const QByteArray added = (size == 1 + kArrayEndSize ? "\n" : ",\n") + object + kArrayEnd;
  // Writing starts over the old end's three bytes. Since the file only grows, no truncation is
  // needed.
  if (!file.seek(size - kArrayEndSize) || file.write(added) != added.size() || !file.flush()) {
    error = CannotWrite(paths_.json, file.errorString());
    return false;
  }
  return true;
}

}  // namespace app
