// The command line: the options the program takes, parsed, and their checks against each other.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "serve/web_server.h"
#include "serve/xdr_server.h"

namespace app {

// The program's exit statuses besides 0.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

struct Options {
  bool simulate = false;
  std::optional<QString> latency_timer;
  std::optional<QString> stations;
  std::optional<QString> trace;
  std::optional<QString> rds_log;
  std::optional<QString> screenshots;
  std::optional<quint16> remote_port;
  bool list_devices = false;
  std::optional<QString> device;
  std::optional<app::WebAddress> web;
  std::optional<app::XdrAddress> xdr;
  std::optional<QString> xdr_password_file;
  std::optional<QString> scan;
  std::optional<QString> scan_out;
  bool scan_rds = false;
  std::optional<QString> scan_repeat;
};

// Parses the command line; --help and --version print and end the program here.
Options ParseOptions(const QCoreApplication& application);

// The checks of the options against each other and of their values that need no file: false
// after a message on the standard error (the program then ends with kExitUsage).
bool OptionsHold(const Options& options);

// The XDR tuner's password: from --xdr-password-file (the file whole, one line end at its end
// taken off), else from the environment variable TUNAVO_XDR_PASSWORD, else empty. Nullopt after
// a message on the standard error when the file is missing, unreadable, empty, larger than
// kMaxXdrPasswordBytes or readable by other users, and when an address beyond loopback is to be
// served without a password (the program then ends with kExitUsage).
constexpr qint64 kMaxXdrPasswordBytes = 1024;
std::optional<QByteArray> XdrPassword(const Options& options);

// The latency timer the user asked for, or the default; nullopt for a value out of range.
std::optional<int> LatencyTimerMs(const Options& options);

// --list-devices: every FT232R on the bus, one a line; status 1 when the bus cannot be listed.
int ListDevices();

}  // namespace app
