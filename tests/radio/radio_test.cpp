// The radio's door. On its own, fed with typed reports as the window makes them: its state and
// its seek rules, with no window at all. Through the real window on the simulated board: a
// routine run as a handler runs (the poll and RDS paused, a click cancelling it, the chip tuned
// back and shown).
#include <QPoint>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <vector>

#include "radio/radio.h"
#include "app_fixture.h"
#include "devicelink/clock.h"
#include "sim/sim_clock.h"
#include "tuner/tuner.h"

using app::Band;
using app::Radio;
using app::TuneCause;
using app::RoutineEnd;
using app::TForm1;
using app_test::AppFixture;

namespace {

// A tune status the chip answered.
tuner::TuneStatus Status(uint16_t word, uint8_t rssi = 40, uint8_t snr = 20) {
  tuner::TuneStatus s;
  s.status = tuner::kStatusCts;
  s.valid = true;
  s.word = word;
  s.rssi_dbuv = rssi;
  s.snr_db = snr;
  return s;
}

// A tune status as the tuner tells it: `cancel` asked the chip to stop a running seek.
tuner::TuneStatusRead Read(const tuner::TuneStatus& status, bool cancel = false,
                           bool delivered = true) {
  return tuner::TuneStatusRead{Band::kFm, status, cancel, delivered};
}

// A tune of the tune button's, as the tuner tells it.
tuner::TuneSent Tune(Band band, int32_t word, bool delivered = true) {
  return tuner::TuneSent{band, word, TuneCause::kHandler, delivered};
}

// The radio on its own clock, with nothing but reports.
struct LoneRadio {
  LoneRadio() { clock.StartClock(); }
  void Elapse(int64_t ms) { time.Advance(ms * 1'000'000); }
  // Powered up in `band` and tuned to `word`, as a band switch reports it.
  void Switched(Band band, int32_t word) {
    radio.Report(tuner::TuneSent{band, word, TuneCause::kBandSwitch, true});
    radio.ReportBandSwitched(band, word);
  }

  sim::VirtualClock time;
  devicelink::Clock clock{time};
  Radio radio{clock};
};

// A group 0A: PS segment `segment`, its two characters, block C `c`.
rds::Group Group0A(int segment, const char* ps, uint16_t c = 0xCDCD) {
  const auto d =
      static_cast<uint16_t>(static_cast<uint8_t>(ps[0]) << 8 | static_cast<uint8_t>(ps[1]));
  return {{0x40A7, static_cast<uint16_t>(segment), c, d}, {}};
}

// A group 2A: radiotext segment `segment` of the text with A/B flag `flag`, its four characters.
rds::Group Group2A(int flag, int segment, const char* text) {
  auto word = [text](int i) {
    return static_cast<uint16_t>(static_cast<uint8_t>(text[i]) << 8 |
                                 static_cast<uint8_t>(text[i + 1]));
  };
  return {{0x40A7, static_cast<uint16_t>(0x2000 | flag << 4 | segment), word(0), word(2)}, {}};
}

// Segment `segment` (of four characters each) of `text`, blank-filled.
std::string Segment(const std::string& text, int segment) {
  std::string piece = text.substr(std::min(text.size(), size_t(segment) * 4), 4);
  piece.resize(4, ' ');
  return piece;
}

}  // namespace

class RadioTest : public QObject {
  Q_OBJECT

 private slots:
  void reportsMakeTheState();
  void seekRules();
  void rdsOfTheStationUntilTheNextTune();
  void withoutAWindowNothingActs();
  void stationNamesOnlyAsSent_data();
  void stationNamesOnlyAsSent();
  void radioTextsOnlyAsSent_data();
  void radioTextsOnlyAsSent();

  void eachTuneOnceWithItsCause();
  void oneOffSignalReadTouchesNothingElse();
  void signalWatchReadsOnlyWhileWanted();
  void routinePausesThePollAndRdsAndTunesBack();
  void aClickCancelsTheRoutineFirst();
  void aBoardPulledMidRoutineEndsIt();
};

void RadioTest::reportsMakeTheState() {
  LoneRadio r;
  Radio& radio = r.radio;
  QCOMPARE(radio.band(), Band::kNone);
  QVERIFY(!radio.tuned());
  r.Switched(Band::kFm, 8880);
  QCOMPARE(radio.band(), Band::kFm);
  QCOMPARE(radio.tuned(), std::optional<int32_t>(8880));
  QVERIFY(!radio.reading());  // nothing measured yet

  r.Elapse(100);
  radio.Report(Read(Status(8880, 45, 30)));
  QVERIFY(radio.reading());
  QCOMPARE(radio.reading()->rssi_dbuv, 45);
  QCOMPARE(radio.reading()->snr_db, 30);
  QVERIFY(radio.reading()->valid);
  QVERIFY(radio.reading()->at_ms >= 100 && radio.reading()->at_ms < 101);  // reads cost a little

  tuner::SignalQuality signal;
  signal.status = tuner::kStatusCts;
  signal.rssi_dbuv = 47;
  signal.snr_db = 31;
  radio.Report(tuner::SignalQualityRead{Band::kFm, signal, true});
  QCOMPARE(radio.reading()->rssi_dbuv, 47);
  QVERIFY(!radio.reading()->valid);
  // Not delivered, not answered, or of the other band: none of it is heard.
  signal.rssi_dbuv = 1;
  radio.Report(tuner::SignalQualityRead{Band::kFm, signal, false});
  radio.Report(tuner::SignalQualityRead{Band::kAm, signal, true});
  signal.status = 0;
  radio.Report(tuner::SignalQualityRead{Band::kFm, signal, true});
  radio.Report(Read(Status(0)));  // frequency 0: no channel
  tuner::TuneStatus refused = Status(9000);
  refused.status = tuner::kStatusCts | tuner::kStatusErr;
  radio.Report(Read(refused));
  QCOMPARE(radio.reading()->rssi_dbuv, 47);
  QCOMPARE(radio.tuned(), std::optional<int32_t>(8880));

  // A tune that did not go through leaves the channel, but what was measured is older than it.
  r.Elapse(10);
  radio.Report(Tune(Band::kFm, 9000, false));
  QCOMPARE(radio.tuned(), std::optional<int32_t>(8880));
  QVERIFY(!radio.reading());
  QVERIFY(radio.latest_reading());
  radio.Report(Tune(Band::kFm, 9000));
  QCOMPARE(radio.tuned(), std::optional<int32_t>(9000));

  // A status the chip reports moves the channel (a seek's poll, a cancel).
  radio.Report(Read(Status(9130)));
  QCOMPARE(radio.tuned(), std::optional<int32_t>(9130));
  QCOMPARE(radio.reading()->word, 9130);

  // The other band: nothing of FM is its own.
  r.Switched(Band::kAm, 999);
  QCOMPARE(radio.tuned(), std::optional<int32_t>(999));
  QVERIFY(!radio.latest_reading());
}

// Which events end a seek, and where.
void RadioTest::seekRules() {
  struct Case {
    const char* name;
    std::function<void(Radio&)> after_start;
    bool seeking;
    int32_t ended_at;  // -1: no SeekEnded
  };
  const Case cases[] = {
      {"the poll settles", [](Radio& r) { r.ReportPollSettled(Band::kFm, 9130); }, false, 9130},
      {"a status on the way", [](Radio& r) { r.Report(Read(Status(9010))); },
       true, -1},
      {"a cancelling status",
       [](Radio& r) { r.Report(Read(Status(9020), true)); }, false, 9020},
      {"a cancelling status that failed",
       [](Radio& r) { r.Report(Read(Status(9020), true, false)); }, true, -1},
      {"a tune replaces it", [](Radio& r) { r.Report(Tune(Band::kFm, 8880)); }, false, -1},
      {"a band switch drops it", [](Radio& r) { r.ReportBandSwitched(Band::kAm, 999); }, false, -1},
      {"the poll settles twice",
       [](Radio& r) {
         r.ReportPollSettled(Band::kFm, 9130);
         r.ReportPollSettled(Band::kFm, 9130);
       },
       false, 9130},
  };
  for (const Case& c : cases) {
    LoneRadio r;
    r.Switched(Band::kFm, 9000);
    QSignalSpy started(&r.radio, &Radio::SeekStarted);
    QSignalSpy ended(&r.radio, &Radio::SeekEnded);
    r.radio.Report(tuner::SeekSent{Band::kFm, true, true});
    QVERIFY2(r.radio.seeking(), c.name);
    QCOMPARE(started.count(), 1);
    c.after_start(r.radio);
    QVERIFY2(r.radio.seeking() == c.seeking, c.name);
    QVERIFY2(ended.count() == (c.ended_at < 0 ? 0 : 1), c.name);
    if (c.ended_at >= 0) QCOMPARE(ended.first().at(1).toInt(), c.ended_at);
  }
  // No seek: a settled poll ends nothing.
  LoneRadio r;
  r.Switched(Band::kFm, 9000);
  QSignalSpy ended(&r.radio, &Radio::SeekEnded);
  r.radio.ReportPollSettled(Band::kFm, 9000);
  QCOMPARE(ended.count(), 0);
}

void RadioTest::rdsOfTheStationUntilTheNextTune() {
  LoneRadio r;
  Radio& radio = r.radio;
  r.Switched(Band::kFm, 8880);
  QSignalSpy groups(&radio, &Radio::RdsGroupRead);
  const char* ps[] = {"Tu", "na", "vo", " 1"};
  for (int s = 0; s < 3; ++s) radio.ReportGroup(Group0A(s, ps[s]));
  QCOMPARE(radio.station_name(), QString());  // three segments of four
  radio.ReportGroup(Group0A(3, ps[3], 0xE101));
  QCOMPARE(radio.station_name(), QStringLiteral("Tunavo 1"));
  QCOMPARE(radio.programme_id(), uint16_t{0x40A7});
  QCOMPARE(groups.count(), 4);
  QVERIFY(radio.last_group());
  QCOMPARE(radio.last_group()->blocks[2], uint16_t{0xE101});

  radio.Report(Tune(Band::kFm, 9000));
  QCOMPARE(radio.station_name(), QString());
  QCOMPARE(radio.programme_id(), uint16_t{0});
  QVERIFY(!radio.last_group());
}

void RadioTest::withoutAWindowNothingActs() {
  LoneRadio r;
  r.Switched(Band::kFm, 8880);
  QVERIFY(!r.radio.TuneTo(Band::kFm, 9000));
  QVERIFY(!r.radio.ReadSignal());
  QVERIFY(!r.radio.PollNow());
  QVERIFY(!r.radio.busy());
  QCOMPARE(r.radio.RunAsHandler([](tuner::Tuner&) { return false; }), RoutineEnd::kRefused);
}

// A group list: the name segments a station sent (segment and its two characters, "--" for a
// group lost), and the name the door answers after the last. After every group the door answers
// a name the station sent whole, or nothing.
void RadioTest::stationNamesOnlyAsSent_data() {
  QTest::addColumn<QStringList>("groups");
  QTest::addColumn<QStringList>("sent");
  QTest::addColumn<QString>("answer");
  const QStringList alphard = {"0AL", "1PH", "2AR", "3D "};
  const QStringList time = {"0T ", "120", "2:1", "30 "};
  QTest::newRow("a cycle") << alphard << QStringList{"ALPHARD "} << "ALPHARD ";
  QTest::newRow("each group twice")
      << QStringList{"0AL", "0AL", "1PH", "1PH", "2AR", "2AR", "3D ", "3D "}
      << QStringList{"ALPHARD "} << "ALPHARD ";
  QTest::newRow("tuned in mid-cycle")
      << QStringList{"2AR", "3D "} + alphard << QStringList{"ALPHARD "} << "ALPHARD ";
  QTest::newRow("the name scrolls: the next one whole")
      << alphard + time << QStringList{"ALPHARD ", "T 20:10 "} << "T 20:10 ";
  QTest::newRow("the name scrolls: half of the next one")
      << alphard + time.mid(0, 2) << QStringList{"ALPHARD "} << "ALPHARD ";
  QTest::newRow("a segment lost")
      << alphard + QStringList{"0T ", "120", "30 ", "0T "} << QStringList{"ALPHARD "}
      << "ALPHARD ";
  QTest::newRow("another value in the cycle")
      << alphard + QStringList{"0T ", "120", "1PH", "2:1", "30 "} << QStringList{"ALPHARD "}
      << "ALPHARD ";
  QTest::newRow("out of order")
      << QStringList{"0Bo", "2ro", "1PO", "3R ", "0Bo", "1ro", "2 P", "3OR"}
      << QStringList{"Boro POR"} << "Boro POR";
}

void RadioTest::stationNamesOnlyAsSent() {
  QFETCH(QStringList, groups);
  QFETCH(QStringList, sent);
  QFETCH(QString, answer);
  LoneRadio r;
  r.Switched(Band::kFm, 8880);
  for (const QString& group : groups) {
    const std::string g = group.toStdString();
    r.radio.ReportGroup(Group0A(g[0] - '0', g.c_str() + 1));
    const QString name = r.radio.station_name();
    QVERIFY2(name.isEmpty() || sent.contains(name),
             qPrintable(QStringLiteral("after %1: \"%2\"").arg(group, name)));
  }
  QCOMPARE(r.radio.station_name(), answer);
}

// A group list: radiotext segments (A/B flag, segment) of the texts a station sent, and the text
// the door answers after the last. After every group the door answers a text the station sent
// whole, or nothing.
void RadioTest::radioTextsOnlyAsSent_data() {
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("second");
  QTest::addColumn<QList<QPoint>>("groups");  // x: 0 the first text, 1 the second; y: segment
  QTest::addColumn<QString>("answer");
  const QString karma = "FRANCESCO GABBANI - OCCIDENTALI'S KARMA\r";  // ten segments
  const QString lyle = "YLES GOT A NEW CAR\r";                        // five segments
  auto run = [](int text, int from, int to) {
    QList<QPoint> groups;
    for (int s = from; s <= to; ++s) groups << QPoint(text, s);
    return groups;
  };
  QTest::newRow("up to its end mark") << karma << lyle << run(0, 0, 9) << karma.chopped(1);
  QTest::newRow("a new text with the same flag, not yet whole")
      << karma << lyle << run(0, 0, 9) + run(1, 0, 3) << karma.chopped(1);
  QTest::newRow("a new text with the same flag, whole")
      << karma << lyle << run(0, 0, 9) + run(1, 0, 4) << lyle.chopped(1);
  QTest::newRow("a segment changes before the text is whole")
      << karma << lyle << run(0, 0, 6) + run(1, 0, 4) + run(0, 7, 9) << lyle.chopped(1);
  const QString three = "HIT RADIO FM";  // three segments, no end mark
  const QString nine = "MORNING SHOW WITH ANNA AND BEN 6-10";  // nine segments, no end mark
  QTest::newRow("three segments again and again")
      << three << QString() << run(0, 0, 2) + run(0, 0, 0) << three;
  QTest::newRow("nine segments, then segment 0")
      << nine << QString() << run(0, 0, 8) + run(0, 0, 0) << nine;
  QTest::newRow("a gap before segment 0 comes again")
      << three << QString() << QList<QPoint>{{0, 0}, {0, 2}, {0, 0}} << QString();
  QTest::newRow("a new text begins before the last one came whole")
      << karma << lyle << run(0, 0, 6) + run(1, 0, 0) << QString();
  QTest::newRow("after a whole text, parts of another, then segment 0 of the first")
      << karma << lyle << run(0, 0, 9) + QList<QPoint>{{1, 5}, {1, 2}, {0, 0}}
      << karma.chopped(1);
  QTest::newRow("segment 0 twice") << three << QString() << run(0, 0, 0) + run(0, 0, 0)
                                   << QString();
}

void RadioTest::radioTextsOnlyAsSent() {
  QFETCH(QString, first);
  QFETCH(QString, second);
  QFETCH(QList<QPoint>, groups);
  QFETCH(QString, answer);
  const std::string texts[] = {first.toStdString(), second.toStdString()};
  QStringList sent;
  for (const QString& text : {first, second}) {
    QString whole = text.left(text.indexOf('\r'));
    while (whole.endsWith(' ')) whole.chop(1);
    if (!whole.isEmpty()) sent << whole;
  }
  LoneRadio r;
  r.Switched(Band::kFm, 8880);
  for (const QPoint& group : groups) {
    const std::string segment = Segment(texts[group.x()], group.y());
    r.radio.ReportGroup(Group2A(0, group.y(), segment.c_str()));
    const QString text = r.radio.radio_text();
    QVERIFY2(text.isEmpty() || sent.contains(text),
             qPrintable(QStringLiteral("after %1/%2: \"%3\"").arg(group.x()).arg(group.y()).arg(text)));
  }
  QCOMPARE(r.radio.radio_text(), answer);
}

namespace {

// A trivial routine: tunes `words`, one a step; `on_step` runs first in each step.
struct Stepper {
  explicit Stepper(std::vector<uint16_t> w) : words(std::move(w)) {}
  std::vector<uint16_t> words;
  size_t next = 0;
  std::function<void()> on_step;
  bool operator()(tuner::Tuner& tuner) {
    if (on_step) on_step();
    tuner.FmTuneFreq(words[next++]);
    return next < words.size();
  }
};

}  // namespace

// Each tune the chip took reaches the door once, with who made it: the tune button, a band
// switch, a seek's end, a routine's step and its tune back. The window runs on the simulated
// board, tuned to 90.30 MHz with the poll settled.
void RadioTest::eachTuneOnceWithItsCause() {
  using Action = std::function<void(AppFixture& f)>;
  struct Row {
    const char* name;
    Action action;
    TuneCause cause;
    int32_t word;  // 0: where the chip is afterwards
  };
  const Action routine = [](AppFixture& f) {
    Stepper stepper({8750});
    QCOMPARE(f.form.radio().RunAsHandler(std::ref(stepper)), RoutineEnd::kComplete);
  };
  const Row rows[] = {
      {"tune button",
       [](AppFixture& f) {
         f.form.Edit2.setText(QStringLiteral("9130"));
         f.form.Button9Click();
       },
       TuneCause::kHandler, 9130},
      {"band switch",
       [](AppFixture& f) {
         f.form.Edit1.setText(QStringLiteral("1008"));
         f.form.TabControl1.setCurrentIndex(TForm1::kTabAm);
       },
       TuneCause::kBandSwitch, 1008},
      {"seek's end",
       [](AppFixture& f) {
         f.form.Button13Click();  // "Suchen +"
         for (int tick = 0; tick < 30 && f.form.Timer2.isActive(); ++tick) {
           f.Elapse(1000);
           f.form.Timer2Timer();
         }
         QVERIFY(!f.form.radio().seeking());
       },
       TuneCause::kSeekEnd, 0},
      {"routine's step", routine, TuneCause::kRoutineStep, 8750},
      {"routine's tune back", routine, TuneCause::kTuneBack, 9030},
  };
  for (const Row& row : rows) {
    auto f = app_test::StartedBoard(TForm1::kTabFm);
    f->form.Edit2.setText(QStringLiteral("9030"));
    f->form.Button9Click();
    f->Elapse(3000);
    f->form.Timer2Timer();
    f->form.Timer2Timer();
    QSignalSpy tuned(&f->form.radio(), &Radio::Tuned);
    const size_t mark = f->Mark();
    row.action(*f);
    const int32_t word = row.word != 0 ? row.word : f->board.chip().frequency();
    int with_cause = 0;
    int commands = 0;
    for (const QList<QVariant>& signal : tuned) {
      if (signal.at(2).value<TuneCause>() != row.cause) continue;
      ++with_cause;
      QVERIFY2(signal.at(1).toInt() == word, row.name);
    }
    QVERIFY2(with_cause == 1, row.name);
    // And every tune command the chip took, once, whatever its cause.
    const auto& log = f->board.chip().command_log();
    for (size_t i = mark; i < log.size(); ++i) {
      const uint8_t code = log[i].bytes.empty() ? 0 : log[i].bytes[0];
      commands += code == sim::TunerChip::kFmTuneFreq || code == sim::TunerChip::kAmTuneFreq;
    }
    int sent = 0;
    for (const QList<QVariant>& signal : tuned) {
      sent += signal.at(2).value<TuneCause>() != TuneCause::kSeekEnd;
    }
    QVERIFY2(sent == commands, row.name);
    f->CheckCleanRun();
  }
}

// The one-off signal read: one signal quality status and nothing else, no field, no timer, no
// tuning state; the radio hears it. Refused, without a word on the bus, while a handler lets
// messages through, while a routine runs, while an error box is open and while the board is
// failed.
void RadioTest::oneOffSignalReadTouchesNothingElse() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  TForm1& form = f->form;
  Radio& radio = form.radio();
  form.Button1Click();  // "RDSstart"; the tune pauses RDS until the poll brings it back
  form.Edit2.setText(QStringLiteral("9030"));
  form.Button9Click();
  QVERIFY(form.Timer2.isActive() && !form.Timer3.isActive());
  QVERIFY(!radio.reading());
  auto state = [&form] {
    QStringList fields;
    for (QLineEdit* field : form.findChildren<QLineEdit*>()) fields << field->text();
    return fields << QString::number(form.CurrentFrequency) << QString::number(form.LastFrequency)
                  << QString::number(form.Timer1.isActive()) << QString::number(form.Timer2.isActive())
                  << QString::number(form.Timer3.isActive());
  };
  const QStringList before = state();
  size_t mark = f->Mark();
  QVERIFY(radio.OneOffSignalRead());
  QCOMPARE(f->CommandsSince(mark), QStringLiteral("23 00"));
  QCOMPARE(state(), before);
  QVERIFY(radio.reading());
  QCOMPARE(radio.reading()->word, 9030);

  // Refused while a handler lets messages through, and while a routine runs.
  int refusals = 0;
  f->AtNextPump([&] {
    const size_t at = f->Mark();
    refusals += !radio.OneOffSignalRead() && f->Mark() == at;
  });
  form.Timer2Timer();
  Stepper stepper({9030});
  stepper.on_step = [&] {
    const size_t at = f->Mark();
    refusals += !radio.OneOffSignalRead() && f->Mark() == at;
  };
  QCOMPARE(radio.RunAsHandler(std::ref(stepper)), RoutineEnd::kComplete);
  QCOMPARE(refusals, 2);

  // Refused while an error box is open, and then while the board is failed.
  f->errors.while_open = [&] {
    const uint64_t calls = f->board.usb().driver_calls();
    refusals += !radio.OneOffSignalRead() && f->board.usb().driver_calls() == calls;
  };
  f->board.usb().FailNext(sim::DriverCall::kRead, 4);
  QVERIFY(!radio.OneOffSignalRead());
  QCOMPARE(f->errors.messages.size(), size_t{1});
  const uint64_t calls = f->board.usb().driver_calls();
  QVERIFY(!radio.OneOffSignalRead());
  QCOMPARE(f->board.usb().driver_calls(), calls);
  QCOMPARE(refusals, 3);
}

// The signal watch: a one-off read a tick while anyone wants readings (counted), with the chip's
// stereo pilot; nothing on the bus once nobody does. Its own timer ticks it when switched on.
void RadioTest::signalWatchReadsOnlyWhileWanted() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  TForm1& form = f->form;
  Radio& radio = form.radio();
  radio.SetSignalWatchTimerEnabled(false);
  auto tune = [&form](const char* word) {
    form.Edit2.setText(QString::fromLatin1(word));
    form.Button9Click();
    form.Timer2Timer();
    form.Timer2Timer();  // the poll has settled and stopped
  };
  tune("9430");  // a stereo station
  QSignalSpy watched(&radio, &Radio::SignalWatched);
  auto last = [&watched] { return watched.last().at(1).value<app::SignalReading>(); };

  size_t mark = f->Mark();
  radio.SignalWatchTick();
  QCOMPARE(f->Mark(), mark);
  radio.WantSignal(true);
  radio.WantSignal(true);
  radio.WantSignal(false);
  QVERIFY(radio.signal_wanted());
  radio.SignalWatchTick();
  QCOMPARE(f->CommandsSince(mark), QStringLiteral("23 00"));
  QCOMPARE(watched.size(), 1);
  QCOMPARE(last().word, 9430);
  QVERIFY(last().stereo);
  tune("9030");  // a mono one
  radio.SignalWatchTick();
  QCOMPARE(watched.size(), 2);
  QCOMPARE(last().word, 9030);
  QVERIFY(!last().stereo);

  radio.WantSignal(false);
  radio.WantSignal(false);  // one too many changes nothing
  QVERIFY(!radio.signal_wanted());
  mark = f->Mark();
  radio.SignalWatchTick();
  QCOMPARE(f->Mark(), mark);
  QCOMPARE(watched.size(), 2);

  // Its own timer, once someone wants readings again.
  radio.SetSignalWatchTimerEnabled(true);
  radio.WantSignal(true);
  QVERIFY(watched.wait(5000));
  radio.WantSignal(false);
}

void RadioTest::routinePausesThePollAndRdsAndTunesBack() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  TForm1& form = f->form;
  Radio& radio = form.radio();
  form.Edit2.setText(QStringLiteral("9030"));
  form.Button9Click();
  form.Button1Click();  // "RDSstart"
  QVERIFY(form.Timer2.isActive());
  QVERIFY(form.Timer3.isActive());
  QSignalSpy ended(&radio, &Radio::RoutineEnded);

  // In each step: no timer on, the radio taken; between steps: messages run, door actions
  // refused.
  int steps = 0;
  int pumps_between = 0;
  bool timers_off = true;
  Stepper stepper({8750, 8760, 8770});
  stepper.on_step = [&] {
    ++steps;
    timers_off = timers_off && !form.Timer1.isActive() && !form.Timer2.isActive() &&
                 !form.Timer3.isActive();
  };
  bool refused_between = true;
  f->message_loop = [&] {
    ++pumps_between;
    refused_between = refused_between && radio.busy() && radio.routine_running() &&
                      !radio.TuneTo(Band::kFm, 9000) && !radio.StopRds();
  };
  const size_t mark = f->Mark();
  QCOMPARE(radio.RunAsHandler(std::ref(stepper)), RoutineEnd::kComplete);
  f->message_loop = {};
  QCOMPARE(steps, 3);
  QCOMPARE(pumps_between, 2);
  QVERIFY(timers_off);
  QVERIFY(refused_between);
  QVERIFY(!radio.routine_running());
  QCOMPARE(ended.count(), 1);

  // The status read, the three channels, then back to 90.30 MHz.
  QCOMPARE(f->CommandsSince(mark), QStringLiteral("22 00; 20 00 22 2E 00 00; 20 00 22 38 00 00; "
                                                 "20 00 22 42 00 00; 20 00 23 46 00 00"));
  QCOMPARE(f->board.chip().frequency(), uint16_t{9030});
  QCOMPARE(form.Edit2.text(), QStringLiteral("9030"));
  QCOMPARE(radio.tuned(), std::optional<int32_t>(9030));
  QVERIFY(form.Timer2.isActive());
  QVERIFY(form.Timer3.isActive());
  QVERIFY(!form.Timer1.isActive());
  f->CheckCleanRun();

  // With the poll and RDS off before, they stay off.
  form.RDSstopClick();
  form.Timer2.stop();
  Stepper again({8750});
  QCOMPARE(radio.RunAsHandler(std::ref(again)), RoutineEnd::kComplete);
  QVERIFY(!form.Timer2.isActive());
  QVERIFY(!form.Timer3.isActive());
  QCOMPARE(f->board.chip().frequency(), uint16_t{9030});
}

// A click on a control between two steps ends the routine (the chip tuned back) before the
// click's own handler runs; no step follows.
void RadioTest::aClickCancelsTheRoutineFirst() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  TForm1& form = f->form;
  form.show();
  Radio& radio = form.radio();
  form.Edit2.setText(QStringLiteral("9030"));
  form.Button9Click();
  f->Elapse(3000);
  form.Timer2Timer();
  form.Timer2Timer();
  QVERIFY(!form.Timer2.isActive());

  int steps = 0;
  Stepper stepper({8750, 8760, 8770, 8780});
  stepper.on_step = [&] { ++steps; };
  f->message_loop = [&] {
    if (steps == 2) QTest::mouseClick(&form.Button13, Qt::LeftButton);  // "Suchen +"
  };
  const size_t mark = f->Mark();
  QCOMPARE(radio.RunAsHandler(std::ref(stepper)), RoutineEnd::kCancelled);
  f->message_loop = {};
  QCOMPARE(steps, 2);
  QCOMPARE(f->CommandsSince(mark), QStringLiteral("22 00; 20 00 22 2E 00 00; 20 00 22 38 00 00; "
                                                 "20 00 23 46 00 00; 21 0A"));
  QVERIFY(radio.seeking());  // the click ran as usual
  QVERIFY(form.Timer2.isActive());
  QVERIFY(!radio.routine_running());
  f->CheckCleanRun();

  // Also a key on a control, or a handler run directly.
  for (const std::function<void()>& input : std::vector<std::function<void()>>{
           [&] { QTest::keyClick(&form.Edit2, Qt::Key_5); }, [&] { form.Button15Click(); }}) {
    steps = 0;
    Stepper next({8750, 8760, 8770});
    next.on_step = [&] { ++steps; };
    f->message_loop = [&] {
      if (steps == 1) input();
    };
    QCOMPARE(radio.RunAsHandler(std::ref(next)), RoutineEnd::kCancelled);
    f->message_loop = {};
    QCOMPARE(steps, 1);
  }
}

void RadioTest::aBoardPulledMidRoutineEndsIt() {
  auto f = app_test::StartedBoard(TForm1::kTabFm);
  Radio& radio = f->form.radio();
  int steps = 0;
  Stepper stepper({8750, 8760, 8770});
  stepper.on_step = [&] {
    if (++steps == 2) f->board.usb().Unplug();
  };
  QCOMPARE(radio.RunAsHandler(std::ref(stepper)), RoutineEnd::kBoardFailed);
  QCOMPARE(steps, 2);
  QVERIFY(radio.board_failed());
  QVERIFY(!f->errors.messages.empty());
  QVERIFY(!radio.routine_running());
}

QTEST_MAIN(RadioTest)
#include "radio_test.moc"
