/*
 * Makes and checks the XDR login with no shared state. MakeXdrSalt builds a salt from a
 * caller-given source, and XdrLoginHash hex-encodes SHA-1 of the salt followed by the password.
 * CheckXdrLogin compares a client's line with that hash.
 */
#include "serve/xdr_login.h"

#include <QCryptographicHash>

namespace app {

QByteArray MakeXdrSalt(const std::function<quint32()>& draw) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  static_assert(sizeof kAlphabet - 1 == 64);
  QByteArray salt;
  salt.reserve(kXdrSaltChars);
  // 64 divides 2^32, so a uniform 32-bit draw gives each of the 64 characters equally often.
  for (int i = 0; i < kXdrSaltChars; ++i) salt += kAlphabet[draw() % 64];
  return salt;
}

QByteArray XdrLoginHash(const QByteArray& salt, const QByteArray& password) {
  return QCryptographicHash::hash(salt + password, QCryptographicHash::Sha1).toHex();
}

XdrLogin CheckXdrLogin(const QByteArray& line, const QByteArray& salt,
                       const QByteArray& password) {
  QByteArray given = line;
  if (given.endsWith('\r')) given.chop(1);
  const QByteArray expected = XdrLoginHash(salt, password);
  // A line of another length is wrong at once; only equal-length lines reach the byte loop.
  if (given.size() != expected.size()) return XdrLogin::kWrong;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < expected.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(given[i]);
    // Only the given line is folded to lowercase, which matches toHex's lowercase output.
    if (c >= 'A' && c <= 'F') c = static_cast<unsigned char>(c - 'A' + 'a');
    diff |= static_cast<unsigned char>(c ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0 ? XdrLogin::kRight : XdrLogin::kWrong;
}

}  // namespace app
