// The production libftdi driver, through the unmodified libftdi, on the emulated FT232R: start-up
// as the chip sees it, band switches whose bus traffic is that of the simulated board, RDS on
// step clocks of several paces, the faults of a real board (after each of which the next action
// reads only its own samples, and none of which keeps the window longer than its deadline and one
// latency period), the choice of the device among others on the bus, and the cause of a refused
// open in the window.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include "devicelink/port.h"
#include "board_window.h"
#include "rds/decoder.h"
#include "virtual_message_loop.h"

using app::TForm1;
using ftdi_emulation::ControlRequest;
using ftdi_emulation::EmulatedWindow;
using ftdi_emulation::Ft232r;
using ftdi_emulation::SimulatedWindow;
using ftdi_emulation::TimedDriver;

namespace {

const QString kTitle = QStringLiteral("Tunavo");
const QString kNoBoardTitle = QStringLiteral("Tunavo \u2013 no board");
const QString kSlowTitle = QStringLiteral("Tunavo \u2013 slow: USB latency timer not set");
constexpr uint8_t kVendorOut = 0x40;
constexpr int64_t kNsPerMs = 1'000'000;
constexpr uint8_t kRequestPurge = 0x00;
constexpr uint8_t kRequestBaudDivisor = 0x03;
constexpr uint8_t kRequestLatency = 0x09;
constexpr uint8_t kRequestBitMode = 0x0B;

QStringList RdsFields(TForm1& form) {
  return {form.Edit8.text(), form.Edit9.text(), form.Edit10.text(), form.Edit11.text()};
}

// RDS passes every 500 ms until `done`, at most `passes` of them.
template <class Board>
void Decode(Board& b, int passes, const std::function<bool()>& done) {
  for (int i = 0; i < passes && !done(); ++i) {
    b.Elapse(rds::kPassIntervalMs);
    b.form.RDSClick();
  }
}

// FM chosen and tuned, and time for the chip to settle.
template <class Board>
std::unique_ptr<Board> OnFm() {
  auto b = std::make_unique<Board>();
  b->form.FormCreate();
  b->form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  b->Elapse(1500);
  return b;
}

// Ten readiness polls in a row all find the chip ready.
bool TenPollsSeeCts(TForm1& form) {
  for (int i = 0; i < 10; ++i) {
    if (!form.tuner().TunerReady()) return false;
  }
  return true;
}

// One exchange on the idle bus brings exactly its own samples: the first shows the pins as the
// exchange before left them, each other one the step before it.
bool ExchangeReadsItsOwnSamples(TForm1& form) {
  devicelink::Port& port = form.port();
  const uint8_t steps[] = {0x15, 0x11, 0x11, 0x15, 0x11, 0x15};  // SCL only, SDA released
  std::copy(std::begin(steps), std::end(steps), port.TxBuffer.begin());
  port.WritePort(std::size(steps));
  port.ReadPort(std::size(steps));
  for (size_t k = 0; k < std::size(steps); ++k) {
    const uint8_t expected = k == 0 ? devicelink::kBusIdleImage : steps[k - 1];
    if ((port.RxBuffer[k] & devicelink::kPinMask) != expected) return false;
  }
  return port.PortStatus == devicelink::kStatusOk;
}

enum class Fault {
  kUnplug,
  kHung,
  kLateSamples,
  kLateThenHung,
  kShortIn,
  kSplitIn,
  kStrayByte,
  kBusy,
  kAccessDenied
};

// How long a driver call may keep the window: its own time-out or deadline.
int64_t DeadlineNs(TimedDriver::Call call) {
  using devicelink::FtdiDriver;
  switch (call) {
    case TimedDriver::kRead:
      return FtdiDriver::kReadDeadline.count() * kNsPerMs;
    case TimedDriver::kPurge:
      return FtdiDriver::kPurgeTimeout.count() * kNsPerMs;
    default:
      return FtdiDriver::kTransferTimeout.count() * kNsPerMs;
  }
}

const char* CallName(TimedDriver::Call call) {
  static constexpr const char* kNames[] = {"open",  "close", "bit mode", "rate",
                                           "write", "read",  "purge"};
  return kNames[call];
}

// The longest time one driver call kept the window since `timed` was reset, against its deadline
// and one latency period; said on the test's output for the record.
bool NoCallOutlastsItsDeadline(const TimedDriver& timed, const char* row) {
  bool within = true;
  TimedDriver::Call longest_call = TimedDriver::kOpen;
  const int64_t longest = timed.LongestCallNs(&longest_call);
  const int64_t latency = int64_t{devicelink::kDefaultLatencyTimerMs} * kNsPerMs;
  for (int c = 0; c < TimedDriver::kCalls; ++c) {
    const auto call = static_cast<TimedDriver::Call>(c);
    if (timed.times(call).longest_ns > DeadlineNs(call) + latency) within = false;
  }
  qInfo("| %s | %.1f ms, %s (deadline %lld ms) | %.1f ms |", row,
        static_cast<double>(longest) / 1e6, CallName(longest_call),
        static_cast<long long>(DeadlineNs(longest_call) / kNsPerMs),
        static_cast<double>(timed.times(TimedDriver::kPurge).longest_ns) / 1e6);
  return within;
}

// The driver's words on the terminal while it lives.
class TerminalCapture {
 public:
  TerminalCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~TerminalCapture() { std::cerr.rdbuf(old_); }
  TerminalCapture(const TerminalCapture&) = delete;
  TerminalCapture& operator=(const TerminalCapture&) = delete;
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

// The requests that set the baud divisor, in order.
std::vector<ControlRequest> DivisorRequests(const Ft232r& ft232r) {
  std::vector<ControlRequest> divisors;
  for (const ControlRequest& r : ft232r.control_log()) {
    if (r.request == kRequestBaudDivisor) divisors.push_back(r);
  }
  return divisors;
}

}  // namespace

class FtdiDriverTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpAsTheChipSeesIt();
  void bandSwitchesCarryTheSimulatedBoardsBusTraffic();
  void rdsFillsTheStationName();
  void rdsLosesNoGroupAtTheDefaultLatency_data();
  void rdsLosesNoGroupAtTheDefaultLatency();
  void samplesInPiecesOnStepClocksOfEveryPace_data();
  void samplesInPiecesOnStepClocksOfEveryPace();
  void faults_data();
  void faults();
  void boardPulledDuringAnRdsPassLeavesTheFields_data();
  void boardPulledDuringAnRdsPassLeavesTheFields();
  void configurationFaults_data();
  void configurationFaults();
  void onlyTheFt232rIsTouched();
  void whichBoard_data();
  void whichBoard();
  void refusedOpenShowsItsCauseInTheWindow();
  void endOfProgramLeavesTheRadioPlaying();
};

void FtdiDriverTest::startUpAsTheChipSeesIt() {
  EmulatedWindow b;
  b.form.FormCreate();
  QVERIFY(b.errors.messages.empty());
  QCOMPARE(b.form.windowTitle(), kTitle);
  // The stand-ins are the libusb that libftdi called.
  QCOMPARE(b.ft232r.libusb_contexts(), 1);
  QVERIFY(!b.ft232r.kernel_driver_attached());

  const uint16_t latency = devicelink::kDefaultLatencyTimerMs;
  const std::vector<ControlRequest> expected = {
      {kVendorOut, 0x00, 0x0000, 1},   // reset, as libftdi opens the device
      {kVendorOut, 0x03, 0x4138, 0},   // libftdi's 9600 Bd of the open
      {kVendorOut, 0x0B, 0x0415, 1},   // pins 0, 2, 4 out; synchronous bit-bang
      {kVendorOut, 0x03, 0xC04E, 0},   // divisor 78.125, as D2XX sets it for 38400
      {kVendorOut, 0x09, latency, 1},  // latency timer
      {kVendorOut, 0x00, 0x0001, 1},   // purge: bytes not yet clocked out,
      {kVendorOut, 0x00, 0x0002, 1},   // and samples waiting for the host
  };
  QCOMPARE(b.ft232r.control_log(), expected);
  // Our time-outs from the open's first request on; the purge's own, shorter.
  const std::vector<unsigned> timeouts = {1000, 1000, 1000, 1000, 1000, 100, 100};
  QCOMPARE(b.ft232r.counts().control_timeouts_ms, timeouts);
  QCOMPARE(b.ft232r.counts().unbounded, uint64_t{0});
  QCOMPARE(b.ft232r.StepRate(), 16 * 38400.0);
  QCOMPARE(b.ft232r.latency_ms(), int{latency});
  QCOMPARE(b.ft232r.bit_mode(), uint8_t{4});
  QCOMPARE(b.ft232r.pin_mask(), uint8_t{0x15});

  // Then the tuner's reset pulse on the pins, each step its own exchange.
  QVERIFY(b.ft232r.steps().size() >= 2);
  QCOMPARE(b.ft232r.steps()[0], uint8_t{0x14});
  QCOMPARE(b.ft232r.steps()[1], uint8_t{0x15});
  QVERIFY(!b.chip.in_reset());
}

// The same switches on both boards, their steps clocked at one rate: the I2C slave decodes the
// same transactions.
void FtdiDriverTest::bandSwitchesCarryTheSimulatedBoardsBusTraffic() {
  EmulatedWindow emulated;
  SimulatedWindow simulated;
  emulated.StepAsTheSimulatedBoard();
  emulated.form.FormCreate();
  simulated.form.FormCreate();
  for (int tab : {TForm1::kTabFm, TForm1::kTabAm}) {
    const qsizetype emulated_mark = emulated.log.lines.size();
    const qsizetype simulated_mark = simulated.log.lines.size();
    emulated.form.TabControl1.setCurrentIndex(tab);
    simulated.form.TabControl1.setCurrentIndex(tab);
    const QStringList on_emulated = emulated.log.lines.mid(emulated_mark);
    QVERIFY(on_emulated.size() > 20);
    QCOMPARE(on_emulated, simulated.log.lines.mid(simulated_mark));
    QCOMPARE(emulated.chip.power(),
             tab == TForm1::kTabFm ? sim::ChipPower::kFm : sim::ChipPower::kAm);
    QCOMPARE(emulated.chip.host_mistakes(), size_t{0});
    emulated.Elapse(1500);
    simulated.Elapse(1500);
  }
  QVERIFY(emulated.errors.messages.empty());
}

void FtdiDriverTest::rdsFillsTheStationName() {
  auto b = OnFm<EmulatedWindow>();
  b->form.Button1Click();
  Decode(*b, 40, [&] { return b->form.Edit9.text() == QStringLiteral("RHEIN FM"); });
  QCOMPARE(b->form.Edit9.text(), QStringLiteral("RHEIN FM"));
  QVERIFY(b->errors.messages.empty());
  QCOMPARE(b->chip.host_mistakes(), size_t{0});
}

void FtdiDriverTest::rdsLosesNoGroupAtTheDefaultLatency_data() {
  QTest::addColumn<double>("steps_per_second");  // 0: the divisor's rate
  QTest::newRow("the divisor's rate (614400 steps/s)") << 0.0;
  QTest::newRow("twice the baud rate") << 76800.0;
}

// Two minutes of RDS with the window's timers ticking on virtual time: at the default latency
// timer the passes keep up with the station, on the real driver as on the bus model.
void FtdiDriverTest::rdsLosesNoGroupAtTheDefaultLatency() {
  QFETCH(double, steps_per_second);
  constexpr int64_t kRunNs = 120'000 * kNsPerMs;
  constexpr int64_t kGroupsSentAtLeast = 1300;  // 11.4 groups a second
  ftdi_emulation::BoardParts parts;
  Ft232r ft232r{parts.time, parts.slave};
  ft232r.SetStepClock(steps_per_second);
  devicelink::FtdiDriver driver{parts.time};
  devicelink::RecordingErrorSink errors;
  app_test::VirtualMessageLoop* loop_ptr = nullptr;
  TForm1 form{driver, parts.time, &errors, [&] { loop_ptr->ProcessPending(); }};
  app_test::VirtualMessageLoop loop(form, parts.time);
  loop_ptr = &loop;
  form.FormCreate();
  loop.Run([&] { form.TabControl1.setCurrentIndex(TForm1::kTabFm); });
  loop.Run([&] { form.Button1Click(); });
  const int64_t kept = parts.chip.rds_groups_kept();
  const int64_t lost = parts.chip.rds_groups_overflowed();
  loop.RunUntil(parts.time.NowNs() + kRunNs);
  QVERIFY(parts.chip.rds_groups_kept() - kept >= kGroupsSentAtLeast);
  QCOMPARE(parts.chip.rds_groups_overflowed() - lost, int64_t{0});
  QCOMPARE(form.Edit9.text(), QStringLiteral("RHEIN FM"));
  QVERIFY(errors.messages.empty());
  QCOMPARE(parts.chip.host_mistakes(), size_t{0});
}

void FtdiDriverTest::samplesInPiecesOnStepClocksOfEveryPace_data() {
  QTest::addColumn<double>("steps_per_second");  // 0: the divisor's rate
  QTest::addColumn<int>("gap_us");               // the longest gap between two steps
  QTest::addColumn<int>("latency_ms");
  QTest::newRow("the divisor's rate (614400 steps/s), latency 1 ms") << 0.0 << 0 << 1;
  QTest::newRow("the divisor's rate, latency 16 ms") << 0.0 << 0 << 16;
  QTest::newRow("twice the baud rate, latency 1 ms") << 76800.0 << 0 << 1;
  QTest::newRow("twice the baud rate in bursts, latency 1 ms") << 76800.0 << 3000 << 1;
  QTest::newRow("twice the baud rate in bursts, latency 2 ms") << 76800.0 << 3000 << 2;
  QTest::newRow("the baud rate in bursts, latency 1 ms") << 38400.0 << 5000 << 1;
}

// However fast and unevenly the chip clocks its steps, and however its samples are cut into
// packets and transfers (a read's samples regularly come in several, some of them empty), the
// radio plays: the band switch, a reading and RDS show what the station sends.
void FtdiDriverTest::samplesInPiecesOnStepClocksOfEveryPace() {
  QFETCH(double, steps_per_second);
  QFETCH(int, gap_us);
  QFETCH(int, latency_ms);
  EmulatedWindow b(latency_ms);
  b.ft232r.SetStepClock(steps_per_second, int64_t{gap_us} * 1000);
  b.form.FormCreate();
  b.form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  b.Elapse(1500);
  b.form.Button15Click();
  QCOMPARE(b.form.Edit6.text(), QStringLiteral("52 dBuV"));
  b.form.Button1Click();
  Decode(b, 40, [&] { return b.form.Edit9.text() == QStringLiteral("RHEIN FM"); });
  QCOMPARE(b.form.Edit9.text(), QStringLiteral("RHEIN FM"));
  QVERIFY(b.errors.messages.empty());
  QCOMPARE(b.chip.host_mistakes(), size_t{0});
  QCOMPARE(b.chip.frequency(), uint16_t{8880});
  const Ft232r::Counts& counts = b.ft232r.counts();
  qInfo("%llu exchanges, %llu IN transfers, %llu of them empty",
        static_cast<unsigned long long>(counts.outs), static_cast<unsigned long long>(counts.ins),
        static_cast<unsigned long long>(counts.empty_ins));
  QVERIFY(counts.ins > counts.outs);
}

void FtdiDriverTest::faults_data() {
  QTest::addColumn<Fault>("fault");
  QTest::addColumn<int>("transfer");
  QTest::addColumn<QString>("box");
  QTest::addColumn<QStringList>("cause");  // words the box's detail must hold
  const QString write_failed = QStringLiteral("FT_Write - General IO error...");
  const QString read_failed = QStringLiteral("FT_Read - General IO error...");
  const QString not_opened = QStringLiteral("FT_Open - Device not opened...");
  // The S-meter's exchanges, each a write and a read: pulled before the write or the read of its
  // first, second, fourth and sixth.
  for (int exchange : {1, 2, 4, 6}) {
    QTest::newRow(qPrintable(QStringLiteral("unplugged at the write of exchange %1").arg(exchange)))
        << Fault::kUnplug << 2 * exchange - 1 << write_failed << QStringList();
    QTest::newRow(qPrintable(QStringLiteral("unplugged at the read of exchange %1").arg(exchange)))
        << Fault::kUnplug << 2 * exchange << read_failed << QStringList();
  }
  QTest::newRow("chip hung for 1.5 s") << Fault::kHung << 0 << read_failed << QStringList();
  QTest::newRow("samples late, the chip alive (status packets for 1.5 s)")
      << Fault::kLateSamples << 0 << read_failed << QStringList();
  QTest::newRow("samples late for 0.6 s, then the chip hung")
      << Fault::kLateThenHung << 0 << read_failed << QStringList();
  QTest::newRow("short IN, the rest late") << Fault::kShortIn << 0 << read_failed << QStringList();
  QTest::newRow("INs split by the latency timer")
      << Fault::kSplitIn << 0 << QString() << QStringList();
  QTest::newRow("stray byte before the bit mode")
      << Fault::kStrayByte << 0 << QString() << QStringList();
  QTest::newRow("device busy") << Fault::kBusy << 0 << not_opened
                               << QStringList{QStringLiteral("another program holds it")};
  QTest::newRow("access denied") << Fault::kAccessDenied << 0 << not_opened
                                 << QStringList{QStringLiteral("udev rule"),
                                                QStringLiteral("plugdev"),
                                                QStringLiteral("another program")};
}

// One box (none for the stray byte and the split INs) with the cause where the driver knows it,
// the title, no driver call that keeps the window longer than its deadline and one latency
// period, and the next action after the fault, or after plugging back in, reads the right bytes.
void FtdiDriverTest::faults() {
  QFETCH(Fault, fault);
  QFETCH(int, transfer);
  QFETCH(QString, box);
  QFETCH(QStringList, cause);
  EmulatedWindow b;
  TForm1& form = b.form;
  if (fault == Fault::kStrayByte) b.ft232r.StrayByteBeforeBitMode(0x5A);
  if (fault == Fault::kBusy) b.ft232r.SetBusy(true);
  if (fault == Fault::kAccessDenied) b.ft232r.SetAccessDenied(true);
  form.FormCreate();
  form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  b.Elapse(1500);

  switch (fault) {
    case Fault::kUnplug:
      b.ft232r.UnplugAtExchange((transfer + 1) / 2,
                                transfer % 2 ? Ft232r::Moment::kWrite : Ft232r::Moment::kRead);
      break;
    case Fault::kHung:
      b.ft232r.HangFromNextIn(1500);
      break;
    case Fault::kLateSamples:
      b.ft232r.LateSamples(1500);
      break;
    case Fault::kLateThenHung:
      b.ft232r.LateSamples(600);
      b.ft232r.HangFromNextIn(1500, 600);
      break;
    case Fault::kShortIn:
      b.ft232r.ShortIn(3, 1500);
      break;
    case Fault::kSplitIn:
      // After every 40 steps the clock stops for 3 ms: each read longer than that gets part of
      // its samples, a status packet when the latency timer runs out, then the rest.
      b.ft232r.PauseStepClock(40, 3, /*repeat=*/true);
      break;
    case Fault::kStrayByte:
    case Fault::kBusy:
    case Fault::kAccessDenied:
      break;
  }
  form.Button15Click();
  const std::vector<std::string> boxes =
      box.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{box.toStdString()};
  QCOMPARE(b.errors.messages, boxes);
  QCOMPARE(form.windowTitle(), box.isEmpty() ? kTitle : kNoBoardTitle);
  for (const QString& words : cause) {
    QVERIFY2(QString::fromStdString(b.errors.details.at(0)).contains(words), qPrintable(words));
  }
  if (cause.isEmpty() && !boxes.empty()) QCOMPARE(b.errors.details.at(0), std::string());
  QVERIFY(NoCallOutlastsItsDeadline(b.timed, QTest::currentDataTag()));
  if (fault == Fault::kSplitIn) QCOMPARE(form.Edit6.text(), QStringLiteral("52 dBuV"));
  if (fault == Fault::kLateSamples) {
    // The failure's own words, nothing left over from libftdi's last error.
    QCOMPARE(b.driver.last_error(), std::string("read deadline passed with samples missing"));
  }

  // Back: plugged in, or free again; the next action plays.
  b.Elapse(1000);
  if (fault == Fault::kUnplug) b.ft232r.Plug();
  if (fault == Fault::kBusy) b.ft232r.SetBusy(false);
  if (fault == Fault::kAccessDenied) b.ft232r.SetAccessDenied(false);
  if (fault == Fault::kUnplug || fault == Fault::kBusy || fault == Fault::kAccessDenied) {
    // The S-meter cut short may have shown a frequency from a read that never came: the band
    // switch tunes what the field holds.
    form.Edit2.setText(QStringLiteral("8880"));
    form.TabControl1.setCurrentIndex(TForm1::kTabStart);
    form.TabControl1.setCurrentIndex(TForm1::kTabFm);
    b.Elapse(1500);
  }
  form.Edit6.clear();
  form.Button15Click();
  QCOMPARE(form.Edit6.text(), QStringLiteral("52 dBuV"));
  QCOMPARE(form.windowTitle(), kTitle);
  QVERIFY(TenPollsSeeCts(form));
  QVERIFY(ExchangeReadsItsOwnSamples(form));
  QCOMPARE(b.chip.power(), sim::ChipPower::kFm);
  QCOMPARE(b.chip.frequency(), uint16_t{8880});
  QCOMPARE(b.chip.host_mistakes(), size_t{0});
  QCOMPARE(b.errors.messages, boxes);
  QCOMPARE(b.ft232r.counts().unbounded, uint64_t{0});
}

void FtdiDriverTest::boardPulledDuringAnRdsPassLeavesTheFields_data() {
  QTest::addColumn<bool>("emulated");
  QTest::addColumn<int>("at");
  // The pass's first iteration: a readiness poll (exchanges 1 to 5), then the status read with
  // its own poll (6 to 10), its command (11), and its fourteen bytes and stop (12 to 27). Two USB
  // transfers, a write and a read, make one exchange.
  const int exchanges[] = {1, 4, 7, 10, 11, 12, 16, 20, 24, 26, 27};
  for (size_t i = 0; i < std::size(exchanges); ++i) {
    const int exchange = exchanges[i];
    // On the emulated FT232R at odd places in the list before the write, at even ones before the
    // read.
    QTest::newRow(qPrintable(QStringLiteral("emulated FT232R, the %1 of exchange %2")
                                 .arg(i % 2 ? QStringLiteral("read") : QStringLiteral("write"))
                                 .arg(exchange)))
        << true << (i % 2 ? -exchange : exchange);
    QTest::newRow(qPrintable(QStringLiteral("simulated board, exchange %1").arg(exchange)))
        << false << exchange;
  }
}

// Wherever in the pass's first status read the board is pulled, the four fields keep what they
// showed, and the RDS buffers take nothing from the response buffer.
void FtdiDriverTest::boardPulledDuringAnRdsPassLeavesTheFields() {
  QFETCH(bool, emulated);
  QFETCH(int, at);
  auto run = [](auto& b, const std::function<void()>& pull) {
    b.form.Button1Click();
    Decode(b, 40, [&] { return b.form.Edit9.text() == QStringLiteral("RHEIN FM"); });
    QCOMPARE(b.form.Edit9.text(), QStringLiteral("RHEIN FM"));
    b.form.Button15Click();  // a reading leaves its tune status in the response buffer
    const QStringList shown = RdsFields(b.form);
    const rds::RdsState state = b.form.Rds;
    pull();
    b.Elapse(rds::kPassIntervalMs);
    b.form.RDSClick();
    QCOMPARE(b.errors.messages.size(), size_t{1});
    QCOMPARE(b.form.windowTitle(), kNoBoardTitle);
    QCOMPARE(RdsFields(b.form), shown);
    b.Elapse(rds::kPassIntervalMs);
    b.form.RDSClick();  // and the passes after it, with the board gone
    QCOMPARE(RdsFields(b.form), shown);
    // Nothing of what was in the response buffer was taken for a group.
    QVERIFY(b.form.Rds.StationName == state.StationName);
    QVERIFY(b.form.Rds.RadioText == state.RadioText);
  };
  if (emulated) {
    auto b = OnFm<EmulatedWindow>();
    run(*b, [&] {
      b->ft232r.UnplugAtExchange(std::abs(at),
                                 at > 0 ? Ft232r::Moment::kWrite : Ft232r::Moment::kRead);
    });
  } else {
    auto b = OnFm<SimulatedWindow>();
    run(*b, [&] { b->usb.UnplugBeforeExchange(at); });
  }
}

void FtdiDriverTest::configurationFaults_data() {
  QTest::addColumn<bool>("reconnect");  // at a reconnect, or at the first open
  QTest::addColumn<int>("request");
  QTest::addColumn<int>("value");  // -1: any
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<QString>("title");
  QTest::addColumn<bool>("reset_pulse");  // the tuner's reset pulse still reached it
  const QStringList bit_mode_failed = {QStringLiteral("FT_SetBitMode  - General IO error..."),
                                       QStringLiteral("FT_Read - General IO error...")};
  const QStringList write_failed = {QStringLiteral("FT_Write - General IO error...")};
  for (bool reconnect : {false, true}) {
    const QString when = reconnect ? QStringLiteral("at a reconnect") : QStringLiteral("at start");
    // The chip stays in UART mode: the reset pulse goes out of the serial port, and its read
    // waits in vain.
    QTest::newRow(qPrintable(QStringLiteral("bit mode stalls ") + when))
        << reconnect << int{kRequestBitMode} << -1 << bit_mode_failed << kNoBoardTitle << false;
    QTest::newRow(qPrintable(QStringLiteral("purge before the first write stalls ") + when))
        << reconnect << int{kRequestPurge} << 1 << write_failed << kNoBoardTitle << false;
    QTest::newRow(qPrintable(QStringLiteral("latency timer refused ") + when))
        << reconnect << int{kRequestLatency} << -1 << QStringList() << kSlowTitle << true;
  }
}

// A request of the device's configuration that fails, at start or when the board is taken up
// again: the boxes, the title, the divisor the chip was given (libftdi alone says whether bit-bang
// mode is on, and the divisor of 38400 is the same either way), and the next action plays. A
// purge that fails before a write is the write's failure; a latency timer the chip refuses is a
// notice on the terminal and in the title, and start-up goes on.
void FtdiDriverTest::configurationFaults() {
  QFETCH(bool, reconnect);
  QFETCH(int, request);
  QFETCH(int, value);
  QFETCH(QStringList, boxes);
  QFETCH(QString, title);
  QFETCH(bool, reset_pulse);
  TerminalCapture terminal;
  EmulatedWindow b;
  TForm1& form = b.form;
  std::vector<std::string> expected;
  if (reconnect) {
    form.FormCreate();
    form.TabControl1.setCurrentIndex(TForm1::kTabFm);
    b.Elapse(1500);
    b.ft232r.Unplug();
    form.Button15Click();
    QCOMPARE(form.windowTitle(), kNoBoardTitle);
    b.ft232r.Plug();
    expected = b.errors.messages;
    form.TabControl1.setCurrentIndex(TForm1::kTabStart);
  }
  const size_t reset_edges = b.chip.reset_edges().size();
  b.ft232r.StallNextRequest(static_cast<uint8_t>(request), value);
  b.ft232r.ClearControlLog();
  b.timed.Reset();
  if (reconnect) {
    form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  } else {
    form.FormCreate();
  }
  for (const QString& box : boxes) expected.push_back(box.toStdString());
  QCOMPARE(b.errors.messages, expected);
  QCOMPARE(form.windowTitle(), title);
  QCOMPARE(b.chip.reset_edges().size(), reset_edges + (reset_pulse ? 2 : 0));
  QVERIFY(NoCallOutlastsItsDeadline(b.timed, QTest::currentDataTag()));
  // libftdi's 9600 Bd as it opens the device, then ours: the divisor of 38400.
  const std::vector<ControlRequest> divisors = {{kVendorOut, kRequestBaudDivisor, 0x4138, 0},
                                                {kVendorOut, kRequestBaudDivisor, 0xC04E, 0}};
  QCOMPARE(DivisorRequests(b.ft232r), divisors);
  QCOMPARE(b.ft232r.StepRate(), 16 * 38400.0);
  if (request == kRequestLatency) {
    QVERIFY(terminal.text().find("ftdi_set_latency_timer") != std::string::npos);
    QCOMPARE(b.ft232r.latency_ms(), Ft232r::kPowerOnLatencyMs);
  }

  // The next action plays: a band selection takes a failed board up again.
  b.Elapse(1000);
  if (!reconnect) form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  if (form.windowTitle() == kNoBoardTitle) {
    form.TabControl1.setCurrentIndex(TForm1::kTabStart);
    form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  }
  b.Elapse(1500);
  form.Edit6.clear();
  form.Button15Click();
  QCOMPARE(form.Edit6.text(), QStringLiteral("52 dBuV"));
  QCOMPARE(form.windowTitle(), request == kRequestLatency ? kSlowTitle : kTitle);
  QCOMPARE(b.chip.power(), sim::ChipPower::kFm);
  QCOMPARE(b.chip.host_mistakes(), size_t{0});
  QCOMPARE(b.errors.messages, expected);
}

// The board is the first FT232R on the bus. Another FTDI product listed before it (its serial
// driver bound) is never opened, detached or sent a request, with the board there or not.
void FtdiDriverTest::onlyTheFt232rIsTouched() {
  EmulatedWindow b;
  b.form.FormCreate();
  b.form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  b.Elapse(1500);
  b.form.Button15Click();
  QCOMPARE(b.form.Edit6.text(), QStringLiteral("52 dBuV"));
  b.ft232r.Unplug();
  b.form.Button15Click();
  b.form.TabControl1.setCurrentIndex(TForm1::kTabStart);
  b.form.TabControl1.setCurrentIndex(TForm1::kTabFm);  // finds no FT232R
  QCOMPARE(b.errors.messages.size(), size_t{1});
  QCOMPARE(b.form.windowTitle(), kNoBoardTitle);
  b.ft232r.Plug();
  b.form.TabControl1.setCurrentIndex(TForm1::kTabStart);
  b.form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  QCOMPARE(b.form.windowTitle(), kTitle);

  const ftdi_emulation::Bystander& other = b.ft232r.bystander();
  QCOMPARE(other.opens, 0);
  QCOMPARE(other.detaches, 0);
  QCOMPARE(other.requests, 0);
  QVERIFY(other.kernel_driver_attached);

  // Without the board, the other device is not taken for it.
  b.ft232r.Unplug();
  devicelink::FtdiDriver driver{b.time};
  devicelink::RecordingErrorSink errors;
  TForm1 form{driver, b.time, &errors};
  form.FormCreate();
  QCOMPARE(errors.messages.front(), std::string("FT_Open - Device not found..."));
  QCOMPARE(other.opens, 0);
}

// A user who starts the program from the menu sees no terminal: the window's own box keeps its
// text and its "OK", and its detail tells why the board could not be opened and what to do.
// A USB serial cable with an FT232R beside the board, and another FTDI product: the user lists
// them and chooses the board; without a choice the first is taken, and the terminal says so.
void FtdiDriverTest::whichBoard_data() {
  QTest::addColumn<QString>("device");
  QTest::addColumn<int>("opened");  // 1 the first FT232R, 2 the cable, 0 none
  QTest::addColumn<QStringList>("terminal");
  QTest::addRow("none: the first, and a note") << QString() << 1
                                              << QStringList{"2 FT232R", "A10K4735  1:4",
                                                             "--device"};
  QTest::addRow("by serial number") << QStringLiteral("FT9CABLE") << 2 << QStringList{};
  QTest::addRow("by bus and address") << QStringLiteral("3:7") << 2 << QStringList{};
  QTest::addRow("the first by serial number") << QStringLiteral("A10K4735") << 1 << QStringList{};
  QTest::addRow("absent") << QStringLiteral("NOPE123") << 0
                          << QStringList{"NOPE123", "A10K4735  1:4  FT232R USB UART",
                                         "FT9CABLE  3:7  TTL-232R-3V3"};
}

void FtdiDriverTest::whichBoard() {
  QFETCH(QString, device);
  QFETCH(int, opened);
  QFETCH(QStringList, terminal);
  EmulatedWindow b;
  sim::TunerChip cable_tuner{b.time, sim::DefaultBand(sim::Fading::kOff)};
  sim::I2cSlave cable_bus{cable_tuner};
  Ft232r cable{b.time, cable_bus};
  cable.identity = {"FT9CABLE", "TTL-232R-3V3", 3, 7};

  std::vector<devicelink::FtdiDriver::Listing> listed;
  std::string error;
  QVERIFY(devicelink::FtdiDriver::ListDevices(listed, error));
  QCOMPARE(listed.size(), size_t{2});
  QCOMPARE(listed[0].Line(), std::string("A10K4735  1:4  FT232R USB UART"));
  QCOMPARE(listed[1].Line(), std::string("FT9CABLE  3:7  TTL-232R-3V3"));

  if (!device.isEmpty()) b.driver.SelectDevice(device.toStdString());
  std::ostringstream said;
  std::streambuf* const terminal_buffer = std::cerr.rdbuf(said.rdbuf());
  b.form.FormCreate();
  b.form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  std::cerr.rdbuf(terminal_buffer);

  QCOMPARE(!b.ft232r.steps().empty(), opened == 1);
  QCOMPARE(!cable.steps().empty(), opened == 2);
  QCOMPARE(b.ft232r.open_handles() + cable.open_handles(), opened == 0 ? 0 : 1);
  QCOMPARE(b.ft232r.bystander().opens, 0);
  QCOMPARE(b.ft232r.bystander().requests, 0);
  const QString text = QString::fromStdString(said.str());
  for (const QString& words : terminal) QVERIFY2(text.contains(words), qPrintable(text));
  if (opened != 0) {
    QVERIFY(b.errors.messages.empty());
    QVERIFY2(device.isEmpty() || text.isEmpty(), qPrintable(text));
    QCOMPARE(b.form.windowTitle(), kTitle);
    return;
  }
  QCOMPARE(b.errors.messages.front(), std::string("FT_Open - Device not found..."));
  const QString details = QString::fromStdString(b.errors.details.front());
  for (const QString& words : terminal) QVERIFY2(details.contains(words), qPrintable(details));
  QCOMPARE(b.form.windowTitle(), kNoBoardTitle);
}

void FtdiDriverTest::refusedOpenShowsItsCauseInTheWindow() {
  ftdi_emulation::BoardParts parts;
  Ft232r ft232r{parts.time, parts.slave};
  ft232r.SetAccessDenied(true);
  devicelink::FtdiDriver driver{parts.time};
  TForm1 form{driver, parts.time};  // the window's own error box

  QStringList texts, details;
  bool ok_button = false;
  QTimer closer;
  closer.setInterval(1);
  connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    texts << box->text();
    details << box->detailedText();
    ok_button = box->button(QMessageBox::Ok) && box->button(QMessageBox::Ok)->text() == "OK";
    box->button(QMessageBox::Ok)->click();
  });
  closer.start();
  form.FormCreate();
  closer.stop();

  QCOMPARE(texts.value(0), QStringLiteral("FT_Open - Device not opened..."));
  QVERIFY(ok_button);
  for (const char* words : {"plugged in", "udev rule", "plugdev", "another program", "\"FM\""}) {
    QVERIFY2(details.value(0).contains(QLatin1String(words)), words);
  }
  QCOMPARE(form.windowTitle(), kNoBoardTitle);
}

// The driver goes away with the program: the device stays in bit-bang mode with its pins as they
// were, and is not handed back to the kernel's serial driver.
void FtdiDriverTest::endOfProgramLeavesTheRadioPlaying() {
  ftdi_emulation::BoardParts parts;
  Ft232r ft232r{parts.time, parts.slave};
  {
    devicelink::FtdiDriver driver{parts.time};
    devicelink::RecordingErrorSink errors;
    TForm1 form{driver, parts.time, &errors};
    form.FormCreate();
    form.TabControl1.setCurrentIndex(TForm1::kTabFm);
    QVERIFY(errors.messages.empty());
  }
  QCOMPARE(ft232r.open_handles(), 0);
  QCOMPARE(ft232r.libusb_contexts(), 0);
  QCOMPARE(ft232r.bit_mode(), uint8_t{4});
  QCOMPARE(ft232r.pins(), uint8_t{0x15});
  QVERIFY(!ft232r.kernel_driver_attached());
  QCOMPARE(parts.chip.power(), sim::ChipPower::kFm);
}

QTEST_MAIN(FtdiDriverTest)
#include "ftdi_driver_test.moc"
