// The page's server and its link to the radio, with the real window on the simulated board on
// virtual time, and a page played by a plain WebSocket client on a thread of its own. (The page
// itself, in a real browser, is tested by tests/web/page_test.py.)
#include <poll.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <atomic>
#include <fstream>
#include <iostream>
#include <sstream>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "web/web_radio_link.h"
#include "serve/web_server.h"
#include "tuner/scan_range.h"
#include "app_fixture.h"
#include "loopback_client.h"
#include "page_client.h"

namespace {

using app_test::AppFixture;
using app_test::PageClient;
using namespace std::chrono_literals;

bool IsState(const QJsonObject& m) { return m.value(QLatin1String("type")) == QLatin1String("state"); }

// A plain connection of the test's own to the page's server, which answers from its own thread:
// the test may wait on the socket.
class Raw {
 public:
  explicit Raw(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval wait{10, 0};  // a send the server does not take for so long fails
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  }
  ~Raw() { ::close(fd_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // What comes until `enough` says so, the server closes, or `limit` passes.
  std::string Read(const std::function<bool(const std::string&)>& enough,
                   std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!enough(data_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data_.append(buffer, static_cast<size_t>(n));
    }
    return data_;
  }
  std::string Head() {
    const std::string all = Read([](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
    const size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos) return all;
    data_.erase(0, end + 4);
    return all.substr(0, end + 4);
  }
  // The close frame's code once the server closes the WebSocket (the frames before it passed
  // over); 0 for none.
  int CloseCode() {
    // A server's frame: its head's size and its whole size, once enough has come to tell.
    const auto sizes = [](const std::string& d) -> std::optional<std::pair<size_t, size_t>> {
      if (d.size() < 2) return std::nullopt;
      const size_t length7 = static_cast<uint8_t>(d[1]) & 0x7F;
      const size_t extra = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
      if (d.size() < 2 + extra) return std::nullopt;
      size_t length = length7;
      if (extra > 0) {
        length = 0;
        for (size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<uint8_t>(d[2 + i]);
      }
      return std::make_pair(2 + extra, 2 + extra + length);
    };
    for (;;) {
      const std::string d = Read([&](const std::string& d) {
        const auto s = sizes(d);
        return s && d.size() >= s->second;
      });
      const auto s = sizes(d);
      if (!s || d.size() < s->second) return 0;
      data_.erase(0, s->second);
      if ((d[0] & 0x0F) == 8) {
        return s->second - s->first >= 2 ? static_cast<uint8_t>(d[s->first]) << 8 |
                                               static_cast<uint8_t>(d[s->first + 1])
                                         : 0;
      }
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string data_;
};

std::string Upgrade(quint16 port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return "GET /ws HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\nOrigin: http://" + host + "\r\n\r\n";
}

// A client's frame (short payloads), masked as a client's must be, or not.
std::string Frame(int opcode, const std::string& payload, bool masked = true) {
  std::string frame{static_cast<char>(0x80 | opcode),
                    static_cast<char>((masked ? 0x80 : 0) | payload.size())};
  const char mask[4] = {9, 8, 7, 6};
  if (masked) frame.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
  return frame;
}

// The resident memory of this process, now and at its peak since ResetPeak, in KiB.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }


// The page's answers ("done" and "error") so far, by the id of the action answered.
std::map<int, QJsonObject> Answers(PageClient& page) {
  std::map<int, QJsonObject> answers;
  for (const auto& [at, message] : page.Received()) {
    const QJsonObject m = QJsonDocument::fromJson(message).object();
    const QString type = m.value(QLatin1String("type")).toString();
    if (type == QLatin1String("done") || type == QLatin1String("error")) {
      answers[m.value(QLatin1String("id")).toInt(-1)] = m;
    }
  }
  return answers;
}

// Sends actions with ids `first` to `first` + `count` - 1 in one burst; `json` holds "%1" for the
// id.
void Burst(PageClient& page, int first, int count, const char* json) {
  for (int id = first; id < first + count; ++id) {
    page.SendText(QString::fromLatin1(json).arg(id).toStdString());
  }
}

// Of `answers`, how many are refusals that say `why`.
int Refused(const std::map<int, QJsonObject>& answers, const QString& why) {
  return static_cast<int>(std::count_if(answers.begin(), answers.end(), [&](const auto& a) {
    return a.second.value(QLatin1String("type")) == QLatin1String("error") &&
           a.second.value(QLatin1String("message")).toString() == why;
  }));
}

}  // namespace

class WebPageTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = app_test::StartedBoard(app::TForm1::kTabFm);
    server_ = std::make_unique<app::WebServer>();
    turns_ = std::make_unique<app::Turns>(f_->form.radio());
    link_ = std::make_unique<app::WebRadioLink>(f_->form.radio(), *turns_, *server_,
                                                QStringLiteral("t"));
    app::WebRadioLink* link = link_.get();
    server_->SetMessageHandler([link](quint64 id, const QByteArray& m) { link->Take(id, m); });
    server_->SetClock([this] { return now_ms_.load(); });
    QVERIFY(server_->Listen(app::WebAddress{std::nullopt, 0, false}));
  }
  // Serves at `where` in place of loopback without a token.
  bool Restart(const app::WebAddress& where) {
    link_.reset();
    server_ = std::make_unique<app::WebServer>();
    link_ = std::make_unique<app::WebRadioLink>(f_->form.radio(), *turns_, *server_,
                                                QStringLiteral("t"));
    app::WebRadioLink* link = link_.get();
    server_->SetMessageHandler([link](quint64 id, const QByteArray& m) { link->Take(id, m); });
    server_->SetClock([this] { return now_ms_.load(); });
    return server_->Listen(where);
  }
  // The server's clock moves on; its deadlines are looked at within a few of its watches.
  void Pass(qint64 ms) { now_ms_ += ms; }
  void cleanup() {
    link_.reset();
    server_.reset();
    turns_.reset();
    f_.reset();
  }

  // While an RDS pass holds the window's thread, what it decodes reaches the page: the window's
  // thread waits inside the pass until the page has the station's PI.
  void aStatusReachesThePageWhileAHandlerHoldsTheWindow() {
    QVERIFY(f_->form.radio().TuneTo(app::Band::kFm, 9770));
    PageClient page(server_->port());
    QVERIFY(page.WaitFor(IsState));
    QVERIFY(page.opened());

    bool seen_inside = false;
    bool waited = false;
    QObject hook;
    connect(&f_->form.radio(), &app::Radio::RdsGroupRead, &hook, [&] {
      if (waited || f_->form.radio().programme_id() == 0) return;
      waited = true;
      seen_inside = page.WaitFor([](const QJsonObject& m) {
        return IsState(m) && m.value(QLatin1String("rds")).toObject().value(QLatin1String("pi")) ==
                                 QLatin1String("5A12");
      });
    });
    for (int pass = 0; pass < 10 && !waited; ++pass) {
      f_->Elapse(500);
      f_->form.RDSClick();
    }
    QVERIFY(waited);
    QVERIFY2(seen_inside, "the page had no state while the handler ran");
  }

  // A tune from the page runs the window's tune handler: the chip tunes, the window's field
  // shows it, and the page is told it went through.
  void aTuneFromThePageRunsTheWindowsHandler() {
    PageClient page(server_->port());
    QVERIFY(page.WaitFor(IsState));
    const size_t mark = f_->Mark();
    page.SendText(R"({"action":"tune","band":"fm","frequency":9430,"id":5})");
    QVERIFY(QTest::qWaitFor([&] { return f_->FindCommand(mark, sim::TunerChip::kFmTuneFreq) != nullptr; }, 5000));
    const sim::ChipCommand* tune = f_->FindCommand(mark, sim::TunerChip::kFmTuneFreq);
    QCOMPARE(tune->bytes.at(2), uint8_t{9430 >> 8});
    QCOMPARE(tune->bytes.at(3), uint8_t{9430 & 0xFF});
    QCOMPARE(f_->form.Edit2.text(), QStringLiteral("9430"));
    QVERIFY(page.WaitFor([](const QJsonObject& m) {
      return IsState(m) && m.value(QLatin1String("frequency")).toInt() == 9430;
    }));
    QVERIFY(page.WaitFor([](const QJsonObject& m) {
      return m.value(QLatin1String("type")) == QLatin1String("done") &&
             m.value(QLatin1String("id")).toInt() == 5 && m.value(QLatin1String("ok")).toBool();
    }));
    f_->CheckCleanRun();
  }

  // The live meter: the door's signal watch is wanted while a page is open, and not once the
  // last one has gone; each reading it takes goes to the page, of the channel tuned.
  void theMeterRunsWhileAPageIsOpen() {
    app::Radio& radio = f_->form.radio();
    radio.SetSignalWatchTimerEnabled(false);
    QVERIFY(radio.TuneTo(app::Band::kFm, 9430));
    QTest::qWait(3 * app::WebRadioLink::kRefreshMs);
    QVERIFY(!radio.signal_wanted());
    {
      PageClient page(server_->port());
      QVERIFY(page.WaitFor(IsState));
      QVERIFY(QTest::qWaitFor([&] { return radio.signal_wanted(); }, 5000));
      for (int i = 0; i < 5; ++i) {
        f_->Elapse(app::Radio::kSignalWatchPeriodMs);
        radio.SignalWatchTick();
      }
      int readings = 0;
      QVERIFY(page.WaitFor([&](const QJsonObject& m) {
        if (m.value(QLatin1String("type")) != QLatin1String("signal")) return false;
        if (m.value(QLatin1String("band")) != QLatin1String("fm") ||
            m.value(QLatin1String("frequency")).toInt() != 9430 ||
            m.value(QLatin1String("rssi")).toInt() != 46) {
          return false;
        }
        return ++readings == 5;
      }));
    }
    QVERIFY(QTest::qWaitFor([&] { return !radio.signal_wanted(); }, 5000));
  }

  // Seeking from the page runs the band's seek handler, in the direction asked.
  void aSeekFromThePageRunsTheSeekButton_data() {
    QTest::addColumn<QString>("direction");
    QTest::addColumn<bool>("up");
    QTest::newRow("up") << QStringLiteral("up") << true;
    QTest::newRow("down") << QStringLiteral("down") << false;
  }
  void aSeekFromThePageRunsTheSeekButton() {
    QFETCH(QString, direction);
    QFETCH(bool, up);
    PageClient page(server_->port());
    QVERIFY(page.WaitFor(IsState));
    const size_t mark = f_->Mark();
    page.SendText(QStringLiteral(R"({"action":"seek","direction":"%1","id":7})")
                      .arg(direction)
                      .toStdString());
    QVERIFY(QTest::qWaitFor(
        [&] { return f_->FindCommand(mark, sim::TunerChip::kFmSeekStart) != nullptr; }, 5000));
    const sim::ChipCommand* seek = f_->FindCommand(mark, sim::TunerChip::kFmSeekStart);
    QVERIFY(page.WaitFor([](const QJsonObject& m) {
      return m.value(QLatin1String("type")) == QLatin1String("done") &&
             m.value(QLatin1String("id")).toInt() == 7 && m.value(QLatin1String("ok")).toBool();
    }));
    QCOMPARE((seek->bytes.at(1) & 0x08) != 0, up);  // SEEKUP
    QVERIFY(f_->form.radio().seeking());
  }

  // A page's actions run as they come while the board is free, each in its turn: a burst of 100
  // all run, in order, and none is turned away.
  void aBurstRunsWhileTheBoardIsFree() {
    StopTimers();
    PageClient page(server_->port());
    QVERIFY(page.WaitFor(IsState));
    const int low = f_->form.ScrollBar2.minimum();
    const int span = f_->form.ScrollBar2.maximum() - low + 1;
    for (int id = 1; id <= 100; ++id) {
      page.SendText(QStringLiteral(R"({"action":"volume","value":%1,"id":%2})")
                        .arg(low + id % span)
                        .arg(id)
                        .toStdString());
    }
    QVERIFY(QTest::qWaitFor([&] { return Answers(page).size() == 100; }, 10000));
    for (const auto& [id, answer] : Answers(page)) {
      QVERIFY2(answer.value(QLatin1String("ok")).toBool(),
               QJsonDocument(answer).toJson().constData());
    }
    QCOMPARE(f_->form.ScrollBar2.value(), low + 100 % span);
  }

  // While a handler of the window runs and lets messages through, a page's action waits for it,
  // as a remote command does: one a page, each page its own turn. A page's further actions are
  // refused at once, while the handler still runs, and nothing reaches the bus meanwhile.
  void anActionWaitsForTheHandlerRunningOneAPage() {
    StopTimers();
    PageClient a(server_->port());
    PageClient b(server_->port());
    QVERIFY(a.WaitFor(IsState));
    QVERIFY(b.WaitFor(IsState));
    const QString one_at_a_time = QString::fromLatin1(app::WebRadioLink::kOneAtATime);
    bool inside = false;
    bool answered_inside = false;
    size_t b_answered_inside = 1;
    QString bus_inside = QStringLiteral("not reached");
    f_->AtNextPump([&] {
      inside = f_->form.radio().busy();
      const size_t mark = f_->Mark();
      Burst(a, 1, 100, R"({"action":"volume","value":40,"id":%1})");
      b.SendText(R"({"action":"volume","value":41,"id":1})");
      answered_inside = QTest::qWaitFor([&] { return Refused(Answers(a), one_at_a_time) == 99; }, 5000);
      QTest::qWait(50);  // anything more for the window's thread would come now
      b_answered_inside = Answers(b).size();
      bus_inside = f_->CommandsSince(mark);
    });
    f_->form.Timer2Timer();  // the poll: it lets messages through once
    QVERIFY(inside);
    QVERIFY(answered_inside);
    QCOMPARE(b_answered_inside, size_t{0});
    QCOMPARE(bus_inside, QString());
    QVERIFY(!Answers(a).contains(1));
    // The handler has returned: each page's waiting action runs.
    QVERIFY(QTest::qWaitFor([&] { return Answers(a).size() == 100 && Answers(b).size() == 1; }, 5000));
    QVERIFY(Answers(a).at(1).value(QLatin1String("ok")).toBool());
    QVERIFY(Answers(b).at(1).value(QLatin1String("ok")).toBool());
  }

  // While a routine or an error box holds the board, a page's actions are refused at once, with
  // the reason: a burst of 100 is answered whole while it still holds, and nothing reaches the bus.
  void anActionWhileTheBoardIsHeldIsRefusedAtOnce_data() {
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("why");
    QTest::newRow("a scan") << QStringLiteral("scan")
                            << QString::fromLatin1(app::WebRadioLink::kScanRunning);
    QTest::newRow("another routine") << QStringLiteral("routine")
                                     << QString::fromLatin1(app::WebRadioLink::kRoutineRunning);
    QTest::newRow("an error box") << QStringLiteral("box")
                                  << QStringLiteral("an error box waits in the window");
  }
  void anActionWhileTheBoardIsHeldIsRefusedAtOnce() {
    QFETCH(QString, held);
    QFETCH(QString, why);
    StopTimers();
    app::Radio& radio = f_->form.radio();
    PageClient page(server_->port());
    QVERIFY(page.WaitFor(IsState));
    bool holding = false;
    bool answered = false;
    uint64_t driver_calls = 1;
    const auto burst = [&] {
      holding = held == QLatin1String("box") ? radio.error_box_open() : radio.routine_running();
      const uint64_t calls = f_->board.usb().driver_calls();
      Burst(page, 1, 100, R"({"action":"tune","band":"fm","frequency":9430,"id":%1})");
      answered = QTest::qWaitFor([&] { return Refused(Answers(page), why) == 100; }, 5000);
      driver_calls = f_->board.usb().driver_calls() - calls;
    };
    if (held == QLatin1String("box")) {
      f_->errors.while_open = burst;
      f_->board.usb().FailNext(sim::DriverCall::kWrite, 4);
      f_->form.Button15Click();  // the user's "S-Meter"
    } else if (held == QLatin1String("scan")) {
      f_->AtNextPump(burst);
      std::string error;
      QCOMPARE(radio.Scan(*tuner::ParseScanRange("88.5M:88.7M:100k", error)),
               app::RoutineEnd::kComplete);
    } else {
      f_->AtNextPump(burst);
      int steps = 0;
      QCOMPARE(radio.RunAsHandler([&](tuner::Tuner&) { return ++steps < 2; }),
               app::RoutineEnd::kComplete);
    }
    QVERIFY(holding);
    QVERIFY2(answered, qPrintable(QStringLiteral("%1 of 100 refused so").arg(Refused(Answers(page), why))));
    QCOMPARE(driver_calls, uint64_t{0});
    const size_t mark = f_->Mark();
    QTest::qWait(50);  // nothing was kept to run later
    QCOMPARE(Answers(page).size(), size_t{100});
    QCOMPARE(f_->CommandsSince(mark), QString());
  }

  // A flood while a handler holds the window's thread: the actions still on their way to it are
  // bounded; those beyond are refused at once by the server's thread. The rest run once the
  // window's thread is free.
  void aFloodWhileTheWindowIsHeldIsBounded() {
    StopTimers();
    PageClient page(server_->port());
    QVERIFY(page.WaitFor(IsState));
    constexpr int kSent = app::WebRadioLink::kMaxInFlight + 44;
    Burst(page, 1, kSent, R"({"action":"volume","value":40,"id":%1})");
    // The window's thread is held here: it takes nothing while the page waits.
    const QString too_many = QString::fromLatin1(app::WebRadioLink::kTooMany);
    int refused = 0;
    page.WaitFor([&](const QJsonObject& m) {
      refused += m.value(QLatin1String("message")).toString() == too_many;
      return refused == 44;
    });
    QCOMPARE(refused, 44);
    QVERIFY(QTest::qWaitFor([&] { return Answers(page).size() == size_t{kSent}; }, 10000));
    QCOMPARE(Refused(Answers(page), too_many), 44);
  }

  // On this machine only the user who runs the program is served, as by remote control: a page
  // of another user (nobody) is closed without an answer and its tune does not reach the radio.
  void anotherUserIsRefused() {
    QString why_not;
    const std::optional<test_support::OtherUser> nobody = test_support::Nobody(why_not);
    if (!nobody) QSKIP(qPrintable(why_not));
    const quint16 port = server_->port();
    const size_t mark = f_->Mark();
    // As nobody: ask to open the page's WebSocket, and tell whether anything came back.
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string request =
        "GET /ws HTTP/1.1\r\nHost: " + host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nOrigin: http://" + host + "\r\n\r\n";
    QCOMPARE(test_support::ConnectAs(*nobody, port, request, 20000),
             test_support::Outcome::kClosed);  // closed, without an answer
    QCOMPARE(server_->pages(), 0);
    QCOMPARE(f_->CommandsSince(mark), QString());
    // The user who runs the program is served as before.
    PageClient page(server_->port());
    QVERIFY(page.WaitFor(IsState));
    QVERIFY(page.opened());
  }

  // A client that sends pings and reads none of the answers is dropped once 1 MiB waits for it:
  // the answers (queued by Qt itself) count as every other byte does, and memory stays bounded.
  void aPingFloodIsDroppedWithMemoryBounded() {
    Raw client(server_->port());
    QVERIFY(client.Send(Upgrade(server_->port())));
    QVERIFY(client.Head().rfind("HTTP/1.1 101", 0) == 0);
    QTRY_COMPARE(server_->pages(), 1);
    std::string pings;
    for (int i = 0; i < 512; ++i) pings += Frame(0x9, std::string(125, 'p'));
    const long before_kb = StatusKb("VmRSS:");
    ResetPeak();
    constexpr qint64 kEnough = 200LL * 1024 * 1024;  // far beyond every buffer on the way
    qint64 sent = 0;
    while (sent < kEnough && client.Send(pings)) sent += static_cast<qint64>(pings.size());
    QVERIFY2(sent < kEnough, "the server took 200 MB of pings and kept the client");
    QTRY_COMPARE(server_->pages(), 0);
    const long grown_kb = StatusKb("VmHWM:") - before_kb;
    QVERIFY2(grown_kb < 100 * 1024, qPrintable(QStringLiteral("grew %1 KiB").arg(grown_kb)));
  }

  // Requests the server refuses at once, whatever its clock: the answer's status line.
  void badRequestsAreAnsweredAtOnce_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("two Hosts") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nHost: x.example\r\n\r\n")
                               << QByteArray("HTTP/1.1 400");
    QTest::newRow("two Hosts, the page's last")
        << QByteArray("GET / HTTP/1.1\r\nHost: x.example\r\nHost: 127.0.0.1:PORT\r\n\r\n")
        << QByteArray("HTTP/1.1 400");
    QTest::newRow("bare LF") << QByteArray("GET / HTTP/1.1\nHost: 127.0.0.1:PORT\n\n")
                             << QByteArray("HTTP/1.1 400");
    QTest::newRow("bare LF, the rest to come") << QByteArray("GET / HTTP/1.1\nHost: 127")
                                               << QByteArray("HTTP/1.1 400");
    QTest::newRow("CR LF") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n")
                           << QByteArray("HTTP/1.1 200");
  }
  void badRequestsAreAnsweredAtOnce() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    Raw client(server_->port());
    QVERIFY(client.Send(request.replace("PORT", QByteArray::number(server_->port())).toStdString()));
    QCOMPARE(QByteArray::fromStdString(client.Head()).left(12), status);
  }

  // A client's frame that is not masked ends the WebSocket (1002), and what it said runs
  // nothing.
  void anUnmaskedFrameClosesTheSocket() {
    Raw client(server_->port());
    QVERIFY(client.Send(Upgrade(server_->port())));
    QVERIFY(client.Head().rfind("HTTP/1.1 101", 0) == 0);
    QTRY_COMPARE(server_->pages(), 1);
    const size_t mark = f_->Mark();
    QVERIFY(client.Send(Frame(0x1, R"({"action":"band","band":"am"})", false)));
    QCOMPARE(client.CloseCode(), 1002);
    QTRY_COMPARE(server_->pages(), 0);
    QTest::qWait(50);  // anything queued for the window's thread would run now
    QCOMPARE(f_->CommandsSince(mark), QString());
  }

  // With the token: the files for anyone, the old address sent on to the token in the
  // fragment (no cookie), a page only once the WebSocket showed the token, in time.
  void theTokenComesOnTheSocket() {
    QVERIFY(Restart(app::WebAddress{QHostAddress(QHostAddress::LocalHost), 0, true}));
    const quint16 port = server_->port();
    const std::string token = server_->token().toStdString();
    QVERIFY(server_->url().endsWith(QStringLiteral("/#token=") + server_->token()));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    {
      Raw file(port);
      QVERIFY(file.Send("GET /app.js HTTP/1.1\r\n" + host + "\r\n"));
      QVERIFY(file.Head().rfind("HTTP/1.1 200", 0) == 0);
    }
    {
      Raw old(port);
      QVERIFY(old.Send("GET /?token=" + token + " HTTP/1.1\r\n" + host + "\r\n"));
      const std::string head = old.Head();
      QVERIFY2(head.rfind("HTTP/1.1 303", 0) == 0, head.c_str());
      QVERIFY2(head.find("\r\nLocation: /#token=" + token + "\r\n") != std::string::npos, head.c_str());
      QVERIFY2(head.find("Set-Cookie") == std::string::npos, head.c_str());
    }
    Raw silent(port);
    QVERIFY(silent.Send(Upgrade(port)));
    QVERIFY(silent.Head().rfind("HTTP/1.1 101", 0) == 0);
    Raw wrong(port);
    QVERIFY(wrong.Send(Upgrade(port)));
    QVERIFY(wrong.Head().rfind("HTTP/1.1 101", 0) == 0);
    QVERIFY(wrong.Send(Frame(0x1, R"({"token":"00000000000000000000000000000000"})")));
    QCOMPARE(wrong.CloseCode(), 1008);
    Raw half(port);
    QVERIFY(half.Send("GET / HTTP/1.1\r\n"));
    PageClient page(port);
    QVERIFY(QTest::qWaitFor([&] { return page.opened(); }, 5000));
    page.SendText(R"({"token":")" + token + R"("})");
    QVERIFY(page.WaitFor(IsState));
    QCOMPARE(server_->pages(), 1);
    // The deadlines: 2 s for the token on the socket and for a request to come in whole.
    Pass(app::WebServer::kTokenDeadlineMs);
    QCOMPARE(silent.CloseCode(), 1008);
    QVERIFY(half.Head().rfind("HTTP/1.1 408", 0) == 0);
    QCOMPARE(server_->pages(), 1);
  }

  // 200 connections held open without the token (half-sent requests, WebSockets that show
  // nothing) lock nobody out: the owner's page loads and connects, on the server's clock that
  // stands still.
  void twoHundredWithoutTheTokenLockNobodyOut() {
    QVERIFY(Restart(app::WebAddress{QHostAddress(QHostAddress::LocalHost), 0, true}));
    const quint16 port = server_->port();
    std::vector<std::unique_ptr<Raw>> attackers;
    for (int i = 0; i < 200; ++i) {
      attackers.push_back(std::make_unique<Raw>(port));
      Raw& attacker = *attackers.back();
      QVERIFY(attacker.connected());
      if (i < 100) {
        QVERIFY(attacker.Send(Upgrade(port)));
        QVERIFY(attacker.Head().rfind("HTTP/1.1 101", 0) == 0);
      } else {
        QVERIFY(attacker.Send("GET / HTTP/1.1\r\nHo"));
      }
    }
    // Every place taken: those in HTTP, and those of WebSockets yet to show the token.
    QTRY_COMPARE(server_->connections(),
                 app::WebServer::kMaxConnections + app::WebServer::kMaxUnprovenSockets);
    Raw file(port);
    QVERIFY(file.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
    QVERIFY(file.Head().rfind("HTTP/1.1 200", 0) == 0);
    PageClient page(port);
    QVERIFY(QTest::qWaitFor([&] { return page.opened(); }, 5000));
    page.SendText(R"({"token":")" + server_->token().toStdString() + R"("})");
    QVERIFY(page.WaitFor(IsState));
    QCOMPARE(server_->pages(), 1);
  }

  // Another user's refused connections write one line a minute on the terminal, not one each.
  void refusalsAreSaidOnceAMinute() {
    QString why_not;
    const std::optional<test_support::OtherUser> nobody = test_support::Nobody(why_not);
    if (!nobody) QSKIP(qPrintable(why_not));
    std::ostringstream said;
    std::streambuf* const terminal = std::cerr.rdbuf(said.rdbuf());
    const auto lines = [&] {
      const std::string all = said.str();
      return std::count(all.begin(), all.end(), '\n');
    };
    const auto attempt = [&] {
      return test_support::ConnectAs(*nobody, server_->port(), "GET / HTTP/1.1\r\n\r\n", 20000);
    };
    bool ok = attempt() == test_support::Outcome::kClosed && attempt() == test_support::Outcome::kClosed &&
              attempt() == test_support::Outcome::kClosed;
    const long first = lines();
    Pass(app::WebServer::kRefusalQuietMs - 1);
    ok = ok && attempt() == test_support::Outcome::kClosed;
    const long still = lines();
    Pass(1);
    ok = ok && attempt() == test_support::Outcome::kClosed;
    const long later = lines();
    std::cerr.rdbuf(terminal);
    QVERIFY(ok);
    QCOMPARE(first, 1L);
    QCOMPARE(still, 1L);
    QCOMPARE(later, 2L);
    QVERIFY2(said.str().rfind("tunavo: the page refused a connection from user id", 0) == 0,
             said.str().c_str());
  }

  // What the page sends that is no action gets an error and runs nothing on the bus.
  void badMessagesRunNothing_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("not JSON") << QStringLiteral("{tune");
    QTest::newRow("an array") << QStringLiteral("[1]");
    QTest::newRow("unknown action") << QStringLiteral(R"({"action":"explode"})");
    QTest::newRow("no frequency") << QStringLiteral(R"({"action":"tune","band":"fm"})");
    QTest::newRow("off the band") << QStringLiteral(R"({"action":"tune","band":"fm","frequency":12000})");
    QTest::newRow("a fraction") << QStringLiteral(R"({"action":"tune","band":"am","frequency":1008.5})");
    QTest::newRow("no band") << QStringLiteral(R"({"action":"band","band":"sw"})");
    QTest::newRow("seek sideways") << QStringLiteral(R"({"action":"seek","direction":"left"})");
    QTest::newRow("volume as text") << QStringLiteral(R"({"action":"volume","value":"9"})");
    QTest::newRow("id as text") << QStringLiteral(R"({"action":"signal","id":"x"})");
  }
  void badMessagesRunNothing() {
    QFETCH(QString, message);
    PageClient page(server_->port());
    QVERIFY(page.WaitFor(IsState));
    const size_t mark = f_->Mark();
    page.SendText(message.toStdString());
    QVERIFY(page.WaitFor([](const QJsonObject& m) {
      return m.value(QLatin1String("type")) == QLatin1String("error") &&
             !m.value(QLatin1String("message")).toString().isEmpty();
    }));
    QTest::qWait(50);  // anything queued for the window's thread would run now
    QCOMPARE(f_->CommandsSince(mark), QString());
  }

 private:
  // The tests run the polls, RDS passes and signal watch (the live meter's reads) themselves.
  void StopTimers() {
    f_->form.radio().SetSignalWatchTimerEnabled(false);
    app::TForm1::SwitchOff(f_->form.Timer1);
    app::TForm1::SwitchOff(f_->form.Timer2);
    app::TForm1::SwitchOff(f_->form.Timer3);
  }

  std::unique_ptr<AppFixture> f_;
  std::unique_ptr<app::WebServer> server_;
  std::unique_ptr<app::Turns> turns_;
  std::unique_ptr<app::WebRadioLink> link_;
  std::atomic<qint64> now_ms_{0};
};

QTEST_MAIN(WebPageTest)
#include "web_page_test.moc"
