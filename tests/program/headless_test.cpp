// The program started without a screen: with no display it says what to do and ends with status
// 2; without a window (Qt's offscreen platform) and with --remote it runs, and a client drives it
// over the socket.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTest>

#include "loopback_client.h"
#include "program_process.h"

namespace {

// Bounds for a failing run only: a passing one goes on as soon as the program has answered.
constexpr int kStartMs = 30000;   // the program's start on the simulated board, under sanitizers
constexpr int kAnswerMs = 30000;  // a remote command; tuning FM switches the band first
constexpr int kRetryMs = 50;      // between attempts to connect while the program starts

// The test's environment without any display or platform: what a machine without a screen has.
QProcessEnvironment WithoutScreen() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    environment.remove(QString::fromLatin1(name));
  }
  return environment;
}

}  // namespace

class HeadlessTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutADisplayItSaysWhatToDo_data();
  void withoutADisplayItSaysWhatToDo();
  void withoutAWindowItIsDrivenOverTheSocket_data();
  void withoutAWindowItIsDrivenOverTheSocket();
  void withoutAWindowABadStationFileEndsTheProgram();
};

void HeadlessTest::withoutADisplayItSaysWhatToDo_data() {
  QTest::addColumn<QString>("display");  // empty: DISPLAY not set
  QTest::addColumn<QByteArray>("starts");
  QTest::newRow("no DISPLAY") << QString() << QByteArray("tunavo: no display to open a window on");
  // A display named but not there: Qt's own reason is named.
  QTest::newRow("DISPLAY not reachable")
      << QStringLiteral(":7391") << QByteArray("tunavo: cannot open a window (");
}

void HeadlessTest::withoutADisplayItSaysWhatToDo() {
  QFETCH(QString, display);
  QFETCH(QByteArray, starts);
  QProcessEnvironment environment = WithoutScreen();
  if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
  QProcess program;
  test_support::StartProgram(program, {QStringLiteral("--simulate")}, environment);
  QVERIFY(program.waitForFinished(kStartMs));
  const QByteArray said = program.readAllStandardError();
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // no abort, no core
  QCOMPARE(program.exitCode(), 2);
  QVERIFY2(said.startsWith(starts), said.constData());
  QCOMPARE(said.count('\n'), 1);
  QVERIFY2(said.endsWith('\n'), said.constData());
  for (const char* advice : {"-platform offscreen", "QT_QPA_PLATFORM=offscreen", "--remote"}) {
    QVERIFY2(said.contains(advice), said.constData());
  }
  QVERIFY(program.readAllStandardOutput().isEmpty());
}

void HeadlessTest::withoutAWindowItIsDrivenOverTheSocket_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("platform_in_environment");  // QT_QPA_PLATFORM=offscreen
  QTest::addColumn<QByteArrayList>("exchanges");      // command, answer, command, answer, ...
  const QByteArrayList tune_fm_and_am = {"F 94300000", "RPRT 0", "f", "94300000",
                                         "F 6075000",  "RPRT 0", "f", "6075000"};
  QTest::newRow("-platform offscreen")
      << QStringList{QStringLiteral("--simulate"), QStringLiteral("-platform"),
                     QStringLiteral("offscreen")}
      << false << tune_fm_and_am;
  QTest::newRow("QT_QPA_PLATFORM=offscreen")
      << QStringList{QStringLiteral("--simulate")} << true << tune_fm_and_am;
  // Without the board: the failed opening goes to the standard error, not into a box that
  // nobody could close, and the program goes on.
  QTest::newRow("no board") << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")}
                            << false << QByteArrayList{"f", "88800000"};
}

void HeadlessTest::withoutAWindowItIsDrivenOverTheSocket() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, platform_in_environment);
  QFETCH(QByteArrayList, exchanges);
  const quint16 port = test_support::FreePort();
  QVERIFY(port != 0);
  QProcessEnvironment environment = WithoutScreen();
  if (platform_in_environment) {
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
  QProcess program;
  test_support::StartProgram(program, arguments << QStringLiteral("--remote=%1").arg(port),
                             environment);
  QVERIFY(program.waitForStarted(kStartMs));

  // Connects as soon as the program listens; a refused connection is refused at once.
  QTcpSocket socket;
  for (int attempt = 0; attempt < kStartMs / kRetryMs; ++attempt) {
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.waitForConnected(kStartMs) || program.state() != QProcess::Running) break;
    socket.abort();
    QTest::qWait(kRetryMs);
  }
  QVERIFY2(socket.state() == QAbstractSocket::ConnectedState,
           program.readAllStandardError().constData());

  for (qsizetype i = 0; i + 1 < exchanges.size(); i += 2) {
    QCOMPARE(test_support::Ask(socket, exchanges[i], kAnswerMs), exchanges[i + 1]);
  }
  socket.write("q\n");
  socket.waitForDisconnected(kAnswerMs);

  QCOMPARE(program.state(), QProcess::Running);  // it runs until it is ended
  program.terminate();
  QVERIFY(program.waitForFinished(kStartMs));
}

// A station file with a fault, without a screen: the message on the standard error and status 2,
// not a box that nobody could close.
void HeadlessTest::withoutAWindowABadStationFileEndsTheProgram() {
  QProcessEnvironment environment = WithoutScreen();
  QProcess program;
  test_support::StartProgram(
      program,
      {QStringLiteral("--simulate"), QStringLiteral("-platform"), QStringLiteral("offscreen"),
       QStringLiteral("--stations"), QStringLiteral("/nonexistent/stations.toml")},
      environment);
  QVERIFY(program.waitForFinished(kStartMs));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 2);
  const QByteArray said = program.readAllStandardError();
  QVERIFY2(said.contains("tunavo: /nonexistent/stations.toml: cannot open the station file"),
           said.constData());
}

QTEST_GUILESS_MAIN(HeadlessTest)
#include "headless_test.moc"
