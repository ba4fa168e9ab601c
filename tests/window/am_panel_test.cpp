// The AM panel: tune, seek with its spacing table, "S-Meter", and the poll Timer1 that follows
// them until two reads give the same frequency. What it does as the FM panel does (the poll's
// stop, a read of frequency 0, the volume bar) is in panels_test.cpp.
#include <QTest>

#include "app_fixture.h"
#include "sim/stations.h"

using app::TForm1;
using app_test::AppFixture;

namespace {
constexpr int kMostTicks = 60;  // a poll that has not stopped by then never will
}  // namespace

class AmPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = app_test::StartedBoard(TForm1::kTabAm);
    f_->Elapse(100);
  }
  void cleanup() {
    f_->CheckCleanRun();
    f_.reset();
  }

  void tune();
  void tuneToTheLastReadStopsAtTheFirstTick();
  void seekSpacing_data();
  void seekSpacing();
  void seekFollowedByThePoll();
  void sMeter();
  void sMeterCancelsASeek();
  void sMeterShowsZero();
  void pollShowsItsOwnCapacitance();
  void strongestSignalWithoutNoiseMargin();

 private:
  // Ticks Timer1 once a second until it switches itself off; returns the ticks made.
  int PollUntilStopped() {
    int ticks = 0;
    while (f_->form.Timer1.isActive() && ticks < kMostTicks) {
      f_->Elapse(1000);
      f_->form.Timer1Timer();
      ++ticks;
    }
    return ticks;
  }
  sim::Reception Heard(uint16_t khz) {
    return sim::Receive(f_->board.chip().band(), sim::Waveband::kAm, khz);
  }
  std::unique_ptr<AppFixture> f_;
};

void AmPanelTest::tune() {
  TForm1& form = f_->form;
  form.Edit1.setText(QStringLiteral("594"));
  const size_t mark = f_->Mark();
  form.Button3Click();
  QCOMPARE(f_->CommandsSince(mark), QStringLiteral("42 03; 40 00 02 52 00 00"));
  QVERIFY(form.Timer1.isActive());
  QCOMPARE(form.CurrentFrequency, 6075);  // the next poll tick sets it

  QCOMPARE(PollUntilStopped(), 2);
  QCOMPARE(form.Edit1.text(), QStringLiteral("594"));
  QCOMPARE(form.Edit3.text(), QStringLiteral("%1 dBuV").arg(Heard(594).rssi_dbuv));
}

void AmPanelTest::tuneToTheLastReadStopsAtTheFirstTick() {
  QCOMPARE(PollUntilStopped(), 2);  // LastFrequency is 6075 now
  f_->form.Button3Click();
  QCOMPARE(PollUntilStopped(), 1);
}

void AmPanelTest::seekSpacing_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("spacing");
  const QString nine = QStringLiteral("12 00 34 02 00 09; ");
  const QString five = QStringLiteral("12 00 34 02 00 05; ");
  const QString one = QStringLiteral("12 00 34 02 00 01; ");
  QTest::newRow("0") << "0" << nine + one;
  QTest::newRow("300") << "300" << nine + one;
  QTest::newRow("499") << "499" << nine + one;
  QTest::newRow("500") << "500" << nine;
  QTest::newRow("2299") << "2299" << nine;
  QTest::newRow("2300: none") << "2300" << QString();
  QTest::newRow("2301") << "2301" << five;
  QTest::newRow("6075") << "6075" << five;
  QTest::newRow("empty") << "" << nine + one;
  QTest::newRow("70000 is 4464") << "70000" << five;
  QTest::newRow("-1 is 65535") << "-1" << five;
}

// The field chooses the spacing only; it is not tuned. Both directions, Timer1 on.
void AmPanelTest::seekSpacing() {
  QFETCH(QString, field);
  QFETCH(QString, spacing);
  TForm1& form = f_->form;
  for (auto [click, seek] :
       {std::pair{&TForm1::Button7Click, "41 0A"}, std::pair{&TForm1::Button8Click, "41 02"}}) {
    form.Edit1.setText(field);
    form.Timer1.stop();
    const size_t mark = f_->Mark();
    (form.*click)();
    QCOMPARE(f_->CommandsSince(mark), spacing + QString::fromLatin1(seek));
    QVERIFY(form.Timer1.isActive());
    QCOMPARE(form.Edit1.text(), field);
    form.Button5Click();  // cancels the seek (and shows where it got to in the field)
    f_->Elapse(100);
  }
}

// From 6075 up on the 5 kHz grid: the seek passes the flanks and stops on the next station; the
// poll shows its progress and stops with it.
void AmPanelTest::seekFollowedByThePoll() {
  TForm1& form = f_->form;
  PollUntilStopped();
  form.Button7Click();
  const int ticks = PollUntilStopped();
  QVERIFY(ticks >= 2);
  QVERIFY(!f_->board.chip().seeking());
  QCOMPARE(form.Edit1.text(), QStringLiteral("6155"));
  QCOMPARE(form.Edit3.text(), QStringLiteral("%1 dBuV").arg(Heard(6155).rssi_dbuv));
}

// Strength and SNR, then the frequency and the capacitance; Timer1 and LastFrequency stay.
void AmPanelTest::sMeter() {
  TForm1& form = f_->form;
  form.Edit1.setText(QStringLiteral("999"));
  const size_t mark = f_->Mark();
  form.Button5Click();
  QCOMPARE(f_->CommandsSince(mark), QStringLiteral("43 00; 42 03"));
  QCOMPARE(form.Edit3.text(), QStringLiteral("%1 dBuV").arg(Heard(6075).rssi_dbuv));
  QCOMPARE(form.Edit4.text(), QStringLiteral("%1 dB SNR").arg(Heard(6075).snr_db));
  QCOMPARE(form.Edit1.text(), QStringLiteral("6075"));
  QCOMPARE(form.CurrentFrequency, 6075);
  const auto& response = f_->form.tuner().ResponseBuffer();
  const int32_t pf =
      tuner::AntennaCapacitancePf(static_cast<uint16_t>(response[6] << 8 | response[7]));
  QCOMPARE(form.AntennaCapacitance, pf);
  QCOMPARE(form.Edit5.text(), QStringLiteral("%1 pF").arg(pf));
  QVERIFY(form.Timer1.isActive());
  QCOMPARE(form.LastFrequency, 0);
}

// The poll then stops at the second tick after the cancellation at the latest.
void AmPanelTest::sMeterCancelsASeek() {
  TForm1& form = f_->form;
  form.Button7Click();
  f_->Elapse(300);
  QVERIFY(f_->board.chip().seeking());
  form.Button5Click();
  QVERIFY(!f_->board.chip().seeking());
  QVERIFY(PollUntilStopped() <= 2);
  QCOMPARE(form.Edit1.text(), QString::number(f_->board.chip().frequency()));
}

void AmPanelTest::sMeterShowsZero() {
  f_ = app_test::StartedBoard();
  f_->form.Edit1.clear();
  f_->form.TabControl1.setCurrentIndex(TForm1::kTabAm);
  f_->form.Button5Click();
  QCOMPARE(f_->form.Edit1.text(), QStringLiteral("0"));
  QCOMPARE(f_->form.CurrentFrequency, 0);
}

// A handler run while the poll lets messages through may replace the response bytes; the
// capacitance the poll shows is the one it read.
void AmPanelTest::pollShowsItsOwnCapacitance() {
  TForm1& form = f_->form;
  int32_t read_pf = -1;
  f_->AtNextPump([&] {
    auto& response = form.tuner().ResponseBuffer();
    read_pf = tuner::AntennaCapacitancePf(static_cast<uint16_t>(response[6] << 8 | response[7]));
    response[6] = 0xFF;
    response[7] = 0xFF;
  });
  f_->Elapse(1000);
  form.Timer1Timer();
  QVERIFY(read_pf >= 7);
  QCOMPARE(form.AntennaCapacitance, read_pf);
  QCOMPARE(form.Edit5.text(), QStringLiteral("%1 pF").arg(read_pf));
}

// A signal strength byte of 200 and an SNR byte of 0 are shown as they are, by the poll and by
// "S-Meter" alike.
void AmPanelTest::strongestSignalWithoutNoiseMargin() {
  sim::Band band;
  sim::Station station;
  station.band = sim::Waveband::kAm;
  station.frequency = 6075;
  station.rssi_dbuv = 200;
  station.snr_db = 0;
  station.name = "a loud carrier without modulation";
  band.stations.push_back(station);
  AppFixture f(std::move(band));
  f.form.FormCreate();
  f.form.TabControl1.setCurrentIndex(TForm1::kTabAm);
  f.Elapse(1000);
  for (auto action : {&TForm1::Timer1Timer, &TForm1::Button5Click}) {
    f.form.Edit3.clear();
    f.form.Edit4.clear();
    (f.form.*action)();
    QCOMPARE(f.form.Edit3.text(), QStringLiteral("200 dBuV"));
    QCOMPARE(f.form.Edit4.text(), QStringLiteral("0 dB SNR"));
  }
  f.CheckCleanRun();
}

QTEST_MAIN(AmPanelTest)
#include "am_panel_test.moc"
