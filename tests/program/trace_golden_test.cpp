// Fixed sessions on the simulated board, on virtual time, whose whole bus traffic is pinned by
// fingerprints. Reshaping the layers above the bus must not move a byte or a microsecond of it.
//   session: an FM switch, tunes, a seek, two minutes of RDS, tunes through the radio's door (as
//     remote control makes them), an AM switch, an AM tune and seek.
//   more controls: the start tab, the volume bars, the AM "Suchen -", each spacing the AM
//     frequency field chooses, and back to the start tab.
//   failed transfers: the board pulled in the FM poll and in an RDS pass, and plugged back in.
// The first two also pin what the window shows after each step: every field's text, the title,
// the tab, the volume bars and which timers run. After a failure only the traffic is pinned.
//
// When the traffic changes on purpose, run this test, check the new traffic (the VCD it leaves
// with TUNAVO_GOLDEN_VCD=FILE opens in PulseView), and put the printed fingerprints here.
#include <QCryptographicHash>
#include <QStringList>
#include <QTest>
#include <cstdint>
#include <functional>
#include <sstream>

#include "window/form.h"
#include "radio/radio.h"
#include "devicelink/error_sink.h"
#include "devicelink/exchange_trace.h"
#include "sim/board.h"
#include "sim/sim_clock.h"

namespace {

struct Fingerprints {
  const char* vcd;
  const char* exchanges;
  const char* shown;  // nullptr: what the window shows is not pinned
};

constexpr Fingerprints kSession = {
    "a7df5f8a965fbddccf4ce74498969b453cb88e522320b0713283c80a128977ba",
    "bbf2093bdc51a6bde1e004786ee3cf0e0abe3ccf10598d236675f2973f8fdc58",
    "26d843f1a61ce1d77f9203f6534b41cf3961aca5c087c8bce93e9568f8ecd8f6"};
constexpr Fingerprints kMoreControls = {
    "793e1301b5a046b11805b9ea93d8aaf96cc69171117db466c5d94208c0e5ad01",
    "067c0fcd6de8ec0638319f6c1e448ad37b702bd48e0f2f4255c25d9aabd3a9a1",
    "5e7babf8776a04a487f24ab24046a3db08f357079def5511f1e7813a2a7dd557"};
constexpr Fingerprints kFailedTransfers = {
    "322ffe8b1a381fc9418e8249a1752a9c61aec38952841ea632d856a0797f368a",
    "c1cb44685fa010d34f0c07e1a1933e5d08c619804ffacdaad24fba801480e459", nullptr};

constexpr int64_t kNsPerMs = 1'000'000;

// One window on one simulated board, its traffic traced, and a log of what it shows.
struct Golden {
  sim::VirtualClock time;
  sim::Board board{time, sim::DefaultBand(sim::Fading::kOff)};
  devicelink::RecordingErrorSink errors;
  devicelink::ExchangeTrace trace{time};
  app::TForm1 form{board.driver(), time, &errors, [] {}, &trace};
  QStringList shown;

  // Lets `ms` pass in 500 ms steps, running each tick that falls due as its timer would.
  void Run(int64_t ms) {
    for (int64_t t = 500; t <= ms; t += 500) {
      time.Advance(500 * kNsPerMs);
      if (form.Timer3.isActive()) form.Timer3Timer();
      if (t % 1000 == 0 && form.Timer2.isActive()) form.Timer2Timer();
      if (t % 1000 == 0 && form.Timer1.isActive()) form.Timer1Timer();
    }
  }

  // What the window shows now, after `step`, as one line of the log.
  void Show(const char* step) {
    QStringList line{QString::fromLatin1(step), form.windowTitle(),
                     QString::number(form.TabControl1.currentIndex())};
    for (const QLineEdit* edit : {&form.Edit1, &form.Edit2, &form.Edit3, &form.Edit4, &form.Edit5,
                                  &form.Edit6, &form.Edit7, &form.Edit8, &form.Edit9,
                                  &form.Edit10, &form.Edit11}) {
      line << edit->text();
    }
    line << form.Vol.text() << form.Volfm.text() << QString::number(form.ScrollBar1.value())
         << QString::number(form.ScrollBar2.value());
    for (const QTimer* timer : {&form.Timer1, &form.Timer2, &form.Timer3}) {
      line << (timer->isActive() ? QStringLiteral("on") : QStringLiteral("off"));
    }
    shown << line.join(QLatin1Char('|'));
  }

  void Check(const Fingerprints& expected) {
    std::ostringstream vcd;
    trace.WriteVcd(vcd);
    QCryptographicHash exchanges(QCryptographicHash::Sha256);
    for (const devicelink::TracedExchange& e : trace.exchanges()) {
      const int64_t start = e.start_ns;
      const auto steps = static_cast<uint32_t>(e.steps.size());
      const auto samples = static_cast<uint32_t>(e.samples.size());
      exchanges.addData(QByteArrayView(reinterpret_cast<const char*>(&start), sizeof start));
      exchanges.addData(QByteArrayView(reinterpret_cast<const char*>(&steps), sizeof steps));
      exchanges.addData(QByteArrayView(reinterpret_cast<const char*>(e.steps.data()), steps));
      exchanges.addData(QByteArrayView(reinterpret_cast<const char*>(&samples), sizeof samples));
      exchanges.addData(QByteArrayView(reinterpret_cast<const char*>(e.samples.data()), samples));
    }
    const QByteArray vcd_sha =
        QCryptographicHash::hash(QByteArray::fromStdString(vcd.str()), QCryptographicHash::Sha256)
            .toHex();
    const QByteArray exchanges_sha = exchanges.result().toHex();
    const QByteArray shown_sha =
        QCryptographicHash::hash(shown.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256)
            .toHex();
    if (const QByteArray keep = qgetenv("TUNAVO_GOLDEN_VCD"); !keep.isEmpty()) {
      QVERIFY(trace.SaveVcd(keep.toStdString() + "." + QTest::currentTestFunction() + ".vcd"));
    }
    if (qEnvironmentVariableIsSet("TUNAVO_GOLDEN_SHOWN")) qInfo("%s", qPrintable(shown.join('\n')));
    qInfo("%zu exchanges; VCD %s; exchanges %s; shown %s", trace.exchanges().size(),
          vcd_sha.constData(), exchanges_sha.constData(), shown_sha.constData());

    QCOMPARE(board.chip().host_mistakes(), size_t{0});
    // All three at once, so that a failure shows which of them moved.
    const QByteArray actual = "VCD " + vcd_sha + ", exchanges " + exchanges_sha + ", shown " +
                              (expected.shown ? shown_sha : QByteArray("-"));
    const QByteArray wanted = QByteArray("VCD ") + expected.vcd + ", exchanges " +
                              expected.exchanges + ", shown " +
                              (expected.shown ? expected.shown : "-");
    QCOMPARE(actual, wanted);
  }
};

}  // namespace

class TraceGoldenTest : public QObject {
  Q_OBJECT

 private slots:
  void sessionTrafficIsUnchanged();
  void moreControlsTrafficIsUnchanged();
  void failedTransfersTrafficIsUnchanged();
};

void TraceGoldenTest::sessionTrafficIsUnchanged() {
  Golden g;
  app::TForm1& form = g.form;
  form.FormCreate();
  g.Show("create");
  form.TabControl1.setCurrentIndex(app::TForm1::kTabFm);
  g.Show("fm tab");
  g.Run(3000);
  g.Show("fm polled");
  form.Edit2.setText(QStringLiteral("9030"));
  form.Button9Click();
  g.Show("fm tune");
  g.Run(3000);
  form.Button13Click();  // "Suchen +"
  g.Show("fm seek up");
  g.Run(8000);
  g.Show("fm seek polled");
  QVERIFY(form.radio().tuned() && *form.radio().tuned() != 9030);
  form.Button15Click();  // "S-Meter"
  g.Show("fm s-meter");
  form.Button1Click();   // "RDSstart"
  g.Show("rds start");
  g.Run(120000);
  g.Show("rds two minutes");
  QVERIFY(!form.radio().station_name().isEmpty());
  QVERIFY(form.radio().TuneTo(app::Band::kFm, 8880));
  g.Show("door fm tune");
  g.Run(20000);
  g.Show("door fm polled");
  form.Button14Click();  // "Suchen -"
  g.Show("fm seek down");
  g.Run(8000);
  g.Show("fm seek down polled");
  form.RDSstopClick();
  g.Show("rds stop");
  QVERIFY(form.radio().TuneTo(app::Band::kAm, 999));
  g.Show("door am tune");
  g.Run(3000);
  g.Show("am polled");
  form.Edit1.setText(QStringLiteral("6075"));
  form.Button3Click();
  g.Show("am tune");
  g.Run(3000);
  form.Button7Click();  // "Suchen +"
  g.Show("am seek up");
  g.Run(10000);
  g.Show("am seek polled");
  form.Button5Click();  // "S-Meter"
  g.Show("am s-meter");

  QVERIFY(g.errors.messages.empty());
  QVERIFY(g.trace.exchanges().size() > 10000);
  g.Check(kSession);
}

void TraceGoldenTest::moreControlsTrafficIsUnchanged() {
  Golden g;
  app::TForm1& form = g.form;
  form.FormCreate();
  g.Run(3000);  // the start tab: no poll runs
  g.Show("start tab");
  form.TabControl1.setCurrentIndex(app::TForm1::kTabFm);
  g.Run(2000);
  form.ScrollBar2.setValue(form.ScrollBar2.value() - 17);  // the FM volume bar
  g.Show("fm volume");
  g.Run(2000);
  g.Show("fm volume polled");
  form.TabControl1.setCurrentIndex(app::TForm1::kTabAm);
  g.Run(2000);
  g.Show("am tab");
  form.ScrollBar1.setValue(form.ScrollBar1.value() - 23);  // the AM volume bar
  g.Show("am volume");
  g.Run(2000);
  // Each spacing the frequency field chooses for a seek: 9 kHz, 1 kHz (both below 500 kHz: 9
  // first, then 1), none at the split, 5 kHz above it; each way.
  struct Seek {
    const char* field;
    bool up;
  };
  for (const Seek& seek : {Seek{"999", false}, Seek{"300", true}, Seek{"2300", false},
                           Seek{"9500", false}, Seek{"1400", true}}) {
    form.Edit1.setText(QString::fromLatin1(seek.field));
    if (seek.up) {
      form.Button7Click();  // "Suchen +"
    } else {
      form.Button8Click();  // "Suchen -"
    }
    g.Show(seek.up ? "am seek up" : "am seek down");
    g.Run(10000);
    g.Show("am seek polled");
  }
  form.Button5Click();  // "S-Meter"
  g.Show("am s-meter");
  form.TabControl1.setCurrentIndex(app::TForm1::kTabStart);
  g.Run(3000);
  g.Show("back to the start tab");

  QVERIFY(g.errors.messages.empty());
  g.Check(kMoreControls);
}

void TraceGoldenTest::failedTransfersTrafficIsUnchanged() {
  Golden g;
  app::TForm1& form = g.form;
  form.FormCreate();
  form.TabControl1.setCurrentIndex(app::TForm1::kTabFm);
  g.Run(3000);
  form.Button9Click();  // the tune starts the poll
  QVERIFY(form.Timer2.isActive());
  // Pulled in the FM poll's first tick, between its exchanges; the ticks after it; plugged back
  // in.
  g.board.usb().UnplugBeforeExchange(2);
  g.Run(1000);
  QCOMPARE(g.errors.messages.size(), size_t{1});
  g.Run(2000);
  g.board.usb().Plug();
  g.Run(2000);
  form.TabControl1.setCurrentIndex(app::TForm1::kTabStart);
  form.TabControl1.setCurrentIndex(app::TForm1::kTabFm);
  g.Run(3000);
  // Pulled in an RDS pass; plugged back in.
  form.Button1Click();  // "RDSstart"
  g.Run(5000);
  QVERIFY(form.Timer3.isActive());
  g.board.usb().UnplugBeforeExchange(3);
  form.RDSClick();
  QCOMPARE(g.errors.messages.size(), size_t{2});
  g.Run(3000);
  g.board.usb().Plug();
  form.TabControl1.setCurrentIndex(app::TForm1::kTabAm);
  g.Run(3000);

  QCOMPARE(g.errors.messages.size(), size_t{2});
  g.Check(kFailedTransfers);
}

QTEST_MAIN(TraceGoldenTest)
#include "trace_golden_test.moc"
