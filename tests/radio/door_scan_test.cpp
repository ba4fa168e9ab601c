// The band scan as an action of the radio's door, through the real window on the simulated board
// and the virtual clock: the peaks stand at the stations, the chip comes back where it was with
// the poll and RDS as they were, a click cancels it, remote items meanwhile run without the board,
// and a board pulled mid-scan stops it with what was read.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <optional>
#include <vector>

#include "radio/radio.h"
#include "radio/turns.h"
#include "app_fixture.h"
#include "tuner/scan_range.h"

using app::Band;
using app::Radio;
using app::RoutineEnd;
using app::TForm1;

namespace {

// 88.50 to 89.10 MHz: the built-in band's station at 88.80 MHz in the middle.
tuner::ScanRange AroundStation() {
  std::string error;
  return *tuner::ParseScanRange("88.5M:89.1M:100k", error);
}

struct Scanned {
  std::vector<tuner::ChannelReading> channels;  // as the channel signals came
  std::optional<RoutineEnd> end;
  std::vector<tuner::ChannelReading> readings;  // as the end signal gave them
  std::optional<tuner::ScanStop> stop;

  explicit Scanned(Radio& radio) {
    QObject::connect(&radio, &Radio::ScanChannelRead, &radio,
                     [this](const tuner::ChannelReading& r, size_t, size_t) {
                       channels.push_back(r);
                     });
    QObject::connect(&radio, &Radio::ScanEnded, &radio,
                     [this](RoutineEnd e, const std::vector<tuner::ChannelReading>& r,
                            const std::optional<tuner::ScanStop>& s) {
                       end = e;
                       readings = r;
                       stop = s;
                     });
  }
};

// On FM at 90.30 MHz with RDS started and the poll settled (off) or running.
std::unique_ptr<app_test::AppFixture> OnFm() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  f->form.Edit2.setText(QStringLiteral("9030"));
  f->form.Button9Click();
  f->form.Button1Click();  // "RDSstart"
  return f;
}

}  // namespace

class DoorScanTest : public QObject {
  Q_OBJECT

 private slots:
  void scanPeaksAtTheStationAndTunesBack();
  void aClickCancelsTheScan();
  void remoteItemsRunWithoutTheBoardMeanwhile();
  void aBoardPulledMidScanStopsIt();
  void aRangeOfTheOtherBandIsRefused();
  void aScanDuringASeekIsRefused();
  void aFailedReadMidScanStillTunesBack();
  void aHandlerRunWithoutAClickCancelsTheScan();
};

void DoorScanTest::scanPeaksAtTheStationAndTunesBack() {
  auto f = OnFm();
  TForm1& form = f->form;
  Radio& radio = form.radio();
  QVERIFY(form.Timer2.isActive());
  QVERIFY(form.Timer3.isActive());
  Scanned scanned(radio);
  bool paused = true;
  size_t kept_while_running = 0;
  f->message_loop = [&] {
    paused = paused && !form.Timer2.isActive() && !form.Timer3.isActive() &&
             radio.scan_running();
    // The door keeps the scan as far as it came, for a front end that opens meanwhile.
    if (radio.last_scan() && radio.last_scan()->running &&
        radio.last_scan()->readings.size() == scanned.channels.size()) {
      ++kept_while_running;
    }
  };
  QCOMPARE(radio.Scan(AroundStation()), RoutineEnd::kComplete);
  QVERIFY(kept_while_running > 0);
  QVERIFY(radio.last_scan() && !radio.last_scan()->running);
  QCOMPARE(radio.last_scan()->end, RoutineEnd::kComplete);
  QCOMPARE(radio.last_scan()->readings.size(), size_t{7});
  QCOMPARE(radio.last_scan()->range.first_khz, 88500u);
  f->message_loop = {};
  QVERIFY(paused);
  QCOMPARE(scanned.end, std::optional(RoutineEnd::kComplete));
  QVERIFY(!scanned.stop);
  QCOMPARE(scanned.channels.size(), size_t{7});
  QCOMPARE(scanned.readings.size(), size_t{7});
  const auto peak = std::max_element(
      scanned.readings.begin(), scanned.readings.end(),
      [](const auto& a, const auto& b) { return a.rssi_dbuv < b.rssi_dbuv; });
  QCOMPARE(peak->frequency_khz, 88800u);
  for (const tuner::ChannelReading& r : scanned.readings) {
    QCOMPARE(r.valid, r.frequency_khz == 88800u);
    if (r.frequency_khz != 88800u) QVERIFY(r.rssi_dbuv < peak->rssi_dbuv);
  }
  // Back where it was, shown, the poll and RDS running again.
  QCOMPARE(f->board.chip().frequency(), uint16_t{9030});
  QCOMPARE(form.Edit2.text(), QStringLiteral("9030"));
  QVERIFY(form.Timer2.isActive());
  QVERIFY(form.Timer3.isActive());
  QVERIFY(!radio.scan_running());
  f->CheckCleanRun();
}

void DoorScanTest::aClickCancelsTheScan() {
  auto f = OnFm();
  TForm1& form = f->form;
  form.show();
  Radio& radio = form.radio();
  Scanned scanned(radio);
  f->message_loop = [&] {
    if (scanned.channels.size() == 2) QTest::mouseClick(&form.Button13, Qt::LeftButton);
  };
  QCOMPARE(radio.Scan(AroundStation()), RoutineEnd::kCancelled);
  f->message_loop = {};
  QCOMPARE(scanned.end, std::optional(RoutineEnd::kCancelled));
  QCOMPARE(scanned.readings.size(), size_t{2});
  QVERIFY(radio.seeking());  // the click then ran as usual
  QVERIFY(!radio.scan_running());
}

// What needs the board is refused at once (the turns unit says: no board), what only reads runs.
void DoorScanTest::remoteItemsRunWithoutTheBoardMeanwhile() {
  auto f = OnFm();
  Radio& radio = f->form.radio();
  app::Turns turns(radio);
  std::vector<bool> boards;
  const app::Turns::Party party = turns.Join([&](bool board) {
    boards.push_back(board);
    return false;
  });
  Scanned scanned(radio);
  bool asked = false;
  f->message_loop = [&] {
    if (scanned.channels.size() == 1 && !asked) {
      asked = true;
      turns.Waiting(party);
    }
    QCoreApplication::processEvents();  // as the window's message step does
  };
  QCOMPARE(radio.Scan(AroundStation()), RoutineEnd::kComplete);
  f->message_loop = {};
  QCOMPARE(boards, std::vector<bool>{false});
  // Afterwards, with the board again.
  turns.Waiting(party);
  QTRY_COMPARE(boards.size(), size_t{2});
  QCOMPARE(boards.back(), true);
}

void DoorScanTest::aBoardPulledMidScanStopsIt() {
  auto f = OnFm();
  Radio& radio = f->form.radio();
  TForm1::SwitchOff(f->form.Timer2);  // as when the poll has settled
  Scanned scanned(radio);
  QObject::connect(&radio, &Radio::ScanChannelRead, &radio,
                   [&](const tuner::ChannelReading&, size_t done, size_t) {
                     if (done == 3) f->board.usb().Unplug();
                   });
  QCOMPARE(radio.Scan(AroundStation()), RoutineEnd::kBoardFailed);
  QCOMPARE(scanned.end, std::optional(RoutineEnd::kBoardFailed));
  QCOMPARE(scanned.readings.size(), size_t{3});
  QVERIFY(scanned.stop);
  QCOMPARE(scanned.stop->at_khz, 88800u);
  QVERIFY(radio.board_failed());
  QVERIFY(!f->errors.messages.empty());
  QVERIFY(!radio.scan_running());
  QVERIFY(f->form.Timer2.isActive());  // the tune back failed: the poll shows where the chip is
}

void DoorScanTest::aRangeOfTheOtherBandIsRefused() {
  auto f = OnFm();
  Radio& radio = f->form.radio();
  QSignalSpy ended(&radio, &Radio::ScanEnded);
  QCOMPARE(radio.Scan(tuner::UsualScanRange(Band::kAm)), RoutineEnd::kRefused);
  QCOMPARE(ended.count(), 0);
  QCOMPARE(f->board.chip().frequency(), uint16_t{9030});
}

// A seek runs: the scan would stop it and tune back to the channel it was passing. Refused, not a
// word on the bus, and the seek goes on to its station.
void DoorScanTest::aScanDuringASeekIsRefused() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  Radio& radio = f->form.radio();
  f->Elapse(1500);
  f->form.Button13Click();  // "Suchen +" from 88.80 MHz
  f->Elapse(100);
  QVERIFY(radio.seeking());
  QSignalSpy ended(&radio, &Radio::ScanEnded);
  const size_t mark = f->Mark();
  QCOMPARE(radio.Scan(), RoutineEnd::kRefused);
  QCOMPARE(ended.count(), 0);
  QCOMPARE(f->CommandsSince(mark), QString());
  for (int tick = 0; tick < 30 && f->form.Timer2.isActive(); ++tick) {
    f->Elapse(1000);
    f->form.Timer2Timer();
  }
  QCOMPARE(f->board.chip().frequency(), uint16_t{9030});
}

// One read fails at the third channel: the scan stops there, and the tune back makes its own
// attempt, so the chip and the field agree again.
void DoorScanTest::aFailedReadMidScanStillTunesBack() {
  auto f = OnFm();
  Radio& radio = f->form.radio();
  for (int tick = 0; tick < 5 && f->form.Timer2.isActive(); ++tick) {
    f->Elapse(1000);
    f->form.Timer2Timer();
  }
  QVERIFY(!f->form.Timer2.isActive());  // the poll has settled
  QObject::connect(&radio, &Radio::ScanChannelRead, &radio, [&](auto&, size_t done, size_t) {
    if (done == 3) f->board.usb().FailNext(sim::DriverCall::kRead, 4);
  });
  QCOMPARE(radio.Scan(AroundStation()), RoutineEnd::kBoardFailed);
  QCOMPARE(f->errors.messages.size(), size_t{1});
  QCOMPARE(f->board.chip().frequency(), uint16_t{9030});
  QCOMPARE(f->form.Edit2.text(), QStringLiteral("9030"));
  QCOMPARE(radio.tuned(), std::optional<int32_t>(9030));
}

// "RDS stop" pressed without a mouse or key event (as the accessibility press action presses it)
// between two channels: the scan is cancelled first, and RDS stays stopped.
void DoorScanTest::aHandlerRunWithoutAClickCancelsTheScan() {
  auto f = OnFm();
  TForm1& form = f->form;
  Radio& radio = form.radio();
  f->Elapse(1000);
  form.Timer2Timer();  // the poll brings RDS back
  QVERIFY(form.Timer3.isActive());
  Scanned scanned(radio);
  QObject::connect(&radio, &Radio::ScanChannelRead, &radio, [&](auto&, size_t done, size_t) {
    if (done == 3) f->AtNextPump([&] { form.RDSstop.click(); });
  });
  QCOMPARE(radio.Scan(AroundStation()), RoutineEnd::kCancelled);
  QCOMPARE(scanned.readings.size(), size_t{3});
  QCOMPARE(form.Rds.RdsRunning, 0);
  QVERIFY(!form.Timer3.isActive());
  QCOMPARE(f->board.chip().frequency(), uint16_t{9030});
}

QTEST_MAIN(DoorScanTest)
#include "door_scan_test.moc"
