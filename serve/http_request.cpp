/*
 * Decides from the bytes received so far what a small HTTP server does with a request. The outcome
 * is to wait for more, refuse with a status, serve a built-in file, redirect, or upgrade to the
 * WebSocket. Judge checks size limits and line endings on the raw bytes, parses the request line
 * and headers into a Request, and hands it to Serve. Serve checks the body, method and host in
 * that order, then routes by path. Settings supplies the accepted host names and the port, which
 * OwnOrigin also checks the Origin header against.
 */
#include "serve/http_request.h"

#include <QList>
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace app::http {
namespace {

// The page's own files, by the paths that name them; nothing else is served.
struct BuiltInFile {
  const char* path;
  const char* resource;
  const char* type;
};
// "/" and "/index.html" give the same resource; any path not listed gets 404.
constexpr BuiltInFile kFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
};

struct Request {
  QByteArray method;
  QByteArray path;                           // before any '?'
  QByteArray query;                          // after it
  // Names are lower-cased when parsed, so Header must be called with a lower-case name.
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray Header(const char* name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? QByteArray() : it->second;
  }
};

Verdict Refuse(int status, const char* reason, const QByteArray& why,
               const QByteArray& extra_headers = {}) {
  Verdict verdict;
  verdict.kind = Verdict::Kind::kRefuse;
  verdict.status = status;
  verdict.reason = reason;
  verdict.why = why;
  verdict.extra_headers = extra_headers;
  return verdict;
}

QByteArray QueryValue(const QByteArray& query, const QByteArray& name) {
  for (const QByteArray& part : query.split('&')) {
    // The first matching parameter wins, with no percent-decoding, and "token=" reads as empty,
    // the same as absent.
    if (part.startsWith(name + '=')) return part.mid(name.size() + 1);
  }
  return {};
}

bool IsHex(const QByteArray& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // Empty text passes, since all_of over an empty range is true.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The headers a request may give once: two of them would be read one way here and maybe another
// way by the WebSocket handshake.
bool SingleHeader(const QByteArray& name) {
  static const std::set<QByteArray> kSingle{"host",
                                            "origin",
                                            "upgrade",
                                            "content-length",
                                            "transfer-encoding",
                                            "sec-websocket-key",
                                            "sec-websocket-version"};
  return kSingle.contains(name);
}

// "host", "host:port", "[v6]", "[v6]:port": the host in lower case and the port (0 for none);
// nullopt for anything else.
std::optional<std::pair<QByteArray, int>> SplitHost(const QByteArray& value) {
  QByteArray host;
  QByteArray port;
  // A bracketed host keeps its brackets: "[::1]:8080" gives "[::1]" and 8080.
  if (value.startsWith('[')) {
    const qsizetype end = value.indexOf(']');
    if (end < 0) return std::nullopt;
    host = value.left(end + 1);
    const QByteArray rest = value.mid(end + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(':')) return std::nullopt;
      port = rest.mid(1);
    }
  } else {
    const qsizetype colon = value.indexOf(':');
    // A second colon outside brackets, as in a bare "::1", is rejected.
    if (colon >= 0 && value.indexOf(':', colon + 1) >= 0) return std::nullopt;
    host = colon < 0 ? value : value.left(colon);
    if (colon >= 0) port = value.mid(colon + 1);
  }
  if (host.isEmpty()) return std::nullopt;
  int number = 0;
  if (!port.isEmpty()) {
    bool ok = false;
    number = port.toInt(&ok);
    // A port of 0, above 65535 or not a number is rejected, so 0 in the result can only mean no
    // port was given.
    if (!ok || number <= 0 || number > 65535) return std::nullopt;
  }
  return std::make_pair(host.toLower(), number);
}

// The head read whole: what to do with it.
Verdict Serve(const Request& request, qsizetype head_bytes, const Settings& settings) {
  const QByteArray length = request.Header("content-length");
  // An explicit "0" length is accepted; any other length or any transfer encoding is refused.
  if ((!length.isEmpty() && length != "0") || !request.Header("transfer-encoding").isEmpty()) {
    return Refuse(413, "Content Too Large", "The page takes no request bodies.");
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return Refuse(405, "Method Not Allowed", "Only GET and HEAD.", "Allow: GET, HEAD\r\n");
  }
  const std::optional<std::pair<QByteArray, int>> host = SplitHost(request.Header("host"));
  const bool own_host = host.has_value() && settings.hosts.contains(host->first) &&
                        (host->second == 0 ? settings.port == 80 : host->second == settings.port);
  if (!own_host) {
    return Refuse(421, "Misdirected Request",
                  "This server answers only to its own addresses and localhost as the Host.");
  }
  if (request.path == kSocketPath) {
    if (request.Header("upgrade").toLower() != "websocket") {
      return Refuse(426, "Upgrade Required", "/ws is the page's WebSocket.");
    }
    Verdict verdict;
    verdict.kind = Verdict::Kind::kUpgrade;
    verdict.head_bytes = head_bytes;
    // Whether the origin is the server's own is recorded for the upgrade, not enforced here.
    verdict.own_origin = OwnOrigin(request.Header("origin"), settings);
    return verdict;
  }
  for (const BuiltInFile& file : kFiles) {
    if (request.path != file.path) continue;
    Verdict verdict;
    // An address of old, with the token in its query: the same address with the token in its
    // fragment, which no browser sends to a server. No cookie.
    const QByteArray token = QueryValue(request.query, "token");
    // "/?token=ab12" redirects to "/#token=ab12". A token that is too long or not hex redirects to
    // the bare path and is dropped.
    if (!token.isEmpty()) {
      verdict.kind = Verdict::Kind::kRedirect;
      verdict.location = file.path;
      if (token.size() <= kMaxTokenChars && IsHex(token)) verdict.location += "#token=" + token;
      return verdict;
    }
    verdict.kind = Verdict::Kind::kFile;
    verdict.resource = file.resource;
    verdict.type = file.type;
    verdict.head_only = request.method == "HEAD";
    return verdict;
  }
  return Refuse(404, "Not Found", "No such page.");
}

}  // namespace

Verdict Judge(QByteArrayView bytes, const Settings& settings) {
  // At most one byte past kMaxHeaderBytes is copied, enough to tell that the head is too long.
  const QByteArray data = bytes.first(std::min(bytes.size(), kMaxHeaderBytes + 1)).toByteArray();
  const qsizetype line_end = data.indexOf("\r\n");
  // The request line is too long both when its end has arrived past the limit and when no end has
  // come within it.
  if ((line_end < 0 && data.size() > kMaxRequestLineBytes) || line_end > kMaxRequestLineBytes) {
    return Refuse(414, "URI Too Long", "The request line is too long.");
  }
  const qsizetype head_end = data.indexOf("\r\n\r\n");
  // Lines end with CR LF; a bare LF would leave the request waiting for an end that never comes.
  const qsizetype looked_at = head_end < 0 ? data.size() : head_end + 4;
  for (qsizetype i = data.indexOf('\n'); i >= 0 && i < looked_at; i = data.indexOf('\n', i + 1)) {
    if (i == 0 || data[i - 1] != '\r') return Refuse(400, "Bad Request", "Lines end with CR LF.");
  }
  // With no blank line yet, the request is either over the limit or still arriving.
  if (head_end < 0) {
    if (data.size() > kMaxHeaderBytes) {
      return Refuse(431, "Request Header Fields Too Large", "The headers are too long.");
    }
    return {};  // more to come
  }
  Request request;
  // Splitting on '\n' leaves each '\r' at a line's end, and trimmed() removes it below.
  const QList<QByteArray> lines = data.left(head_end).split('\n');
  const QList<QByteArray> first = lines.front().trimmed().split(' ');
  // Expects three parts, as in "GET /app.js HTTP/1.1".
  if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) {
    return Refuse(400, "Bad Request", "Not an HTTP request.");
  }
  request.method = first[0];
  const qsizetype mark = first[1].indexOf('?');
  request.path = mark < 0 ? first[1] : first[1].left(mark);
  request.query = mark < 0 ? QByteArray() : first[1].mid(mark + 1);
  // Every line after the request line is a header.
  if (lines.size() - 1 > kMaxHeaders) {
    return Refuse(431, "Request Header Fields Too Large", "Too many headers.");
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    // A missing colon or one at position 0 leaves the header without a name.
    if (colon <= 0) return Refuse(400, "Bad Request", "A header without a name.");
    const QByteArray name = line.left(colon).trimmed().toLower();
    // Headers not in the single set may repeat, and the last value wins.
    if (SingleHeader(name) && request.headers.contains(name)) {
      return Refuse(400, "Bad Request", "The header " + name + " is given twice.");
    }
    request.headers[name] = line.mid(colon + 1).trimmed();
  }
  // head_end + 4 counts the blank line, so the upgrade knows where the head ends.
  return Serve(request, head_end + 4, settings);
}

bool OwnOrigin(QByteArrayView origin, const Settings& settings) {
  const QByteArray lower = origin.toByteArray().toLower();
  for (const QByteArray& host : settings.hosts) {
    if (lower == "http://" + host + ':' + QByteArray::number(settings.port)) return true;
    if (settings.port == 80 && lower == "http://" + host) return true;
  }
  return false;
}

}  // namespace app::http
