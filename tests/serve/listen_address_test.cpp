// A listen address as --web and --xdr give it: each form that is taken, and the message, in the
// option's own name, for each that is not.
#include "serve/listen_address.h"

#include <QTest>

#include "serve/web_server.h"
#include "serve/xdr_server.h"

// Each row feeds its text to the parser for its option and checks both the address taken and the
// exact message.
class ListenAddressTest : public QObject {
  Q_OBJECT

 private slots:
  void eachForm_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");  // "" for loopback
    QTest::addColumn<int>("port");         // 0 for refused
    QTest::addColumn<QString>("error");
    // A row of the table; port 0 marks a text that must be refused.
    struct Case {
      const char* name;
      const char* option;
      const char* text;
      const char* address;
      int port;
      const char* error;
    };
    // An empty text gives the option's own default port on loopback: 7373 for --xdr and 8735 for
    // --web. "::1:9000" is split at its last colon, into ::1 and 9000. A port outside 1 to 65535
    // is refused even when it follows an address. "%2" must appear as written in the message.
    const Case cases[] = {
        {"default", "--xdr", "", "", 7373, ""},
        {"default of the page", "--web", "", "", 8735, ""},
        {"port", "--web", "8080", "", 8080, ""},
        {"highest port", "--xdr", "65535", "", 65535, ""},
        {"v4", "--xdr", "0.0.0.0:7000", "0.0.0.0", 7000, ""},
        {"v6 in brackets", "--web", "[::]:9000", "::", 9000, ""},
        {"v6 bare", "--web", "::1:9000", "::1", 9000, ""},
        {"port 0", "--xdr", "0", "", 0, "--xdr needs a port from 1 to 65535, not \"0\""},
        {"port too high", "--web", "65536", "", 0,
         "--web needs a port from 1 to 65535, not \"65536\""},
        {"no digits", "--web", "abc", "", 0, "--web needs a port from 1 to 65535, not \"abc\""},
        {"address, port too high", "--xdr", "127.0.0.1:70000", "", 0,
         "--xdr needs a port from 1 to 65535, not \"70000\""},
        {"address, no port", "--web", "127.0.0.1:", "", 0,
         "--web needs a port from 1 to 65535, not \"\""},
        {"name", "--xdr", "example.org:7373", "", 0,
         "--xdr=ADDR:PORT needs a numeric address (such as 192.168.1.20, 0.0.0.0 or [::]), not "
         "\"example.org\""},
        {"no address", "--web", ":8080", "", 0,
         "--web=ADDR:PORT needs a numeric address (such as 192.168.1.20, 0.0.0.0 or [::]), not "
         "\"\""},
        {"empty brackets", "--web", "[]:8080", "", 0,
         "--web=ADDR:PORT needs a numeric address (such as 192.168.1.20, 0.0.0.0 or [::]), not "
         "\"[]\""},
        {"percent in the text", "--xdr", "%2", "", 0,
         "--xdr needs a port from 1 to 65535, not \"%2\""},
    };
    for (const Case& c : cases) {
      QTest::newRow(c.name) << QString::fromLatin1(c.option) << QString::fromLatin1(c.text)
                            << QString::fromLatin1(c.address) << c.port
                            << QString::fromLatin1(c.error);
    }
  }
  void eachForm() {
    QFETCH(QString, option);
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, error);
    QString said;
    std::optional<app::ListenAddress> where;
    // --xdr yields a ListenAddress directly; --web yields a WebAddress, which is turned into a
    // ListenAddress so that both options share the checks below.
    if (option == QStringLiteral("--xdr")) {
      where = app::ParseXdrAddress(text, said);
    } else if (const std::optional<app::WebAddress> web = app::ParseWebAddress(text, said)) {
      where = app::ListenAddress{web->address, web->port};
      QCOMPARE(web->token, web->address.has_value());  // beyond loopback the page needs a token
    }
    // An accepted text must leave the message empty; a refused one must match it word for word.
    QCOMPARE(said, error);
    QCOMPARE(where.has_value(), port != 0);
    if (!where) return;
    // A missing address stands for loopback and is compared as an empty string.
    QCOMPARE(where->address ? where->address->toString() : QString(), address);
    QCOMPARE(where->port, static_cast<quint16>(port));
  }
};

QTEST_GUILESS_MAIN(ListenAddressTest)
#include "listen_address_test.moc"
