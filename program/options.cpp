/*
 * Turns the command line into Options and checks them. ParseOptions declares every option to Qt's
 * parser, first rewriting --remote=, --web= and --xdr= into bare flags so the parser accepts them,
 * and ends the program with the usage status on a bad port or address. OptionsHold then refuses
 * options that need another one, LatencyTimerMs turns the timer text into a number within range,
 * XdrPassword reads the password from a file or the environment, and ListDevices answers
 * --list-devices.
 */
#include "program/options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "devicelink/ftdi_driver.h"
#include "devicelink/port.h"
#include "remote/remote_control.h"
#include "serve/listen_address.h"
#include "tuner/band_scan.h"

namespace app {

Options ParseOptions(const QCoreApplication& application) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Operates the Si4735 AM/FM receiver board through its FTDI USB chip, or a simulated board."));
  // With these two, process() itself answers --help and --version and ends the program, so
  // ParseOptions returns only when neither was given.
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption simulate(
      QStringLiteral("simulate"),
      QStringLiteral("Run on the simulated board, in real time, instead of the real board."));
  const QCommandLineOption stations(
      QStringLiteral("stations"),
      QStringLiteral("With --simulate: the stations of FILE instead of the built-in band."),
      QStringLiteral("FILE"));
  const QCommandLineOption trace(
      QStringLiteral("trace"),
      QStringLiteral(
          "Write every USB exchange to FILE as a bus trace (VCD) while the program runs."),
      QStringLiteral("FILE.vcd"));
  const QCommandLineOption rds_log(
      QStringLiteral("rds-log"),
      QStringLiteral("Append every RDS group read from the tuner to FILE, one line a group with "
                     "a time stamp, and a %-line for each tune, seek result and band switch."),
      QStringLiteral("FILE"));
  const QCommandLineOption latency_timer(
      QStringLiteral("latency-timer"),
      QStringLiteral(
          "The USB chip's latency timer in milliseconds, 1 to 255 (default %1). Every exchange "
          "with the tuner waits about this long. Raise it (2, then higher) only for a board or "
          "USB hub that misbehaves at the default, with error boxes such as \"FT_Read - General IO "
          "error...\": at 2 ms an RDS pass takes most of its half second, and at 16 ms RDS "
          "loses most of the station's data.")
          .arg(devicelink::kDefaultLatencyTimerMs),
      QStringLiteral("MS"));
  // Not const: its flags are set next, which hides it from --help while it still parses.
  QCommandLineOption screenshots(QStringLiteral("screenshots"),
                                 QStringLiteral("Photograph each tab to DIR/tab-<n>.png and quit."),
                                 QStringLiteral("DIR"));
  screenshots.setFlags(QCommandLineOption::HiddenFromHelp);
  const QCommandLineOption remote(
      QStringLiteral("remote"),
      QStringLiteral("Remote control over TCP on 127.0.0.1 and ::1 only, for scripts and "
                     "rigctl -m 2: --remote listens on port %1, --remote=PORT on PORT.")
          .arg(app::RemoteControl::kDefaultPort));
  const QCommandLineOption web(
      QStringLiteral("web"),
      QStringLiteral("The radio as a page in a browser: --web serves it on 127.0.0.1 and ::1 at "
                     "port %1, --web=PORT at PORT. --web=ADDR:PORT serves it beyond this machine "
                     "on ADDR (0.0.0.0 for every address), with a token that the page needs, printed "
                     "here in its address after #token=; that traffic is plain HTTP: reach it "
                     "through an SSH tunnel, or "
                     "put a TLS reverse proxy in front of it (see the manual page).")
          .arg(app::WebServer::kDefaultPort));
  const QCommandLineOption xdr(
      QStringLiteral("xdr"),
      QStringLiteral("The board as a tuner for XDR-GTK and FM-DX Webserver (the XDR protocol "
                     "on TCP): --xdr listens on 127.0.0.1 and ::1 at port %1, --xdr=PORT at "
                     "PORT; there, without a password, only this user is served. "
                     "--xdr=ADDR:PORT listens on ADDR and needs a password. Plain TCP: reach "
                     "it from elsewhere through an SSH tunnel.")
          .arg(app::XdrServer::kDefaultPort));
  const QCommandLineOption xdr_password_file(
      QStringLiteral("xdr-password-file"),
      QStringLiteral("With --xdr: the password XDR clients log in with, read from FILE (readable "
                     "by its owner only). Without it, the environment variable "
                     "TUNAVO_XDR_PASSWORD gives the password, if set."),
      QStringLiteral("FILE"));
  const QCommandLineOption list_devices(
      QStringLiteral("list-devices"),
      QStringLiteral("Print every FT232R on the USB bus, one a line: serial number, bus and "
                     "address, and the product text. Then end."));
  const QCommandLineOption device(
      QStringLiteral("device"),
      QStringLiteral("Open only this FT232R, by its serial number or by BUS:ADDR as "
                     "--list-devices shows them. Without it the first FT232R is opened; a USB "
                     "serial cable has the same chip."),
      QStringLiteral("SERIAL|BUS:ADDR"));
  const QCommandLineOption scan(
      QStringLiteral("scan"),
      QStringLiteral("Scan a band without a window and end: fm (87.5-108 MHz, 100 kHz steps), mw "
                     "(531-1602 kHz, 9 kHz), mw10 (530-1700 kHz, 10 kHz), lw (153-279 kHz, "
                     "9 kHz), or FROM:TO:STEP in Hz with k or M suffixes, such as 88M:90M:100k. "
                     "Needs --scan-out."),
      QStringLiteral("RANGE"));
  const QCommandLineOption scan_out(
      QStringLiteral("scan-out"),
      QStringLiteral("With --scan: write the channels to PREFIX.csv (a row each, with its UTC "
                     "time), what each sweep was to PREFIX.json and its picture to PREFIX.png."),
      QStringLiteral("PREFIX"));
  const QCommandLineOption scan_rds(
      QStringLiteral("scan-rds"),
      QStringLiteral("With --scan on FM: stay on each station for its PI (up to %1 ms) and its "
                     "name (up to %2 ms), and write both.")
          .arg(tuner::ScanOptions::kPiBoundMs)
          .arg(tuner::ScanOptions::kNameBoundMs));
  const QCommandLineOption scan_repeat(
      QStringLiteral("scan-repeat"),
      QStringLiteral("With --scan: sweep N times (0: until SIGINT or SIGTERM), appending to "
                     "PREFIX.csv and PREFIX.json, and show every sweep in "
                     "PREFIX-waterfall.png; each file is brought up to date after each sweep."),
      QStringLiteral("N"));
  // Only added options are known; any other dashed argument makes process() print an error and end
  // the program.
  parser.addOptions({simulate, stations, trace, rds_log, latency_timer, screenshots, remote,
                     list_devices, device, web, xdr, xdr_password_file, scan, scan_out, scan_rds, scan_repeat});
  // The parser knows no optional values: "--remote=PORT" is taken apart here.
  QStringList arguments = application.arguments();
  std::optional<QString> remote_port;
  QString web_address;
  QString xdr_address;
  // Each argument is rewritten in place: "--remote=5000" leaves "5000" in remote_port and
  // "--remote" in the list, so the parser sees a flag without a value. Given twice, the last value
  // wins.
  for (QString& argument : arguments) {
    if (argument.startsWith(QStringLiteral("--remote="))) {
      remote_port = argument.mid(QStringLiteral("--remote=").size());
      argument = QStringLiteral("--remote");
    } else if (argument.startsWith(QStringLiteral("--web="))) {
      web_address = argument.mid(QStringLiteral("--web=").size());
      argument = QStringLiteral("--web");
    } else if (argument.startsWith(QStringLiteral("--xdr="))) {
      xdr_address = argument.mid(QStringLiteral("--xdr=").size());
      argument = QStringLiteral("--xdr");
    }
  }
  // process() ends the program by itself on an unknown option, a missing value, --help or
  // --version.
  parser.process(arguments);

  Options options;
  options.simulate = parser.isSet(simulate);
  if (parser.isSet(stations)) options.stations = parser.value(stations);
  if (parser.isSet(trace)) options.trace = parser.value(trace);
  if (parser.isSet(rds_log)) options.rds_log = parser.value(rds_log);
  if (parser.isSet(latency_timer)) options.latency_timer = parser.value(latency_timer);
  if (parser.isSet(screenshots)) options.screenshots = parser.value(screenshots);
  options.list_devices = parser.isSet(list_devices);
  // Trimmed, so a value made only of spaces becomes empty, which OptionsHold then refuses.
  if (parser.isSet(device)) options.device = parser.value(device).trimmed();
  if (parser.isSet(scan)) options.scan = parser.value(scan);
  if (parser.isSet(scan_out)) options.scan_out = parser.value(scan_out);
  options.scan_rds = parser.isSet(scan_rds);
  if (parser.isSet(scan_repeat)) options.scan_repeat = parser.value(scan_repeat);
  // The bare flag gives the default port; a value from --remote= replaces it only when ParsePort
  // accepts it, otherwise the program ends here with the usage status.
  if (parser.isSet(remote)) {
    options.remote_port = app::RemoteControl::kDefaultPort;
    if (remote_port) {
      const std::optional<quint16> port = app::ParsePort(*remote_port);
      if (!port) {
        std::cerr << "tunavo: --remote=PORT needs a port from 1 to 65535\n";
        std::exit(kExitUsage);
      }
      options.remote_port = *port;
    }
  }
  if (parser.isSet(web)) {
    QString error;
    // For a bare --web the address text is empty; on failure the line printed is what
    // ParseWebAddress left in error.
    options.web = app::ParseWebAddress(web_address, error);
    if (!options.web) {
      std::cerr << "tunavo: " << error.toStdString() << '\n';
      std::exit(kExitUsage);
    }
  }
  if (parser.isSet(xdr)) {
    QString error;
    // As with --web: a bare --xdr passes an empty address, and a failure ends the program with
    // ParseXdrAddress's message.
    options.xdr = app::ParseXdrAddress(xdr_address, error);
    if (!options.xdr) {
      std::cerr << "tunavo: " << error.toStdString() << '\n';
      std::exit(kExitUsage);
    }
  }
  if (parser.isSet(xdr_password_file)) options.xdr_password_file = parser.value(xdr_password_file);
  return options;
}

// The password comes from the file when --xdr-password-file is given, otherwise from
// TUNAVO_XDR_PASSWORD. Each refusal prints one line on the standard error and returns nullopt.
std::optional<QByteArray> XdrPassword(const Options& options) {
  QByteArray password;
  if (options.xdr_password_file) {
    const QString& path = *options.xdr_password_file;
    const std::string shown = path.toStdString();
    struct stat status {};
    // stat follows a symbolic link, so the mode checked below is the target's; the path is encoded
    // as QFile itself encodes file names.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
      std::cerr << "tunavo: --xdr-password-file: " << shown << " does not exist\n";
      return std::nullopt;
    }
    // Any group or other read bit refuses the file: mode 0640 fails, while 0600 and 0400 pass.
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
      std::cerr << "tunavo: --xdr-password-file: " << shown
                << " is readable by other users: make it readable by its owner only (chmod 600)\n";
      return std::nullopt;
    }
    QFile file(path);
    // S_ISREG refuses a directory or a device before any open is tried, because || stops at the
    // first true operand.
    if (!S_ISREG(status.st_mode) || !file.open(QIODevice::ReadOnly)) {
      std::cerr << "tunavo: --xdr-password-file: cannot read " << shown << '\n';
      return std::nullopt;
    }
    // One byte past the limit is read, so a longer file shows up as limit+1 bytes without being
    // read whole; a file of exactly the limit passes.
    password = file.read(kMaxXdrPasswordBytes + 1);
    if (password.size() > kMaxXdrPasswordBytes) {
      std::cerr << "tunavo: --xdr-password-file: " << shown << " is longer than "
                << kMaxXdrPasswordBytes << " bytes\n";
      return std::nullopt;
    }
    // Only one line ending is cut, LF and then a CR before it: "pw\r\n" gives "pw", while "pw\n\n"
    // keeps one newline.
    if (password.endsWith('\n')) password.chop(1);
    if (password.endsWith('\r')) password.chop(1);
    // A file holding only a line ending is empty after the cut, and is refused.
    if (password.isEmpty()) {
      std::cerr << "tunavo: --xdr-password-file: " << shown << " is empty\n";
      return std::nullopt;
    }
  } else {
    // An unset or empty variable gives an empty password, which only the check below can refuse.
    password = qgetenv("TUNAVO_XDR_PASSWORD");
  }
  // Only a --xdr value with an address needs a password; otherwise the empty password is returned
  // as it is.
  if (options.xdr && options.xdr->address && password.isEmpty()) {
    std::cerr << "tunavo: --xdr=ADDR:PORT needs a password: --xdr-password-file FILE or "
                 "TUNAVO_XDR_PASSWORD\n";
    return std::nullopt;
  }
  return password;
}

// The checks run in a fixed order, and only the first broken one is reported.
bool OptionsHold(const Options& options) {
  // --device is refused with --simulate, or when it is empty after trimming; the --simulate
  // message wins when both hold.
  if (options.device && (options.simulate || options.device->isEmpty())) {
    std::cerr << (options.simulate ? "tunavo: --device chooses a real board, not --simulate\n"
                                   : "tunavo: --device needs a serial number or BUS:ADDR\n");
    return false;
  }
  if (options.stations && !options.simulate) {
    std::cerr << "tunavo: --stations needs --simulate\n";
    return false;
  }
  // LatencyTimerMs gives nullopt only when a value was given, so the message can always
  // dereference latency_timer.
  if (!LatencyTimerMs(options)) {
    std::cerr << "tunavo: --latency-timer takes a whole number of milliseconds from "
              << devicelink::kMinLatencyTimerMs << " to " << devicelink::kMaxLatencyTimerMs
              << ", not \"" << options.latency_timer->toStdString() << "\"\n";
    return false;
  }
  if (options.xdr_password_file && !options.xdr) {
    std::cerr << "tunavo: --xdr-password-file needs --xdr\n";
    return false;
  }
  // Each scan option needs --scan itself; --scan without --scan-out passes here.
  if (options.scan_out && !options.scan) {
    std::cerr << "tunavo: --scan-out needs --scan RANGE\n";
    return false;
  }
  if (options.scan_rds && !options.scan) {
    std::cerr << "tunavo: --scan-rds needs --scan RANGE\n";
    return false;
  }
  if (options.scan_repeat && !options.scan) {
    std::cerr << "tunavo: --scan-repeat needs --scan RANGE\n";
    return false;
  }
  return true;
}

// Without the option, the default. Otherwise the trimmed text must be a whole number within the
// minimum and maximum: " 4 " gives 4, while "4ms" or "2.5" give nullopt.
std::optional<int> LatencyTimerMs(const Options& options) {
  if (!options.latency_timer) return devicelink::kDefaultLatencyTimerMs;
  bool number = false;
  const int ms = options.latency_timer->trimmed().toInt(&number);
  if (!number || ms < devicelink::kMinLatencyTimerMs || ms > devicelink::kMaxLatencyTimerMs) {
    return std::nullopt;
  }
  return ms;
}

// Prints one line per device on the standard output. A failed listing gives kExitFailure, while an
// empty list is a note on the standard error with status 0.
int ListDevices() {
  std::vector<devicelink::FtdiDriver::Listing> devices;
  std::string error;
  if (!devicelink::FtdiDriver::ListDevices(devices, error)) {
    std::cerr << "tunavo: " << error << '\n';
    return kExitFailure;
  }
  if (devices.empty()) std::cerr << "tunavo: no FT232R (USB 0403:6001) is plugged in\n";
  for (const devicelink::FtdiDriver::Listing& listing : devices) {
    std::cout << listing.Line() << '\n';
  }
  return 0;
}

}  // namespace app
