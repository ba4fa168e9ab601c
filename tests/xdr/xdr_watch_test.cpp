// On the virtual clock, in-process: with XDR clients logged in and RDS running, the door's signal
// watch keeps the reading fresh between RDS passes, and the passes still lose no group.
#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "app_fixture.h"
#include "event_loop_wait.h"
#include "virtual_message_loop.h"
#include "xdr/xdr_tuner.h"

using app::TForm1;
using test_support::WaitFor;

namespace {

constexpr int64_t kMs = 1'000'000;

// Logs in with the empty password; true once the relay said OK.
bool LogIn(QTcpSocket& socket, quint16 port) {
  socket.connectToHost(QHostAddress::LocalHost, port);
  QByteArray got;
  if (!WaitFor([&] { return (got += socket.readAll()).size() >= 17; })) return false;
  socket.write(QCryptographicHash::hash(got.left(16), QCryptographicHash::Sha1).toHex() + "\nx\n");
  return WaitFor([&] { return (got += socket.readAll()).contains("OK\n"); });
}

}  // namespace

class XdrWatchTest : public QObject {
  Q_OBJECT

 private slots:
  void SignalKeepsItsPaceWhileRdsRuns() {
    app_test::AppFixture f;
    app_test::VirtualMessageLoop loop(f.form, f.time);
    f.message_loop = [&] { loop.ProcessPending(); };
    f.form.FormCreate();
    loop.Run([&] { f.form.TabControl1.setCurrentIndex(TForm1::kTabFm); });
    loop.TickSignalWatch();
    app::Radio& radio = f.form.radio();
    app::Turns turns(radio);
    app::XdrTuner xdr(radio, turns);
    QVERIFY(xdr.Listen({}));
    QTcpSocket first;
    QTcpSocket second;
    QVERIFY(LogIn(first, xdr.server().port()));
    QVERIFY(LogIn(second, xdr.server().port()));
    QVERIFY(WaitFor([&] { return radio.rds_running() && radio.signal_wanted(); }));

    // The poll that follows the band switch's tune settles first: from then on only RDS passes
    // (and the watch's own reads) hold the window's thread.
    loop.RunUntil(f.time.NowNs() + 5'000 * kMs);
    QVERIFY(!f.form.Timer2.isActive());
    std::vector<int64_t> readings;
    QObject::connect(&radio, &app::Radio::SignalWatched, &xdr,
                     [&] { readings.push_back(f.time.NowNs()); });
    int64_t groups = 0;
    QObject::connect(&radio, &app::Radio::RdsGroupRead, &xdr, [&] { ++groups; });
    const sim::TunerChip& chip = f.board.chip();
    const int64_t lost = chip.rds_groups_overflowed();
    const int64_t start = f.time.NowNs();
    const int64_t end = start + 60'000 * kMs;
    loop.RunUntil(end);

    int64_t oldest = 0;  // the longest the door went without a fresh reading
    int64_t since = start;
    for (const int64_t at : readings) {
      oldest = std::max(oldest, at - since);
      since = at;
    }
    oldest = std::max(oldest, end - since);
    const int64_t longest_pass = loop.longest_tick_ns(&f.form.Timer3);
    QVERIFY(longest_pass > 100 * kMs);
    QVERIFY2(oldest <= longest_pass + 100 * kMs,
             qPrintable(QStringLiteral("a reading %1 ms old; the longest RDS pass took %2 ms")
                            .arg(oldest / kMs)
                            .arg(longest_pass / kMs)));
    QVERIFY(readings.size() > 300);
    QVERIFY(groups >= 600);
    QCOMPARE(chip.rds_groups_overflowed() - lost, int64_t{0});
    f.CheckCleanRun();
  }
};

QTEST_MAIN(XdrWatchTest)
#include "xdr_watch_test.moc"
