// Band switching: what selecting each tab sends to the chip and how it leaves panels and timers,
// including a tab change handled while a switch lets messages through.
#include <QApplication>
#include <QTest>
#include <functional>

#include "app_fixture.h"

using app::TForm1;
using app_test::AppFixture;

namespace {

constexpr const char* kFmSwitch =
    "11; 01 00 05; 12 00 02 02 00 7D; 12 00 02 01 7D 00; 12 00 40 00 00 2F; 12 00 15 02 00 01; "
    "20 00 22 B0 00 00";
constexpr const char* kAmSwitch =
    "11; 01 01 05; 12 00 02 02 00 7D; 12 00 02 01 7D 00; 12 00 40 00 00 2F; 40 00 17 BB 00 00";
constexpr int64_t kMs = AppFixture::kNsPerMs;

QString LastCommand(const QString& commands) { return commands.split(QStringLiteral("; ")).last(); }

}  // namespace

class BandSwitchingTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = std::make_unique<AppFixture>();
    f_->form.FormCreate();
  }
  void cleanup() {
    f_->CheckCleanRun();
    f_.reset();
  }

  void fmTab();
  void amTab();
  void startTabLeavesTheChipAlone();
  void frequencyField_data();
  void frequencyField();
  void volumeOfTheBandsOwnScrollBar();
  void rdsPausesOnAmAndComesBackWithTheFmPoll();
  void nestedChangeFromFmToAm();
  void nestedChangeFromAmToFm();
  void nestedChangeFromTheStartTab();
  void aChangeToTheStartTabAtTheAmMessageStepKeepsRds();
  void focusFollowsToTheAmPanel();
  void volumeBarsStepByOne_data();
  void volumeBarsStepByOne();

 private:
  void Select(int tab) { f_->form.TabControl1.setCurrentIndex(tab); }
  std::unique_ptr<AppFixture> f_;
};

void BandSwitchingTest::fmTab() {
  TForm1& form = f_->form;
  const size_t mark = f_->Mark();
  Select(TForm1::kTabFm);

  QCOMPARE(f_->CommandsSince(mark), QString::fromLatin1(kFmSwitch));
  QVERIFY(!form.Timer1.isActive());
  QVERIFY(form.Timer2.isActive());
  QVERIFY(!form.Timer3.isActive());
  QVERIFY(form.PanelFM.isVisibleTo(&form));
  QVERIFY(!form.PanelStart.isVisibleTo(&form) && !form.PanelAM.isVisibleTo(&form));
  QCOMPARE(form.CurrentFrequency, 8880);

  // The panel is let through to the screen before the chip sequence; the power-up is given its
  // 550 ms and 200 ms more before the reference clock is set.
  QCOMPARE(f_->pumps, 2);
  QVERIFY(f_->FindCommand(mark, sim::TunerChip::kPowerDown)->time_ns > f_->last_pump_ns);
  const int64_t power_up = f_->FindCommand(mark, sim::TunerChip::kPowerUp)->time_ns;
  const int64_t refclk = f_->FindCommand(mark, sim::TunerChip::kSetProperty)->time_ns;
  QVERIFY(refclk - power_up >= 750 * kMs);

  f_->Elapse(100);
  QVERIFY(f_->board.chip().power() == sim::ChipPower::kFm);
  QCOMPARE(f_->board.chip().frequency(), uint16_t{8880});
}

void BandSwitchingTest::amTab() {
  TForm1& form = f_->form;
  Select(TForm1::kTabFm);
  form.Button1Click();  // RDSstart
  QVERIFY(form.Timer3.isActive());

  const size_t mark = f_->Mark();
  Select(TForm1::kTabAm);
  QCOMPARE(f_->CommandsSince(mark), QString::fromLatin1(kAmSwitch));
  QVERIFY(form.Timer1.isActive());
  QVERIFY(!form.Timer2.isActive());
  QVERIFY(!form.Timer3.isActive());
  QCOMPARE(form.Rds.RdsRunning, 1);
  QVERIFY(form.PanelAM.isVisibleTo(&form));
  QVERIFY(!form.PanelStart.isVisibleTo(&form) && !form.PanelFM.isVisibleTo(&form));
  QCOMPARE(form.CurrentFrequency, 6075);

  // Power-down comes 50 ms after the panel switch.
  QVERIFY(f_->FindCommand(mark, sim::TunerChip::kPowerDown)->time_ns - f_->last_pump_ns >=
          50 * kMs);
  f_->Elapse(100);
  QVERIFY(f_->board.chip().power() == sim::ChipPower::kAm);
  QCOMPARE(f_->board.chip().frequency(), uint16_t{6075});
}

// The chip keeps playing in its band and every timer stays as it was.
void BandSwitchingTest::startTabLeavesTheChipAlone() {
  TForm1& form = f_->form;
  Select(TForm1::kTabFm);
  form.Button1Click();
  const uint64_t exchanges = f_->board.usb().exchanges();
  Select(TForm1::kTabStart);
  QCOMPARE(f_->board.usb().exchanges(), exchanges);
  QVERIFY(form.PanelStart.isVisibleTo(&form));
  QVERIFY(!form.PanelFM.isVisibleTo(&form) && !form.PanelAM.isVisibleTo(&form));
  QVERIFY(!form.Timer1.isActive() && form.Timer2.isActive() && form.Timer3.isActive());
  QVERIFY(f_->board.chip().power() == sim::ChipPower::kFm);
}

void BandSwitchingTest::frequencyField_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("current");
  QTest::addColumn<QString>("tune");
  QTest::newRow("88.8 tunes 88") << "88.8" << 88 << "20 00 00 58 00 00";
  QTest::newRow("empty tunes 0") << "" << 0 << "20 00 00 00 00 00";
  QTest::newRow("70000: low 16 bits") << "70000" << 70000 << "20 00 11 70 00 00";
  QTest::newRow("-1: low 16 bits") << "-1" << -1 << "20 00 FF FF 00 00";
  QTest::newRow("blank and unit") << " 9430 x10kHz" << 9430 << "20 00 24 D6 00 00";
}

// CurrentFrequency holds the whole value; the chip gets its low 16 bits.
void BandSwitchingTest::frequencyField() {
  QFETCH(QString, text);
  QFETCH(int, current);
  QFETCH(QString, tune);
  f_->form.Edit2.setText(text);
  const size_t mark = f_->Mark();
  Select(TForm1::kTabFm);
  QCOMPARE(f_->form.CurrentFrequency, current);
  QCOMPARE(LastCommand(f_->CommandsSince(mark)), tune);
}

void BandSwitchingTest::volumeOfTheBandsOwnScrollBar() {
  f_->form.ScrollBar1.setValue(60);  // the AM volume; the chip is still powered down
  size_t mark = f_->Mark();
  Select(TForm1::kTabFm);
  QVERIFY(f_->CommandsSince(mark).contains(QStringLiteral("12 00 40 00 00 2F")));
  mark = f_->Mark();
  Select(TForm1::kTabAm);
  QVERIFY(f_->CommandsSince(mark).contains(QStringLiteral("12 00 40 00 00 3C")));
}

// RdsRunning stays 1 through a switch to AM; back on FM the first poll tick that finds the chip
// ready switches Timer3 on, not the switch itself.
void BandSwitchingTest::rdsPausesOnAmAndComesBackWithTheFmPoll() {
  TForm1& form = f_->form;
  Select(TForm1::kTabFm);
  form.Button1Click();
  Select(TForm1::kTabAm);
  QVERIFY(!form.Timer3.isActive());
  Select(TForm1::kTabFm);
  QVERIFY(!form.Timer3.isActive());
  f_->Elapse(1000);
  form.Timer2Timer();
  QVERIFY(form.Timer3.isActive());
}

// A change to AM handled while the FM switch lets messages through: the nested call switches to
// AM and the FM switch ends there, so the chip is powered up once, in AM.
void BandSwitchingTest::nestedChangeFromFmToAm() {
  TForm1& form = f_->form;
  f_->AtNextPump([&] { Select(TForm1::kTabAm); });
  const size_t mark = f_->Mark();
  Select(TForm1::kTabFm);

  QCOMPARE(f_->CommandsSince(mark), QString::fromLatin1(kAmSwitch));
  QVERIFY(form.PanelAM.isVisibleTo(&form));
  QVERIFY(!form.PanelFM.isVisibleTo(&form) && !form.PanelStart.isVisibleTo(&form));
  QVERIFY(form.Timer1.isActive() && !form.Timer2.isActive());
  f_->Elapse(100);
  QVERIFY(f_->board.chip().power() == sim::ChipPower::kAm);
}

// The other way round: the chip ends in FM with the FM panel shown, not in AM.
void BandSwitchingTest::nestedChangeFromAmToFm() {
  TForm1& form = f_->form;
  f_->AtNextPump([&] { Select(TForm1::kTabFm); });
  const size_t mark = f_->Mark();
  Select(TForm1::kTabAm);

  QCOMPARE(f_->CommandsSince(mark), QString::fromLatin1(kFmSwitch));
  QVERIFY(form.PanelFM.isVisibleTo(&form));
  QVERIFY(!form.PanelAM.isVisibleTo(&form) && !form.PanelStart.isVisibleTo(&form));
  QVERIFY(!form.Timer1.isActive() && form.Timer2.isActive());
  f_->Elapse(100);
  QVERIFY(f_->board.chip().power() == sim::ChipPower::kFm);
}

// A change to FM handled while the start panel is being shown: the FM switch runs once.
void BandSwitchingTest::nestedChangeFromTheStartTab() {
  TForm1& form = f_->form;
  Select(TForm1::kTabAm);
  f_->AtNextPump([&] { Select(TForm1::kTabFm); });
  const size_t mark = f_->Mark();
  Select(TForm1::kTabStart);

  QCOMPARE(f_->CommandsSince(mark), QString::fromLatin1(kFmSwitch));
  QVERIFY(form.PanelFM.isVisibleTo(&form));
  QVERIFY(!form.PanelAM.isVisibleTo(&form) && !form.PanelStart.isVisibleTo(&form));
  QVERIFY(!form.Timer1.isActive() && form.Timer2.isActive());
}

// FM with RDS decoding and the poll settled; the user picks AM, then the photo tab while the AM
// switch lets messages through: the chip stays in FM, and RDS goes on as before.
void BandSwitchingTest::aChangeToTheStartTabAtTheAmMessageStepKeepsRds() {
  TForm1& form = f_->form;
  Select(TForm1::kTabFm);
  form.Button1Click();
  for (int tick = 0; tick < 5 && form.Timer2.isActive(); ++tick) {
    f_->Elapse(1000);
    form.Timer2Timer();
  }
  QVERIFY(!form.Timer2.isActive() && form.Timer3.isActive());
  f_->AtNextPump([&] { Select(TForm1::kTabStart); });
  Select(TForm1::kTabAm);
  QVERIFY(form.PanelStart.isVisibleTo(&form));
  QVERIFY(f_->board.chip().power() == sim::ChipPower::kFm);
  QCOMPARE(form.Rds.RdsRunning, 1);
  QVERIFY(form.Timer3.isActive());
}

// The AM panel is shown before the FM panel is hidden: a focus on the FM panel moves on to the
// AM panel's first control, not back to the tab strip.
void BandSwitchingTest::focusFollowsToTheAmPanel() {
  TForm1& form = f_->form;
  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  Select(TForm1::kTabFm);
  form.Edit2.setFocus();
  QCOMPARE(QApplication::focusWidget(), &form.Edit2);
  Select(TForm1::kTabAm);
  QCOMPARE(QApplication::focusWidget(), &form.Edit1);
}

void BandSwitchingTest::volumeBarsStepByOne_data() {
  QTest::addColumn<int>("tab");
  QTest::newRow("AM") << int{TForm1::kTabAm};
  QTest::newRow("FM") << int{TForm1::kTabFm};
}

// A click in the trough beside the thumb and PageUp/PageDown move the volume by one step each
// and send it, as the arrows do.
void BandSwitchingTest::volumeBarsStepByOne() {
  QFETCH(int, tab);
  TForm1& form = f_->form;
  form.show();
  Select(tab);
  QScrollBar& bar = tab == TForm1::kTabAm ? form.ScrollBar1 : form.ScrollBar2;
  const int y = bar.height() / 2;
  struct Move {
    std::function<void()> input;
    int volume;
  };
  const Move moves[] = {
      {[&] { QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() * 7 / 8, y)); }, 48},
      {[&] { QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() / 8, y)); }, 47},
      // As on any scroll bar, PageDown moves towards the maximum.
      {[&] { QTest::keyClick(&bar, Qt::Key_PageDown); }, 48},
      {[&] { QTest::keyClick(&bar, Qt::Key_PageUp); }, 47},
  };
  for (const Move& move : moves) {
    const size_t mark = f_->Mark();
    move.input();
    QCOMPARE(bar.value(), move.volume);
    QCOMPARE(f_->CommandsSince(mark),
             QStringLiteral("12 00 40 00 00 %1").arg(move.volume, 2, 16).toUpper());
    f_->Elapse(20);
  }
}

QTEST_MAIN(BandSwitchingTest)
#include "band_switching_test.moc"
