// The production libftdi driver, through the unmodified libftdi, on the emulated FT232R: start-up
// as the chip sees it, band switches whose bus traffic is that of the simulated board, RDS, and
// the faults of a real board, after each of which the next action reads only its own samples.
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>

#include "devicelink/port.h"
#include "emulated_board.h"
#include "rds/decoder.h"

using app::TForm1;
using ftdi_emulation::ControlRequest;
using ftdi_emulation::EmulatedBoard;
using ftdi_emulation::Ft232r;
using ftdi_emulation::SimulatedBoard;

namespace {

const QString kTitle = QStringLiteral("Tunavo");
const QString kNoBoardTitle = QStringLiteral("Tunavo \u2013 no board");
constexpr uint8_t kVendorOut = 0x40;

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

enum class Fault { kUnplug, kLateSamples, kShortIn, kStrayByte, kBusy };

}  // namespace

class FtdiDriverTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpAsTheChipSeesIt();
  void bandSwitchesCarryTheSimulatedBoardsBusTraffic();
  void rdsFillsTheStationName();
  void faults_data();
  void faults();
  void boardPulledDuringAnRdsPassLeavesTheFields_data();
  void boardPulledDuringAnRdsPassLeavesTheFields();
  void reconnectWhoseBitModeFailsKeepsTheRate();
  void endOfProgramLeavesTheRadioPlaying();
};

void FtdiDriverTest::startUpAsTheChipSeesIt() {
  EmulatedBoard b;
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
  EmulatedBoard emulated;
  SimulatedBoard simulated;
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
  auto b = OnFm<EmulatedBoard>();
  b->form.Button1Click();
  Decode(*b, 40, [&] { return b->form.Edit9.text() == QStringLiteral("RHEIN FM"); });
  QCOMPARE(b->form.Edit9.text(), QStringLiteral("RHEIN FM"));
  QVERIFY(b->errors.messages.empty());
  QCOMPARE(b->chip.host_mistakes(), size_t{0});
}

void FtdiDriverTest::faults_data() {
  QTest::addColumn<Fault>("fault");
  QTest::addColumn<int>("transfer");
  QTest::addColumn<QString>("box");
  // The S-meter's exchanges, each a write and a read: pulled before the write or the read of its
  // first, second, fourth and sixth.
  for (int exchange : {1, 2, 4, 6}) {
    QTest::newRow(qPrintable(QStringLiteral("unplugged at the write of exchange %1").arg(exchange)))
        << Fault::kUnplug << 2 * exchange - 1 << QStringLiteral("FT_Write - General IO error...");
    QTest::newRow(qPrintable(QStringLiteral("unplugged at the read of exchange %1").arg(exchange)))
        << Fault::kUnplug << 2 * exchange << QStringLiteral("FT_Read - General IO error...");
  }
  QTest::newRow("samples late") << Fault::kLateSamples << 0
                                << QStringLiteral("FT_Read - General IO error...");
  QTest::newRow("short IN, the rest late")
      << Fault::kShortIn << 0 << QStringLiteral("FT_Read - General IO error...");
  QTest::newRow("stray byte before the bit mode") << Fault::kStrayByte << 0 << QString();
  QTest::newRow("device busy") << Fault::kBusy << 0
                               << QStringLiteral("FT_Open - Device not opened...");
}

// One box (none for the stray byte), the title, and the next action after the fault, or after
// plugging back in, reads the right bytes.
void FtdiDriverTest::faults() {
  QFETCH(Fault, fault);
  QFETCH(int, transfer);
  QFETCH(QString, box);
  EmulatedBoard b;
  TForm1& form = b.form;
  if (fault == Fault::kStrayByte) b.ft232r.StrayByteBeforeBitMode(0x5A);
  if (fault == Fault::kBusy) b.ft232r.SetBusy(true);
  form.FormCreate();
  form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  b.Elapse(1500);

  switch (fault) {
    case Fault::kUnplug:
      b.ft232r.UnplugAtExchange((transfer + 1) / 2,
                                transfer % 2 ? Ft232r::Moment::kWrite : Ft232r::Moment::kRead);
      form.Button15Click();
      break;
    case Fault::kLateSamples:
      b.ft232r.HangFromNextIn(1500);
      form.Button15Click();
      break;
    case Fault::kShortIn:
      b.ft232r.ShortIn(3, 1500);
      form.Button15Click();
      break;
    case Fault::kStrayByte:
    case Fault::kBusy:
      break;
  }
  const std::vector<std::string> boxes =
      box.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{box.toStdString()};
  QCOMPARE(b.errors.messages, boxes);
  QCOMPARE(form.windowTitle(), box.isEmpty() ? kTitle : kNoBoardTitle);

  // Back: plugged in, or free again; the next action plays.
  b.Elapse(1000);
  if (fault == Fault::kUnplug) b.ft232r.Plug();
  if (fault == Fault::kBusy) b.ft232r.SetBusy(false);
  if (fault == Fault::kUnplug || fault == Fault::kBusy) {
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
    auto b = OnFm<EmulatedBoard>();
    run(*b, [&] {
      b->ft232r.UnplugAtExchange(std::abs(at),
                                 at > 0 ? Ft232r::Moment::kWrite : Ft232r::Moment::kRead);
    });
  } else {
    auto b = OnFm<SimulatedBoard>();
    run(*b, [&] { b->usb.UnplugBeforeExchange(at); });
  }
}

// libftdi alone says whether bit-bang mode is on: a reconnect whose bit mode fails still gives
// the chip the divisor of 38400.
void FtdiDriverTest::reconnectWhoseBitModeFailsKeepsTheRate() {
  auto b = OnFm<EmulatedBoard>();
  b->ft232r.Unplug();
  b->form.Button15Click();
  QCOMPARE(b->form.windowTitle(), kNoBoardTitle);
  b->ft232r.Plug();
  b->ft232r.StallNextRequest(0x0B);
  b->ft232r.ClearControlLog();
  b->form.TabControl1.setCurrentIndex(TForm1::kTabStart);
  b->form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  bool divisor_sent = false;
  for (const ControlRequest& r : b->ft232r.control_log()) {
    if (r.request != 0x03 || r.value == 0x4138) continue;  // libftdi's own 9600 of the open
    QCOMPARE(r.value, uint16_t{0xC04E});
    QCOMPARE(r.index, uint16_t{0});
    divisor_sent = true;
  }
  QVERIFY(divisor_sent);
  QCOMPARE(b->ft232r.StepRate(), 16 * 38400.0);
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
