// The login of the XDR tuner protocol, as pure functions: the salt a server sends first, the
// hash a client answers with (SHA-1 of the salt followed by the password, 40 lowercase hex
// digits) and the verdict on a client's first line. No sockets, no clock: bytes in, a verdict out.
#pragma once

#include <QByteArray>
#include <functional>

namespace app {

constexpr int kXdrSaltChars = 16;

// A salt of kXdrSaltChars characters of [A-Za-z0-9_-], each drawn with `draw` (any uniform
// source of 32-bit values), without its line end.
QByteArray MakeXdrSalt(const std::function<quint32()>& draw);

// The line a client with `password` answers `salt` with, without its end.
QByteArray XdrLoginHash(const QByteArray& salt, const QByteArray& password);

enum class XdrLogin {
  kRight,  // the hash of the salt and the password
  kWrong,  // anything else: another hash, another length, not hex
};

// The verdict on a client's first line (its end taken off; a CR before it is tolerated). Hex
// digits in either case. The comparison takes the same time wherever the line differs.
XdrLogin CheckXdrLogin(const QByteArray& line, const QByteArray& salt, const QByteArray& password);

}  // namespace app
