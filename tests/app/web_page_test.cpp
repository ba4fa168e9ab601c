// The page's server and its link to the radio, with the real window on the simulated board on
// virtual time, and a page played by a plain WebSocket client on a thread of its own. (The page
// itself, in a real browser, is tested by tests/web/page_test.py.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/web_radio_link.h"
#include "app/web_server.h"
#include "app_fixture.h"

namespace {

using app_test::AppFixture;
using namespace std::chrono_literals;

// A page, as far as the server can tell: a WebSocket client on plain sockets, reading on a
// thread of its own whatever the window's thread is doing.
class PageClient {
 public:
  explicit PageClient(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nOrigin: http://" + host + "\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    reader_ = std::thread([this] { Read(); });
  }
  ~PageClient() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  PageClient(const PageClient&) = delete;
  PageClient& operator=(const PageClient&) = delete;

  void SendText(const std::string& text) {
    std::string frame{'\x81', static_cast<char>(0x80 | text.size())};  // short messages only
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  // Waits up to `limit` of real time for a message that `match` takes; it and those before it
  // are not looked at again.
  bool WaitFor(const std::function<bool(const QJsonObject&)>& match,
               std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
      for (; seen_ < messages_.size(); ++seen_) {
        if (match(QJsonDocument::fromJson(messages_[seen_]).object())) {
          ++seen_;
          return true;
        }
      }
      return false;
    });
  }
  bool opened() const { return opened_; }

 private:
  void Read() {
    std::string data;
    char buffer[4096];
    bool head = true;
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      if (head) {
        const size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        opened_ = data.rfind("HTTP/1.1 101", 0) == 0;
        data.erase(0, end + 4);
        head = false;
      }
      // Server frames are unmasked text frames.
      for (;;) {
        if (data.size() < 2) break;
        size_t length = static_cast<uint8_t>(data[1]) & 0x7F;
        size_t at = 2;
        if (length == 126) {
          if (data.size() < 4) break;
          length = static_cast<uint8_t>(data[2]) << 8 | static_cast<uint8_t>(data[3]);
          at = 4;
        } else if (length == 127) {
          if (data.size() < 10) break;
          length = 0;
          for (int i = 2; i < 10; ++i) length = length << 8 | static_cast<uint8_t>(data[i]);
          at = 10;
        }
        if (data.size() < at + length) break;
        {
          std::lock_guard lock(mutex_);
          messages_.emplace_back(QByteArray(data.data() + at, static_cast<qsizetype>(length)));
        }
        arrived_.notify_all();
        data.erase(0, at + length);
      }
    }
  }

  int fd_ = -1;
  std::atomic<bool> opened_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<QByteArray> messages_;
  size_t seen_ = 0;
};

bool IsState(const QJsonObject& m) { return m.value(QLatin1String("type")) == QLatin1String("state"); }

}  // namespace

class WebPageTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = app_test::StartedBoard(app::TForm1::kTabFm);
    server_ = std::make_unique<app::WebServer>();
    link_ = std::make_unique<app::WebRadioLink>(f_->form.radio(), *server_, QStringLiteral("t"),
                                                app::WebRadioLink::Seams{});
    app::WebRadioLink* link = link_.get();
    server_->SetMessageHandler([link](quint64 id, const QByteArray& m) { link->Take(id, m); });
    QVERIFY(server_->Listen(app::WebAddress{std::nullopt, 0, false}));
  }
  void cleanup() {
    link_.reset();
    server_.reset();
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
  std::unique_ptr<AppFixture> f_;
  std::unique_ptr<app::WebServer> server_;
  std::unique_ptr<app::WebRadioLink> link_;
};

QTEST_MAIN(WebPageTest)
#include "web_page_test.moc"
