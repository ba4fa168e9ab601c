// The page's server's verdict on a request's bytes, socket-free: one table of requests, each with
// the verdict it earns.
#include "serve/http_request.h"

#include <QTest>

namespace http = app::http;

namespace {

// The hosts the server answers to and its port. A request is served only when its Host names one
// of these hosts with this port, so the rows below with another port, or with no port, are refused
// with 421.
const http::Settings kSettings{{"localhost", "127.0.0.1", "[::1]"}, 8735};

// A handshake head without its closing empty line, so that each row can add an Origin line (or
// none) and then the CR LF that ends the head.
const QByteArray kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8735\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

// The verdict in one line, as the table gives it.
QByteArray Describe(const http::Verdict& v) {
  using Kind = http::Verdict::Kind;
  switch (v.kind) {
    case Kind::kIncomplete:
      return "incomplete";
    case Kind::kRefuse:
      // The reason and the extra headers are joined with nothing between them, which is why the
      // POST row expects "Only GET and HEAD.Allow: GET, HEAD\r\n".
      return QByteArray::number(v.status) + ' ' + v.reason + ": " + v.why + v.extra_headers;
    case Kind::kFile:
      return (v.head_only ? "head of " : "file ") + v.resource + " as " + v.type;
    case Kind::kUpgrade:
      // head_bytes counts only the handshake head, so a row can check that bytes sent after it are
      // left alone.
      return "upgrade after " + QByteArray::number(v.head_bytes) + " bytes, " +
             (v.own_origin ? "own" : "foreign") + " origin";
    case Kind::kRedirect:
      return "redirect to " + v.location;
  }
  // Reached only for a kind value outside the five cases above.
  return "?";
}

}  // namespace

class HttpRequestTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives a buffer, how many bytes at its end are kept from Judge, and the verdict as
  // Describe writes it.
  void Verdict_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("withheld");  // bytes at the end of the buffer not given to Judge
    QTest::addColumn<QByteArray>("verdict");

    // The smallest request that is served; the size-limit and withheld rows are built from it.
    const QByteArray get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8735\r\n\r\n";
    const QByteArray upgrade = kUpgrade + "Origin: http://127.0.0.1:8735\r\n\r\n";
    const QByteArray html = "file :/web/index.html as text/html; charset=utf-8";
    const QByteArray misdirected =
        "421 Misdirected Request: This server answers only to its own addresses and localhost as "
        "the Host.";

    QTest::newRow("good GET") << get << 0 << html;
    QTest::newRow("HEAD, IPv6 Host")
        << QByteArray("HEAD /app.js HTTP/1.1\r\nHost: [::1]:8735\r\n\r\n") << 0
        << QByteArray("head of :/web/app.js as text/javascript; charset=utf-8");
    // Two frame bytes follow the head, but the expected count is upgrade.size(), so Judge must
    // stop at the head's empty line.
    QTest::newRow("good upgrade, its first frame behind")
        << upgrade + "\x81\x85" << 0
        << "upgrade after " + QByteArray::number(upgrade.size()) + " bytes, own origin";
    // A handshake with this Origin line (or none), and the verdict on its head.
    const auto handshake = [](const QByteArray& origin_line, const char* origin) {
      // For the "no Origin" row origin_line is empty, and the head ends straight after the
      // handshake headers.
      const QByteArray head = kUpgrade + origin_line + "\r\n";
      QTest::newRow(origin_line.isEmpty() ? "no Origin" : origin_line.trimmed().constData())
          << head << 0
          << "upgrade after " + QByteArray::number(head.size()) + " bytes, " + origin + " origin";
    };
    // Header name, scheme and host are matched without regard to case, so this upper-case Origin
    // still counts as own.
    handshake("ORIGIN: HTTP://LOCALHOST:8735\r\n", "own");
    handshake("Origin: http://[::1]:8735\r\n", "own");
    // A foreign host, another port or https instead of http each make the origin foreign; the
    // handshake is still accepted and only flagged.
    handshake("Origin: http://evil.example\r\n", "foreign");
    handshake("Origin: http://127.0.0.1:8736\r\n", "foreign");
    handshake("Origin: https://127.0.0.1:8735\r\n", "foreign");
    // A missing Origin counts as foreign, not as own.
    handshake("", "foreign");
    // A second Origin is refused even though the first one is own; the message gives the header
    // name in lower case.
    QTest::newRow("two Origins")
        << kUpgrade + "Origin: http://127.0.0.1:8735\r\nOrigin: http://evil.example\r\n\r\n"
        << 0 << QByteArray("400 Bad Request: The header origin is given twice.");
    QTest::newRow("/ws without the upgrade")
        << QByteArray("GET /ws HTTP/1.1\r\nHost: localhost:8735\r\n\r\n") << 0
        << QByteArray("426 Upgrade Required: /ws is the page's WebSocket.");
    QTest::newRow("missing Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 0 << misdirected;
    // The duplicate is found even though the two names differ in case.
    QTest::newRow("two Hosts")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:8735\r\nhost: evil.example\r\n\r\n") << 0
        << QByteArray("400 Bad Request: The header host is given twice.");
    QTest::newRow("foreign Host") << QByteArray("GET / HTTP/1.1\r\nHost: evil.example:8735\r\n\r\n")
                                  << 0 << misdirected;
    QTest::newRow("own Host, another port")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n") << 0 << misdirected;
    QTest::newRow("own Host, no port (not 80)")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 0 << misdirected;
    QTest::newRow("bare LF") << QByteArray("GET / HTTP/1.1\nHost: 127.0.0.1:8735\r\n\r\n") << 0
                             << QByteArray("400 Bad Request: Lines end with CR LF.");
    // A bare LF is refused at once, even before the head is whole, so Judge does not wait for more
    // bytes.
    QTest::newRow("bare LF, the head not yet whole")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:8735\n") << 0
        << QByteArray("400 Bad Request: Lines end with CR LF.");
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 0
                              << QByteArray("400 Bad Request: Not an HTTP request.");
    QTest::newRow("a header without a name")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:8735\r\n: x\r\n\r\n") << 0
        << QByteArray("400 Bad Request: A header without a name.");
    // The header never ends, yet the verdict is 431 rather than incomplete: the size limit is
    // checked before the head is whole.
    QTest::newRow("a header over the size limit")
        << "GET / HTTP/1.1\r\nHost: 127.0.0.1:8735\r\nX-Big: " +
               QByteArray(http::kMaxHeaderBytes, 'a')
        << 0 << QByteArray("431 Request Header Fields Too Large: The headers are too long.");
    // Worked length: get without its last CR LF (get.size() - 2), plus "X: " (3), plus
    // kMaxHeaderBytes - get.size() - 5 letters, plus "\r\n\r\n" (4), comes to exactly
    // kMaxHeaderBytes, which is still served.
    QTest::newRow("a head just within the limit")
        << get.left(get.size() - 2) +
               "X: " + QByteArray(http::kMaxHeaderBytes - get.size() - 5, 'a') + "\r\n\r\n"
        << 0 << html;
    // Host plus kMaxHeaders further lines makes one header over the limit.
    QTest::newRow("too many headers")
        << "GET / HTTP/1.1\r\nHost: 127.0.0.1:8735\r\n" +
               QByteArray("X: y\r\n").repeated(http::kMaxHeaders) + "\r\n"
        << 0 << QByteArray("431 Request Header Fields Too Large: Too many headers.");
    // The line is refused before its CR LF arrives.
    QTest::newRow("a request line over the limit")
        << "GET /" + QByteArray(http::kMaxRequestLineBytes, 'a') << 0
        << QByteArray("414 URI Too Long: The request line is too long.");
    QTest::newRow("incomplete request") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:8735\r\n")
                                        << 0 << QByteArray("incomplete");
    QTest::newRow("nothing yet") << QByteArray() << 0 << QByteArray("incomplete");
    // The whole head lies in the buffer, but its last two bytes are not given.
    QTest::newRow("the head's end past the bytes given") << get << 2 << QByteArray("incomplete");
    // Any Content-Length is refused, even when the body is short and already there.
    QTest::newRow("a body")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:8735\r\nContent-Length: 4\r\n\r\nbody")
        << 0 << QByteArray("413 Content Too Large: The page takes no request bodies.");
    QTest::newRow("POST") << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1:8735\r\n\r\n") << 0
                          << QByteArray(
                                 "405 Method Not Allowed: Only GET and HEAD.Allow: GET, HEAD\r\n");
    // The path is not resolved upwards to /web/index.html; a path holding .. is simply not found.
    QTest::newRow("a path with ..")
        << QByteArray("GET /../web/index.html HTTP/1.1\r\nHost: 127.0.0.1:8735\r\n\r\n") << 0
        << QByteArray("404 Not Found: No such page.");
    // The 32 hex digits move from the query into the fragment of the redirect's target.
    QTest::newRow("old ?token= link")
        << QByteArray(
               "GET /?token=00ff00ff00ff00ff00ff00ff00ff00ff HTTP/1.1\r\nHost: "
               "localhost:8735\r\n\r\n")
        << 0 << QByteArray("redirect to /#token=00ff00ff00ff00ff00ff00ff00ff00ff");
    // A token that is not in the hex form is dropped, and the other query parameters go with it:
    // only the path is kept.
    QTest::newRow("old link, a token that is no token")
        << QByteArray("GET /index.html?a=1&token=<script> HTTP/1.1\r\nHost: localhost:8735\r\n\r\n")
        << 0 << QByteArray("redirect to /index.html");
  }

  void Verdict() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, withheld);
    QFETCH(QByteArray, verdict);
    // A view on the buffer short of its last `withheld` bytes: a read past it would find them.
    QCOMPARE(Describe(http::Judge(QByteArrayView(bytes.constData(), bytes.size() - withheld),
                                  kSettings)),
             verdict);
  }

  // Whatever follows the head (a megabyte here) is never looked at.
  void BoundedWork() {
    // A megabyte of bare LFs after the head: had Judge read past the head's end, the bare-LF rule
    // would have refused the request.
    const QByteArray bytes =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:8735\r\n\r\n" + QByteArray(1 << 20, '\n');
    QCOMPARE(Describe(http::Judge(bytes, kSettings)),
             QByteArray("file :/web/index.html as text/html; charset=utf-8"));
  }
};

QTEST_GUILESS_MAIN(HttpRequestTest)
#include "http_request_test.moc"
