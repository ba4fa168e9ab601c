// The XDR relay with scripted clients on real sockets: the login, the limits and the lockout,
// its clock a virtual one so that no test waits out a deadline.
#include "serve/xdr_server.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTest>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

#include "loopback_client.h"

namespace {

constexpr int kWaitMs = 3000;

QByteArray Hash(const QByteArray& salt, const QByteArray& password) {
  return QCryptographicHash::hash(salt + password, QCryptographicHash::Sha1).toHex();
}

// The relay with hooks that keep what they are told.
struct Relay {
  app::XdrServer server;
  std::atomic<qint64> now{0};
  std::mutex mutex;
  std::vector<QByteArray> lines;
  std::vector<QString> said;
  std::atomic<int> joined{0};
  std::atomic<int> gone{0};

  explicit Relay(const QByteArray& password, std::optional<QHostAddress> address = {}) {
    server.SetPassword(password);
    server.SetClock([this] { return now.load(); });
    server.SetSay([this](const QString& text) {
      std::lock_guard lock(mutex);
      said.push_back(text);
    });
    app::XdrServer::Hooks hooks;
    hooks.joined = [this](app::XdrServer::ClientId) { ++joined; };
    hooks.gone = [this](app::XdrServer::ClientId) { ++gone; };
    hooks.line = [this](app::XdrServer::ClientId, const QByteArray& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    server.SetHooks(hooks);
    app::XdrAddress where;
    where.address = address;
    if (!server.Listen(where)) qWarning() << server.error();
  }
  std::vector<QByteArray> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
  QString Said() {
    std::lock_guard lock(mutex);
    QStringList all(said.begin(), said.end());
    return all.join('\n');
  }
};

// A client as both programs are: reads the salt as 17 bytes, answers, reads lines.
class Client {
 public:
  bool Connect(quint16 port, const QHostAddress& host = QHostAddress::LocalHost) {
    socket_.connectToHost(host, port);
    if (!socket_.waitForConnected(kWaitMs)) return false;
    while (socket_.bytesAvailable() < 17) {
      if (!socket_.waitForReadyRead(kWaitMs)) return false;
    }
    salt_ = socket_.read(17);
    return salt_.size() == 17 && salt_.endsWith('\n');
  }
  QByteArray salt() const { return salt_.left(16); }
  void Write(const QByteArray& bytes) {
    socket_.write(bytes);
    socket_.flush();
  }
  void Login(const QByteArray& password) { Write(Hash(salt(), password) + "\nx\n"); }
  // Everything that comes until `needle` has come (or `wait_ms`).
  QByteArray ReadUntil(const QByteArray& needle, int wait_ms = kWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!got_.contains(needle) && timer.elapsed() < wait_ms) {
      if (socket_.bytesAvailable() == 0) socket_.waitForReadyRead(50);
      got_ += socket_.readAll();
    }
    return Take();
  }
  // What comes within `ms`.
  QByteArray ReadFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      socket_.waitForReadyRead(20);
      got_ += socket_.readAll();
    }
    return Take();
  }
  bool Closed(int wait_ms = kWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (socket_.state() == QAbstractSocket::ConnectedState && timer.elapsed() < wait_ms) {
      socket_.waitForReadyRead(20);
      got_ += socket_.readAll();
    }
    got_ += socket_.readAll();
    return socket_.state() != QAbstractSocket::ConnectedState;
  }
  QByteArray Rest() { return Take(); }

 private:
  QByteArray Take() {
    if (got_.contains('\r')) QTest::qFail("a CR came", __FILE__, __LINE__);
    return std::exchange(got_, QByteArray());
  }
  QTcpSocket socket_;
  QByteArray salt_;
  QByteArray got_;
};

std::optional<QHostAddress> NonLoopbackAddress() {
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) return a;
  }
  return std::nullopt;
}

}  // namespace

class XdrServerTest : public QObject {
  Q_OBJECT

 private slots:
  // The note's conversation: the hash and `x` in one segment; `o1,0` before the empty line and
  // OK; a line handed on; the signal line at its period.
  void Conversation() {
    Relay relay("secret");
    Client client;
    QVERIFY(client.Connect(relay.server.port()));
    for (const char c : client.salt()) {
      QVERIFY(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    }
    client.Login("secret");
    QCOMPARE(client.ReadUntil("OK\n"), QByteArray("o1,0\n\nOK\n"));
    client.Write("Y100\nT95000\r\n");
    QVERIFY(QTest::qWaitFor([&] { return relay.Lines().size() == 2; }, kWaitMs));
    QCOMPARE(relay.Lines(), (std::vector<QByteArray>{"Y100", "T95000"}));
    relay.server.Broadcast("T95000\n");
    QCOMPARE(client.ReadUntil("T95000\n"), QByteArray("T95000\n"));
    relay.server.SetPeriodMs(33);
    relay.server.SetPeriodic("Ss55.25,-1,-1\n");
    QVERIFY(client.ReadFor(400).count("Ss55.25,-1,-1\n") >= 5);
    relay.server.SetPeriodic({});
    client.ReadFor(100);
    QCOMPARE(client.ReadFor(200), QByteArray());
    // `x` again: the same answer.
    client.Write("x\n");
    QCOMPARE(client.ReadUntil("OK\n"), QByteArray("\nOK\n"));
  }

  // Right and wrong logins. A wrong one from loopback gets `a0` a second later (on the relay's
  // clock), then the close.
  void Passwords_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("right");
    QTest::newRow("right") << QByteArray("secret") << QByteArray("secret") << true;
    QTest::newRow("wrong") << QByteArray("secret") << QByteArray("Secret") << false;
    QTest::newRow("empty, salt alone") << QByteArray() << QByteArray() << true;
    QTest::newRow("empty, a password typed") << QByteArray() << QByteArray("secret") << false;
    QTest::newRow("none typed") << QByteArray("secret") << QByteArray() << false;
  }
  void Passwords() {
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, typed);
    QFETCH(bool, right);
    Relay relay(password);
    Client client;
    QVERIFY(client.Connect(relay.server.port()));
    client.Login(typed);
    if (right) {
      QCOMPARE(client.ReadUntil("OK\n"), QByteArray("o1,0\n\nOK\n"));
      QCOMPARE(relay.joined.load(), 1);
      return;
    }
    QCOMPARE(client.ReadFor(300), QByteArray());
    relay.now += app::XdrServer::kWrongDelayMs;
    QVERIFY(client.Closed());
    QCOMPARE(client.Rest(), QByteArray("a0\n"));
    QCOMPARE(relay.joined.load(), 0);
  }

  // Another user on loopback: closed before the salt without a password, served with one.
  void OtherUser() {
    QString why;
    const std::optional<test_support::OtherUser> nobody = test_support::Nobody(why);
    if (!nobody) QSKIP(qPrintable(why));
    for (const bool with_password : {false, true}) {
      Relay relay(with_password ? "secret" : "");
      const auto outcome =
          test_support::ConnectAs(*nobody, relay.server.port(), "0000\n", 8000);
      QCOMPARE(outcome, with_password ? test_support::Outcome::kAnswered
                                      : test_support::Outcome::kClosed);
      if (!with_password) QVERIFY(relay.Said().contains("refused a connection from user id"));
    }
  }

  void Limits() {
    Relay relay("secret");
    const quint16 port = relay.server.port();
    // 30 clients that never log in hold no place a logged-in one needs.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 30; ++i) {
      idle.push_back(std::make_unique<Client>());
      QVERIFY(idle.back()->Connect(port));
    }
    std::vector<std::unique_ptr<Client>> in;
    for (int i = 0; i < app::XdrServer::kMaxClients; ++i) {
      in.push_back(std::make_unique<Client>());
      QVERIFY(in.back()->Connect(port));
      in.back()->Login("secret");
      QVERIFY(in.back()->ReadUntil("OK\n").endsWith("o" + QByteArray::number(i + 1) + ",0\n\nOK\n"));
    }
    QVERIFY(in.front()->ReadUntil("o10,0\n").endsWith("o10,0\n"));
    // The 11th is closed at its login; nobody hears of it.
    Client eleventh;
    QVERIFY(eleventh.Connect(port));
    eleventh.Login("secret");
    QVERIFY(eleventh.Closed());
    QCOMPARE(eleventh.Rest(), QByteArray());
    QCOMPARE(relay.server.logged_in(), app::XdrServer::kMaxClients);
    QVERIFY(relay.Said().contains("all 10 places are taken"));
    // Those that never logged in are closed at the deadline; the logged-in stay.
    relay.now += app::XdrServer::kLoginDeadlineMs;
    for (auto& client : idle) QVERIFY(client->Closed());
    QCOMPARE(in.front()->ReadFor(200), QByteArray());
    QCOMPARE(relay.server.logged_in(), app::XdrServer::kMaxClients);

    // Lines: 100 bytes are taken, 101 dropped whole, the next one taken again.
    const QByteArray hundred = "Q" + QByteArray(99, '7');
    in.front()->Write(hundred + "\nQ" + QByteArray(100, '8') + "\nQ1\n");
    QVERIFY(QTest::qWaitFor([&] { return relay.Lines().size() == 2; }, kWaitMs));
    QCOMPARE(relay.Lines(), (std::vector<QByteArray>{hundred, "Q1"}));

    // `X` ends that client; everyone else hears the count.
    in.back()->Write("X\n");
    QVERIFY(in.back()->Closed());
    QCOMPARE(in.front()->ReadUntil("o9,0\n"), QByteArray("o9,0\n"));
    QVERIFY(QTest::qWaitFor([&] { return relay.gone.load() == 1; }, kWaitMs));
  }

  // A client logging in while another is in gets the state lines first.
  void StateForALaterClient() {
    Relay relay("");
    Client first;
    QVERIFY(first.Connect(relay.server.port()));
    first.Login("");
    QCOMPARE(first.ReadUntil("OK\n"), QByteArray("o1,0\n\nOK\n"));
    relay.server.SetState("M0\nY100\nT95000\n");
    Client second;
    QVERIFY(second.Connect(relay.server.port()));
    second.Login("");
    QCOMPARE(second.ReadUntil("OK\n"), QByteArray("M0\nY100\nT95000\no2,0\n\nOK\n"));
    QCOMPARE(first.ReadUntil("o2,0\n"), QByteArray("o2,0\n"));
  }

  // Beyond loopback: `a0` at once; the fifth wrong login within a minute shuts the address out
  // for a minute, said once.
  void Lockout() {
    const std::optional<QHostAddress> address = NonLoopbackAddress();
    if (!address) QSKIP("this machine has no address beyond loopback");
    Relay relay("secret", *address);
    QVERIFY(relay.server.port() != 0);
    for (int i = 0; i < app::XdrServer::kLockoutLogins; ++i) {
      Client client;
      QVERIFY(client.Connect(relay.server.port(), *address));
      client.Login("guess");
      QVERIFY(client.Closed());
      QCOMPARE(client.Rest(), QByteArray("a0\n"));
      relay.now += 1000;
    }
    QCOMPARE(relay.Said().count("shut out for a minute"), 1);
    Client shut;
    QVERIFY(!shut.Connect(relay.server.port(), *address));
    relay.now += app::XdrServer::kLockoutMs;
    Client back;
    QVERIFY(back.Connect(relay.server.port(), *address));
    back.Login("secret");
    QCOMPARE(back.ReadUntil("OK\n"), QByteArray("o1,0\n\nOK\n"));
  }

  // --xdr=ADDR:PORT with no password is refused.
  void AddressNeedsAPassword() {
    app::XdrServer server;
    app::XdrAddress where;
    where.address = QHostAddress(QHostAddress::LocalHost);
    QVERIFY(!server.Listen(where));
    QVERIFY(server.error().contains("needs a password"));
  }
};

QTEST_GUILESS_MAIN(XdrServerTest)
#include "xdr_server_test.moc"
