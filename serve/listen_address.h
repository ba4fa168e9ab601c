// Where a server listens, as its command-line option gives it: "" (the default port on loopback),
// "PORT", "ADDR:PORT" or "[IPV6]:PORT", ADDR numeric.
#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

namespace app {

struct ListenAddress {
  std::optional<QHostAddress> address;  // none: 127.0.0.1 and ::1
  quint16 port = 0;
};

// A port from 1 to 65535 in decimal digits; nullopt for anything else.
std::optional<quint16> ParsePort(const QString& digits);

// `text` as `option` (such as "--xdr") gives it, `default_port` where it names none. Nullopt, with
// `error` saying why in the option's name, for anything else.
std::optional<ListenAddress> ParseListenAddress(const QString& text, const QString& option,
                                                quint16 default_port, QString& error);

}  // namespace app
