// The XDR tuner through real sockets on loopback, against the window on the simulated board: the
// note's conversation, tunes made anywhere reaching every client, RDS groups as `P` and `R`
// lines, the scan's `U` line, the volume both ways and the signal lines.
#include "xdr/xdr_tuner.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <vector>

#include "app_fixture.h"
#include "event_loop_wait.h"
#include "tuner/status.h"

using app::TForm1;
using test_support::WaitFor;

namespace {

constexpr int kWaitMs = 5000;

// Lines the tuner sends by itself: signal, PI and RDS.
bool Unasked(const QByteArray& line) {
  static const QRegularExpression pattern(
      QStringLiteral("^(S[sm][0-9]+\\.[0-9]{2},-1,-1|P[0-9A-F]{4}\\?{0,2}|R[0-9A-F]{18})$"));
  return pattern.match(QString::fromLatin1(line)).hasMatch();
}

class Client {
 public:
  explicit Client(quint16 port) {
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] {
      const QByteArray bytes = socket_.readAll();
      if (bytes.contains('\r')) cr_ = true;
      pending_ += bytes;
      qsizetype end;
      while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        if (salt_.isEmpty()) {
          salt_ = line;
        } else if (Unasked(line)) {
          unasked_ << line;
        } else {
          answers_ << line;
        }
      }
    });
    socket_.connectToHost(QHostAddress::LocalHost, port);
  }
  bool LogIn() {
    if (!WaitFor([this] { return !salt_.isEmpty(); })) return false;
    socket_.write(QCryptographicHash::hash(salt_, QCryptographicHash::Sha1).toHex() + "\nx\n");
    return WaitFor([this] { return answers_.contains("OK"); }) && Take().endsWith("|OK");
  }
  void Send(const QByteArray& lines) { socket_.write(lines); }
  // The answers so far, joined with "|", once `count` have come (or the wait is over).
  QByteArray Take(int count = 0) {
    WaitFor([&] { return answers_.size() >= count; });
    const QByteArray all = answers_.join('|');
    answers_.clear();
    return all;
  }
  QList<QByteArray>& unasked() { return unasked_; }
  bool cr() const { return cr_; }

 private:
  QTcpSocket socket_;
  QByteArray pending_;
  QByteArray salt_;
  QList<QByteArray> answers_;
  QList<QByteArray> unasked_;
  bool cr_ = false;
};

struct Xdr {
  Xdr() {
    xdr.server().SetPassword({});
    app::XdrAddress where;
    if (!xdr.Listen(where)) qWarning() << xdr.server().error();
  }
  app::Radio& radio() { return f->form.radio(); }
  quint16 port() { return xdr.server().port(); }

  std::unique_ptr<app_test::AppFixture> f = app_test::StartedBoard(TForm1::kTabFm);
  app::Turns turns{f->form.radio()};
  app::XdrTuner xdr{f->form.radio(), turns};
};

}  // namespace

class XdrTunerTest : public QObject {
  Q_OBJECT

 private slots:
  // XDR-GTK's start, then a tune to AM, a frequency in no band, one between channels.
  void Conversation() {
    Xdr x;
    Client client(x.port());
    QVERIFY(client.LogIn());
    client.Send("Y100\nQ0\nM0\nZ0\nT95000\nA2\nF-1\nW0\nD0\nG00\n");
    QCOMPARE(client.Take(10), QByteArray("Y100|Q0|M0|Z0|T95000|A2|F-1|W0|D0|G00"));
    QCOMPARE(x.radio().tuned(), std::optional<int32_t>(9500));
    QCOMPARE(x.radio().volume(), 63);
    // To AM and back: each band's own volume bar goes out as `Y`.
    client.Send("T999\n");
    QCOMPARE(client.Take(3), QByteArray("M1|T999|Y52"));
    QCOMPARE(x.radio().band(), app::Band::kAm);
    client.Send("T0\nT23001\n");
    client.Send("T87505\n");
    QCOMPARE(client.Take(3), QByteArray("M0|T87510|Y100"));
    client.Send("I250\nW110000\nwL1\nF\nB1\n");
    QCOMPARE(client.Take(3), QByteArray("I250|W0|B1"));
    QVERIFY(!client.cr());
    x.f->CheckCleanRun();
  }

  // A tune in the window, and one of another client, reach every client; a seek once, where it
  // ended.
  void TunesMadeAnywhere() {
    Xdr x;
    Client a(x.port());
    Client b(x.port());
    QVERIFY(a.LogIn());
    QVERIFY(b.LogIn());
    QCOMPARE(a.Take(1), QByteArray("o2,0"));
    x.f->form.Edit2.setText(QStringLiteral("9430"));
    x.f->form.Button9.click();
    QCOMPARE(a.Take(1), QByteArray("T94300"));
    QCOMPARE(b.Take(1), QByteArray("T94300"));
    a.Send("T97700\n");
    QCOMPARE(b.Take(1), QByteArray("T97700"));
    QCOMPARE(a.Take(1), QByteArray("T97700"));
    QVERIFY(x.radio().Seek(true));
    QVERIFY(WaitFor([&] {
      x.f->Elapse(1000);
      x.f->form.Timer2Timer();
      return !x.radio().seeking();
    }));
    const QByteArray seek_end = "T" + QByteArray::number(*x.radio().tuned() * 10);
    QCOMPARE(a.Take(1), seek_end);
    QCOMPARE(b.Take(1), seek_end);
  }

  // RDS runs once a client is in on FM; every group a pass reads goes out, its error byte from
  // the chip's block error levels, `P` with block A's level as `?`s (none when uncorrectable).
  void RdsGroups() {
    Xdr x;
    Client client(x.port());
    QVERIFY(client.LogIn());
    QVERIFY(WaitFor([&] { return x.radio().rds_running(); }));
    x.radio().StopRds();  // as "RDS stop" in the window: held until a tune made here
    client.Send("T100200\n");  // the relay with its noisy RDS
    QCOMPARE(client.Take(1), QByteArray("T100200"));
    QVERIFY(WaitFor([&] { return x.radio().rds_running(); }));
    QList<QByteArray> expected;
    QObject::connect(&x.radio(), &app::Radio::RdsGroupRead, &x.xdr, [&](const rds::Group& g) {
      const auto hex = [](int v, int n) {
        return QByteArray::number(v, 16).toUpper().rightJustified(n, '0');
      };
      if (g.errors[0] < 3) {
        expected << "P" + hex(g.blocks[0], 4) + QByteArray(g.errors[0], '?');
      }
      expected << "R" + hex(g.blocks[0], 4) + hex(g.blocks[1], 4) + hex(g.blocks[2], 4) +
                      hex(g.blocks[3], 4) +
                      hex(g.errors[0] << 6 | g.errors[1] << 4 | g.errors[2] << 2 | g.errors[3], 2);
    });
    client.unasked().clear();
    for (int pass = 0; pass < 12; ++pass) {
      x.f->Elapse(500);
      x.f->form.Timer3Timer();
    }
    QVERIFY(expected.size() > 20);
    // The chip as configured passes clean groups only: groups with every error level go through
    // the door as a decoding pass reports them.
    using Levels = std::array<uint8_t, rds::kBlocksPerGroup>;
    for (const Levels& errors : {Levels{1, 2, 3, 0}, {3, 0, 0, 0}, {2, 1, 0, 3}, {0, 0, 0, 0}}) {
      x.radio().ReportGroup({{0x3201, 0x0548, 0xE310, 0x5455}, errors});
    }
    QVERIFY(expected.contains("R32010548E31054556C"));
    QVERIFY(expected.contains("P3201?"));
    QVERIFY(WaitFor([&] {
      QList<QByteArray> rds;
      for (const QByteArray& line : client.unasked()) {
        if (!line.startsWith('S')) rds << line;
      }
      return rds == expected;
    }));
    // On AM: no more groups, no PI.
    client.Send("M1\n");
    QVERIFY(client.Take(2).startsWith("M1|T"));
  }

  // `Sa Sb Sc` then `S`: the frequency in force once the scan has tuned back, and one `U` line
  // over that range, a comma after its last pair.
  void Scan() {
    Xdr x;
    Client client(x.port());
    QVERIFY(client.LogIn());
    client.Send("Sa88000\nSb89000\nSc100\nSw0\nS\n");
    const QByteArray answer = client.Take(2);
    const QList<QByteArray> lines = answer.split('|');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QByteArray("T88800"));
    const QByteArray& u = lines[1];
    QVERIFY2(u.startsWith("U88000=") && u.endsWith(','), u.constData());
    QCOMPARE(u.count('='), 11);
    QCOMPARE(u.count(','), 11);
    QVERIFY(u.contains("88800=63.25,"));
  }

  // `Sm` sweeps again and again until an empty line; meanwhile another client's `T` tunes
  // nothing and is answered with the values in force.
  void RepeatedScan() {
    Xdr x;
    x.f->message_loop = [] { QCoreApplication::processEvents(); };
    Client a(x.port());
    Client b(x.port());
    QVERIFY(a.LogIn());
    QVERIFY(b.LogIn());
    QCOMPARE(a.Take(1), QByteArray("o2,0"));
    int channels = 0;
    QByteArray during;
    QObject::connect(&x.radio(), &app::Radio::ScanChannelRead, &x.xdr, [&] {
      if (++channels != 3) return;
      b.Send("T95000\n");
      during = b.Take(2);
    });
    int sweeps = 0;
    QObject::connect(&x.radio(), &app::Radio::ScanEnded, &x.xdr, [&](app::RoutineEnd end) {
      sweeps += end == app::RoutineEnd::kComplete;
    });
    a.Send("Sa88000\nSb89000\nSc100\nSm\n");
    QVERIFY(WaitFor([&] { return sweeps >= 3; }));
    QCOMPARE(during, QByteArray("M0|T88800"));
    a.Send("\n");
    WaitFor([] { return false; }, 300);
    const int swept = channels;
    const int ended = sweeps;
    WaitFor([] { return false; }, 300);
    QCOMPARE(channels, swept);
    // One `U` line a sweep, each whole.
    QByteArray answers = a.Take();
    QCOMPARE(answers.count("U88000="), ended);
    QCOMPARE(answers.count("89000="), ended);
    QCOMPARE(x.radio().tuned(), std::optional<int32_t>(8880));
  }

  // A client's volume moves the bar; a bar moved in the window goes out as `Y`.
  void Volume() {
    Xdr x;
    Client client(x.port());
    QVERIFY(client.LogIn());
    client.Send("Y50\n");
    QCOMPARE(client.Take(1), QByteArray("Y50"));
    QCOMPARE(x.radio().volume(), 47);
    x.f->form.ScrollBar2.setValue(40);
    QCOMPARE(client.Take(1), QByteArray("Y30"));
  }

  // Signal lines at the interval, from the door's watch: the level in dBf, `s` with the pilot;
  // `m` on AM.
  void SignalLines() {
    Xdr x;
    Client client(x.port());
    QVERIFY(client.LogIn());
    QVERIFY(WaitFor([&] { return client.unasked().contains("Ss63.25,-1,-1"); }));
    client.Send("T999\n");
    QCOMPARE(client.Take(2), QByteArray("M1|T999"));
    client.unasked().clear();
    QVERIFY(WaitFor([&] {
      return !client.unasked().isEmpty() && client.unasked().last().startsWith("Sm");
    }));
  }
};

QTEST_MAIN(XdrTunerTest)
#include "xdr_tuner_test.moc"
