// The bytes a client sends the page's server, judged as the server judges them.
//
// Invariants: only the first kMaxHeaderBytes + 1 bytes count; a verdict reached on the bytes so
// far stands whatever comes after them; a WebSocket's handshake ends with its blank line within
// those bytes; a redirect keeps only a token of at most kMaxTokenChars hex digits; refusals are
// client errors.
#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "serve/http_request.h"

namespace {

using app::http::Verdict;

bool Same(const Verdict& a, const Verdict& b) {
  return a.kind == b.kind && a.status == b.status && a.reason == b.reason && a.why == b.why &&
         a.extra_headers == b.extra_headers && a.resource == b.resource && a.type == b.type &&
         a.head_only == b.head_only && a.head_bytes == b.head_bytes &&
         a.own_origin == b.own_origin && a.location == b.location;
}

void CheckVerdict(const Verdict& v, const QByteArray& bytes) {
  const qsizetype looked_at = std::min(bytes.size(), app::http::kMaxHeaderBytes + 1);
  switch (v.kind) {
    case Verdict::Kind::kIncomplete:
      FUZZ_CHECK(looked_at <= app::http::kMaxHeaderBytes);
      FUZZ_CHECK(!bytes.contains("\r\n\r\n"));
      break;
    case Verdict::Kind::kRefuse:
      FUZZ_CHECK(v.status >= 400 && v.status < 500);
      FUZZ_CHECK(!v.reason.isEmpty() && !v.why.isEmpty());
      FUZZ_CHECK(!v.reason.contains('\n') && !v.extra_headers.contains("\r\n\r\n"));
      break;
    case Verdict::Kind::kFile:
      FUZZ_CHECK(v.resource.startsWith(":/web/"));
      break;
    case Verdict::Kind::kUpgrade:
      FUZZ_CHECK(v.head_bytes >= 4 && v.head_bytes <= looked_at);
      FUZZ_CHECK(bytes.mid(v.head_bytes - 4, 4) == "\r\n\r\n");
      FUZZ_CHECK(bytes.indexOf("\r\n\r\n") == v.head_bytes - 4);
      break;
    case Verdict::Kind::kRedirect: {
      FUZZ_CHECK(v.location.startsWith('/'));
      const qsizetype mark = v.location.indexOf("#token=");
      if (mark >= 0) {
        const QByteArray token = v.location.mid(mark + 7);
        FUZZ_CHECK(!token.isEmpty() && token.size() <= app::http::kMaxTokenChars);
        for (char c : token) FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(c)));
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const app::http::Settings kSettings{{"localhost", "127.0.0.1", "[::1]"}, 8735};
  static const app::http::Settings kPort80{{"localhost", "radio.local"}, 80};
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const app::http::Settings* settings : {&kSettings, &kPort80}) {
    const Verdict whole = app::http::Judge(bytes, *settings);
    CheckVerdict(whole, bytes);
    // What lies past the bytes looked at changes nothing.
    const qsizetype bound = app::http::kMaxHeaderBytes + 1;
    if (bytes.size() > bound) FUZZ_CHECK(Same(whole, app::http::Judge(bytes.first(bound), *settings)));
    // A verdict on the bytes that came first stands: the server acts on it before the rest comes.
    for (const qsizetype cut : {bytes.size() / 2, bytes.size() - 1}) {
      if (cut <= 0) continue;
      const Verdict early = app::http::Judge(bytes.first(cut), *settings);
      if (early.kind != Verdict::Kind::kIncomplete) FUZZ_CHECK(Same(early, whole));
    }
    const bool own = app::http::OwnOrigin(bytes, *settings);
    if (own) FUZZ_CHECK(bytes.size() < 64 && bytes.toLower().startsWith("http://"));
  }
  return 0;
}
