// The error box of a failed driver call: the window's own modal box, and the timer ticks that
// come due while a box is open.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "app_fixture.h"

using app::TForm1;
using app_test::AppFixture;

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void theWindowsOwnBox();
  void ticksLeaveTheBusAloneWhileABoxIsOpen();
};

// Without a sink of its own the window shows each message in a modal box: error icon, title
// "Fehler", one "OK" button, centred on the screen.
void ErrorBoxTest::theWindowsOwnBox() {
  sim::VirtualClock time;
  sim::Board board(time, sim::DefaultBand(sim::Fading::kOff));
  board.usb().Unplug();
  TForm1 form(board.driver(), time);

  // What each box showed, taken down before it is closed: a failed comparison inside the timer's
  // slot would leave the box open and the test waiting for ever.
  struct Seen {
    QString text, title;
    QMessageBox::Icon icon;
    QStringList buttons;
    bool modal;
    int off_centre;
    bool open;
  };
  QList<Seen> seen;
  QTimer closer;
  closer.setInterval(1);
  connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    QStringList buttons;
    for (QAbstractButton* button : box->buttons()) buttons << button->text();
    const QPoint screen_centre = box->screen()->availableGeometry().center();
    seen << Seen{
        box->text(),        box->windowTitle(),
        box->icon(),        buttons,
        box->isModal(),     (box->frameGeometry().center() - screen_centre).manhattanLength(),
        form.ErrorBoxOpen()};
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->done(QMessageBox::Ok);
    }
  });
  closer.start();
  form.FormCreate();
  closer.stop();

  QCOMPARE(seen.size(), 1);
  const Seen& box = seen.front();
  QCOMPARE(box.text, QStringLiteral("FT_Open - Device not found..."));
  QCOMPARE(box.title, QStringLiteral("Fehler"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
  QVERIFY(box.modal);
  QVERIFY(box.off_centre <= 4);
  QVERIFY(box.open);
  QVERIFY(!form.ErrorBoxOpen());
}

// A driver call fails in the middle of "S-Meter"; while its box is open the three ticks come due.
// They end at once without a driver call and leave their timers as they were. After the box the
// poll talks to the chip again.
void ErrorBoxTest::ticksLeaveTheBusAloneWhileABoxIsOpen() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  TForm1& form = f->form;
  form.Button1Click();  // Timer3 on
  sim::UsbChip& usb = f->board.usb();

  bool open = false;
  uint64_t calls_during_ticks = 0;
  bool timers_kept = false;
  f->errors.while_open = [&] {
    open = form.ErrorBoxOpen();
    const uint64_t calls = usb.driver_calls();
    form.Timer1Timer();
    form.Timer2Timer();
    form.Timer3Timer();
    calls_during_ticks = usb.driver_calls() - calls;
    timers_kept = !form.Timer1.isActive() && form.Timer2.isActive() && form.Timer3.isActive();
  };
  // The write fails: one box, and the rest of the action leaves the bus alone.
  usb.FailNext(sim::DriverCall::kWrite, devicelink::kStatusIoError);
  form.Button15Click();

  const std::vector<std::string> expected = {"FT_Write - General IO error..."};
  QCOMPARE(f->errors.messages, expected);
  QVERIFY(open);
  QCOMPARE(calls_during_ticks, uint64_t{0});
  QVERIFY(timers_kept);
  QVERIFY(!form.ErrorBoxOpen());

  f->errors.while_open = nullptr;
  const uint64_t calls = usb.driver_calls();
  f->Elapse(1000);
  form.Timer2Timer();
  QVERIFY(usb.driver_calls() > calls);
  QCOMPARE(form.Edit2.text(), QStringLiteral("8880"));
}

QTEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"
