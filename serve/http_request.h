// What the page's server makes of the bytes a client has sent so far: the request's head read and
// checked, with no socket in sight. Bytes and the server's settings in, a verdict out: wait for
// more, refuse with a status and why, serve a built-in file, hand the connection to the
// WebSocket server, or send an old address on to its new form.
//
// Only the first kMaxHeaderBytes + 1 bytes given are ever looked at, whatever follows them (a
// WebSocket's first frames, a body): the work is bounded by that, and no byte past those given is
// read.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <set>

namespace app::http {

constexpr qsizetype kMaxRequestLineBytes = 2048;
constexpr qsizetype kMaxHeaderBytes = 8192;  // the request line and every header
constexpr int kMaxHeaders = 48;
constexpr qsizetype kMaxTokenChars = 32;  // the token in hex
constexpr const char* kSocketPath = "/ws";

// What the server answers to.
struct Settings {
  std::set<QByteArray> hosts;  // the names a request may give as its Host, in lower case
  quint16 port = 0;            // the port it listens on
};

struct Verdict {
  enum class Kind {
    kIncomplete,  // the head has not come in whole: wait for more
    kRefuse,      // answer `status` `reason`, with `why` as the body, and close
    kFile,        // a built-in file: `resource`, of `type`
    kUpgrade,     // the page's WebSocket: its handshake is the first `head_bytes` bytes
    kRedirect,    // an old address: 303 to `location`
  };
  Kind kind = Kind::kIncomplete;
  int status = 0;
  QByteArray reason;
  QByteArray why;
  QByteArray extra_headers;  // kRefuse: each line with its CR LF (such as Allow)
  QByteArray resource;
  QByteArray type;
  bool head_only = false;  // kFile: a HEAD request, the headers only
  qsizetype head_bytes = 0;
  bool own_origin = false;  // kUpgrade: the Origin is the page's own (else the handshake fails)
  QByteArray location;
};

// The verdict on the bytes a connection has sent so far.
Verdict Judge(QByteArrayView bytes, const Settings& settings);

// True when `origin` (as a browser sends it) is an origin the page is served from.
bool OwnOrigin(QByteArrayView origin, const Settings& settings);

}  // namespace app::http
