// The program started without a screen: with no display it says what to do and ends with status
// 2; without a window (Qt's offscreen platform) and with --remote it runs, and a client drives it
// over the socket.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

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

// A port on the loopback address that nothing listens on just now.
quint16 FreePort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

QByteArray Ask(QTcpSocket& socket, const QByteArray& command) {
  socket.write(command + '\n');
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kAnswerMs)) return "(no answer)";
  }
  return socket.readLine().trimmed();
}

}  // namespace

class HeadlessTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutADisplayItSaysWhatToDo_data();
  void withoutADisplayItSaysWhatToDo();
  void withoutAWindowItIsDrivenOverTheSocket_data();
  void withoutAWindowItIsDrivenOverTheSocket();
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
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(TUNAVO_PROGRAM), {QStringLiteral("--simulate")});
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
  QTest::addColumn<bool>("by_argument");  // -platform offscreen, or QT_QPA_PLATFORM=offscreen
  QTest::newRow("-platform offscreen") << true;
  QTest::newRow("QT_QPA_PLATFORM=offscreen") << false;
}

void HeadlessTest::withoutAWindowItIsDrivenOverTheSocket() {
  QFETCH(bool, by_argument);
  const quint16 port = FreePort();
  QVERIFY(port != 0);
  QProcessEnvironment environment = WithoutScreen();
  QStringList arguments = {QStringLiteral("--simulate"), QStringLiteral("--remote=%1").arg(port)};
  if (by_argument) {
    arguments << QStringLiteral("-platform") << QStringLiteral("offscreen");
  } else {
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(TUNAVO_PROGRAM), arguments);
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

  QCOMPARE(Ask(socket, "F 94300000"), QByteArray("RPRT 0"));
  QCOMPARE(Ask(socket, "f"), QByteArray("94300000"));
  QCOMPARE(Ask(socket, "F 6075000"), QByteArray("RPRT 0"));
  QCOMPARE(Ask(socket, "f"), QByteArray("6075000"));
  socket.write("q\n");
  socket.waitForDisconnected(kAnswerMs);

  QCOMPARE(program.state(), QProcess::Running);  // it runs until it is ended
  program.terminate();
  QVERIFY(program.waitForFinished(kStartMs));
}

QTEST_GUILESS_MAIN(HeadlessTest)
#include "headless_test.moc"
