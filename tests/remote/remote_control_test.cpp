// Remote control through real TCP sockets on loopback, against the window on the simulated board:
// replies, what each command does to the window and the bus, bad input and bad clients, and
// commands that arrive while a handler runs.
#include "remote/remote_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "event_loop_wait.h"
#include "loopback_client.h"
#include "program_process.h"
#include "window/field_to_int.h"

using app::RemoteControl;
using app::TForm1;
using test_support::WaitFor;
using app_test::AppFixture;

namespace {

constexpr int kWaitMs = 5000;  // for anything the server should do at once
constexpr uint8_t kFmTuneFreq = 0x20;
constexpr uint8_t kAmTuneFreq = 0x40;
constexpr uint8_t kSetProperty = 0x12;

// A client on a real socket: sends bytes and collects what comes back.
class Client {
 public:
  explicit Client(quint16 port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost)) {
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                     [this] { received += socket.readAll(); });
    socket.connectToHost(host, port);
  }
  bool Connected() {
    return WaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, kWaitMs);
  }
  void Send(const QByteArray& bytes) { socket.write(bytes); }
  // The next `count` lines that come back, without their ends (fewer if they do not come).
  QList<QByteArray> Lines(int count) {
    WaitFor([&] { return received.count('\n') >= count; }, kWaitMs);
    QList<QByteArray> lines;
    while (lines.size() < count) {
      const qsizetype end = received.indexOf('\n');
      if (end < 0) break;
      lines << received.left(end);
      received.remove(0, end + 1);
    }
    return lines;
  }
  // Sends one command line; its reply of `count` lines, joined by "|".
  QByteArray Ask(const QByteArray& line, int count = 1) {
    Send(line + '\n');
    return Lines(count).join('|');
  }
  bool ClosedByServer() {
    return WaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, kWaitMs);
  }

  QTcpSocket socket;
  QByteArray received;
};

// A client on a plain socket that shuts down its sending side after its lines, as "nc -N" and
// "echo | nc -q 1" do, and then reads the replies.
class HalfClosingClient {
 public:
  explicit HalfClosingClient(quint16 port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listening socket completes the connection by itself; the server takes it up later.
    connected_ = fd_ >= 0 &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected_) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~HalfClosingClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  HalfClosingClient(const HalfClosingClient&) = delete;
  HalfClosingClient& operator=(const HalfClosingClient&) = delete;

  bool connected() const { return connected_; }
  void SendAndShut(const QByteArray& bytes) {
    QVERIFY(::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), 0) == bytes.size());
    ::shutdown(fd_, SHUT_WR);
  }
  // Closes the connection, and returns once the server's end has taken the close (it has
  // acknowledged our end of stream), without a turn of the event loop: the server has not
  // noticed it yet. False if that has not happened in time.
  bool CloseUnnoticed() {
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < deadline) {
      tcp_info info{};
      socklen_t size = sizeof info;
      taken = ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
              info.tcpi_state == TCP_FIN_WAIT2;
      if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd_);
    fd_ = -1;
    return taken;
  }
  // Everything the server sends until it ends the connection; false if it has not ended it.
  bool ReadToEnd(QByteArray& received) {
    return WaitFor([&] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
          received.append(buffer, n);
          continue;
        }
        return n == 0;
      }
    });
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The window on the simulated board with remote control listening on a free loopback port.
struct Remote {
  explicit Remote(int tab, RemoteControl::IdleClock idle_clock = {})
      : Remote(app_test::StartedBoard(tab), std::move(idle_clock)) {}
  explicit Remote(std::unique_ptr<AppFixture> fixture, RemoteControl::IdleClock idle_clock = {})
      : f(std::move(fixture)) {
    remote = std::make_unique<RemoteControl>(f->form.radio(), QStringLiteral("9.9"), nullptr,
                                             std::move(idle_clock));
    listening = remote->Listen(0);
  }
  // The poll and RDS timers off, so that nothing but the command under test talks to the chip.
  void StopTimers() {
    TForm1::SwitchOff(f->form.Timer1);
    TForm1::SwitchOff(f->form.Timer2);
    TForm1::SwitchOff(f->form.Timer3);
  }
  std::unique_ptr<Client> Connect() {
    auto client = std::make_unique<Client>(remote->port());
    if (!client->Connected()) return nullptr;
    return client;
  }
  // The frequency word of the last tune command since `mark`, or -1.
  int TunedWord(size_t mark) {
    const auto& log = f->board.chip().command_log();
    for (size_t i = log.size(); i > mark; --i) {
      const auto& bytes = log[i - 1].bytes;
      if (bytes.size() >= 4 && (bytes[0] == kFmTuneFreq || bytes[0] == kAmTuneFreq)) {
        return bytes[2] << 8 | bytes[3];
      }
    }
    return -1;
  }

  std::unique_ptr<AppFixture> f;
  std::unique_ptr<RemoteControl> remote;
  bool listening = false;
};

QByteArray Hz(qint64 hz) { return QByteArray::number(hz); }

}  // namespace

class RemoteControlTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    r_ = std::make_unique<Remote>(TForm1::kTabFm);
    QVERIFY(r_->listening);
    r_->StopTimers();  // the tests run the polls and RDS passes themselves
    client_ = r_->Connect();
    QVERIFY(client_);
  }
  void cleanup() {
    client_.reset();
    r_->f->CheckCleanRun();
    r_.reset();
  }

  void frequencyOnBothBands();
  void badFrequencyChangesNothing();
  void remoteTuneSendsWhatAClickSends_data();
  void remoteTuneSendsWhatAClickSends();
  void modeSwitchesTheBand();
  void strengthAndGain();
  void rdsAfterDecoding();
  void fixedReplies();
  void dumpStateForHamlib();
  void badInputGetsTheErrorReply_data();
  void badInputGetsTheErrorReply();
  void aLineInPieces();
  void badClientsLeaveTheOthersServed();
  void commandsWaitWhileAHandlerRuns();
  void loopbackOnlyAndATakenPortIsReported();
  void theProgramsOption();

  void aClientThatShutsItsSendingSideGetsEveryReply_data();
  void aClientThatShutsItsSendingSideGetsEveryReply();
  void squelchForClients();
  void aSweepStopsOnlyOnTheStation();
  void readingsFromWhatTheChipReported();
  void readingsLeaveASeekAlone();
  void frequencyIsWhereTheRadioIs();
  void clientsTakeTurns();
  void noBoardAnswersAtOnce();
  void aFailureDuringACommandAnswersTheError();
  void clientsAreAnsweredWhileAnErrorBoxWaits();
  void aChipThatDoesNotAnswer();
  void idleClientsMakeRoom();
  void aClosedPeerGivesUpItsPlaceAtOnce();
  void rdsSwitchModesAndRounding();
  void aSetFrequencyReadsBackUntilTheRadioIsTuned();
  void aFreshRadioAnswersWhatChoosingFmWouldTune();
  void anotherUserIsRefused();
  void theManualShowsTheCommandTable();

 private:
  TForm1& form() { return r_->f->form; }
  std::unique_ptr<Remote> r_;
  std::unique_ptr<Client> client_;
};

// Set and read back on both bands; a frequency in the other band switches the band first. The
// window's field and tab show it, and the chip is tuned to it.
void RemoteControlTest::frequencyOnBothBands() {
  struct Step {
    const char* set;
    qint64 read_back;
    int tab;
    const char* field;
  };
  const Step steps[] = {
      {"F 94300000.000000", 94300000, TForm1::kTabFm, "9430"},  // as Hamlib sends it
      {"F 94304999", 94304999, TForm1::kTabFm, "9430"},         // to the 10 kHz step
      {"F 6075000", 6075000, TForm1::kTabAm, "6075"},           // band change
      {"F 153000", 153000, TForm1::kTabAm, "153"},
      {"F VFOA 23000000", 23000000, TForm1::kTabAm, "23000"},
      {"F 108000000", 108000000, TForm1::kTabFm, "10800"},  // and back
      {"F 64e6", 64000000, TForm1::kTabFm, "6400"},
  };
  for (const Step& step : steps) {
    const QByteArray set(step.set);
    const size_t mark = r_->f->Mark();
    QCOMPARE(client_->Ask(set), QByteArray("RPRT 0"));
    QCOMPARE(client_->Ask("f"), Hz(step.read_back));
    QCOMPARE(form().TabControl1.currentIndex(), step.tab);
    QLineEdit& field = step.tab == TForm1::kTabFm ? form().Edit2 : form().Edit1;
    QCOMPARE(field.text(), QString::fromLatin1(step.field));
    QCOMPARE(r_->TunedWord(mark), app::FieldToInt(step.field));
  }
}

// Out of both bands, or no number: the error reply, and not a byte on the bus.
void RemoteControlTest::badFrequencyChangesNothing() {
  const char* const requests[] = {
      "F",          "F abc",      "F 150000000", "F 30000000",  "F 148499",
      "F 23000500", "F 63994999", "F 108005000", "F -96500000", "F nan",
      "F inf",      "F 1e300",    "F 0x5C0",     "F VFOA",      "F 96,5",
  };
  const size_t mark = r_->f->Mark();
  for (const char* request : requests) {
    QCOMPARE(client_->Ask(request), QByteArray("RPRT 1"));
  }
  QCOMPARE(r_->f->CommandsSince(mark), QString());
  QCOMPARE(client_->Ask("f"), Hz(88800000));
  QCOMPARE(form().Edit2.text(), QStringLiteral("8880"));
  QCOMPARE(form().TabControl1.currentIndex(), TForm1::kTabFm);
}

void RemoteControlTest::remoteTuneSendsWhatAClickSends_data() {
  QTest::addColumn<int>("tab");
  QTest::addColumn<QByteArray>("request");
  QTest::addColumn<int>("new_tab");
  QTest::addColumn<QString>("field_text");
  QTest::newRow("FM tune") << TForm1::kTabFm << QByteArray("F 94300000") << TForm1::kTabFm
                           << QStringLiteral("9430");
  QTest::newRow("AM tune") << TForm1::kTabAm << QByteArray("F 1008000") << TForm1::kTabAm
                           << QStringLiteral("1008");
  QTest::newRow("FM to AM") << TForm1::kTabFm << QByteArray("F 594000") << TForm1::kTabAm
                            << QStringLiteral("594");
  QTest::newRow("AM to FM") << TForm1::kTabAm << QByteArray("F 101500000") << TForm1::kTabFm
                            << QStringLiteral("10150");
}

// The chip sees the same commands at the same (virtual) times from a remote tune as from the user
// typing the frequency and clicking: in another band, the tab first, then the tune button.
void RemoteControlTest::remoteTuneSendsWhatAClickSends() {
  QFETCH(int, tab);
  QFETCH(QByteArray, request);
  QFETCH(int, new_tab);
  QFETCH(QString, field_text);

  Remote mouse(tab);
  Remote remote(tab);
  QVERIFY(remote.listening);
  auto client = remote.Connect();
  QVERIFY(client);
  mouse.StopTimers();
  remote.StopTimers();
  const size_t mouse_mark = mouse.f->Mark();
  const size_t remote_mark = remote.f->Mark();

  TForm1& window = mouse.f->form;
  QLineEdit& field = new_tab == TForm1::kTabFm ? window.Edit2 : window.Edit1;
  field.setText(field_text);
  if (new_tab != tab) window.TabControl1.setCurrentIndex(new_tab);
  (new_tab == TForm1::kTabFm ? window.Button9 : window.Button3).click();
  mouse.StopTimers();

  QCOMPARE(client->Ask(request), QByteArray("RPRT 0"));
  const auto& by_mouse = mouse.f->board.chip().command_log();
  const auto& by_remote = remote.f->board.chip().command_log();
  QCOMPARE(by_remote.size() - remote_mark, by_mouse.size() - mouse_mark);
  for (size_t i = 0; i < by_mouse.size() - mouse_mark; ++i) {
    QCOMPARE(by_remote[remote_mark + i].bytes, by_mouse[mouse_mark + i].bytes);
    QCOMPARE(by_remote[remote_mark + i].time_ns, by_mouse[mouse_mark + i].time_ns);
  }
  QCOMPARE(remote.f->form.TabControl1.currentIndex(), new_tab);
  QCOMPARE(remote.TunedWord(remote_mark), app::FieldToInt(field_text.toStdString()));
  client.reset();
  mouse.f->CheckCleanRun();
  remote.f->CheckCleanRun();
}

// AM and WFM select the band's tab, which tunes the band's field (its last frequency); asking for
// the band in force changes nothing. FM never forces mono: WFM and WFM_ST are both FM.
void RemoteControlTest::modeSwitchesTheBand() {
  QCOMPARE(client_->Ask("m", 2), QByteArray("WFM_ST|160000"));
  QCOMPARE(client_->Ask("M AM 0"), QByteArray("RPRT 0"));
  QCOMPARE(form().TabControl1.currentIndex(), TForm1::kTabAm);
  QCOMPARE(client_->Ask("m", 2), QByteArray("AM|10000"));
  QCOMPARE(client_->Ask("f"), Hz(6075000));

  size_t mark = r_->f->Mark();
  QCOMPARE(client_->Ask("M am"), QByteArray("RPRT 0"));
  QCOMPARE(r_->f->CommandsSince(mark), QString());

  QCOMPARE(client_->Ask("M WFM 160000"), QByteArray("RPRT 0"));
  QCOMPARE(form().TabControl1.currentIndex(), TForm1::kTabFm);
  QCOMPARE(client_->Ask("f"), Hz(88800000));
  mark = r_->f->Mark();
  QCOMPARE(client_->Ask("M WFM_ST 0"), QByteArray("RPRT 0"));
  QCOMPARE(r_->f->CommandsSince(mark), QString());

  for (const char* bad : {"M USB 0", "M", "M FM", "M VFOA"}) {
    QCOMPARE(client_->Ask(bad), QByteArray("RPRT 1"));
  }
  QCOMPARE(client_->Ask("M ?"), QByteArray("AM WFM WFM_ST"));
  QCOMPARE(r_->f->CommandsSince(mark), QString());
}

// Strength and SNR as the chip reports them for the channel; the gain is the band's volume bar,
// 0 dB at its top, and moving it sends the volume as the user's drag does.
void RemoteControlTest::strengthAndGain() {
  size_t mark = r_->f->Mark();
  QCOMPARE(client_->Ask("l STRENGTH"), QByteArray("-48.0"));  // 52 dBuV on 88.80 MHz
  QCOMPARE(client_->Ask("l"), QByteArray("-48.0"));
  QCOMPARE(client_->Ask("l snr"), QByteArray("38.0"));

  QCOMPARE(client_->Ask("l AF"), QByteArray("-16.0"));  // position 47
  struct Gain {
    const char* request;
    int position;
    const char* read_back;
  };
  const Gain gains[] = {
      {"L AF -6", 57, "-6.0"},   {"L AF -6.4", 57, "-6.0"},   {"L AF 10", 63, "0.0"},
      {"L AF -99", 30, "-33.0"}, {"L af -20.5", 43, "-20.0"},  // halves round away from zero
  };
  for (const Gain& gain : gains) {
    const int before = form().ScrollBar2.value();
    mark = r_->f->Mark();
    QCOMPARE(client_->Ask(gain.request), QByteArray("RPRT 0"));
    QCOMPARE(form().ScrollBar2.value(), gain.position);
    QCOMPARE(client_->Ask("l AF"), QByteArray(gain.read_back));
    const sim::ChipCommand* volume = r_->f->FindCommand(mark, kSetProperty);
    if (gain.position == before) {
      QVERIFY(volume == nullptr);  // the bar did not move: no handler ran
    } else {
      QVERIFY(volume != nullptr);
      QCOMPARE(int{volume->bytes.back()}, gain.position);
    }
  }
  for (const char* bad : {"L AF", "L AF loud", "L AF nan", "L STRENGTH 3", "L SNR 1", "l AGC"}) {
    QCOMPARE(client_->Ask(bad), QByteArray("RPRT 1"));
  }
  QCOMPARE(form().ScrollBar2.value(), 43);

  // On AM: the AM panel's reading and bar.
  QCOMPARE(client_->Ask("F 6075000"), QByteArray("RPRT 0"));
  QCOMPARE(client_->Ask("l STRENGTH"), QByteArray("-55.0"));  // 45 dBuV
  QCOMPARE(client_->Ask("L AF -3"), QByteArray("RPRT 0"));
  QCOMPARE(form().ScrollBar1.value(), 60);
  QCOMPARE(form().ScrollBar2.value(), 43);
}

// Station name and radiotext as the FM panel shows them, in ASCII; the programme identification
// of the station. A tune blanks all three; on AM there are none.
void RemoteControlTest::rdsAfterDecoding() {
  // RDS started and passes run until the name and `text` are in.
  auto decode = [this](const QString& name, const QString& text) {
    form().Button1Click();
    for (int pass = 0;
         pass < 80 && (form().Edit9.text() != name || !form().Edit8.text().contains(text));
         ++pass) {
      r_->f->Elapse(500);
      form().Timer3Timer();
    }
    return form().Edit9.text() == name && form().Edit8.text().contains(text);
  };
  QCOMPARE(client_->Ask("p RDS_PS_NAME"), QByteArray());
  QCOMPARE(client_->Ask("p RDS_PI"), QByteArray("0000"));
  QVERIFY(decode(QStringLiteral("RHEIN FM"), QStringLiteral("Rhein FM 88,8 - die besten")));
  QCOMPARE(client_->Ask("p RDS_PS_NAME"), QByteArray("RHEIN FM"));
  QCOMPARE(client_->Ask("p RDS_PI"), QByteArray("D3A1"));
  // The radiotext is whole or empty, never a fragment; the next text replaces it once whole.
  const QByteArray first("Rhein FM 88,8 - die besten Hits zwischen Mainz und Koeln");
  const QByteArray second("Gleich: Nachrichten, Wetter und Verkehr fuer das Rheinland");
  QList<QByteArray> seen;  // the whole texts answered, as they changed
  for (int pass = 0; pass < 120 && seen.size() < 2; ++pass) {
    const QByteArray text = client_->Ask("p RDS_RADIOTEXT");
    QVERIFY2(text == first || text == second || (text.isEmpty() && seen.isEmpty()),
             text.constData());
    if (!text.isEmpty() && (seen.isEmpty() || seen.last() != text)) seen << text;
    r_->f->Elapse(500);
    form().Timer3Timer();
  }
  QCOMPARE(seen.size(), 2);

  QCOMPARE(client_->Ask("F 94300000"), QByteArray("RPRT 0"));
  QCOMPARE(client_->Ask("p rds_ps_name"), QByteArray());
  QCOMPARE(client_->Ask("p RDS_RADIOTEXT"), QByteArray());
  QCOMPARE(client_->Ask("p RDS_PI"), QByteArray("0000"));
  QVERIFY(decode(QStringLiteral("S\u00FCdwelle"), QStringLiteral("L\u00FCbeck")));
  QCOMPARE(client_->Ask("p RDS_PS_NAME"), QByteArray("S?dwelle"));
  QCOMPARE(client_->Ask("p RDS_PI"), QByteArray("D5B2"));
  const QByteArray umlauts = client_->Ask("p RDS_RADIOTEXT");
  QVERIFY2(umlauts.contains('?'), umlauts.constData());
  for (char c : umlauts) QVERIFY(c >= 0x20 && c <= 0x7E);

  QCOMPARE(client_->Ask("M AM"), QByteArray("RPRT 0"));
  QCOMPARE(client_->Ask("p RDS_PI"), QByteArray("0000"));
  QCOMPARE(client_->Ask("p RDS_PS_NAME"), QByteArray());
}

// Answers that need no radio, or that clients ask on opening; none of them touches the chip.
void RemoteControlTest::fixedReplies() {
  struct Case {
    const char* request;
    int lines;
    const char* reply;
  };
  const Case cases[] = {
      {"v", 1, "VFOA"},
      {"V VFOA", 1, "RPRT 0"},
      {"V VFOB", 1, "RPRT 1"},
      {"V ?", 1, "VFOA"},
      {"s", 2, "0|VFOA"},
      {"S 1 VFOB", 1, "RPRT 1"},
      {"_", 1, "Gqrx-compatible Tunavo 9.9"},
      {"\\chk_vfo", 1, "0"},
      {"\\get_powerstat", 1, "1"},
      {"\\get_lock_mode", 2, "0|RPRT 0"},
      {"u DSP", 1, "1"},
      {"U DSP 1", 1, "RPRT 0"},
      {"U DSP 0", 1, "RPRT 1"},
      {"u RECORD", 1, "0"},
      {"U RECORD 1", 1, "RPRT 1"},
      {"u MUTE", 1, "RPRT 1"},
      {"AOS", 1, "RPRT 0"},
      {"LOS", 1, "RPRT 0"},
      {"l ?", 1, "SQL STRENGTH SNR AF"},
      {"L ?", 1, "SQL AF"},
      {"u ?", 1, "DSP RDS RECORD"},
      {"U ?", 1, "DSP RDS"},
      {"u RDS", 1, "0"},
      {"U RDS", 1, "RPRT 1"},
      {"p ?", 1, "RDS_PI RDS_PS_NAME RDS_RADIOTEXT"},
      {"p RDS_AF", 1, "RPRT 1"},
      {"p", 1, "RPRT 1"},
      {"f VFOA", 1, "88800000"},
      {"F1 88800000", 1, "RPRT 1"},
      {"get_freq", 1, "RPRT 1"},
      {"LNB_LO", 1, "0"},
      {"LNB_LO 0", 1, "RPRT 0"},
      {"LNB_LO 0.000000", 1, "RPRT 0"},
      {"LNB_LO 9750000000", 1, "RPRT 1"},
      {"LNB_LO abc", 1, "RPRT 1"},
  };
  const size_t mark = r_->f->Mark();
  for (const Case& c : cases) {
    QCOMPARE(client_->Ask(c.request, c.lines), QByteArray(c.reply));
  }
  QCOMPARE(r_->f->CommandsSince(mark), QString());
}

// Hamlib reads exactly this many lines; the get-level line lets "rigctl l STRENGTH" through.
void RemoteControlTest::dumpStateForHamlib() {
  const QList<QByteArray> lines = client_->Ask("\\dump_state", 25).split('|');
  QCOMPARE(lines.size(), 25);
  QCOMPARE(lines[0], QByteArray("0"));
  QCOMPARE(lines[3], QByteArray("149000 23000000 0x1 -1 -1 0x1 0x0"));
  QCOMPARE(lines[4], QByteArray("64000000 108000000 0x40 -1 -1 0x1 0x0"));
  QCOMPARE(lines[21], QByteArray("0x40000020"));  // levels read: squelch and strength
  QCOMPARE(lines[22], QByteArray("0x20"));        // levels set: squelch
  QCOMPARE(lines[24], QByteArray("0"));
  QCOMPARE(client_->Ask("f"), Hz(88800000));  // nothing more came
}

void RemoteControlTest::badInputGetsTheErrorReply_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QList<QByteArray>>("replies");
  const QByteArray rprt1("RPRT 1");
  const QByteArray f("88800000");
  QTest::newRow("unknown command") << QByteArray("xyz\n") << QList<QByteArray>{rprt1};
  QTest::newRow("line over 1 KiB") << QByteArray(2000, 'f') + "\n" << QList<QByteArray>{rprt1};
  QTest::newRow("long line, then a command") << QByteArray(300, ' ') + "f\nf\n"
                                             << QList<QByteArray>{rprt1, f};
  QTest::newRow("64 KiB without an end, then one") << QByteArray(65536, 'A') + "\nm\n"
                                                   << QList<QByteArray>{rprt1, "WFM_ST", "160000"};
  QTest::newRow("binary bytes") << QByteArray("\x00\xff\x80\x01\x7f\n", 6)
                                << QList<QByteArray>{rprt1};
  QTest::newRow("binary argument")
      << QByteArray("F \xff\xfe\x00 1\n", 8) << QList<QByteArray>{rprt1};
  QTest::newRow("empty lines get no reply") << QByteArray("\n\r\n   \n") << QList<QByteArray>{};
  QTest::newRow("CR LF and blanks") << QByteArray("  f   VFOA \r\n") << QList<QByteArray>{f};
  QTest::newRow("several in one packet")
      << QByteArray("f\nxyz\nl ?\n") << QList<QByteArray>{f, rprt1, "SQL STRENGTH SNR AF"};
}

// Each on a fresh connection, followed by "f": the replies in order, then the frequency, then
// nothing but the reply to the next line; nothing on the bus, the window as it was.
void RemoteControlTest::badInputGetsTheErrorReply() {
  QFETCH(QByteArray, bytes);
  QFETCH(QList<QByteArray>, replies);
  auto client = r_->Connect();
  QVERIFY(client);
  const size_t mark = r_->f->Mark();
  client->Send(bytes);
  QTest::qWait(10);
  client->Send("f\n");
  replies << "88800000";
  QCOMPARE(client->Lines(static_cast<int>(replies.size())), replies);
  QCOMPARE(client->Ask("v"), QByteArray("VFOA"));  // nothing more came before it
  QCOMPARE(r_->f->CommandsSince(mark), QString());
  QCOMPARE(form().Edit2.text(), QStringLiteral("8880"));
}

// A line that comes in two reads is run once, whole: "l ?" lists the levels, where its second
// piece alone would be no command. The reply to the line before the first piece shows that the
// server has read that piece.
void RemoteControlTest::aLineInPieces() {
  client_->Send("p RDS_PI\nl");
  QCOMPARE(client_->Lines(1), QList<QByteArray>{"0000"});
  client_->Send(" ?\n");
  QCOMPARE(client_->Lines(1), QList<QByteArray>{"SQL STRENGTH SNR AF"});
  QCOMPARE(client_->Ask("v"), QByteArray("VFOA"));
}

// A client that never reads its replies, one that goes away in the middle of them, "q" with more
// behind it, and a crowd: the others are served throughout.
void RemoteControlTest::badClientsLeaveTheOthersServed() {
  QByteArray many;
  for (int i = 0; i < 40000; ++i) many += "\\dump_state\n";

  Client deaf(r_->remote->port());
  QObject::disconnect(&deaf.socket, &QTcpSocket::readyRead, nullptr, nullptr);
  deaf.socket.setReadBufferSize(1);  // takes no more than a byte from the connection
  QVERIFY(deaf.Connected());
  deaf.Send(many);
  Client leaving(r_->remote->port());
  QVERIFY(leaving.Connected());
  leaving.Send(many);
  QTest::qWait(20);
  leaving.socket.abort();  // gone, with replies under way
  QCOMPARE(client_->Ask("f"), Hz(88800000));

  // The deaf client's replies pile up until the server gives up on it.
  QVERIFY(WaitFor([this] { return r_->remote->clients() == 1; }, 4 * kWaitMs));
  QCOMPARE(client_->Ask("m", 2), QByteArray("WFM_ST|160000"));

  Client quitting(r_->remote->port());
  QVERIFY(quitting.Connected());
  quitting.Send("f\nq\nf\nm\n");
  QVERIFY(quitting.ClosedByServer());
  QCOMPARE(quitting.received, QByteArray("88800000\n"));

  // As many as the server takes, sixteen of them asking three things at once, all answered in
  // order; one more is closed at once.
  std::vector<std::unique_ptr<Client>> crowd;
  while (r_->remote->clients() < RemoteControl::kMaxClients) {
    const int before = r_->remote->clients();
    crowd.push_back(r_->Connect());
    QVERIFY(crowd.back());
    QVERIFY(WaitFor([&] { return r_->remote->clients() == before + 1; }, kWaitMs));
  }
  Client one_too_many(r_->remote->port());
  QVERIFY(one_too_many.ClosedByServer());
  QCOMPARE(one_too_many.received,
           QByteArray("Too many clients: all 32 places are taken; try again later.\n"));
  constexpr size_t kAtOnce = 16;
  QVERIFY(crowd.size() >= kAtOnce);
  for (size_t i = 0; i < kAtOnce; ++i) crowd[i]->Send("f\nm\n_\n");
  for (size_t i = 0; i < kAtOnce; ++i) {
    QCOMPARE(crowd[i]->Lines(4).join('|'),
             QByteArray("88800000|WFM_ST|160000|Gqrx-compatible Tunavo 9.9"));
  }
  QCOMPARE(client_->Ask("f"), Hz(88800000));
}

// A command that arrives while a handler has let messages through waits until that handler has
// returned, whether the handler is the user's (a tab change) or another client's (a band change
// by frequency); replies come in order.
void RemoteControlTest::commandsWaitWhileAHandlerRuns() {
  auto other = r_->Connect();
  QVERIFY(other);
  QByteArray inside;
  bool queued = false;
  bool waited = false;
  auto send_inside = [&](Client& sender) {
    return [&] {
      sender.Send("f\n");
      queued = WaitFor([&] { return r_->remote->queued() == 1; }, kWaitMs);
      QTest::qWait(20);  // the message loop turns: a line run now would be answered meanwhile
      waited = r_->remote->queued() == 1;
      inside = sender.received;
    };
  };

  r_->f->AtNextPump(send_inside(*client_));
  form().TabControl1.setCurrentIndex(TForm1::kTabAm);  // the user's band switch
  QVERIFY(queued);
  QVERIFY(waited);
  QCOMPARE(inside, QByteArray());
  QCOMPARE(client_->Lines(1), QList<QByteArray>{"6075000"});  // after the switch

  queued = false;
  r_->f->AtNextPump(send_inside(*other));
  QCOMPARE(client_->Ask("F 96500000"), QByteArray("RPRT 0"));
  QVERIFY(queued);
  QVERIFY(waited);
  QCOMPARE(inside, QByteArray());
  QCOMPARE(other->Lines(1), QList<QByteArray>{"96500000"});
  QCOMPARE(r_->remote->queued(), size_t{0});
}

void RemoteControlTest::loopbackOnlyAndATakenPortIsReported() {
  const QList<QHostAddress> addresses = r_->remote->addresses();
  QVERIFY(addresses.contains(QHostAddress(QHostAddress::LocalHost)));
  for (const QHostAddress& address : addresses) QVERIFY(address.isLoopback());
  if (addresses.contains(QHostAddress(QHostAddress::LocalHostIPv6))) {
    Client v6(r_->remote->port(), QHostAddress(QHostAddress::LocalHostIPv6));
    QVERIFY(v6.Connected());
    QCOMPARE(v6.Ask("f"), Hz(88800000));
  }

  const quint16 taken = r_->remote->port();
  RemoteControl second(form().radio(), QString());
  QVERIFY(!second.Listen(taken));
  QVERIFY2(second.error().contains(QString::number(taken)), qPrintable(second.error()));
  QVERIFY2(second.error().contains(QStringLiteral("in use")), qPrintable(second.error()));
  app::Turns turns(form().radio());
  QString said;
  QVERIFY(app::StartRemoteControl(form().radio(), turns, taken, QString(), said) == nullptr);
  QVERIFY(said.startsWith(QStringLiteral("Remote control is off")));
  QCOMPARE(client_->Ask("f"), Hz(88800000));  // the first one goes on
}

// The program itself: --help lists the option, a port out of range is a usage error, a taken
// port is reported and the program runs on without remote control.
void RemoteControlTest::theProgramsOption() {
  QProcess help;
  test_support::StartProgram(help, {QStringLiteral("--help")});
  QVERIFY(help.waitForFinished(kWaitMs));
  QVERIFY(help.readAllStandardOutput().contains("--remote"));

  QProcess bad;
  test_support::StartProgram(bad, {QStringLiteral("--simulate"), QStringLiteral("--remote=70000")});
  QVERIFY(bad.waitForFinished(kWaitMs));
  QCOMPARE(bad.exitCode(), 2);
  QVERIFY(bad.readAllStandardError().contains("--remote=PORT needs a port"));

  QProcess taken;
  taken.setReadChannel(QProcess::StandardError);
  test_support::StartProgram(
      taken, {QStringLiteral("--simulate"), QStringLiteral("--remote=%1").arg(r_->remote->port())});
  QByteArray said;
  while (!said.contains("chooses another") && taken.waitForReadyRead(kWaitMs)) {
    said += taken.readAllStandardError();
  }
  taken.waitForFinished(200);  // it should not end
  const bool running = taken.state() == QProcess::Running;
  taken.kill();
  taken.waitForFinished(kWaitMs);
  QVERIFY2(said.contains("Remote control is off: port " + QByteArray::number(r_->remote->port()) +
                         " on 127.0.0.1 is in use"),
           said.constData());
  QVERIFY(running);
}

// ---- Clients as public scanners, Hamlib and one-line scripts use the server ----

void RemoteControlTest::aClientThatShutsItsSendingSideGetsEveryReply_data() {
  QTest::addColumn<QByteArray>("lines");
  QTest::addColumn<QByteArray>("replies");
  QTest::newRow("printf 'F ...' | nc -N") << QByteArray("F 88800000\n") << QByteArray("RPRT 0\n");
  QTest::newRow("several lines") << QByteArray("F 88800000\nf\nm\nl\n")
                                 << QByteArray("RPRT 0\n88800000\nWFM_ST\n160000\n-48.0\n");
  QTest::newRow("a last line without its end")
      << QByteArray("F 88800000\nf") << QByteArray("RPRT 0\n");
  QTest::newRow("q before the end") << QByteArray("F 88800000\nq\nf\n") << QByteArray("RPRT 0\n");
}

// The client's end of stream comes right behind its lines: each line is still run and answered,
// and then the server ends the connection.
void RemoteControlTest::aClientThatShutsItsSendingSideGetsEveryReply() {
  QFETCH(QByteArray, lines);
  QFETCH(QByteArray, replies);
  QCOMPARE(client_->Ask("F 94300000"), QByteArray("RPRT 0"));
  HalfClosingClient script(r_->remote->port());
  QVERIFY(script.connected());
  script.SendAndShut(lines);
  QByteArray received;
  QVERIFY(script.ReadToEnd(received));
  QCOMPARE(received, replies);
  QCOMPARE(r_->f->board.chip().frequency(), uint16_t{8880});
  QCOMPARE(client_->Ask("f"), Hz(88800000));
  QVERIFY(WaitFor([this] { return r_->remote->clients() == 1; }));
}

// A level clients store and read back in the strength scale; the radio has none of its own.
// Hamlib is not told of it (it would send fractions of 1).
void RemoteControlTest::squelchForClients() {
  struct Step {
    const char* request;
    const char* reply;
    const char* read_back;
  };
  const Step steps[] = {
      {"l SQL", "-150.0", "-150.0"},  // gqrx's default
      {"L SQL -60", "RPRT 0", "-60.0"},   {"L SQL -60.04", "RPRT 0", "-60.0"},
      {"L SQL -200", "RPRT 0", "-150.0"}, {"L SQL 12", "RPRT 0", "0.0"},
      {"L sql -75.5", "RPRT 0", "-75.5"}, {"L SQL", "RPRT 1", "-75.5"},
      {"L SQL loud", "RPRT 1", "-75.5"},  {"L SQL nan", "RPRT 1", "-75.5"},
  };
  const size_t mark = r_->f->Mark();
  for (const Step& step : steps) {
    QCOMPARE(client_->Ask(step.request), QByteArray(step.reply));
    QCOMPARE(client_->Ask("l SQL"), QByteArray(step.read_back));
  }
  QCOMPARE(r_->f->CommandsSince(mark), QString());
  const QList<QByteArray> dump = client_->Ask("\\dump_state", 25).split('|');
  QCOMPARE(dump.size(), 25);
  QCOMPARE(dump[21], QByteArray("0x40000020"));  // levels read: squelch and strength
  QCOMPARE(dump[22], QByteArray("0x20"));        // levels set: squelch
}

// The public sweep scanner: "F", then "f" until it says what was asked, then the mean of three
// "l" against "l SQL". With the squelch at -60 it stops on 88.80 MHz (52 dBuV) and nowhere else.
void RemoteControlTest::aSweepStopsOnlyOnTheStation() {
  QCOMPARE(client_->Ask("L SQL -60"), QByteArray("RPRT 0"));
  const double squelch = client_->Ask("l SQL").toDouble();
  QList<qint64> stops;
  for (qint64 hz = 88'500'000; hz <= 89'100'000; hz += 100'000) {
    QCOMPARE(client_->Ask("F " + Hz(hz)), QByteArray("RPRT 0"));
    int polls = 0;
    while (client_->Ask("f") != Hz(hz)) QVERIFY(++polls < 10);
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
      bool number = false;
      sum += client_->Ask("l").toDouble(&number);
      QVERIFY(number);
    }
    if (sum / 3 > squelch) stops << hz;
  }
  QCOMPARE(stops, QList<qint64>{88'800'000});
}

// Readings answer from what the chip reported, without a word on the bus, while that is newer
// than the last tune and at most a poll period old. Else one signal quality read and nothing
// more: no field is written, no timer switched (the poll keeps its period, RDS stays paused until
// the poll brings it back) and the tuning state stays.
void RemoteControlTest::readingsFromWhatTheChipReported() {
  // The poll and RDS timers run only when the test runs them, though switched on.
  form().Timer2.setInterval(3'600'000);
  form().Timer3.setInterval(3'600'000);
  form().Button1Click();  // "RDSstart"
  QCOMPARE(client_->Ask("F 94300000"), QByteArray("RPRT 0"));
  QVERIFY(form().Timer2.isActive() && !form().Timer3.isActive());
  const QStringList kept = {form().Edit2.text(), form().Edit6.text(), form().Edit7.text(),
                            QString::number(form().LastFrequency)};
  auto unchanged = [&] {
    return kept == QStringList{form().Edit2.text(), form().Edit6.text(), form().Edit7.text(),
                               QString::number(form().LastFrequency)} &&
           form().Timer2.isActive() && !form().Timer3.isActive();
  };
  size_t mark = r_->f->Mark();
  QCOMPARE(client_->Ask("l"), QByteArray("-54.0"));  // 46 dBuV on 94.30 MHz
  QCOMPARE(r_->f->CommandsSince(mark), QStringLiteral("23 00"));
  QVERIFY(unchanged());
  mark = r_->f->Mark();
  QCOMPARE(client_->Ask("l SNR"), QByteArray("33.0"));
  QCOMPARE(client_->Ask("l STRENGTH"), QByteArray("-54.0"));
  QCOMPARE(r_->f->CommandsSince(mark), QString());

  // Older than a poll period: one read again.
  r_->f->Elapse(1100);
  mark = r_->f->Mark();
  QCOMPARE(client_->Ask("l"), QByteArray("-54.0"));
  QCOMPARE(r_->f->CommandsSince(mark), QStringLiteral("23 00"));
  QVERIFY(unchanged());

  // The poll's reading serves for a poll period.
  form().Timer2Timer();
  QVERIFY(form().Timer3.isActive());
  r_->f->Elapse(900);
  mark = r_->f->Mark();
  QCOMPARE(client_->Ask("l"), QByteArray("-54.0"));
  QCOMPARE(r_->f->CommandsSince(mark), QString());

  // On AM alike, from the AM statuses.
  QCOMPARE(client_->Ask("F 594000"), QByteArray("RPRT 0"));
  mark = r_->f->Mark();
  QCOMPARE(client_->Ask("l"), QByteArray("-50.0"));  // 50 dBuV on 594 kHz
  QCOMPARE(r_->f->CommandsSince(mark), QStringLiteral("43 00"));
}

// A logger polling "l" while the user's seek runs: the seek goes on to the station it reaches
// without the logger, nothing that stops a seek goes to the chip, and every poll gets a level
// (the latest one, whichever channel the seek has passed).
void RemoteControlTest::readingsLeaveASeekAlone() {
  auto seek = [](Remote& r, Client* logger, size_t& mark) {
    // The logger polled before the seek too.
    if (logger != nullptr && !logger->Ask("l").startsWith('-')) return -2;
    mark = r.f->Mark();
    r.f->form.Button13Click();  // "Suchen +"
    // And right as it starts, before the chip has left the channel.
    if (logger != nullptr && !logger->Ask("l").startsWith('-')) return -1;
    for (int tick = 0; tick < 30 && r.f->form.Timer2.isActive(); ++tick) {
      for (int i = 0; i < 3; ++i) {
        r.f->Elapse(300);
        if (logger != nullptr && !logger->Ask("l").startsWith('-')) return -1;
      }
      r.f->Elapse(100);
      r.f->form.Timer2Timer();
    }
    return int{r.f->board.chip().frequency()};
  };
  Remote alone(TForm1::kTabFm);
  alone.StopTimers();
  size_t mark = 0;
  const int reached = seek(alone, nullptr, mark);
  QCOMPARE(reached, 9030);  // 90.30 MHz, the next station up from 88.80

  const int with_logger = seek(*r_, client_.get(), mark);
  QCOMPARE(with_logger, reached);
  QCOMPARE(form().Edit2.text(), QStringLiteral("9030"));
  const QString commands = r_->f->CommandsSince(mark);
  QVERIFY2(
      !commands.contains(QStringLiteral("22 03")) && !commands.contains(QStringLiteral("22 02")),
      qPrintable(commands));
}

// The frequency the radio is on, whatever the user is typing into the field.
void RemoteControlTest::frequencyIsWhereTheRadioIs() {
  for (const char* typed : {"943", "abc", "", "10150"}) {
    form().Edit2.setText(QString::fromLatin1(typed));
    QCOMPARE(client_->Ask("f"), Hz(88800000));
  }
  QCOMPARE(client_->Ask("F 94304999"), QByteArray("RPRT 0"));
  form().Edit2.setText(QStringLiteral("88"));
  QCOMPARE(client_->Ask("f"), Hz(94304999));  // as set, while the radio stays there
}

// One client's backlog of band switches: another client's line, which comes while the first
// switch lets messages through, runs right after that switch and before the rest of the backlog;
// each client's replies come in its own order.
void RemoteControlTest::clientsTakeTurns() {
  auto other = r_->Connect();
  QVERIFY(other);
  QByteArray backlog;
  QList<QByteArray> expected;
  for (int i = 0; i < 4; ++i) {
    backlog += "F 6075000\nF 88800000\n";
    expected << "RPRT 0"
             << "RPRT 0";
  }
  bool queued = false;
  r_->f->AtNextPump([&] {  // inside the first band switch, to AM
    const size_t before = r_->remote->queued();
    other->Send("f\n");
    other->socket.flush();
    queued = WaitFor([&] { return r_->remote->queued() == before + 1; });
  });
  client_->Send(backlog);
  QVERIFY(WaitFor([&] { return other->received.contains('\n'); }));
  QVERIFY(queued);
  QCOMPARE(other->Lines(1), QList<QByteArray>{"6075000"});  // no second switch before it
  QCOMPARE(client_->Lines(static_cast<int>(expected.size())), expected);
  QCOMPARE(client_->Ask("f"), Hz(88800000));
}

// With no board, a command that needs it answers "RPRT 1" at once, without a driver call; what
// is known answers as ever.
void RemoteControlTest::noBoardAnswersAtOnce() {
  auto fixture = std::make_unique<AppFixture>();
  fixture->board.usb().Unplug();
  fixture->form.FormCreate();
  fixture->form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  Remote r(std::move(fixture));
  QVERIFY(r.listening);
  r.StopTimers();
  auto client = r.Connect();
  QVERIFY(client);
  const uint64_t calls = r.f->board.usb().driver_calls();
  struct Case {
    const char* request;
    int lines;
    const char* reply;
  };
  const Case cases[] = {
      {"F 94300000", 1, "RPRT 1"}, {"F 6075000", 1, "RPRT 1"}, {"M AM", 1, "RPRT 1"},
      {"l", 1, "RPRT 1"},          {"l SNR", 1, "RPRT 1"},     {"L AF -6", 1, "RPRT 1"},
      {"U RDS 1", 1, "RPRT 1"},    {"f", 1, "88800000"},       {"m", 2, "WFM_ST|160000"},
      {"M WFM", 1, "RPRT 0"},      {"l AF", 1, "-16.0"},       {"l SQL", 1, "-150.0"},
      {"p RDS_PI", 1, "0000"},     {"v", 1, "VFOA"},
  };
  for (const Case& c : cases) QCOMPARE(client->Ask(c.request, c.lines), QByteArray(c.reply));
  QCOMPARE(r.f->board.usb().driver_calls(), calls);
  QCOMPARE(r.f->errors.messages.size(), size_t{1});  // start-up's, and no other
}

// A tune or reading whose exchanges fail answers "RPRT 1", never the value from before.
void RemoteControlTest::aFailureDuringACommandAnswersTheError() {
  struct Case {
    const char* request;
    sim::DriverCall call;
  };
  const Case cases[] = {
      {"F 94300000", sim::DriverCall::kWrite},
      {"l", sim::DriverCall::kRead},
      {"M AM", sim::DriverCall::kWrite},
  };
  for (const Case& c : cases) {
    Remote r(TForm1::kTabFm);
    QVERIFY(r.listening);
    r.StopTimers();
    auto client = r.Connect();
    QVERIFY(client);
    r.f->board.usb().FailNext(c.call, 4);
    QCOMPARE(client->Ask(c.request), QByteArray("RPRT 1"));
    QCOMPARE(r.f->errors.messages.size(), size_t{1});
    QCOMPARE(client->Ask("l"), QByteArray("RPRT 1"));  // failed: at once
  }
}

// While an error box waits for the user, every client is answered at once: from what is known,
// or "RPRT 1" for what needs the board. Whether the box is the user's or another client's.
void RemoteControlTest::clientsAreAnsweredWhileAnErrorBoxWaits() {
  Remote first(TForm1::kTabFm);
  first.StopTimers();
  auto other = first.Connect();
  QVERIFY(other);
  QByteArray during_box;
  bool box_open = false;
  first.f->errors.while_open = [&] {
    box_open = first.f->form.radio().error_box_open();
    other->Send("l\nf\nm\nl SQL\nF 94300000\n");
    WaitFor([&] { return other->received.count('\n') >= 6; });
    during_box = std::exchange(other->received, QByteArray());
  };

  first.f->board.usb().FailNext(sim::DriverCall::kWrite, 4);
  first.f->form.Button15Click();  // the user's "S-Meter"
  QVERIFY(box_open);
  QCOMPARE(during_box, QByteArray("RPRT 1\n88800000\nWFM_ST\n160000\n-150.0\nRPRT 1\n"));

  // The box of another client's command.
  Remote second(TForm1::kTabFm);
  second.StopTimers();
  auto asking = second.Connect();
  auto waiting = second.Connect();
  QVERIFY(asking && waiting);
  QByteArray answered;
  second.f->errors.while_open = [&] {
    waiting->Send("f\n");
    WaitFor([&] { return waiting->received.contains('\n'); });
    answered = waiting->received;
  };
  second.f->board.usb().FailNext(sim::DriverCall::kWrite, 4);
  QCOMPARE(asking->Ask("F 94300000"), QByteArray("RPRT 1"));
  QCOMPARE(answered, QByteArray("88800000\n"));
}

// A chip that does not answer (the data line held high, every byte 0xFF): no reading, and the
// frequency stays the one the chip last reported, also after a poll read 0xFFFF.
void RemoteControlTest::aChipThatDoesNotAnswer() {
  Remote r(TForm1::kTabFm);
  QVERIFY(r.listening);
  r.StopTimers();
  auto client = r.Connect();
  QVERIFY(client);
  r.f->board.usb().SetSdaFault(sim::SdaFault::kStuckHigh);
  QCOMPARE(client->Ask("l"), QByteArray("RPRT 1"));
  r.f->Elapse(1000);
  r.f->form.Timer2Timer();
  QCOMPARE(r.f->form.Edit2.text(), QStringLiteral("65535"));
  QCOMPARE(client->Ask("f"), Hz(88800000));
  QCOMPARE(client->Ask("l SNR"), QByteArray("RPRT 1"));
}

// Every place taken: a newcomer takes the place of the client idle longest once that one has been
// idle for more than a minute, and is turned away before.
void RemoteControlTest::idleClientsMakeRoom() {
  qint64 now_ms = 0;
  Remote r(TForm1::kTabFm, [&now_ms] { return now_ms; });
  QVERIFY(r.listening);
  r.StopTimers();
  std::vector<std::unique_ptr<Client>> crowd;
  while (r.remote->clients() < RemoteControl::kMaxClients) {
    const int before = r.remote->clients();
    crowd.push_back(r.Connect());
    QVERIFY(crowd.back());
    QVERIFY(WaitFor([&] { return r.remote->clients() == before + 1; }));
  }
  constexpr size_t kSleeper = 5;
  now_ms = 30'000;
  for (size_t i = 0; i < crowd.size(); ++i) {
    if (i != kSleeper) QCOMPARE(crowd[i]->Ask("v"), QByteArray("VFOA"));
  }

  now_ms = 60'000;  // the sleeper has been idle a minute, not more
  Client early(r.remote->port());
  QVERIFY(early.ClosedByServer());

  now_ms = 90'001;  // the sleeper 90 s, the others a minute and a millisecond
  Client newcomer(r.remote->port());
  QVERIFY(newcomer.Connected());
  QCOMPARE(newcomer.Ask("f"), Hz(88800000));
  QVERIFY(crowd[kSleeper]->ClosedByServer());
  QCOMPARE(crowd[kSleeper]->received,
           QByteArray("Idle for more than a minute: your place went to a new client.\n"));
  QCOMPARE(r.remote->clients(), RemoteControl::kMaxClients);
  for (size_t i = 0; i < crowd.size(); ++i) {
    if (i != kSleeper) QCOMPARE(crowd[i]->Ask("v"), QByteArray("VFOA"));
  }
}

// Every place is taken and one client closes its connection: a newcomer that comes right after
// the close, before the server's loop has had a turn to notice it, takes the closed one's place
// instead of being turned away.
void RemoteControlTest::aClosedPeerGivesUpItsPlaceAtOnce() {
  QStringList said;
  r_->remote->server().set_say([&said](const QString& line) { said << line; });
  std::vector<std::unique_ptr<Client>> crowd;
  while (r_->remote->clients() < RemoteControl::kMaxClients - 1) {
    const int before = r_->remote->clients();
    crowd.push_back(r_->Connect());
    QVERIFY(crowd.back());
    QVERIFY(WaitFor([&] { return r_->remote->clients() == before + 1; }));
  }
  HalfClosingClient leaving(r_->remote->port());
  QVERIFY(leaving.connected());
  QVERIFY(WaitFor([this] { return r_->remote->clients() == RemoteControl::kMaxClients; }));

  QVERIFY(leaving.CloseUnnoticed());
  HalfClosingClient newcomer(r_->remote->port());  // connected by the kernel, not yet taken
  QVERIFY(newcomer.connected());
  newcomer.SendAndShut("f\n");
  QByteArray received;
  QVERIFY(newcomer.ReadToEnd(received));
  QCOMPARE(received, Hz(88800000) + '\n');
  QCOMPARE(said, QStringList());
  QVERIFY(WaitFor([this] { return r_->remote->clients() == RemoteControl::kMaxClients - 1; }));
  for (const auto& client : crowd) QCOMPARE(client->Ask("v"), QByteArray("VFOA"));
}

// RDS decoding switched through the window's own buttons; the FM mode last set; frequencies that
// round into a band; RDS answers that start empty after a band switch, though the panel still
// shows the station before it.
void RemoteControlTest::rdsSwitchModesAndRounding() {
  QCOMPARE(client_->Ask("u RDS"), QByteArray("0"));
  QCOMPARE(client_->Ask("U RDS 1"), QByteArray("RPRT 0"));
  QVERIFY(form().Timer3.isActive());
  QCOMPARE(form().Rds.RdsRunning, 1);
  QCOMPARE(client_->Ask("u RDS"), QByteArray("1"));
  auto decode = [this] {
    for (int pass = 0; pass < 80 && client_->Ask("p RDS_PS_NAME") != "RHEIN FM"; ++pass) {
      r_->f->Elapse(500);
      form().Timer3Timer();
    }
    return client_->Ask("p RDS_PS_NAME") == "RHEIN FM";
  };
  QVERIFY(decode());
  QCOMPARE(client_->Ask("p RDS_PI"), QByteArray("D3A1"));

  QCOMPARE(client_->Ask("M AM"), QByteArray("RPRT 0"));
  // Its button is on the FM panel: on AM only decoding already wanted is taken.
  QCOMPARE(client_->Ask("u RDS"), QByteArray("1"));
  QCOMPARE(client_->Ask("U RDS 1"), QByteArray("RPRT 0"));
  QCOMPARE(client_->Ask("M WFM"), QByteArray("RPRT 0"));
  QCOMPARE(client_->Ask("m", 2), QByteArray("WFM|160000"));
  QCOMPARE(form().Edit9.text(), QStringLiteral("RHEIN FM"));
  QCOMPARE(client_->Ask("p RDS_PI"), QByteArray("0000"));
  QCOMPARE(client_->Ask("p RDS_PS_NAME"), QByteArray());
  QCOMPARE(client_->Ask("p RDS_RADIOTEXT"), QByteArray());
  QVERIFY(decode());
  QCOMPARE(client_->Ask("p RDS_PI"), QByteArray("D3A1"));

  QCOMPARE(client_->Ask("U RDS 0"), QByteArray("RPRT 0"));
  QVERIFY(!form().Timer3.isActive());
  QCOMPARE(client_->Ask("u RDS"), QByteArray("0"));
  QCOMPARE(client_->Ask("M AM"), QByteArray("RPRT 0"));
  QCOMPARE(client_->Ask("U RDS 1"), QByteArray("RPRT 1"));  // not wanted: not started on AM
  QCOMPARE(client_->Ask("M WFM"), QByteArray("RPRT 0"));
  QCOMPARE(client_->Ask("U RDS 2"), QByteArray("RPRT 0"));  // as gqrx: any other number starts
  QCOMPARE(form().Rds.RdsRunning, 1);
  QCOMPARE(client_->Ask("U RDS on"), QByteArray("RPRT 1"));
  QCOMPARE(client_->Ask("U RDS 0"), QByteArray("RPRT 0"));
  const size_t mark = r_->f->Mark();
  QCOMPARE(client_->Ask("M WFM_ST"), QByteArray("RPRT 0"));
  QCOMPARE(client_->Ask("m", 2), QByteArray("WFM_ST|160000"));
  QCOMPARE(r_->f->CommandsSince(mark), QString());

  // The chip tunes its own grid; "f" answers what was set.
  struct Rounding {
    const char* request;
    qint64 read_back;
    int word;
  };
  const Rounding roundings[] = {
      {"F 23000400", 23'000'400, 23000},   {"F 148500", 148'500, 149},
      {"F 148999", 148'999, 149},          {"F 63995000", 63'995'000, 6400},
      {"F 108004999", 108'004'999, 10800}, {"F 23000001", 23'000'001, 23000},
      {"F 97700000.7", 97'700'000, 9770},  // the fraction dropped, as gqrx does
  };
  for (const Rounding& r : roundings) {
    const size_t tune_mark = r_->f->Mark();
    QCOMPARE(client_->Ask(r.request), QByteArray("RPRT 0"));
    QCOMPARE(client_->Ask("f"), Hz(r.read_back));
    QCOMPARE(r_->TunedWord(tune_mark), r.word);
  }
}

// "F" off the chip's grid: the chip tunes its grid, "f" answers the frequency set, to every
// client, until the radio is next tuned, whoever tunes it (even to the same channel). Readings
// and the poll leave it.
void RemoteControlTest::aSetFrequencyReadsBackUntilTheRadioIsTuned() {
  struct Case {
    const char* what;
    std::function<void()> act;
    bool kept;
  };
  const Case cases[] = {
      {"a reading", [this] { QCOMPARE(client_->Ask("l"), client_->Ask("l STRENGTH")); }, true},
      {"the poll", [this] { form().Timer2Timer(); }, true},
      {"a click of the tune button on the same channel",
       [this] {
         form().Edit2.setText(QStringLiteral("8879"));
         form().Button9Click();
       },
       false},
      {"a seek", [this] { form().Button13Click(); }, false},
      {"a band switch", [this] { QCOMPARE(client_->Ask("M AM"), QByteArray("RPRT 0")); }, false},
  };
  auto other = r_->Connect();
  QVERIFY(other);
  for (const Case& c : cases) {
    if (r_->remote->clients() > 0 && form().TabControl1.currentIndex() != TForm1::kTabFm) {
      QCOMPARE(client_->Ask("M WFM_ST"), QByteArray("RPRT 0"));
    }
    const size_t mark = r_->f->Mark();
    QCOMPARE(client_->Ask("F 88791000"), QByteArray("RPRT 0"));
    QCOMPARE(r_->TunedWord(mark), 8879);
    QCOMPARE(client_->Ask("f"), Hz(88791000));
    QCOMPARE(other->Ask("f"), Hz(88791000));
    c.act();
    r_->f->Elapse(2000);
    form().Timer2Timer();  // a seek settles
    form().Timer1Timer();
    const std::optional<int32_t> word = form().radio().tuned();
    QVERIFY(word);
    const qint64 chip_hz = *word * (form().radio().band() == app::Band::kFm ? 10'000 : 1'000);
    QVERIFY2(other->Ask("f") == Hz(c.kept ? 88791000 : chip_hz), c.what);
  }
}

// Before any band was chosen "f" answers what choosing FM would tune: the FM field's frequency
// when it is one of the band, else 88.80 MHz.
void RemoteControlTest::aFreshRadioAnswersWhatChoosingFmWouldTune() {
  Remote fresh(TForm1::kTabStart);
  QVERIFY(fresh.listening);
  fresh.StopTimers();
  auto client = fresh.Connect();
  QVERIFY(client);
  struct Case {
    const char* field;
    qint64 hz;
  };
  const Case cases[] = {
      {"8880", 88'800'000}, {"9430", 94'300'000},  {"6400", 64'000'000}, {"10800", 108'000'000},
      {"6399", 88'800'000}, {"10801", 88'800'000}, {"abc", 88'800'000},  {"", 88'800'000},
  };
  for (const Case& c : cases) {
    fresh.f->form.Edit2.setText(QString::fromLatin1(c.field));
    QVERIFY2(client->Ask("f") == Hz(c.hz), c.field);
  }
  // Levels as gqrx gives them before its first reading, and the gain of the FM bar (47), without
  // a word on the bus.
  const size_t mark = fresh.f->Mark();
  for (const char* request : {"l", "l STRENGTH", "l SNR"}) {
    QCOMPARE(client->Ask(request), QByteArray("-200.0"));
  }
  QCOMPARE(client->Ask("l AF"), QByteArray("-16.0"));
  // What needs a band up: RDS is refused, a gain is kept (and read back) for the band that comes.
  QCOMPARE(client->Ask("U RDS 1"), QByteArray("RPRT 1"));
  QCOMPARE(client->Ask("L AF -6"), QByteArray("RPRT 0"));
  QCOMPARE(client->Ask("l AF"), QByteArray("-6.0"));
  QCOMPARE(client->Ask("L AF -100"), QByteArray("RPRT 0"));  // kept within the bar's range
  QCOMPARE(client->Ask("l AF"), QByteArray("-33.0"));
  QCOMPARE(client->Ask("L AF -6"), QByteArray("RPRT 0"));
  QCOMPARE(fresh.f->CommandsSince(mark), QString());
  fresh.f->form.Edit2.setText(QStringLiteral("9430"));
  QCOMPARE(client->Ask("M WFM_ST"), QByteArray("RPRT 0"));
  QVERIFY(WaitFor([&] { return fresh.f->form.radio().volume(app::Band::kFm) == 57; }));
  QCOMPARE(client->Ask("l AF"), QByteArray("-6.0"));
  QCOMPARE(client->Ask("f"), Hz(94'300'000));
  client.reset();
  fresh.f->CheckCleanRun();
}

// Only the user who runs the program is served: a client of another user (nobody) is closed
// without an answer and its line does not reach the radio; the terminal names its user id once.
void RemoteControlTest::anotherUserIsRefused() {
  QString why_not;
  const std::optional<test_support::OtherUser> nobody = test_support::Nobody(why_not);
  if (!nobody) QSKIP(qPrintable(why_not));
  const uid_t nobody_uid = nobody->uid;
  QStringList said;
  r_->remote->server().set_say([&said](const QString& line) { said << line; });
  const size_t mark = r_->f->Mark();
  // As nobody: connect, send a tune, and tell whether anything came back.
  QCOMPARE(test_support::ConnectAs(*nobody, r_->remote->port(), "F 94300000\nf\n", 4 * kWaitMs),
           test_support::Outcome::kClosed);  // closed, without an answer
  QCOMPARE(said, QStringList{QStringLiteral("remote control: refused a connection from user id %1 "
                                            "(only user id 0 is served)")
                                 .arg(nobody_uid)});
  QCOMPARE(r_->f->CommandsSince(mark), QString());
  QCOMPARE(form().Edit2.text(), QStringLiteral("8880"));
  QCOMPARE(client_->Ask("F 94300000"), QByteArray("RPRT 0"));
  QCOMPARE(client_->Ask("f"), Hz(94'300'000));
}

// The manual's table of commands is the code's.
void RemoteControlTest::theManualShowsTheCommandTable() {
  QFile manual(QStringLiteral(TUNAVO_SOURCE_DIR "/doc/remote-control.md"));
  QVERIFY(manual.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(manual.readAll());
  const QString table = RemoteControl::CommandTable();
  QVERIFY2(text.contains(table),
           qPrintable(QStringLiteral("doc/remote-control.md's table of remote commands is not "
                                     "the code's; it should read:\n") +
                      table));
}

QTEST_MAIN(RemoteControlTest)
#include "remote_control_test.moc"
