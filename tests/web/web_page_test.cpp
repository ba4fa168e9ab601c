// The page's server and its link to the radio, with the real window on the simulated board on
// virtual time, and a page played by a plain WebSocket client on a thread of its own. (The page
// itself, in a real browser, is tested by tests/web/page_test.py.)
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

#include "web/web_radio_link.h"
#include "serve/web_server.h"
#include "app_fixture.h"
#include "loopback_client.h"
#include "page_client.h"

namespace {

using app_test::AppFixture;
using app_test::PageClient;
using namespace std::chrono_literals;

bool IsState(const QJsonObject& m) { return m.value(QLatin1String("type")) == QLatin1String("state"); }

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
    QVERIFY(server_->Listen(app::WebAddress{std::nullopt, 0, false}));
  }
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
  std::unique_ptr<app::Turns> turns_;
  std::unique_ptr<app::WebRadioLink> link_;
};

QTEST_MAIN(WebPageTest)
#include "web_page_test.moc"
