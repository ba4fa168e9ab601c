// The band scan from the command line runs without a window, yet moves on the bus what the scan
// beside the window moves: on the simulated board on virtual time, the start without a window
// (HeadlessScan) and the window's (FormCreate, then the band's tab selected through the door)
// each scan an FM range with RDS, and a medium wave range twice; their traces must agree
// exchange by exchange, times included. The traffic without a window is pinned by a fingerprint
// as well, so that a change to the band's power-up, which both starts share, shows here too.
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <string>

#include "devicelink/error_sink.h"
#include "devicelink/exchange_trace.h"
#include "program/headless_scan.h"
#include "scan/scan_run.h"
#include "sim/board.h"
#include "sim/sim_clock.h"
#include "sim/station_file.h"
#include "window/form.h"

namespace {

struct Run {
  std::vector<devicelink::TracedExchange> exchanges;
  int status = -1;
  size_t host_mistakes = 0;
  std::vector<std::string> errors;
};

sim::Band ScanStations() {
  std::string error;
  std::optional<sim::Band> band =
      sim::LoadStationFile(std::string(TUNAVO_TEST_DATA) + "/scan_stations.toml", error);
  return band.value_or(sim::Band{});
}

// Pulls the board out once the scan on `radio` has read `channels` channels (0: never).
void PullAfter(app::Radio& radio, sim::Board& board, int channels) {
  if (channels == 0) return;
  QObject::connect(&radio, &app::Radio::ScanChannelRead, &radio,
                   [&board, channels](const tuner::ChannelReading&, size_t done, size_t) {
                     if (done == static_cast<size_t>(channels)) board.usb().Unplug();
                   });
}

// One scan of `plan` on a fresh simulated board, started with or without the window; the board
// is pulled out after `pull_after` channels (0: never).
Run Scan(const app::ScanPlan& plan, bool with_window, int pull_after) {
  sim::VirtualClock time;
  sim::Board board(time, ScanStations());
  devicelink::RecordingErrorSink errors;
  devicelink::ExchangeTrace trace(time);
  Run run;
  const auto never = [] { return false; };
  if (with_window) {
    app::TForm1 form(board.driver(), time, &errors, [] {}, &trace);
    form.FormCreate();
    PullAfter(form.radio(), board, pull_after);
    run.status = app::RunScan(form.radio(), never, plan);
  } else {
    app::HeadlessScan scan(board.driver(), time, errors, &trace, [] {});
    scan.StartBoard();
    PullAfter(scan.radio(), board, pull_after);
    run.status = scan.Run(never, plan);
  }
  run.exchanges = trace.exchanges();
  run.host_mistakes = board.chip().host_mistakes();
  run.errors = errors.messages;
  return run;
}

QByteArray Fingerprint(const std::vector<devicelink::TracedExchange>& exchanges) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const devicelink::TracedExchange& e : exchanges) {
    const int64_t start = e.start_ns;
    const auto steps = static_cast<uint32_t>(e.steps.size());
    const auto samples = static_cast<uint32_t>(e.samples.size());
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&start), sizeof start));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&steps), sizeof steps));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(e.steps.data()), steps));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&samples), sizeof samples));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(e.samples.data()), samples));
  }
  return hash.result().toHex();
}

// Where two traces part: the first exchange that differs, or "" when they agree.
QByteArray FirstDifference(const std::vector<devicelink::TracedExchange>& a,
                           const std::vector<devicelink::TracedExchange>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i].start_ns != b[i].start_ns || a[i].steps != b[i].steps ||
        a[i].samples != b[i].samples) {
      return QByteArray("exchange ") + QByteArray::number(qulonglong(i)) + " at " +
             QByteArray::number(qlonglong(a[i].start_ns)) + " ns with the window, " +
             QByteArray::number(qlonglong(b[i].start_ns)) + " ns without; " +
             QByteArray::number(qulonglong(a[i].steps.size())) + " and " +
             QByteArray::number(qulonglong(b[i].steps.size())) + " steps";
    }
  }
  if (a.size() != b.size()) {
    return QByteArray::number(qulonglong(a.size())) + " exchanges with the window, " +
           QByteArray::number(qulonglong(b.size())) + " without";
  }
  return {};
}

}  // namespace

class HeadlessScanTest : public QObject {
  Q_OBJECT

 private slots:
  void theScanWithoutAWindowMovesTheWindowsBytes_data();
  void theScanWithoutAWindowMovesTheWindowsBytes();
};

void HeadlessScanTest::theScanWithoutAWindowMovesTheWindowsBytes_data() {
  QTest::addColumn<QString>("range");
  QTest::addColumn<bool>("rds");
  QTest::addColumn<QString>("repeat");  // empty: one sweep
  QTest::addColumn<int>("pull_after");  // the board pulled out after so many channels (0: never)
  QTest::addColumn<QByteArray>("fingerprint");
  // When the traffic changes on purpose, check it (trace_golden_test.cpp says how) and put the
  // printed fingerprints here.
  QTest::newRow("FM with RDS")
      << QStringLiteral("87.9M:88.3M:100k") << true << QString() << 0
      << QByteArray("732ecc1d06ea34575cb6433dcdcf07f3c28a6e2dcc7ee5101feeafa7adfe14fc");
  QTest::newRow("medium wave, two sweeps")
      << QStringLiteral("990k:1008k:9k") << false << QStringLiteral("2") << 0
      << QByteArray("4908b02f88b20acc4a7009ce52095e14a2f288f9547990b316293042cb43be38");
  QTest::newRow("FM, the board pulled out at the third channel")
      << QStringLiteral("87.9M:88.3M:100k") << true << QString() << 3
      << QByteArray("cc579914965dc7e17635d6ee2360b7dbed1bae4209ed88b3d7b897fa4111ab1f");
}

void HeadlessScanTest::theScanWithoutAWindowMovesTheWindowsBytes() {
  QFETCH(QString, range);
  QFETCH(bool, rds);
  QFETCH(QString, repeat);
  QFETCH(int, pull_after);
  QFETCH(QByteArray, fingerprint);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const std::optional<app::ScanPlan> plan =
      app::PlanScan(range, dir.filePath(QStringLiteral("scan")), rds,
                    repeat.isEmpty() ? std::nullopt : std::optional<QString>(repeat));
  QVERIFY(plan.has_value());

  const Run window = Scan(*plan, /*with_window=*/true, pull_after);
  const Run headless = Scan(*plan, /*with_window=*/false, pull_after);
  for (const Run* run : {&window, &headless}) {
    // A pulled board ends the scan short: status 1, the failed driver calls said.
    QCOMPARE(run->status, pull_after == 0 ? 0 : 1);
    QCOMPARE(run->errors.empty(), pull_after == 0);
    QCOMPARE(run->host_mistakes, size_t{0});
  }
  QCOMPARE(headless.errors, window.errors);
  QVERIFY(headless.exchanges.size() > 100);
  QCOMPARE(FirstDifference(window.exchanges, headless.exchanges), QByteArray());
  const QByteArray actual = Fingerprint(headless.exchanges);
  qInfo("%zu exchanges; fingerprint %s", headless.exchanges.size(), actual.constData());
  QCOMPARE(actual, fingerprint);
}

QTEST_MAIN(HeadlessScanTest)
#include "headless_scan_test.moc"
