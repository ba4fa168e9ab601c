// The band scan's table and picture, from scans on the simulated board on virtual time with the
// scan's own station file: a whole FM band with RDS, a medium wave band, and a board pulled
// mid-scan. Set TUNAVO_SCAN_PICTURES to a directory to keep the pictures for a look.
#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <sstream>

#include "scan/scan_picture.h"
#include "scan/scan_table.h"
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
Scanned Scan(const char* range_text, bool rds, int pull_after = -1) {
  std::string error;
  auto band =
      sim::LoadStationFile(std::string(TUNAVO_TEST_DATA) + "/scan_stations.toml", error);
  testing_board::RadioBoard radio(band.value_or(sim::Band{}));
  const auto range = tuner::ParseScanRange(range_text, error);
  if (range->band == tuner::ScanBand::kFm) {
    radio.PowerUpFm();
  } else {
    radio.tuner.PowerDown();
    radio.tuner.PowerUpAm();
    radio.tuner.SetReferenceClock();
  }
  tuner::BandScan scan(radio.tuner.bus(), radio.clock, *range, tuner::ScanOptions{.rds_dwell = rds});
  int channels = 0;
  while (scan.Next() == tuner::BandScan::Result::kChannel) {
    if (++channels == pull_after) radio.board.usb().Unplug();
  }
  return {*range, scan.readings(), scan.stop()};
}

std::vector<std::string> Lines(const Scanned& s) {
  std::ostringstream out;
  app::WriteScanTable(out, s.range, s.readings, s.stop);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Draws the picture, checks it comes back from its file as a PNG of the stated size, and keeps
// it where TUNAVO_SCAN_PICTURES says.
void CheckPicture(const Scanned& s, const QString& name) {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(name);
  QString error;
  QVERIFY(app::WriteScanPicture(path, s.range, s.readings, s.stop, error));
  QImageReader reader(path);
  QCOMPARE(reader.format(), QByteArray("png"));
  QCOMPARE(reader.size(), QSize(app::kScanPictureWidth, app::kScanPictureHeight));
  QVERIFY(app::kScanPictureWidth >= 1000);
  const QString keep = qEnvironmentVariable("TUNAVO_SCAN_PICTURES");
  if (!keep.isEmpty()) QFile::copy(path, QDir(keep).filePath(name));
}

}  // namespace

class ScanOutputTest : public QObject {
  Q_OBJECT

 private slots:
  void theFmBandWithRdsGivesARowAChannelAndItsStationsNames();
  void aMediumWaveRowHasNoFmColumns();
  void aBoardPulledMidScanKeepsTheRowsReadAndSaysWhereItStopped();
  void aPictureThatCannotBeWrittenNamesItsFile();
};

void ScanOutputTest::theFmBandWithRdsGivesARowAChannelAndItsStationsNames() {
  const Scanned s = Scan("fm", true);
  QVERIFY(!s.stop);
  const auto lines = Lines(s);
  QCOMPARE(lines.at(0), std::string(app::kScanTableHeader));
  size_t rows = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i][0] == '#') continue;
    ++rows;
  }
  QCOMPARE(rows, size_t{206});
  QVERIFY(std::find(lines.begin(), lines.end(), "88000,50,30,1,0,1,100,0,0,1234,\"SCAN ONE\"") !=
          lines.end());
  QVERIFY(std::find(lines.begin(), lines.end(), "95000,40,20,1,0,0,0,0,0,,") != lines.end());
  CheckPicture(s, QStringLiteral("scan_fm.png"));
}

void ScanOutputTest::aMediumWaveRowHasNoFmColumns() {
  const Scanned s = Scan("mw", false);
  const auto lines = Lines(s);
  QVERIFY(std::find(lines.begin(), lines.end(), "999,45,25,1,0,,,,,,") != lines.end());
  CheckPicture(s, QStringLiteral("scan_mw.png"));
}

void ScanOutputTest::aBoardPulledMidScanKeepsTheRowsReadAndSaysWhereItStopped() {
  const Scanned s = Scan("fm", false, 60);
  QVERIFY(s.stop.has_value());
  QCOMPARE(s.readings.size(), size_t{60});
  const auto lines = Lines(s);
  QCOMPARE(lines.size(), size_t{1 + 1 + 60 + 1});
  QCOMPARE(lines[61].substr(0, 6), std::string("93400,"));
  const std::string last = lines.back();
  QVERIFY2(last.rfind("# scan stopped at 93.50 MHz after 60 of 206 channels: the board failed", 0) == 0,
           last.c_str());
  CheckPicture(s, QStringLiteral("scan_fm_stopped.png"));
}

void ScanOutputTest::aPictureThatCannotBeWrittenNamesItsFile() {
  const Scanned s = Scan("95M:95M:100k", false);
  QString error;
  QVERIFY(!app::WriteScanPicture(QStringLiteral("/nonexistent-dir/scan.png"), s.range, s.readings,
                                 s.stop, error));
  QVERIFY2(error.contains(QStringLiteral("/nonexistent-dir/scan.png")), qPrintable(error));
  CheckPicture(s, QStringLiteral("scan_one.png"));
}

QTEST_MAIN(ScanOutputTest)
#include "scan_output_test.moc"
