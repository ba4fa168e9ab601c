/*
 * Turns a listen option's text into an address and port, setting the caller's error text when it
 * fails. Text with no colon is a bare port. Otherwise the part after the last colon is the port,
 * and the part before it, with IPv6 brackets removed, must parse as a numeric address.
 */
#include "serve/listen_address.h"

namespace app {

std::optional<quint16> ParsePort(const QString& digits) {
  bool ok = false;
  const uint port = digits.toUInt(&ok);
  // A successful parse of "0" or of a number above 65535, such as "70000", is still refused, so
  // only 1 to 65535 comes back.
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  return static_cast<quint16>(port);
}

std::optional<ListenAddress> ParseListenAddress(const QString& text, const QString& option,
                                                quint16 default_port, QString& error) {
  ListenAddress where;
  where.port = default_port;
  if (text.isEmpty()) return where;
  const auto port_of = [&](const QString& digits) {
    const std::optional<quint16> port = ParsePort(digits);
    if (!port) {
      error = QStringLiteral("%1 needs a port from 1 to 65535, not \"%2\"").arg(option, digits);
    }
    return port;
  };
  // Splitting at the last colon keeps an IPv6 address whole: "[::1]:80" gives host "::1" and port
  // 80.
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) {
    const std::optional<quint16> port = port_of(text);
    if (!port) return std::nullopt;
    where.port = *port;
    return where;
  }
  QString host = text.left(colon);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
    host = host.mid(1, host.size() - 2);
  }
  QHostAddress address;
  if (host.isEmpty() || !address.setAddress(host)) {
    error = QStringLiteral(
                "%1=ADDR:PORT needs a numeric address (such as 192.168.1.20, 0.0.0.0 or [::]), "
                "not \"%2\"")
                .arg(option, text.left(colon));
    return std::nullopt;
  }
  const std::optional<quint16> port = port_of(text.mid(colon + 1));
  if (!port) return std::nullopt;
  where.address = address;
  where.port = *port;
  return where;
}

}  // namespace app
