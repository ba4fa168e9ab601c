// The end of a run. A close request from the window system ends the program wherever it arrives:
// at a handler's message step, during an RDS pass, a seek or a band switch, and after an error box
// (while the box is open Qt drops it, as under any modal box). SIGINT and SIGTERM end the program
// as a close does: the RDS log's last line whole, the bus trace ended, status 0.
//
// The close requests go the way a window manager's do: queued by the window system interface and
// delivered at the next point where messages are let through. The window runs on the simulated
// board on virtual time, inside the application's message loop; an accessibility client reads
// the FM fields at every point where messages are let through. Run by with_accessibility_bus.sh
// (TUNAVO_ACCESSIBILITY_CLIENT set), the client is a screen reader's: it calls into Qt's
// accessibility bridge over the accessibility bus; otherwise it reads in the program. There the
// program itself also gets a close request over its X connection, as a window manager sends it.
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include "program/clean_end.h"
#include "app_fixture.h"
#include "loopback_client.h"
#include "program_process.h"
#include "virtual_message_loop.h"

using app::TForm1;

namespace {

// Whether the application's message loop has been told to end. A message loop entered now
// returns at once then; otherwise this one runs until its own zero timer ends it. Like an error
// box's loop, it withdraws a "quit" that Qt has only posted.
bool LoopEnding() {
  QEventLoop probe;
  QTimer::singleShot(0, &probe, [&probe] { probe.exit(1); });
  return probe.exec() == -1;
}

// Runs `body` inside the application's message loop, as the program's handlers run.
void InsideMessageLoop(const std::function<void()>& body) {
  QTimer::singleShot(0, qApp, [&body] {
    body();
    QCoreApplication::exit(0);
  });
  QCoreApplication::exec();
}

// Bounds for a failing run only: a passing one goes on as soon as the program has answered.
constexpr int kProgramMs = 60000;
constexpr int kRetryMs = 50;
constexpr int kBridgeMs = 30000;  // the accessibility bridge's answer to one call

// A screen reader's client on the accessibility bus, reading the window's fields through Qt's
// bridge. The bridge serves a call in the window's thread, from the posted events: the client
// lets only those in while it waits, so no timer ticks and no window message is delivered then.
class AccessibilityClient {
 public:
  // Waits for Qt's bridge to be on the accessibility bus and connects to that bus.
  bool Connect(QString& error) {
    QAccessible::isActive();  // Qt makes its bridge when accessibility is first asked about
    // The bridge's own connection, made once it has found the accessibility bus.
    for (int waited = 0; !QDBusConnection(QStringLiteral("a11y")).isConnected();
         waited += kRetryMs) {
      if (waited > kBridgeMs) {
        error = QStringLiteral("Qt's accessibility bridge is not on the accessibility bus");
        return false;
      }
      QTest::qWait(kRetryMs);
    }
    bridge_name_ = QDBusConnection(QStringLiteral("a11y")).baseService();
    const QDBusMessage address = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
      error = QStringLiteral("no accessibility bus: ") + address.errorMessage();
      return false;
    }
    client_ = QDBusConnection::connectToBus(address.arguments().first().toString(),
                                            QStringLiteral("screen reader"));
    if (!client_.isConnected()) {
      error = client_.lastError().message();
      return false;
    }
    return true;
  }
  bool connected() const { return client_.isConnected(); }

  // The field's text, as the bridge gives it ("Text.GetText").
  QString Read(QWidget& field) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&field);
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") +
                         QString::number(QAccessible::uniqueId(accessible));
    QDBusMessage get_text = QDBusMessage::createMethodCall(
        bridge_name_, path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
    get_text << 0 << -1;
    const QDBusPendingCall call = client_.asyncCall(get_text);
    for (int waited = 0; !call.isFinished() && waited < kBridgeMs; ++waited) {
      QCoreApplication::sendPostedEvents();
      QThread::msleep(1);
    }
    const QDBusPendingReply<QString> reply = call;
    return reply.isValid() ? reply.value() : QStringLiteral("(bridge: %1)").arg(reply.error().message());
  }

 private:
  QString bridge_name_;
  QDBusConnection client_{QString()};
};

AccessibilityClient& ScreenReader() {
  static AccessibilityClient client;
  return client;
}

// What the accessibility client reads every time it is let in.
QString ReadThroughAccessibility(QWidget& field) {
  if (ScreenReader().connected()) return ScreenReader().Read(field);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&field);
  if (!accessible || !accessible->textInterface()) return QStringLiteral("(none)");
  return accessible->textInterface()->text(0, accessible->textInterface()->characterCount());
}

// Connects to the remote control of `program` on `port` once it listens; false when it ends first
// or does not listen within the bound.
bool ConnectToProgram(QProcess& program, QTcpSocket& socket, quint16 port) {
  for (int attempt = 0; attempt < kProgramMs / kRetryMs; ++attempt) {
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.waitForConnected(kProgramMs) || program.state() != QProcess::Running) break;
    socket.abort();
    QTest::qWait(kRetryMs);
  }
  return socket.state() == QAbstractSocket::ConnectedState;
}

// The RDS log's lines with a group in them, each whole: four blocks and a time stamp.
int WholeGroupLines(const QByteArray& log) {
  static const QRegularExpression group(
      QStringLiteral("^([0-9A-F]{4}|----)( ([0-9A-F]{4}|----)){3} @\\d{4}/\\d\\d/\\d\\d "
                     "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d$"));
  int groups = 0;
  for (const QByteArray& line : log.split('\n')) {
    if (group.match(QString::fromLatin1(line)).hasMatch()) ++groups;
  }
  return groups;
}

// ---- A close request over the X connection ----

struct XDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XConnection = std::unique_ptr<xcb_connection_t, XDisconnect>;
template <typename Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

XConnection ConnectX() { return XConnection(xcb_connect(nullptr, nullptr)); }

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  const XReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Waits for the server to answer a request sent now: every request sent before it has been taken.
void RoundTrip(xcb_connection_t* x) {
  std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
}

// The program's shown top-level window: mapped, with the program's process id in _NET_WM_PID
// (Qt's never-shown client leader carries the same name, "Tunavo"). XCB_WINDOW_NONE while there
// is none.
xcb_window_t ShownWindowOf(xcb_connection_t* x, qint64 pid) {
  const xcb_atom_t pid_atom = Atom(x, "_NET_WM_PID");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const XReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr), &std::free);
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const XReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]), nullptr),
        &std::free);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const XReply<xcb_get_property_reply_t> owner(
        xcb_get_property_reply(
            x, xcb_get_property(x, 0, children[i], pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
        &std::free);
    if (owner && xcb_get_property_value_length(owner.get()) == 4 &&
        *static_cast<const uint32_t*>(xcb_get_property_value(owner.get())) == pid) {
      return children[i];
    }
  }
  return XCB_WINDOW_NONE;
}

// WM_DELETE_WINDOW to `window`, as a window manager's close button sends it, while another client
// holds the X server, as a busy server keeps a request waiting. The sender hangs up only once the
// server has answered a request sent after the close: a client that hangs up with requests the
// server has not read yet loses them, because the server ends such a client without reading on.
void SendCloseToBusyServer(xcb_window_t window) {
  const XConnection holder = ConnectX();
  const XConnection sender = ConnectX();
  xcb_client_message_event_t close = {};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = window;
  close.type = Atom(sender.get(), "WM_PROTOCOLS");
  close.data.data32[0] = Atom(sender.get(), "WM_DELETE_WINDOW");
  close.data.data32[1] = XCB_CURRENT_TIME;

  xcb_grab_server(holder.get());
  RoundTrip(holder.get());  // the server listens to the holder alone from here
  xcb_send_event(sender.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&close));
  const xcb_get_input_focus_cookie_t taken = xcb_get_input_focus(sender.get());
  xcb_flush(sender.get());
  xcb_ungrab_server(holder.get());
  xcb_flush(holder.get());
  std::free(xcb_get_input_focus_reply(sender.get(), taken, nullptr));
}

}  // namespace

class CleanEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void aCloseRequestEndsTheProgramWhereverItArrives_data();
  void aCloseRequestEndsTheProgramWhereverItArrives();
  void aCloseWhileAnErrorBoxIsOpenIsDroppedAndOneAfterItEnds();
  void aCloseOverTheXConnectionEndsTheProgram();
  void aSignalEndsTheProgramAsACloseDoes_data();
  void aSignalEndsTheProgramAsACloseDoes();
  void aCloseOrASignalCancelsAScanAtItsNextChannel_data();
  void aCloseOrASignalCancelsAScanAtItsNextChannel();
};

void CleanEndTest::initTestCase() {
  if (qEnvironmentVariableIsEmpty("TUNAVO_ACCESSIBILITY_CLIENT")) return;
  QString error;
  QVERIFY2(ScreenReader().Connect(error), qPrintable(error));
}

// Where the close request is queued. It is delivered at the next point where messages are let
// through: the handler's own message step, or the message loop once the handler has returned.
enum class ClosePoint { kMessageStep, kRdsPass, kSeek, kBandSwitch };
Q_DECLARE_METATYPE(ClosePoint)

void CleanEndTest::aCloseRequestEndsTheProgramWhereverItArrives_data() {
  QTest::addColumn<ClosePoint>("point");
  QTest::newRow("a poll tick's message step") << ClosePoint::kMessageStep;
  QTest::newRow("an RDS pass") << ClosePoint::kRdsPass;
  QTest::newRow("a seek") << ClosePoint::kSeek;
  QTest::newRow("a band switch") << ClosePoint::kBandSwitch;
}

void CleanEndTest::aCloseRequestEndsTheProgramWhereverItArrives() {
  QFETCH(ClosePoint, point);
  bool ending = false;
  bool requested = false;
  QString read_back;
  InsideMessageLoop([&] {
    auto f = app_test::StartedBoard(TForm1::kTabFm);
    TForm1& form = f->form;
    app::RunEnd run_end;
    run_end.EndOnClose(form);
    form.show();
    app_test::VirtualMessageLoop loop(form, f->time);
    auto request_close = [&] {
      if (requested) return;
      requested = true;
      QWindowSystemInterface::handleCloseEvent(form.windowHandle());
    };
    // Every point where messages are let through: queued window messages are delivered, and the
    // accessibility client reads the FM fields.
    auto let_messages_through = [&] {
      QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents);
      read_back = ReadThroughAccessibility(form.Edit9) + ReadThroughAccessibility(form.Edit8) +
                  ReadThroughAccessibility(form.Edit2);
    };
    f->message_loop = [&] {
      loop.ProcessPending();
      let_messages_through();
    };
    loop.after_tick = let_messages_through;

    form.Button1.click();  // RDSstart
    loop.RunUntil(f->time.NowNs() + 3000 * app_test::AppFixture::kNsPerMs);
    switch (point) {
      case ClosePoint::kMessageStep:
        f->AtNextPump(request_close);
        loop.Run([&] { form.Button9.click(); });  // tune: a poll tick with its message step
        break;
      case ClosePoint::kRdsPass:
        QObject::connect(&form.radio(), &app::Radio::RdsGroupRead, &form, request_close);
        break;
      case ClosePoint::kSeek:
        QObject::connect(&form.radio(), &app::Radio::SeekStarted, &form, request_close);
        loop.Run([&] { form.Button13.click(); });  // "Suchen +"
        break;
      case ClosePoint::kBandSwitch:
        f->AtNextPump(request_close);
        loop.Run([&] { form.TabControl1.setCurrentIndex(TForm1::kTabAm); });
        break;
    }
    loop.RunUntil(f->time.NowNs() + 3000 * app_test::AppFixture::kNsPerMs);
    let_messages_through();
    ending = LoopEnding();
  });
  QVERIFY(requested);
  QVERIFY2(!read_back.isEmpty() && !read_back.contains(QStringLiteral("(bridge:")) &&
               !read_back.contains(QStringLiteral("(none)")),
           qPrintable(read_back));
  QVERIFY(ending);
}

// While the box is open the window is blocked and Qt drops a close request to it; once the box is
// dismissed, a close request ends the program.
void CleanEndTest::aCloseWhileAnErrorBoxIsOpenIsDroppedAndOneAfterItEnds() {
  bool ending_while_open = true;
  bool ending_after = false;
  bool box_shown = false;
  InsideMessageLoop([&] {
    auto f = app_test::StartedBoard(TForm1::kTabFm);
    TForm1& form = f->form;
    app::RunEnd run_end;
    run_end.EndOnClose(form);
    form.show();
    f->errors.while_open = [&] {
      QTimer::singleShot(0, qApp, [&] {
        QWidget* box = QApplication::activeModalWidget();
        box_shown = box != nullptr;
        QWindowSystemInterface::handleCloseEvent(form.windowHandle());
        QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents);
        ending_while_open = LoopEnding();
        if (box) box->close();
      });
      app::MessageBoxSink().ShowError("FT_Write - General IO error...");
    };
    f->board.usb().FailNext(sim::DriverCall::kWrite, devicelink::kStatusIoError);
    form.Button15.click();  // "S-Meter": its write fails, the box opens
    f->errors.while_open = nullptr;

    QWindowSystemInterface::handleCloseEvent(form.windowHandle());
    QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents);
    ending_after = LoopEnding();
  });
  QVERIFY(box_shown);
  QVERIFY(!ending_while_open);
  QVERIFY(ending_after);
}

// The program itself on the X server, its accessibility bridge on, RDS running: a close request
// that reaches its X connection ends it with status 0, also when the server was busy as the
// request was sent.
void CleanEndTest::aCloseOverTheXConnectionEndsTheProgram() {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) QSKIP("needs an X server");
  const quint16 port = test_support::FreePort();
  QVERIFY(port != 0);
  QProcess program;
  program.start(QStringLiteral(TUNAVO_PROGRAM),
                {QStringLiteral("--simulate"), QStringLiteral("--remote=%1").arg(port)});
  QVERIFY(program.waitForStarted(kProgramMs));
  QTcpSocket socket;
  QVERIFY2(ConnectToProgram(program, socket, port), program.readAllStandardError().constData());
  QCOMPARE(test_support::Ask(socket, "F 88800000", kProgramMs), QByteArray("RPRT 0"));
  QCOMPARE(test_support::Ask(socket, "U RDS 1", kProgramMs), QByteArray("RPRT 0"));
  // RDS passes are running once the station's name has come in.
  for (int waited = 0; waited < kProgramMs; waited += kRetryMs) {
    if (test_support::Ask(socket, "p RDS_PS_NAME", kProgramMs) != QByteArray()) break;
    QTest::qWait(kRetryMs);
  }
  QVERIFY(test_support::Ask(socket, "p RDS_PS_NAME", kProgramMs) != QByteArray());

  const XConnection x = ConnectX();
  QVERIFY(!xcb_connection_has_error(x.get()));
  xcb_window_t window = XCB_WINDOW_NONE;
  for (int waited = 0; window == XCB_WINDOW_NONE && waited < kProgramMs; waited += kRetryMs) {
    window = ShownWindowOf(x.get(), program.processId());
    if (window == XCB_WINDOW_NONE) QTest::qWait(kRetryMs);
  }
  QVERIFY(window != XCB_WINDOW_NONE);

  SendCloseToBusyServer(window);
  QVERIFY2(program.waitForFinished(kProgramMs), "the program runs on after the close request");
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
}

void CleanEndTest::aSignalEndsTheProgramAsACloseDoes_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM") << int{SIGTERM};
  QTest::newRow("SIGINT") << int{SIGINT};
}

// The program without a window, on the simulated board with RDS running, a remote client
// connected, the bus trace and the RDS log written; the signal comes in the middle of RDS.
void CleanEndTest::aSignalEndsTheProgramAsACloseDoes() {
  QFETCH(int, signal);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString trace_path = dir.filePath(QStringLiteral("bus.vcd"));
  const QString log_path = dir.filePath(QStringLiteral("rds.log"));
  const quint16 port = test_support::FreePort();
  QVERIFY(port != 0);
  QProcess program;
  test_support::StartProgram(
      program, {QStringLiteral("--simulate"), QStringLiteral("--trace"), trace_path,
                QStringLiteral("--rds-log"), log_path, QStringLiteral("--remote=%1").arg(port)});
  QVERIFY(program.waitForStarted(kProgramMs));

  QTcpSocket socket;
  QVERIFY2(ConnectToProgram(program, socket, port), program.readAllStandardError().constData());
  QCOMPARE(test_support::Ask(socket, "F 88800000", kProgramMs), QByteArray("RPRT 0"));
  QCOMPARE(test_support::Ask(socket, "U RDS 1", kProgramMs), QByteArray("RPRT 0"));

  // In the middle of RDS: groups have come in and more are coming.
  QFile log(log_path);
  for (int waited = 0; waited < kProgramMs; waited += kRetryMs) {
    QVERIFY(log.open(QIODevice::ReadOnly));
    const int groups = WholeGroupLines(log.readAll());
    log.close();
    if (groups >= 10) break;
    QTest::qWait(kRetryMs);
  }
  QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
  QVERIFY(program.waitForFinished(kProgramMs));
  const QByteArray said = program.readAllStandardError();
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  QVERIFY2(said.contains("bus trace written to"), said.constData());

  // The remote client has been closed.
  QVERIFY(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(kProgramMs));

  // The RDS log: every line whole, the last one too.
  QVERIFY(log.open(QIODevice::ReadOnly));
  const QByteArray logged = log.readAll();
  QVERIFY(logged.endsWith('\n'));
  const QList<QByteArray> lines = logged.trimmed().split('\n');
  int notes = 0;
  for (const QByteArray& line : lines) {
    if (line.startsWith('%')) ++notes;
  }
  QVERIFY(WholeGroupLines(logged) >= 10);
  QCOMPARE(WholeGroupLines(logged) + notes, int(lines.size()));

  // The bus trace: its definitions, and after the last change a closing time later than every
  // other.
  QFile trace(trace_path);
  QVERIFY(trace.open(QIODevice::ReadOnly));
  const QByteArray vcd = trace.readAll();
  QVERIFY(vcd.contains("$enddefinitions $end\n"));
  QVERIFY(vcd.endsWith('\n'));
  const QList<QByteArray> vcd_lines = vcd.trimmed().split('\n');
  QVERIFY(vcd_lines.last().startsWith('#'));
  qint64 latest = -1;
  for (qsizetype i = 0; i + 1 < vcd_lines.size(); ++i) {
    if (vcd_lines[i].startsWith('#')) latest = std::max(latest, vcd_lines[i].mid(1).toLongLong());
  }
  QVERIFY(latest > 0);
  QVERIFY(vcd_lines.last().mid(1).toLongLong() > latest);
}

void CleanEndTest::aCloseOrASignalCancelsAScanAtItsNextChannel_data() {
  QTest::addColumn<int>("signal");  // 0: a close request
  QTest::newRow("close") << 0;
  QTest::newRow("SIGTERM") << int{SIGTERM};
}

// The scan remote control or the page starts: a close request or a signal at its third channel
// cancels it at the next one, the chip goes back to the station it was on, and the run ends.
void CleanEndTest::aCloseOrASignalCancelsAScanAtItsNextChannel() {
  QFETCH(int, signal);
  bool ending = false;
  app::RoutineEnd end = app::RoutineEnd::kRefused;
  size_t read = 0;
  uint16_t back_on = 0;
  InsideMessageLoop([&] {
    auto f = app_test::StartedBoard(TForm1::kTabFm);
    TForm1& form = f->form;
    f->Elapse(3000);
    app::RunEnd run_end;
    run_end.EndOnClose(form);
    QString error;
    if (signal != 0) QVERIFY2(run_end.EndOnSignals(error), qPrintable(error));
    QObject::connect(&run_end, &app::RunEnd::Ending, &form.radio(), &app::Radio::CancelRoutine);
    form.show();
    f->message_loop = [] {
      QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents);
      QCoreApplication::processEvents();  // the signal's pipe
    };
    QObject::connect(&form.radio(), &app::Radio::ScanChannelRead, &form,
                     [&](const tuner::ChannelReading&, size_t done, size_t) {
                       if (done != 3) return;
                       if (signal != 0) {
                         ::raise(signal);
                       } else {
                         QWindowSystemInterface::handleCloseEvent(form.windowHandle());
                       }
                     });
    QObject::connect(&form.radio(), &app::Radio::ScanEnded, &form,
                     [&](app::RoutineEnd how, const std::vector<tuner::ChannelReading>& readings,
                         const std::optional<tuner::ScanStop>&) {
                       end = how;
                       read = readings.size();
                     });
    form.radio().Scan();
    back_on = f->board.chip().frequency();
    ending = LoopEnding();
  });
  QCOMPARE(end, app::RoutineEnd::kCancelled);
  QVERIFY2(read <= 4, qPrintable(QString::number(read)));
  QCOMPARE(back_on, uint16_t{8880});
  QVERIFY(ending);
}

QTEST_MAIN(CleanEndTest)
#include "clean_end_test.moc"
