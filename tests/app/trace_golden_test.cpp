// A fixed session on the simulated board, on virtual time, whose whole bus traffic is pinned by
// a fingerprint: an FM switch, tunes, a seek, two minutes of RDS, tunes through the radio's door
// (as remote control makes them), an AM switch, an AM tune and seek. Reshaping the layers above
// the bus must not move a byte or a microsecond of it.
//
// When the traffic changes on purpose, run this test, check the new traffic (the VCD it leaves
// with TUNAVO_GOLDEN_VCD=FILE opens in PulseView), and put the printed fingerprints here.
#include <QCryptographicHash>
#include <QTest>
#include <cstdint>
#include <sstream>

#include "app/form.h"
#include "app/radio.h"
#include "devicelink/error_sink.h"
#include "devicelink/exchange_trace.h"
#include "sim/board.h"
#include "sim/sim_clock.h"

namespace {

constexpr const char* kVcdSha256 =
    "a7df5f8a965fbddccf4ce74498969b453cb88e522320b0713283c80a128977ba";
constexpr const char* kExchangesSha256 =
    "bbf2093bdc51a6bde1e004786ee3cf0e0abe3ccf10598d236675f2973f8fdc58";

constexpr int64_t kNsPerMs = 1'000'000;

}  // namespace

class TraceGoldenTest : public QObject {
  Q_OBJECT

 private slots:
  void sessionTrafficIsUnchanged();
};

void TraceGoldenTest::sessionTrafficIsUnchanged() {
  sim::VirtualClock time;
  sim::Board board(time);
  devicelink::RecordingErrorSink errors;
  devicelink::ExchangeTrace trace(time);
  app::TForm1 form(
      board.driver(), time, &errors, [] {}, &trace);
  auto elapse = [&](int64_t ms) { time.Advance(ms * kNsPerMs); };
  // Lets `ms` pass in 500 ms steps, running each tick that falls due as its timer would.
  auto run = [&](int64_t ms) {
    for (int64_t t = 500; t <= ms; t += 500) {
      elapse(500);
      if (form.Timer3.isActive()) form.Timer3Timer();
      if (t % 1000 == 0 && form.Timer2.isActive()) form.Timer2Timer();
      if (t % 1000 == 0 && form.Timer1.isActive()) form.Timer1Timer();
    }
  };

  form.FormCreate();
  form.TabControl1.setCurrentIndex(app::TForm1::kTabFm);
  run(3000);
  form.Edit2.setText(QStringLiteral("9030"));
  form.Button9Click();
  run(3000);
  form.Button13Click();  // "Suchen +"
  run(8000);
  QVERIFY(form.radio().tuned() && *form.radio().tuned() != 9030);
  form.Button15Click();  // "S-Meter"
  form.Button1Click();   // "RDSstart"
  run(120000);
  QVERIFY(!form.radio().station_name().isEmpty());
  QVERIFY(form.radio().TuneTo(app::Band::kFm, 8880));
  run(20000);
  form.Button14Click();  // "Suchen -"
  run(8000);
  form.RDSstopClick();
  QVERIFY(form.radio().TuneTo(app::Band::kAm, 999));
  run(3000);
  form.Edit1.setText(QStringLiteral("6075"));
  form.Button3Click();
  run(3000);
  form.Button7Click();  // "Suchen +"
  run(10000);
  form.Button5Click();  // "S-Meter"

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
  if (const QByteArray keep = qgetenv("TUNAVO_GOLDEN_VCD"); !keep.isEmpty()) {
    QVERIFY(trace.SaveVcd(keep.toStdString()));
  }
  qInfo("%zu exchanges; VCD %s; exchanges %s", trace.exchanges().size(), vcd_sha.constData(),
        exchanges_sha.constData());

  QVERIFY(errors.messages.empty());
  QCOMPARE(board.chip().host_mistakes(), size_t{0});
  QVERIFY(trace.exchanges().size() > 10000);
  QCOMPARE(vcd_sha, QByteArray(kVcdSha256));
  QCOMPARE(exchanges_sha, QByteArray(kExchangesSha256));
}

QTEST_MAIN(TraceGoldenTest)
#include "trace_golden_test.moc"
