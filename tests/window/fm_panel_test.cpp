// The FM panel: tune, seek, "S-Meter", and the poll Timer2 with its part in RDS: tune and seek
// pause decoding and blank the RDS buffers and fields, the poll brings decoding back. What it does
// as the AM panel does (the poll's stop, a read of frequency 0, the volume bar) is in
// panels_test.cpp.
#include <QTest>

#include "app_fixture.h"
#include "sim/stations.h"

using app::TForm1;
using app_test::AppFixture;

namespace {
constexpr int kMostTicks = 60;  // a poll that has not stopped by then never will

bool AllSpaces(const auto& buffer) {
  for (uint8_t c : buffer) {
    if (c != ' ') return false;
  }
  return true;
}
}  // namespace

class FmPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = app_test::StartedBoard(TForm1::kTabFm);
    f_->Elapse(100);
  }
  void cleanup() {
    f_->CheckCleanRun();
    f_.reset();
  }

  void tune();
  void seek_data();
  void seek();
  void seekDownDoesNotBringTheOldStationBack();
  void withRdsStoppedNothingStartsTimer3();
  void rdsStopWhileThePollLetsMessagesThrough();
  void sMeter();
  void sMeterWithTheChipNotReady();

 private:
  int PollUntilStopped() {
    int ticks = 0;
    while (f_->form.Timer2.isActive() && ticks < kMostTicks) {
      f_->Elapse(1000);
      f_->form.Timer2Timer();
      ++ticks;
    }
    return ticks;
  }
  // RDS started and running long enough for the station name to be in.
  void RdsRunningOnRheinFm() {
    f_->form.Button1Click();
    for (int pass = 0; pass < 20 && f_->form.Edit9.text() != QStringLiteral("RHEIN FM"); ++pass) {
      f_->Elapse(500);
      f_->form.Timer3Timer();
    }
    QCOMPARE(f_->form.Edit9.text(), QStringLiteral("RHEIN FM"));
  }
  sim::Reception Heard(uint16_t ten_khz) {
    return sim::Receive(f_->board.chip().band(), sim::Waveband::kFm, ten_khz);
  }
  std::unique_ptr<AppFixture> f_;
};

// Cancels any seek, tunes, starts the poll, blanks the RDS buffers and fields; decoding comes
// back with the first poll tick.
void FmPanelTest::tune() {
  TForm1& form = f_->form;
  RdsRunningOnRheinFm();
  form.Edit2.setText(QStringLiteral("9430"));
  const size_t mark = f_->Mark();
  form.Button9Click();
  QCOMPARE(f_->CommandsSince(mark), QStringLiteral("22 03; 20 00 24 D6 00 00"));
  const sim::ChipCommand* cancel = f_->FindCommand(mark, sim::TunerChip::kFmTuneStatus);
  const sim::ChipCommand* tune = f_->FindCommand(mark, sim::TunerChip::kFmTuneFreq);
  QVERIFY(tune->time_ns - cancel->time_ns >= 100 * AppFixture::kNsPerMs);
  QVERIFY(form.Timer2.isActive());
  QVERIFY(!form.Timer3.isActive());
  QCOMPARE(form.Rds.RdsRunning, 1);
  QVERIFY(AllSpaces(form.Rds.StationName) && AllSpaces(form.Rds.RadioText));
  for (QLineEdit* field : {&form.Edit8, &form.Edit9, &form.Edit10, &form.Edit11}) {
    QCOMPARE(field->text(), QString());
  }
  QCOMPARE(form.Rds.ClockTimeValid, 0);
  QCOMPARE(form.CurrentFrequency, 8880);

  f_->Elapse(1000);
  form.Timer2Timer();
  QVERIFY(form.Timer3.isActive());
  QCOMPARE(form.Edit2.text(), QStringLiteral("9430"));
  QCOMPARE(PollUntilStopped(), 1);
}

void FmPanelTest::seek_data() {
  QTest::addColumn<bool>("up");
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("stop");
  // Up: the next station. Down: nothing below 88.80 MHz, the seek stops at the band's edge.
  QTest::newRow("Suchen +") << true << "21 0A"
                            << "9030";
  QTest::newRow("Suchen -") << false << "21 02"
                            << "8750";
}

// Both directions pause decoding, blank the RDS buffers and fields and start the poll, which
// follows the seek to its end and brings decoding back.
void FmPanelTest::seek() {
  QFETCH(bool, up);
  QFETCH(QString, command);
  QFETCH(QString, stop);
  TForm1& form = f_->form;
  RdsRunningOnRheinFm();
  form.Timer2.stop();
  const size_t mark = f_->Mark();
  up ? form.Button13Click() : form.Button14Click();
  QCOMPARE(f_->CommandsSince(mark), command);
  QVERIFY(!form.Timer3.isActive());
  QVERIFY(form.Timer2.isActive());
  QVERIFY(AllSpaces(form.Rds.StationName) && AllSpaces(form.Rds.RadioText));
  for (QLineEdit* field : {&form.Edit8, &form.Edit9, &form.Edit10, &form.Edit11}) {
    QCOMPARE(field->text(), QString());
  }

  QVERIFY(PollUntilStopped() >= 2);
  QVERIFY(form.Timer3.isActive());
  QVERIFY(!f_->board.chip().seeking());
  QCOMPARE(form.Edit2.text(), stop);
}

// After seeking down to a station without RDS, a decoding pass shows no trace of the old name.
void FmPanelTest::seekDownDoesNotBringTheOldStationBack() {
  TForm1& form = f_->form;
  RdsRunningOnRheinFm();
  form.Button14Click();
  PollUntilStopped();
  form.RDSClick();
  QVERIFY(!form.Edit9.text().contains(QStringLiteral("RHEIN")));
  QVERIFY(!form.Edit8.text().contains(QStringLiteral("Rhein")));
}

void FmPanelTest::withRdsStoppedNothingStartsTimer3() {
  TForm1& form = f_->form;
  form.Button13Click();
  QVERIFY(!form.Timer3.isActive());
  PollUntilStopped();
  QVERIFY(!form.Timer3.isActive());
}

// "RDS stop" handled inside the poll tick clears RdsRunning before the tick would restart Timer3.
void FmPanelTest::rdsStopWhileThePollLetsMessagesThrough() {
  TForm1& form = f_->form;
  form.Button1Click();
  form.Button9Click();
  f_->AtNextPump([&] { form.RDSstopClick(); });
  f_->Elapse(1000);
  form.Timer2Timer();
  QVERIFY(!form.Timer3.isActive());
  QCOMPARE(form.Rds.RdsRunning, 0);
}

// Reads where the chip is (cancelling a seek), then strength and SNR. It switches Timer2 off when
// the frequency equals the last one read, never on, and leaves the hidden AM field alone.
void FmPanelTest::sMeter() {
  TForm1& form = f_->form;
  form.Edit2.setText(QStringLiteral("1"));
  const size_t mark = f_->Mark();
  form.Button15Click();
  QCOMPARE(f_->CommandsSince(mark), QStringLiteral("22 03; 23 00; 22 00"));
  QCOMPARE(form.Edit2.text(), QStringLiteral("8880"));
  QCOMPARE(form.Edit6.text(), QStringLiteral("%1 dBuV").arg(Heard(8880).rssi_dbuv));
  QCOMPARE(form.Edit7.text(), QStringLiteral("%1 dB SNR").arg(Heard(8880).snr_db));
  QCOMPARE(form.LastFrequency, 8880);
  QCOMPARE(form.CurrentFrequency, 8880);
  QVERIFY(form.Timer2.isActive());
  QCOMPARE(form.Edit5.text(), QStringLiteral(" "));
  QCOMPARE(form.AntennaCapacitance, 0);

  form.Button15Click();  // the same frequency again
  QVERIFY(!form.Timer2.isActive());
  form.LastFrequency = 0;
  form.Button15Click();
  QVERIFY(!form.Timer2.isActive());
}

// A chip that never answers ready: no tune status is read, the signal fields are written all
// the same (from the bytes the bus brought).
void FmPanelTest::sMeterWithTheChipNotReady() {
  TForm1& form = f_->form;
  f_->board.usb().SetSdaFault(sim::SdaFault::kStuckLow);
  form.Edit2.setText(QStringLiteral("1"));
  form.Button15Click();
  QCOMPARE(form.Edit2.text(), QStringLiteral("1"));
  QCOMPARE(form.Edit6.text(), QStringLiteral("0 dBuV"));
  QCOMPARE(form.Edit7.text(), QStringLiteral("0 dB SNR"));
  QCOMPARE(form.LastFrequency, 0);
  f_->board.usb().SetSdaFault(sim::SdaFault::kNone);
}

QTEST_MAIN(FmPanelTest)
#include "fm_panel_test.moc"
