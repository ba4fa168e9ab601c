// A board that is missing, unplugged or misbehaving: one box per failure, no traffic on a dead
// port, the title says so, and plugging the board back in and selecting a band plays again.
// Every case runs on the simulated board and its virtual clock, so "bounded" is simulated time.
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "app_fixture.h"
#include "devicelink/port.h"

using app::TForm1;
using app_test::AppFixture;

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
const QString kNoBoardTitle = QStringLiteral("Tunavo \u2013 no board");

// Simulated milliseconds `action` takes.
double MsOf(AppFixture& f, const std::function<void()>& action) {
  const int64_t start = f.time.NowNs();
  action();
  return static_cast<double>(f.time.NowNs() - start) / kNsPerMs;
}

// While a box is open the three ticks come due: they must not touch the board.
void WatchTicksDuringBoxes(AppFixture& f, uint64_t& calls_during_boxes) {
  f.errors.while_open = [&f, &calls_during_boxes] {
    const uint64_t before = f.board.usb().driver_calls();
    f.form.Timer1Timer();
    f.form.Timer2Timer();
    f.form.Timer3Timer();
    calls_during_boxes += f.board.usb().driver_calls() - before;
  };
}

}  // namespace

class BoardFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void noBoardAtStartThenTheBoardAppears();
  void boardVanishesInTheMiddleOfAnAction_data();
  void boardVanishesInTheMiddleOfAnAction();
  void driverStatusOnceInTheMiddleOfATransfer_data();
  void driverStatusOnceInTheMiddleOfATransfer();
  void shortAndStalledReads();
  void chipThatDoesNotAnswerAndBusStuckLow();
  void failedReadLeavesFieldsAndTuningState_data();
  void failedReadLeavesFieldsAndTuningState();
  void failedTuneOrSwitchIsNotAnnounced_data();
  void failedTuneOrSwitchIsNotAnnounced();
};

void BoardFaultsTest::noBoardAtStartThenTheBoardAppears() {
  AppFixture f;
  f.board.usb().Unplug();
  f.form.FormCreate();
  QCOMPARE(f.errors.messages, std::vector<std::string>{"FT_Open - Device not found..."});
  QCOMPARE(f.form.windowTitle(), kNoBoardTitle);

  // Both bands without a board: no more boxes, each switch ends in about its own waits.
  for (int tab : {TForm1::kTabFm, TForm1::kTabAm}) {
    const double ms = MsOf(f, [&] { f.form.TabControl1.setCurrentIndex(tab); });
    QVERIFY2(ms < 1500, qPrintable(QString::number(ms)));
  }
  f.Elapse(1000);
  f.form.Timer1Timer();  // the AM poll finds nobody
  QCOMPARE(f.errors.messages.size(), size_t{1});
  QCOMPARE(f.form.windowTitle(), kNoBoardTitle);
  QCOMPARE(f.board.chip().power(), sim::ChipPower::kDown);

  // The board is plugged in: the next band switch opens it and plays.
  f.board.usb().Plug();
  f.form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  QCOMPARE(f.form.windowTitle(), QStringLiteral("Tunavo"));
  QCOMPARE(f.board.chip().power(), sim::ChipPower::kFm);
  QCOMPARE(f.board.chip().frequency(), uint16_t{8880});
  QVERIFY(f.form.Timer2.isActive());
  f.Elapse(1000);
  f.form.Timer2Timer();
  QCOMPARE(f.form.Edit2.text(), QStringLiteral("8880"));
  QCOMPARE(f.errors.messages.size(), size_t{1});
  QCOMPARE(f.board.chip().host_mistakes(), size_t{0});
}

void BoardFaultsTest::boardVanishesInTheMiddleOfAnAction_data() {
  QTest::addColumn<int>("tab");
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("exchange");  // the board is gone before this exchange of the action
  for (int exchange : {1, 3, 7}) {
    const QString n = QString::number(exchange);
    QTest::newRow(qPrintable("FM band switch, exchange " + n))
        << TForm1::kTabAm << "fm tab" << exchange;
    QTest::newRow(qPrintable("AM band switch, exchange " + n))
        << TForm1::kTabFm << "am tab" << exchange;
    QTest::newRow(qPrintable("FM tune, exchange " + n)) << TForm1::kTabFm << "fm tune" << exchange;
    QTest::newRow(qPrintable("AM tune, exchange " + n)) << TForm1::kTabAm << "am tune" << exchange;
    QTest::newRow(qPrintable("seek poll, exchange " + n))
        << TForm1::kTabFm << "seek poll" << exchange;
    QTest::newRow(qPrintable("AM poll, exchange " + n)) << TForm1::kTabAm << "am poll" << exchange;
    QTest::newRow(qPrintable("RDS pass, exchange " + n))
        << TForm1::kTabFm << "rds pass" << exchange;
    QTest::newRow(qPrintable("FM S-Meter, exchange " + n))
        << TForm1::kTabFm << "fm s-meter" << exchange;
    QTest::newRow(qPrintable("AM S-Meter, exchange " + n))
        << TForm1::kTabAm << "am s-meter" << exchange;
  }
}

void BoardFaultsTest::boardVanishesInTheMiddleOfAnAction() {
  QFETCH(int, tab);
  QFETCH(QString, action);
  QFETCH(int, exchange);
  auto f = app_test::StartedBoard(tab);
  TForm1& form = f->form;
  f->Elapse(1500);
  if (action == "seek poll") {
    form.Button13Click();
    f->Elapse(1000);
  }
  if (action == "rds pass") form.Button1Click();
  const auto response_before = form.tuner().ResponseBuffer();
  uint64_t calls_during_boxes = 0;
  WatchTicksDuringBoxes(*f, calls_during_boxes);

  f->board.usb().UnplugBeforeExchange(exchange);
  const double ms = MsOf(*f, [&] {
    if (action == "fm tab") form.TabControl1.setCurrentIndex(TForm1::kTabFm);
    if (action == "am tab") form.TabControl1.setCurrentIndex(TForm1::kTabAm);
    if (action == "fm tune") form.Button9Click();
    if (action == "am tune") form.Button3Click();
    if (action == "seek poll") form.Timer2Timer();
    if (action == "am poll") form.Timer1Timer();
    if (action == "rds pass") form.RDSClick();
    if (action == "fm s-meter") form.Button15Click();
    if (action == "am s-meter") form.Button5Click();
  });
  QCOMPARE(f->errors.messages.size(), size_t{1});
  QVERIFY2(f->errors.messages[0] == "FT_Write - General IO error...",
           f->errors.messages[0].c_str());
  QCOMPARE(calls_during_boxes, uint64_t{0});
  QCOMPARE(form.windowTitle(), kNoBoardTitle);
  QVERIFY2(ms < 1500, qPrintable(QString::number(ms)));
  // Gone before the first exchange: no response of this action reaches the buffer, so the
  // fields show nothing of exchanges that never happened.
  if (exchange == 1) QVERIFY(form.tuner().ResponseBuffer() == response_before);

  // Later actions are quiet; the board comes back and a band switch plays again.
  f->errors.while_open = nullptr;
  f->Elapse(1000);
  form.Timer1Timer();
  form.Timer2Timer();
  form.RDSClick();
  QCOMPARE(f->errors.messages.size(), size_t{1});
  f->board.usb().Plug();
  form.TabControl1.setCurrentIndex(TForm1::kTabStart);
  form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  QCOMPARE(form.windowTitle(), QStringLiteral("Tunavo"));
  QCOMPARE(f->board.chip().power(), sim::ChipPower::kFm);
  QCOMPARE(f->board.chip().host_mistakes(), size_t{0});
}

void BoardFaultsTest::driverStatusOnceInTheMiddleOfATransfer_data() {
  QTest::addColumn<int>("call");
  QTest::addColumn<int>("status");
  for (int status = 1; status <= 18; ++status) {
    QTest::newRow(qPrintable(QStringLiteral("write %1").arg(status)))
        << static_cast<int>(sim::DriverCall::kWrite) << status;
    QTest::newRow(qPrintable(QStringLiteral("read %1").arg(status)))
        << static_cast<int>(sim::DriverCall::kRead) << status;
  }
}

void BoardFaultsTest::driverStatusOnceInTheMiddleOfATransfer() {
  QFETCH(int, call);
  QFETCH(int, status);
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  TForm1& form = f->form;
  f->Elapse(1500);
  uint64_t calls_during_boxes = 0;
  WatchTicksDuringBoxes(*f, calls_during_boxes);
  f->board.usb().FailNext(static_cast<sim::DriverCall>(call), static_cast<uint32_t>(status));
  form.Button15Click();
  const std::string name =
      call == static_cast<int>(sim::DriverCall::kWrite) ? "FT_Write" : "FT_Read";
  QCOMPARE(f->errors.messages, std::vector<std::string>{devicelink::PortErrorMessage(
                                   name, static_cast<uint32_t>(status))});
  QCOMPARE(calls_during_boxes, uint64_t{0});
  QCOMPARE(form.windowTitle(), kNoBoardTitle);

  // The next action works, and the title comes back.
  f->errors.while_open = nullptr;
  form.Edit6.setText(QString());
  form.Button15Click();
  QCOMPARE(form.Edit6.text(), QStringLiteral("52 dBuV"));
  QCOMPARE(form.windowTitle(), QStringLiteral("Tunavo"));
  QCOMPARE(f->errors.messages.size(), size_t{1});
}

void BoardFaultsTest::shortAndStalledReads() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  TForm1& form = f->form;
  f->Elapse(1500);
  f->board.usb().ShortReads(1);
  form.Button15Click();
  QCOMPARE(f->errors.messages, std::vector<std::string>{"FT_Read - General IO error..."});
  form.Button15Click();
  QCOMPARE(form.Edit6.text(), QStringLiteral("52 dBuV"));

  // Reads that never complete: the first one gives up at its deadline, the rest of the action
  // makes no exchange.
  f->board.usb().StallReads(true);
  const double ms = MsOf(*f, [&] { form.Button15Click(); });
  QVERIFY2(ms >= 1000 && ms < 2100, qPrintable(QString::number(ms)));
  QCOMPARE(f->errors.messages.size(), size_t{2});
  f->board.usb().StallReads(false);
  form.Button15Click();
  QCOMPARE(form.windowTitle(), QStringLiteral("Tunavo"));
  QCOMPARE(f->errors.messages.size(), size_t{2});
}

// No driver call fails, so no box: the program shows what it reads and every action ends.
void BoardFaultsTest::chipThatDoesNotAnswerAndBusStuckLow() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  TForm1& form = f->form;
  f->Elapse(1500);
  f->board.usb().SetSdaFault(sim::SdaFault::kStuckHigh);  // every byte reads 0xFF
  form.Button15Click();
  QCOMPARE(form.Edit6.text(), QStringLiteral("255 dBuV"));
  QCOMPARE(form.Edit2.text(), QStringLiteral("65535"));
  form.Timer2Timer();
  QCOMPARE(form.Edit2.text(), QStringLiteral("65535"));

  f->board.usb().SetSdaFault(sim::SdaFault::kStuckLow);  // every byte reads 0x00: never ready
  const double poll_ms = MsOf(*f, [&] { form.Timer2Timer(); });
  QVERIFY2(poll_ms < 100, qPrintable(QString::number(poll_ms)));
  const double meter_ms = MsOf(*f, [&] { form.Button15Click(); });
  QVERIFY2(meter_ms < 20000, qPrintable(QString::number(meter_ms)));
  QCOMPARE(form.Edit6.text(), QStringLiteral("0 dBuV"));
  QVERIFY(f->errors.messages.empty());
  QCOMPARE(form.windowTitle(), QStringLiteral("Tunavo"));
}

namespace {

// The board goes before every third exchange of an action: each command's transfer, and each
// readiness poll, has more than three.
constexpr int kExchangeStride = 3;

// What a reading handler writes: the fields and the tuning state.
QStringList Readings(TForm1& form) {
  return {form.Edit1.text(), form.Edit2.text(), form.Edit3.text(), form.Edit4.text(),
          form.Edit5.text(), form.Edit6.text(), form.Edit7.text(),
          QString::number(form.CurrentFrequency), QString::number(form.LastFrequency),
          QString::number(form.AntennaCapacitance)};
}

// Fills every field with a text no reading gives, and the tuning state with numbers none gives.
void MarkReadings(TForm1& form) {
  for (QLineEdit* field : {&form.Edit1, &form.Edit2, &form.Edit3, &form.Edit4, &form.Edit5,
                           &form.Edit6, &form.Edit7}) {
    field->setText(QStringLiteral("kept"));
  }
  form.CurrentFrequency = -1;
  form.LastFrequency = -2;
  form.AntennaCapacitance = -3;
}

void RunReading(TForm1& form, const QString& action) {
  if (action == "fm poll") form.Timer2Timer();
  if (action == "fm s-meter") form.Button15Click();
  if (action == "am poll") form.Timer1Timer();
  if (action == "am s-meter") form.Button5Click();
}

}  // namespace

void BoardFaultsTest::failedReadLeavesFieldsAndTuningState_data() {
  QTest::addColumn<int>("tab");
  QTest::addColumn<QString>("action");
  QTest::newRow("FM poll with RDS running") << TForm1::kTabFm << "fm poll";
  QTest::newRow("FM S-Meter with RDS running") << TForm1::kTabFm << "fm s-meter";
  QTest::newRow("AM poll") << TForm1::kTabAm << "am poll";
  QTest::newRow("AM S-Meter") << TForm1::kTabAm << "am s-meter";
}

// The board goes before the handler's exchanges in turn. Whatever the exchanges before it
// read is shown; nothing is taken from a read that failed (the buffer still holds an earlier
// command's bytes: an RDS status, a PI), so each field and each number of the tuning state either
// keeps its value or takes the one a clean run of the handler gives.
void BoardFaultsTest::failedReadLeavesFieldsAndTuningState() {
  QFETCH(int, tab);
  QFETCH(QString, action);
  auto prepare = [&] {
    auto f = app_test::StartedBoard(tab);
    f->Elapse(1500);
    if (tab == TForm1::kTabFm) {
      f->form.Button1Click();
      for (int pass = 0; pass < 6; ++pass) {
        f->Elapse(500);
        f->form.Timer3Timer();
      }
    }
    MarkReadings(f->form);
    return f;
  };
  QStringList clean;
  {
    auto f = prepare();
    RunReading(f->form, action);
    QVERIFY(f->errors.messages.empty());
    clean = Readings(f->form);
  }
  const QStringList kept = Readings(prepare()->form);
  for (int exchange = 1;; exchange += kExchangeStride) {
    auto f = prepare();
    f->board.usb().UnplugBeforeExchange(exchange);
    RunReading(f->form, action);
    if (f->errors.messages.empty()) break;  // the handler has fewer exchanges: all tried
    const QStringList got = Readings(f->form);
    for (qsizetype i = 0; i < got.size(); ++i) {
      QVERIFY2(got[i] == kept[i] || got[i] == clean[i],
               qPrintable(QStringLiteral("exchange %1, reading %2: \"%3\"")
                              .arg(exchange)
                              .arg(i)
                              .arg(got[i])));
    }
    QVERIFY(exchange < 200);
  }
}

void BoardFaultsTest::failedTuneOrSwitchIsNotAnnounced_data() {
  QTest::addColumn<int>("tab");
  QTest::addColumn<QString>("action");
  QTest::newRow("FM tune") << TForm1::kTabFm << "fm tune";
  QTest::newRow("AM tune") << TForm1::kTabAm << "am tune";
  QTest::newRow("switch to FM") << TForm1::kTabAm << "fm tab";
  QTest::newRow("switch to AM") << TForm1::kTabFm << "am tab";
}

// The board goes before the action's exchanges in turn: the door announces the tune or the switch only
// when its commands went through, and then the chip is where it says.
void BoardFaultsTest::failedTuneOrSwitchIsNotAnnounced() {
  QFETCH(int, tab);
  QFETCH(QString, action);
  for (int exchange = 1;; exchange += kExchangeStride) {
    auto f = app_test::StartedBoard(tab);
    TForm1& form = f->form;
    f->Elapse(1500);
    form.Edit1.setText(QStringLiteral("1008"));
    form.Edit2.setText(QStringLiteral("9030"));
    QSignalSpy tuned(&form.radio(), &app::Radio::Tuned);
    QSignalSpy switched(&form.radio(), &app::Radio::BandSwitched);
    f->board.usb().UnplugBeforeExchange(exchange);
    if (action == "fm tune") form.Button9Click();
    if (action == "am tune") form.Button3Click();
    if (action == "fm tab") form.TabControl1.setCurrentIndex(TForm1::kTabFm);
    if (action == "am tab") form.TabControl1.setCurrentIndex(TForm1::kTabAm);
    const bool failed = !f->errors.messages.empty();
    const bool fm = action.startsWith("fm");
    const uint16_t word = fm ? 9030 : 1008;
    const bool announced = action.endsWith("tab") ? switched.count() == 1 : tuned.count() == 1;
    QVERIFY2(announced != failed, qPrintable(QStringLiteral("exchange %1").arg(exchange)));
    QCOMPARE(tuned.count(), announced ? 1 : 0);  // a switch's tune with it, once
    if (announced) {
      QCOMPARE(f->board.chip().frequency(), word);
      QCOMPARE(f->board.chip().power(), fm ? sim::ChipPower::kFm : sim::ChipPower::kAm);
    }
    if (action.endsWith("tab")) {
      QCOMPARE(form.radio().band(), fm ? app::Band::kFm : app::Band::kAm);
      QCOMPARE(form.radio().tuned().has_value(), announced);  // no channel it did not hear
    }
    if (!failed) break;
    QVERIFY(exchange < 2000);
  }
}

QTEST_MAIN(BoardFaultsTest)
#include "board_faults_test.moc"
