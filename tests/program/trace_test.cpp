// The bus trace of a band switch, read back by an independent I2C decoder (sigrok's), when
// sigrok-cli is installed.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app_fixture.h"
#include "devicelink/exchange_trace.h"

class TraceTest : public QObject {
  Q_OBJECT

 private slots:
  void sigrokReadsTheFmSwitchWithEveryByteAcknowledged();
};

void TraceTest::sigrokReadsTheFmSwitchWithEveryByteAcknowledged() {
  QProcess probe;
  probe.start(QStringLiteral("sigrok-cli"), {QStringLiteral("--version")});
  // Gives sigrok-cli ten seconds to print its version, and skips the test when it is missing,
  // hangs or fails, so machines without it still pass.
  if (!probe.waitForFinished(10000) || probe.exitCode() != 0) QSKIP("sigrok-cli is not installed");

  sim::VirtualClock time;
  sim::Board board(time, sim::DefaultBand(sim::Fading::kOff));
  devicelink::RecordingErrorSink errors;
  devicelink::ExchangeTrace trace(time);
  app::TForm1 form(
      board.driver(), time, &errors, [] {}, &trace);
  form.FormCreate();
  // Switching to the FM tab after FormCreate is what puts the band switch on the bus, recorded by
  // the trace passed to the form.
  form.TabControl1.setCurrentIndex(app::TForm1::kTabFm);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("fm.vcd"));
  // The VCD signals must be named scl and sda, since the decoder option below binds its channels
  // by those names.
  QVERIFY(trace.SaveVcd(path.toStdString()));
  QProcess sigrok;
  sigrok.start(QStringLiteral("sigrok-cli"),
               {QStringLiteral("-I"), QStringLiteral("vcd"), QStringLiteral("-i"), path,
                QStringLiteral("-P"), QStringLiteral("i2c:scl=scl:sda=sda"), QStringLiteral("-A"),
                QStringLiteral("i2c=start:stop:address-write:address-read:data-write:data-read:"
                               "ack:nack")});
  QVERIFY(sigrok.waitForFinished(120000));
  const QStringList lines =
      QString::fromUtf8(sigrok.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);

  // Every written byte is acknowledged; the writes, polls left out, are the FM switch.
  QStringList commands;
  QString command;
  for (int i = 0; i < lines.size(); ++i) {
    // Takes everything after the first ": " of a line such as "i2c-1: Data write: 05", keeping
    // "Data write: 05".
    const QString event = lines[i].section(QStringLiteral(": "), 1);
    if (event.startsWith(QStringLiteral("Data write: ")) ||
        event.startsWith(QStringLiteral("Address write: "))) {
      // The line right after each written address or data byte must end in ": ACK"; the bound
      // check fails a write on the last line rather than reading past the list.
      QVERIFY2(i + 1 < lines.size() && lines[i + 1].endsWith(QStringLiteral(": ACK")),
               qPrintable(lines[i]));
    }
    // A start, repeated ones included, drops bytes gathered since the last stop.
    if (event == QStringLiteral("Start")) command.clear();
    if (event.startsWith(QStringLiteral("Data write: "))) {
      // mid(12) cuts the 12 characters of "Data write: ", so bytes 01, 00 and 05 build "01 00 05".
      command += (command.isEmpty() ? QString() : QStringLiteral(" ")) + event.mid(12);
    }
    // A lone "14" is a poll and is left out.
    if (event == QStringLiteral("Stop") && !command.isEmpty() && command != QStringLiteral("14")) {
      commands << command;
      command.clear();
    }
  }
  const QStringList expected = {
      QStringLiteral("11"),
      QStringLiteral("01 00 05"),
      QStringLiteral("12 00 02 02 00 7D"),
      QStringLiteral("12 00 02 01 7D 00"),
      QStringLiteral("12 00 40 00 00 2F"),
      QStringLiteral("12 00 15 02 00 01"),
      QStringLiteral("20 00 22 B0 00 00"),
  };
  QCOMPARE(commands, expected);
}

QTEST_MAIN(TraceTest)
#include "trace_test.moc"
