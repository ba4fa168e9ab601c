// The window's timing, seen on the simulated board: how each handler leaves the three timers,
// every wait between two chip commands, the readiness polls each handler makes of its own, and
// the tuner's reset pulse at start-up.
#include <QProperty>
#include <QTest>
#include <array>
#include <functional>
#include <vector>

#include "app_fixture.h"
#include "virtual_message_loop.h"

using app::TForm1;
using app_test::AppFixture;

namespace {

constexpr int64_t kMs = AppFixture::kNsPerMs;

using Step = std::function<void(AppFixture&)>;

void Nothing(AppFixture&) {}
void StartRds(AppFixture& f) { f.form.Button1Click(); }
void Select(AppFixture& f, int tab) { f.form.TabControl1.setCurrentIndex(tab); }

// A fixture after FormCreate with `tab` selected, `setup` done, and the chip left alone for a
// second, so that it is idle when the action begins.
std::unique_ptr<AppFixture> Prepared(int tab, const Step& setup) {
  auto f = app_test::StartedBoard(tab);
  f->Elapse(100);
  setup(*f);
  f->Elapse(1000);
  return f;
}

}  // namespace

class TimingTest : public QObject {
  Q_OBJECT

 private slots:
  void timersArePrecise();
  void timerRules();
  void waits();
  void readinessPolls();
  void resetPulseBeforeTheFirstCommand();
  void rdsKeepsUpWithTheStation();
};

// Qt's default timer type may fire a repeating timer up to 5 % early.
void TimingTest::timersArePrecise() {
  AppFixture f;
  for (QTimer* timer : {&f.form.Timer1, &f.form.Timer2, &f.form.Timer3}) {
    QCOMPARE(timer->timerType(), Qt::PreciseTimer);
  }
}

// What a handler leaves in each timer: off, on with a full new period started by the handler, or
// on with the period that was running before it (switching on a running timer changes nothing).
// A timer's "active" property tells of every start and stop, a restart included, so a period that
// started during the action is seen without reading a clock.
void TimingTest::timerRules() {
  enum State { kOff, kFull, kKept };
  struct Rule {
    const char* name;
    int tab;
    Step setup;
    Step action;
    State timer1, timer2, timer3;
  };
  const Rule rules[] = {
      {"FM tab from the start tab", TForm1::kTabStart, Nothing,
       [](AppFixture& f) { Select(f, TForm1::kTabFm); }, kOff, kFull, kOff},
      {"FM tab while the FM poll and RDS run", TForm1::kTabFm,
       [](AppFixture& f) {
         StartRds(f);
         Select(f, TForm1::kTabStart);
       },
       [](AppFixture& f) { Select(f, TForm1::kTabFm); }, kOff, kKept, kKept},
      {"AM tab with RDS started", TForm1::kTabFm, StartRds,
       [](AppFixture& f) { Select(f, TForm1::kTabAm); }, kFull, kOff, kOff},
      {"AM tab while the AM poll runs", TForm1::kTabAm,
       [](AppFixture& f) { Select(f, TForm1::kTabStart); },
       [](AppFixture& f) { Select(f, TForm1::kTabAm); }, kKept, kOff, kOff},
      {"start tab", TForm1::kTabFm, StartRds, [](AppFixture& f) { Select(f, TForm1::kTabStart); },
       kOff, kKept, kKept},
      {"kHz", TForm1::kTabAm, Nothing, [](AppFixture& f) { f.form.Button3Click(); }, kFull, kOff,
       kOff},
      {"AM Suchen + with the poll running", TForm1::kTabAm, Nothing,
       [](AppFixture& f) { f.form.Button7Click(); }, kKept, kOff, kOff},
      {"AM Suchen - with the poll off", TForm1::kTabAm, [](AppFixture& f) { f.form.Timer1.stop(); },
       [](AppFixture& f) { f.form.Button8Click(); }, kFull, kOff, kOff},
      {"AM S-Meter", TForm1::kTabAm, Nothing, [](AppFixture& f) { f.form.Button5Click(); }, kKept,
       kOff, kOff},
      {"AM poll, a new frequency", TForm1::kTabAm, Nothing,
       [](AppFixture& f) { f.form.Timer1Timer(); }, kKept, kOff, kOff},
      {"AM poll, the last frequency", TForm1::kTabAm,
       [](AppFixture& f) { f.form.LastFrequency = 6075; },
       [](AppFixture& f) { f.form.Timer1Timer(); }, kOff, kOff, kOff},
      {"MHz/100 while the poll and RDS run", TForm1::kTabFm, StartRds,
       [](AppFixture& f) { f.form.Button9Click(); }, kOff, kFull, kOff},
      {"FM Suchen + while the poll and RDS run", TForm1::kTabFm, StartRds,
       [](AppFixture& f) { f.form.Button13Click(); }, kOff, kKept, kOff},
      {"FM Suchen - with the poll off", TForm1::kTabFm,
       [](AppFixture& f) {
         StartRds(f);
         f.form.Timer2.stop();
       },
       [](AppFixture& f) { f.form.Button14Click(); }, kOff, kFull, kOff},
      {"FM S-Meter, a new frequency", TForm1::kTabFm, Nothing,
       [](AppFixture& f) { f.form.Button15Click(); }, kOff, kKept, kOff},
      {"FM S-Meter, the last frequency", TForm1::kTabFm,
       [](AppFixture& f) { f.form.LastFrequency = 8880; },
       [](AppFixture& f) { f.form.Button15Click(); }, kOff, kOff, kOff},
      {"FM poll after a tune paused RDS", TForm1::kTabFm,
       [](AppFixture& f) {
         StartRds(f);
         f.form.Button9Click();
       },
       [](AppFixture& f) { f.form.Timer2Timer(); }, kOff, kKept, kFull},
      {"FM poll while RDS runs", TForm1::kTabFm, StartRds,
       [](AppFixture& f) { f.form.Timer2Timer(); }, kOff, kKept, kKept},
      {"FM poll, the last frequency", TForm1::kTabFm,
       [](AppFixture& f) { f.form.LastFrequency = 8880; },
       [](AppFixture& f) { f.form.Timer2Timer(); }, kOff, kOff, kOff},
      {"RDSstart", TForm1::kTabFm, Nothing, StartRds, kOff, kKept, kFull},
      {"RDSstart again", TForm1::kTabFm, StartRds, StartRds, kOff, kKept, kKept},
      {"RDS stop", TForm1::kTabFm, StartRds, [](AppFixture& f) { f.form.RDSstopClick(); }, kOff,
       kKept, kOff},
  };
  for (const Rule& rule : rules) {
    auto f = Prepared(rule.tab, rule.setup);
    TForm1& form = f->form;
    QTimer* const timers[] = {&form.Timer1, &form.Timer2, &form.Timer3};
    std::array<bool, 3> started{};
    std::vector<QPropertyNotifier> watches;
    for (size_t i = 0; i < 3; ++i) {
      watches.push_back(timers[i]->bindableActive().addNotifier([&, i] {
        if (timers[i]->isActive()) started[i] = true;
      }));
    }
    rule.action(*f);
    const State expected[] = {rule.timer1, rule.timer2, rule.timer3};
    for (size_t i = 0; i < 3; ++i) {
      State state = kOff;
      if (timers[i]->isActive()) state = started[i] ? kFull : kKept;
      QVERIFY2(state == expected[i],
               qPrintable(QStringLiteral("%1: Timer%2 %3, expected %4")
                              .arg(QString::fromLatin1(rule.name))
                              .arg(i + 1)
                              .arg(QStringList{"off", "full", "kept"}[state])
                              .arg(QStringList{"off", "full", "kept"}[expected[i]])));
    }
    f->CheckCleanRun();
  }
}

// Every wait a handler makes between two chip commands shows as a stretch in which the bus is
// idle. Besides commands (their first bytes, in hex), the ends are "start" and "end" of the
// action and "pump", the last point where it let messages through.
void TimingTest::waits() {
  struct Wait {
    const char* name;
    int tab;
    Step action;
    const char* earlier;
    const char* later;
    int min_ms;
  };
  const Step fm_tab = [](AppFixture& f) { Select(f, TForm1::kTabFm); };
  const Step am_tab = [](AppFixture& f) { Select(f, TForm1::kTabAm); };
  const Step khz = [](AppFixture& f) { f.form.Button3Click(); };
  const Step am_poll = [](AppFixture& f) { f.form.Timer1Timer(); };
  const Step mhz = [](AppFixture& f) { f.form.Button9Click(); };
  const Step fm_meter = [](AppFixture& f) { f.form.Button15Click(); };
  const Wait waits[] = {
      {"FM tab: after POWER_DOWN", TForm1::kTabStart, fm_tab, "11", "01", 50},
      {"FM tab: after POWER_UP, its own and more", TForm1::kTabStart, fm_tab, "01", "12 00 02 02",
       750},
      {"FM tab: inside the reference clock", TForm1::kTabStart, fm_tab, "12 00 02 02",
       "12 00 02 01", 10},
      {"AM tab: before POWER_DOWN", TForm1::kTabFm, am_tab, "pump", "11", 50},
      {"AM tab: after POWER_DOWN", TForm1::kTabFm, am_tab, "11", "01", 50},
      {"AM tab: after POWER_UP, its own and more", TForm1::kTabFm, am_tab, "01", "12 00 02 02",
       750},
      {"kHz: before the tune", TForm1::kTabAm, khz, "42 03", "40", 20},
      {"kHz: after the tune", TForm1::kTabAm, khz, "40", "end", 100},
      {"AM poll: before the signal quality", TForm1::kTabAm, am_poll, "42 00", "43", 50},
      {"AM poll: at its end", TForm1::kTabAm, am_poll, "43", "end", 20},
      {"MHz/100: before the tune", TForm1::kTabFm, mhz, "22 03", "20", 100},
      {"MHz/100: after the tune", TForm1::kTabFm, mhz, "20", "end", 100},
      {"FM Suchen +: before the seek", TForm1::kTabFm,
       [](AppFixture& f) { f.form.Button13Click(); }, "start", "21", 200},
      {"FM Suchen -: before the seek", TForm1::kTabFm,
       [](AppFixture& f) { f.form.Button14Click(); }, "start", "21", 200},
      {"FM S-Meter: before the signal quality", TForm1::kTabFm, fm_meter, "22 03", "23", 20},
      {"FM S-Meter: after the signal quality", TForm1::kTabFm, fm_meter, "23", "22 00", 20},
  };
  for (const Wait& wait : waits) {
    auto f = Prepared(wait.tab, Nothing);
    const size_t mark = f->Mark();
    const int64_t start = f->time.NowNs();
    wait.action(*f);
    const int64_t end = f->time.NowNs();
    auto at = [&](const char* point) {
      const QString p = QString::fromLatin1(point);
      if (p == QLatin1String("start")) return start;
      if (p == QLatin1String("end")) return end;
      if (p == QLatin1String("pump")) return f->last_pump_ns;
      return f->CommandTime(mark, p);
    };
    const int64_t from = at(wait.earlier);
    const int64_t to = at(wait.later);
    QVERIFY2(from >= start && to > from, wait.name);
    const int64_t quiet = f->LongestQuietNs(from, to);
    QVERIFY2(quiet >= wait.min_ms * kMs,
             qPrintable(QStringLiteral("%1: the bus was idle for at most %2 ms")
                            .arg(QString::fromLatin1(wait.name))
                            .arg(static_cast<double>(quiet) / kMs)));
    f->CheckCleanRun();
  }
}

// Readiness polls per action on an idle chip: one in each chip routine, and on top of that the
// handler's own waits and checks. The FM poll and the FM volume have no wait of their own.
void TimingTest::readinessPolls() {
  struct Polls {
    const char* name;
    int tab;
    Step setup;
    Step action;
    uint64_t polls;
  };
  const Polls rows[] = {
      // wait, check, tune status, signal quality
      {"AM poll", TForm1::kTabAm, Nothing, [](AppFixture& f) { f.form.Timer1Timer(); }, 4},
      // wait, volume
      {"AM volume", TForm1::kTabAm, Nothing, [](AppFixture& f) { f.form.ScrollBar1.setValue(40); },
       2},
      // wait, seek (2300 writes no spacing)
      {"AM Suchen +", TForm1::kTabAm,
       [](AppFixture& f) { f.form.Edit1.setText(QStringLiteral("2300")); },
       [](AppFixture& f) { f.form.Button7Click(); }, 2},
      // wait, signal quality, wait, tune status
      {"AM S-Meter", TForm1::kTabAm, Nothing, [](AppFixture& f) { f.form.Button5Click(); }, 4},
      // tune status, tune
      {"kHz", TForm1::kTabAm, Nothing, [](AppFixture& f) { f.form.Button3Click(); }, 2},
      // check, tune status, signal quality
      {"FM poll", TForm1::kTabFm, Nothing, [](AppFixture& f) { f.form.Timer2Timer(); }, 3},
      // volume
      {"FM volume", TForm1::kTabFm, Nothing, [](AppFixture& f) { f.form.ScrollBar2.setValue(40); },
       1},
      // wait, tune status, wait, tune
      {"MHz/100", TForm1::kTabFm, Nothing, [](AppFixture& f) { f.form.Button9Click(); }, 4},
      // seek
      {"FM Suchen +", TForm1::kTabFm, Nothing, [](AppFixture& f) { f.form.Button13Click(); }, 1},
      // check, tune status, signal quality, check, tune status
      {"FM S-Meter", TForm1::kTabFm, Nothing, [](AppFixture& f) { f.form.Button15Click(); }, 5},
      // six times: check, RDS status
      {"RDS pass", TForm1::kTabFm, Nothing, [](AppFixture& f) { f.form.RDSClick(); }, 12},
  };
  for (const Polls& row : rows) {
    auto f = Prepared(row.tab, row.setup);
    const uint64_t before = f->form.tuner().polls();
    row.action(*f);
    const uint64_t polls = f->form.tuner().polls() - before;
    QVERIFY2(
        polls == row.polls,
        qPrintable(QStringLiteral("%1: %2 polls").arg(QString::fromLatin1(row.name)).arg(polls)));
    f->CheckCleanRun();
  }
}

// The reset line low for 10 ms, then high for 10 ms before anything reaches the chip, even when
// a band is selected the moment the window is up.
void TimingTest::resetPulseBeforeTheFirstCommand() {
  AppFixture f;
  f.form.FormCreate();
  Select(f, TForm1::kTabFm);
  const auto& edges = f.board.chip().reset_edges();
  QCOMPARE(edges.size(), size_t{2});
  QVERIFY(!edges[0].running && edges[1].running);
  QVERIFY(edges[1].time_ns - edges[0].time_ns >= 10 * kMs);
  QVERIFY(!f.board.chip().bus_log().empty());
  QVERIFY(f.board.chip().bus_log().front().begin_ns - edges[1].time_ns >= 10 * kMs);
  f.CheckCleanRun();
}

// Two minutes of RDS at the default setting, the window's timers ticking by Qt's rule: the passes
// fetch the station's groups as fast as it sends them, and not one finds the chip's FIFO full.
void TimingTest::rdsKeepsUpWithTheStation() {
  constexpr int64_t kRunNs = 120'000 * kMs;
  constexpr int64_t kGroupsSentAtLeast = 1300;  // 11.4 groups a second
  AppFixture f;
  app_test::VirtualMessageLoop loop(f.form, f.time);
  f.message_loop = [&] { loop.ProcessPending(); };
  f.form.FormCreate();
  loop.Run([&] { Select(f, TForm1::kTabFm); });
  loop.Run([&] { f.form.Button1Click(); });
  const sim::TunerChip& chip = f.board.chip();
  const int64_t kept = chip.rds_groups_kept();
  const int64_t lost = chip.rds_groups_overflowed();
  loop.RunUntil(f.time.NowNs() + kRunNs);
  QVERIFY(chip.rds_groups_kept() - kept >= kGroupsSentAtLeast);
  QCOMPARE(chip.rds_groups_overflowed() - lost, int64_t{0});
  QCOMPARE(f.form.Edit9.text(), QStringLiteral("RHEIN FM"));
  f.CheckCleanRun();
}

QTEST_MAIN(TimingTest)
#include "timing_test.moc"
