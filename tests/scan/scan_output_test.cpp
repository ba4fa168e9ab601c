// The band scan's files, from scans on the simulated board on virtual time with the scan's own
// station file and a wall clock fixed by the test: the table's rows (a whole FM band with RDS, a
// medium wave band), the sweeps' JSON array, the pictures (a board pulled mid-scan, repeated
// sweeps as a waterfall, its rows folded past its limit), and files that cannot be written. Set
// TUNAVO_SCAN_PICTURES to a directory to keep the pictures for a look.
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <sstream>

#include "scan/scan_files.h"
#include "scan/scan_picture.h"
#include "scan/scan_table.h"
#include "scan/scan_waterfall.h"
#include "radio_board.h"
#include "sim/station_file.h"
#include "tuner/band_scan.h"

namespace {

struct Scanned {
  tuner::ScanRange range;
  std::vector<tuner::ChannelReading> readings;
  std::optional<tuner::ScanStop> stop;
};

// Scans `range_text` on the scan's station file; `pull_after` channels in, the board is pulled.
// `each_channel` runs after every channel read.
Scanned Scan(const char* range_text, bool rds, int pull_after = -1,
             const std::function<void()>& each_channel = {}) {
  std::string error;
  auto band =
      sim::LoadStationFile(std::string(TUNAVO_TEST_DATA) + "/scan_stations.toml", error);
  testing_board::RadioBoard radio(band.value_or(sim::Band{}));
  const auto range = tuner::ParseScanRange(range_text, error);
  if (range->band == tuner::Band::kFm) {
    radio.PowerUpFm();
  } else {
    radio.tuner.PowerDown();
    radio.tuner.PowerUpAm();
    radio.tuner.SetReferenceClock();
  }
  tuner::BandScan scan(radio.tuner.bus(), radio.clock, *range, tuner::ScanOptions{.rds_dwell = rds});
  int channels = 0;
  while (scan.Next() == tuner::BandScan::Result::kChannel) {
    if (each_channel) each_channel();
    if (++channels == pull_after) radio.board.usb().Unplug();
  }
  return {*range, scan.readings(), scan.stop()};
}

// A wall clock that starts at 2026-03-01 12:00:00 UTC and moves on a second each time it is read.
app::WallClock FixedClock() {
  auto next = std::make_shared<QDateTime>(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  return [next] {
    const QDateTime now = *next;
    *next = next->addSecs(1);
    return now;
  };
}

std::vector<std::string> Rows(const Scanned& s, const app::WallClock& clock) {
  std::vector<QDateTime> times;
  for (size_t i = 0; i < s.readings.size(); ++i) times.push_back(clock());
  std::ostringstream out;
  app::WriteScanRows(out, s.range.band, s.readings, times);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture comes back from its file as a PNG of the stated size; it is kept where
// TUNAVO_SCAN_PICTURES says.
void CheckPicture(const QString& path, QSize size) {
  QImageReader reader(path);
  QCOMPARE(reader.format(), QByteArray("png"));
  QCOMPARE(reader.size(), size);
  QVERIFY(!reader.read().isNull());
  const QString keep = qEnvironmentVariable("TUNAVO_SCAN_PICTURES");
  if (!keep.isEmpty()) {
    const QString copy = QDir(keep).filePath(QFileInfo(path).fileName());
    QFile::remove(copy);
    QFile::copy(path, copy);
  }
}

const QSize kPictureSize(app::kScanPictureWidth, app::kScanPictureHeight);
const QSize kWaterfallSize(app::ScanWaterfall::kWidth, app::ScanWaterfall::kHeight);

}  // namespace

class ScanOutputTest : public QObject {
  Q_OBJECT

 private slots:
  void tableRowsCarryTheirTimeAndOnlyTheColumnsTheBandHas();
  void aStationIsLabelledByNameElseByPi();
  void repeatedSweepsAppendRowsAndObjectsAndDrawAWaterfallRowEach();
  void aBoardPulledMidScanIsRecordedInTheSweepsObject();
  void theWaterfallFoldsOlderSweepsPastItsRows();
  void filesThatCannotBeWrittenNameTheSystemsReason();
};

void ScanOutputTest::tableRowsCarryTheirTimeAndOnlyTheColumnsTheBandHas() {
  const Scanned fm = Scan("fm", true);
  QVERIFY(!fm.stop);
  const auto fm_rows = Rows(fm, FixedClock());
  QCOMPARE(fm_rows.size(), size_t{206});
  QCOMPARE(fm_rows.front().substr(0, 31), std::string("2026-03-01T12:00:00.000Z,87500,"));
  // 88.00 MHz is the fifth channel: the fifth second.
  QVERIFY(Has(fm_rows, "2026-03-01T12:00:05.000Z,88000,50,30,1,0,1,100,0,0,1234,\"SCAN ONE\""));
  QVERIFY(Has(fm_rows, "2026-03-01T12:01:15.000Z,95000,40,20,1,0,0,0,0,0,,"));
  const Scanned mw = Scan("mw", false);
  QVERIFY(Has(Rows(mw, FixedClock()), "2026-03-01T12:00:52.000Z,999,45,25,1,0,,,,,,"));
}

void ScanOutputTest::aStationIsLabelledByNameElseByPi() {
  tuner::ChannelReading r;
  r.frequency_khz = 88000;
  r.valid = true;
  QCOMPARE(app::StationLabel(tuner::Band::kFm, r), QStringLiteral("88.00 MHz"));
  r.pi = 0xd3c1;
  QCOMPARE(app::StationLabel(tuner::Band::kFm, r), QStringLiteral("88.00 MHz  PI D3C1"));
  r.ps = "SCAN ONE";
  QCOMPARE(app::StationLabel(tuner::Band::kFm, r), QStringLiteral("88.00 MHz  SCAN ONE"));
}

void ScanOutputTest::repeatedSweepsAppendRowsAndObjectsAndDrawAWaterfallRowEach() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const auto paths = app::ScanFiles::PathsFor(dir.filePath(QStringLiteral("scan_repeat")), true);
  std::string parse_error;
  app::ScanFiles files(paths, *tuner::ParseScanRange("fm", parse_error), true,
                       QStringLiteral("Tunavo 9.9"), FixedClock());
  QString error;
  QVERIFY(files.Open(error));
  QCOMPARE(QJsonDocument::fromJson(Contents(paths.json)).array().size(), 0);
  for (int sweep = 0; sweep < 3; ++sweep) {
    files.SweepStarted();
    const Scanned s = Scan("fm", true, -1, [&] { files.ChannelRead(); });
    QVERIFY2(files.SweepEnded(s.readings, s.stop, error), qPrintable(error));
  }
  // The table: its header, then 3 x 206 rows and nothing else.
  const QList<QByteArray> lines = Contents(paths.csv).split('\n');
  QCOMPARE(lines.size(), 1 + 3 * 206 + 1);
  QCOMPARE(lines.front(), QByteArray(app::kScanTableHeader));
  QVERIFY(lines.back().isEmpty());
  // Each sweep: its start, 206 channel reads and its end on the clock, a second each.
  QVERIFY(lines[1 + 206].startsWith("2026-03-01T12:03:29.000Z,87500,"));

  QJsonParseError parse;
  const QJsonDocument json = QJsonDocument::fromJson(Contents(paths.json), &parse);
  QVERIFY2(parse.error == QJsonParseError::NoError, qPrintable(parse.errorString()));
  const QJsonArray sweeps = json.array();
  QCOMPARE(sweeps.size(), 3);
  const QJsonObject second = sweeps[1].toObject();
  QCOMPARE(second[QStringLiteral("sweep")].toInt(), 2);
  QCOMPARE(second[QStringLiteral("band")].toString(), QStringLiteral("FM"));
  QCOMPARE(second[QStringLiteral("first_khz")].toInt(), 87500);
  QCOMPARE(second[QStringLiteral("last_khz")].toInt(), 108000);
  QCOMPARE(second[QStringLiteral("step_khz")].toInt(), 100);
  QCOMPARE(second[QStringLiteral("channels_read")].toInt(), 206);
  QCOMPARE(second[QStringLiteral("started_utc")].toString(),
           QStringLiteral("2026-03-01T12:03:28.000Z"));
  QCOMPARE(second[QStringLiteral("ended_utc")].toString(),
           QStringLiteral("2026-03-01T12:06:55.000Z"));
  QVERIFY(second[QStringLiteral("stopped")].isNull());
  QCOMPARE(second[QStringLiteral("program")].toString(), QStringLiteral("Tunavo 9.9"));

  CheckPicture(paths.png, kPictureSize);
  CheckPicture(paths.waterfall, kWaterfallSize);
  QImageReader waterfall(paths.waterfall);
  QCOMPARE(waterfall.text(QStringLiteral("Rows")), QStringLiteral("3"));
  QCOMPARE(waterfall.text(QStringLiteral("Sweeps")), QStringLiteral("3"));
}

void ScanOutputTest::aBoardPulledMidScanIsRecordedInTheSweepsObject() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const auto paths =
      app::ScanFiles::PathsFor(dir.filePath(QStringLiteral("scan_fm_stopped")), false);
  const Scanned s = Scan("fm", false, 60);
  QVERIFY(s.stop.has_value());
  QCOMPARE(s.readings.size(), size_t{60});
  app::ScanFiles files(paths, s.range, false, QStringLiteral("Tunavo 9.9"), FixedClock());
  QString error;
  QVERIFY(files.Open(error));
  files.SweepStarted();
  QVERIFY(files.SweepEnded(s.readings, s.stop, error));
  const QList<QByteArray> lines = Contents(paths.csv).split('\n');
  QCOMPARE(lines.size(), 1 + 60 + 1);
  QVERIFY(lines[60].contains(",93400,"));
  const QJsonObject sweep = QJsonDocument::fromJson(Contents(paths.json)).array()[0].toObject();
  QCOMPARE(sweep[QStringLiteral("channels_read")].toInt(), 60);
  QCOMPARE(sweep[QStringLiteral("channels")].toInt(), 206);
  const QJsonObject stopped = sweep[QStringLiteral("stopped")].toObject();
  QCOMPARE(stopped[QStringLiteral("at_khz")].toInt(), 93500);
  QVERIFY2(
      stopped[QStringLiteral("reason")].toString().startsWith(QStringLiteral("the board failed")),
      qPrintable(stopped[QStringLiteral("reason")].toString()));
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("scan_fm_stopped-waterfall.png"))));
  CheckPicture(paths.png, kPictureSize);
}

// 600 sweeps in 500 rows: every sweep in one row, in order, the latest one a row, and no row
// holding fewer sweeps than a row after it.
void ScanOutputTest::theWaterfallFoldsOlderSweepsPastItsRows() {
  const Scanned s = Scan("88M:89M:100k", false);
  app::ScanWaterfall waterfall(s.range);
  const app::WallClock clock = FixedClock();
  for (int i = 0; i < 600; ++i) {
    std::vector<tuner::ChannelReading> readings = s.readings;
    for (tuner::ChannelReading& r : readings) r.rssi_dbuv = i % 2 == 0 ? 10 : 30;
    const QDateTime started = clock();
    waterfall.Add(readings, started, clock());
  }
  const auto& rows = waterfall.rows();
  QCOMPARE(rows.size(), app::ScanWaterfall::kMaxRows);
  size_t sweeps = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    sweeps += rows[i].sweeps;
    if (i > 0) {
      QVERIFY(rows[i].first_started > rows[i - 1].last_ended);
      QVERIFY(rows[i].sweeps <= rows[i - 1].sweeps);
    }
  }
  QCOMPARE(sweeps, size_t{600});
  QCOMPARE(rows.back().sweeps, size_t{1});
  QVERIFY(rows.front().sweeps > 1);
  // A folded row of two sweeps, one at 10 dBuV and one at 30, shows their mean.
  QCOMPARE(rows.front().sweeps, size_t{2});
  QCOMPARE(rows.front().sum_dbuv[0] / rows.front().count[0], 20.0);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("scan_folded-waterfall.png"));
  QString error;
  QVERIFY(app::SavePicture(waterfall.Draw(), path, error));
  QCOMPARE(QImageReader(path).text(QStringLiteral("Rows")), QStringLiteral("500"));
  CheckPicture(path, kWaterfallSize);
}

void ScanOutputTest::filesThatCannotBeWrittenNameTheSystemsReason() {
  const Scanned s = Scan("95M:95M:100k", false);
  QString error;
  QVERIFY(!app::WriteScanPicture(QStringLiteral("/nonexistent-dir/scan.png"), s.range, s.readings,
                                 s.stop, QDateTime(), error));
  QCOMPARE(error,
           QStringLiteral("cannot write /nonexistent-dir/scan.png: No such file or directory"));
  const auto paths = app::ScanFiles::PathsFor(QStringLiteral("/nonexistent-dir/scan"), true);
  QVERIFY(!app::ScanFiles::CheckWritable(paths, error));
  QCOMPARE(error,
           QStringLiteral("cannot write /nonexistent-dir/scan.csv: No such file or directory"));
  // A folder where the table would go.
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.json")));
  QVERIFY(!app::ScanFiles::CheckWritable(
      app::ScanFiles::PathsFor(dir.filePath(QStringLiteral("taken")), false), error));
  QVERIFY2(
      error.startsWith(
          QStringLiteral("cannot write %1: ").arg(dir.filePath(QStringLiteral("taken.json")))) &&
          error.size() > dir.filePath(QStringLiteral("taken.json")).size() + 16,
      qPrintable(error));
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("taken.csv"))));
}

QTEST_MAIN(ScanOutputTest)
#include "scan_output_test.moc"
