// What the AM and FM panels do alike, one row a band: the poll that follows a tune until two
// reads give the same frequency, the poll of frequency 0, and the volume bar. What only one panel
// does is tested in am_panel_test.cpp and fm_panel_test.cpp.
#include <QTest>

#include "app_fixture.h"
#include "sim/stations.h"

using app::TForm1;
using app_test::AppFixture;

namespace {

// One panel: its tab, poll, fields and volume bar, and the frequency its field starts with.
struct PanelRow {
  int tab;
  QTimer TForm1::*poll;
  void (TForm1::*tick)();
  QLineEdit TForm1::*frequency;
  QLineEdit TForm1::*strength;
  QLineEdit TForm1::*snr;
  QScrollBar TForm1::*volume;
  sim::Waveband waveband;
  int start;
};

const PanelRow kPanels[] = {
    {TForm1::kTabAm, &TForm1::Timer1, &TForm1::Timer1Timer, &TForm1::Edit1, &TForm1::Edit3,
     &TForm1::Edit4, &TForm1::ScrollBar1, sim::Waveband::kAm, TForm1::kAmStartKhz},
    {TForm1::kTabFm, &TForm1::Timer2, &TForm1::Timer2Timer, &TForm1::Edit2, &TForm1::Edit6,
     &TForm1::Edit7, &TForm1::ScrollBar2, sim::Waveband::kFm, TForm1::kFmStart10Khz},
};

void AddPanelRows() {
  QTest::addColumn<int>("panel");
  QTest::newRow("AM") << 0;
  QTest::newRow("FM") << 1;
}

}  // namespace

class PanelsTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    if (f_) f_->CheckCleanRun();
    f_.reset();
  }

  void pollStopsAfterTwoEqualReads_data() { AddPanelRows(); }
  void pollStopsAfterTwoEqualReads();
  void pollOfFrequencyZero_data() { AddPanelRows(); }
  void pollOfFrequencyZero();
  void volume_data() { AddPanelRows(); }
  void volume();

 private:
  std::unique_ptr<AppFixture> f_;
};

// After the switch LastFrequency is still 0: the first tick reads the start frequency and goes
// on, the second reads it again and stops. Each tick shows frequency, strength and SNR; the AM
// poll shows the capacitance too, the FM poll leaves its field alone.
void PanelsTest::pollStopsAfterTwoEqualReads() {
  QFETCH(int, panel);
  const PanelRow& p = kPanels[panel];
  f_ = app_test::StartedBoard(p.tab);
  f_->Elapse(100);
  TForm1& form = f_->form;
  const sim::Reception heard =
      sim::Receive(f_->board.chip().band(), p.waveband, static_cast<uint16_t>(p.start));
  f_->Elapse(1000);
  (form.*p.tick)();
  QVERIFY((form.*p.poll).isActive());
  QCOMPARE(form.LastFrequency, p.start);
  QCOMPARE((form.*p.frequency).text(), QString::number(p.start));
  QCOMPARE((form.*p.strength).text(), QStringLiteral("%1 dBuV").arg(heard.rssi_dbuv));
  QCOMPARE((form.*p.snr).text(), QStringLiteral("%1 dB SNR").arg(heard.snr_db));
  if (p.waveband == sim::Waveband::kAm) {
    QCOMPARE(form.Edit5.text(), QStringLiteral("%1 pF").arg(form.AntennaCapacitance));
    QVERIFY(form.AntennaCapacitance >= 7);
  } else {
    QCOMPARE(form.Edit5.text(), QStringLiteral(" "));
  }
  QCOMPARE(f_->pumps, 3);  // FormCreate, the switch, the tick

  f_->Elapse(1000);
  (form.*p.tick)();
  QVERIFY(!(form.*p.poll).isActive());
}

// Frequency 0 (an empty field tunes 0, which the chip refuses): shown as the start frequency,
// compared as 0.
void PanelsTest::pollOfFrequencyZero() {
  QFETCH(int, panel);
  const PanelRow& p = kPanels[panel];
  f_ = app_test::StartedBoard();
  TForm1& form = f_->form;
  (form.*p.frequency).clear();
  form.TabControl1.setCurrentIndex(p.tab);
  form.LastFrequency = 1;
  f_->Elapse(1000);
  (form.*p.tick)();
  QCOMPARE((form.*p.frequency).text(), QString::number(p.start));
  QCOMPARE(form.CurrentFrequency, p.start);
  QCOMPARE(form.LastFrequency, 0);
  QVERIFY((form.*p.poll).isActive());
  f_->Elapse(1000);
  (form.*p.tick)();
  QVERIFY(!(form.*p.poll).isActive());
}

// The bar sets the volume at once; a value beyond the form's range is held inside it.
void PanelsTest::volume() {
  QFETCH(int, panel);
  const PanelRow& p = kPanels[panel];
  f_ = app_test::StartedBoard(p.tab);
  f_->Elapse(100);
  const size_t mark = f_->Mark();
  (f_->form.*p.volume).setValue(33);
  QCOMPARE(f_->CommandsSince(mark), QStringLiteral("12 00 40 00 00 21"));
  (f_->form.*p.volume).setValue(200);
  QCOMPARE(f_->CommandsSince(mark), QStringLiteral("12 00 40 00 00 21; 12 00 40 00 00 3F"));
  f_->Elapse(20);
  QCOMPARE(f_->board.chip().property(tuner::kRxVolume).value_or(0), uint16_t{63});
}

QTEST_MAIN(PanelsTest)
#include "panels_test.moc"
