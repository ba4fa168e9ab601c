// The RDS log behind the window: a line for every group a decoding pass reads, a "%" line for
// every band switch, tune and seek result; and the program refusing a log it cannot open.
#include "rds/rds_log.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "program/radio_log.h"
#include "app_fixture.h"
#include "program_process.h"

using app::TForm1;
using app_test::AppFixture;

constexpr uint8_t kFmRdsStatus = 0x24;

class RdsLogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void aLineForEachGroupAndEachChangeOfFrequency();
  void aSeekEndedBySMeterWritesItsLine();
  void aLogThatCannotBeOpenedStopsTheProgram();

 private:
  // The lines written since the last call.
  QStringList NewLines();

  std::unique_ptr<QTemporaryDir> dir_;
  QString path_;
  int lines_seen_ = 0;
  std::unique_ptr<rds::RdsLog> log_;
  std::unique_ptr<AppFixture> f_;
};

void RdsLogTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  path_ = dir_->filePath(QStringLiteral("rds.txt"));
  lines_seen_ = 0;
  log_ = std::make_unique<rds::RdsLog>([] { return rds::LocalTime{2024, 5, 17, 12, 0, 0, 0}; });
  std::string error;
  QVERIFY2(log_->Open(path_.toStdString(), "Tunavo", error), error.c_str());
  f_ = std::make_unique<AppFixture>();
  app::LogRadio(f_->form.radio(), *log_);
  f_->form.FormCreate();
}

void RdsLogTest::cleanup() {
  if (f_) f_->CheckCleanRun();
  f_.reset();
  log_.reset();
  dir_.reset();
}

QStringList RdsLogTest::NewLines() {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
  lines.removeLast();  // after the last newline
  const QStringList fresh = lines.mid(lines_seen_);
  lines_seen_ = static_cast<int>(lines.size());
  return fresh;
}

void RdsLogTest::aLineForEachGroupAndEachChangeOfFrequency() {
  TForm1& form = f_->form;
  const QString at = QStringLiteral(" @2024/05/17 12:00:00.00");
  QCOMPARE(NewLines(),
           QStringList{QStringLiteral("% Tunavo RDS log, started 2024/05/17 12:00:00.00")});

  form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  QCOMPARE(NewLines(), QStringList{QStringLiteral("% band FM 88.80 MHz") + at});

  // After a second the FIFO holds more than six groups: a pass reads six and logs six.
  f_->Elapse(1000);
  QVERIFY(f_->board.chip().rds_fifo_used() > 6);
  const size_t mark = f_->Mark();
  form.RDSClick();
  const auto& commands = f_->board.chip().command_log();
  const auto status_reads = std::count_if(
      commands.begin() + static_cast<ptrdiff_t>(mark), commands.end(),
      [](const sim::ChipCommand& c) { return !c.bytes.empty() && c.bytes[0] == kFmRdsStatus; });
  QCOMPARE(status_reads, 6);
  const QStringList groups = NewLines();
  QCOMPARE(groups.size(), 6);
  const QRegularExpression group_line(QStringLiteral("^D3A1 [0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4}") +
                                      QRegularExpression::escape(at) + QStringLiteral("$"));
  for (const QString& line : groups) QVERIFY2(group_line.match(line).hasMatch(), qPrintable(line));

  form.Edit2.setText(QStringLiteral("9550"));
  form.Button9Click();
  QCOMPARE(NewLines(), QStringList{QStringLiteral("% tune FM 95.50 MHz") + at});
  for (int tick = 0; tick < 3 && form.Timer2.isActive(); ++tick) {
    f_->Elapse(1000);
    form.Timer2Timer();
  }
  QVERIFY(!form.Timer2.isActive());
  QCOMPARE(NewLines(), QStringList{});  // a tune's poll adds nothing

  // The seek's line comes when the poll sees it end, with the frequency shown.
  form.Button13Click();
  for (int tick = 0; tick < 30 && form.Timer2.isActive(); ++tick) {
    QCOMPARE(NewLines(), QStringList{});
    f_->Elapse(1000);
    form.Timer2Timer();
  }
  QVERIFY(!form.Timer2.isActive());
  const QString stop = form.Edit2.text();
  QCOMPARE(NewLines(), QStringList{QStringLiteral("% seek FM %1.%2 MHz")
                                       .arg(stop.toInt() / 100)
                                       .arg(stop.toInt() % 100, 2, 10, QLatin1Char('0')) +
                                   at});

  form.TabControl1.setCurrentIndex(TForm1::kTabAm);
  QCOMPARE(NewLines(), QStringList{QStringLiteral("% band AM 6075 kHz") + at});
  form.Edit1.setText(QStringLiteral("909"));
  form.Button3Click();
  QCOMPARE(NewLines(), QStringList{QStringLiteral("% tune AM 909 kHz") + at});
}

// "S-Meter" stops the seek where it is and, reading the frequency the poll read last, switches
// the poll off: the poll never sees the seek end, but the seek still gets its line, once.
void RdsLogTest::aSeekEndedBySMeterWritesItsLine() {
  TForm1& form = f_->form;
  const QString at = QStringLiteral(" @2024/05/17 12:00:00.00");
  form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  NewLines();

  form.Button13Click();
  f_->Elapse(3000);  // the seek has found its station
  form.Timer2Timer();
  QVERIFY(form.Timer2.isActive());
  const int stop = form.Edit2.text().toInt();
  QVERIFY(stop > 8880);
  QCOMPARE(NewLines(), QStringList{});

  form.Button15Click();
  QVERIFY(!form.Timer2.isActive());
  QCOMPARE(form.Edit2.text().toInt(), stop);
  QCOMPARE(NewLines(), QStringList{QStringLiteral("% seek FM %1.%2 MHz")
                                       .arg(stop / 100)
                                       .arg(stop % 100, 2, 10, QLatin1Char('0')) +
                                   at});
  form.Button15Click();
  f_->Elapse(1000);
  form.Timer2Timer();
  QCOMPARE(NewLines(), QStringList{});
}

void RdsLogTest::aLogThatCannotBeOpenedStopsTheProgram() {
  const QString path = dir_->filePath(QStringLiteral("no-such-folder/rds.txt"));
  QProcess program;
  test_support::StartProgram(program,
                             {QStringLiteral("--simulate"), QStringLiteral("--rds-log"), path});
  QVERIFY(program.waitForFinished(30000));
  QCOMPARE(program.exitCode(), 2);
  const QString said = QString::fromLocal8Bit(program.readAllStandardError());
  QVERIFY2(said.contains(path + QStringLiteral(": No such file or directory")), qPrintable(said));
}

QTEST_MAIN(RdsLogTest)
#include "rds_log_test.moc"
