// Program entry: the application, the board (real or simulated), the main window and FormCreate,
// then the message loop until the window is closed or SIGINT or SIGTERM comes. Ending sends
// nothing to the tuner.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QtGlobal>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/clean_end.h"
#include "app/form.h"
#include "app/radio_log.h"
#include "app/remote_control.h"
#include "app/scan_picture.h"
#include "app/scan_table.h"
#include "app/web_radio_link.h"
#include "app/web_server.h"
#include "devicelink/counter_source.h"
#include "devicelink/error_sink.h"
#include "devicelink/exchange_trace.h"
#include "devicelink/ftdi_driver.h"
#include "rds/rds_log.h"
#include "sim/board.h"
#include "sim/sim_clock.h"
#include "sim/station_file.h"
#include "sim/stations.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

// --screenshots: how long each tab is left to settle before it is photographed. FM has RDS
// started, so the station name and some radiotext have come in.
constexpr int kStartSettleMs = 500;
constexpr int kFmSettleMs = 5000;
constexpr int kAmSettleMs = 2500;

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
  std::optional<QString> scan;
  std::optional<QString> scan_out;
  bool scan_rds = false;
};

// Parses the command line; --help and --version print and end the program here.
Options ParseOptions(const QCoreApplication& application) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Operates the Si4735 AM/FM receiver board through its FTDI USB chip, or a simulated board."));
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
                     "on ADDR (0.0.0.0 for every address), with a token printed here that the "
                     "page needs; that traffic is plain HTTP: reach it through an SSH tunnel, or "
                     "put a TLS reverse proxy in front of it (see the manual page).")
          .arg(app::WebServer::kDefaultPort));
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
      QStringLiteral("With --scan: write the channels to PREFIX.csv and their picture to "
                     "PREFIX.png."),
      QStringLiteral("PREFIX"));
  const QCommandLineOption scan_rds(
      QStringLiteral("scan-rds"),
      QStringLiteral("With --scan on FM: stay on each station for its PI (up to %1 ms) and its "
                     "name (up to %2 ms), and write both.")
          .arg(tuner::ScanOptions::kPiBoundMs)
          .arg(tuner::ScanOptions::kNameBoundMs));
  parser.addOptions({simulate, stations, trace, rds_log, latency_timer, screenshots, remote,
                     list_devices, device, web, scan, scan_out, scan_rds});
  // The parser knows no optional values: "--remote=PORT" is taken apart here.
  QStringList arguments = application.arguments();
  std::optional<QString> remote_port;
  QString web_address;
  for (QString& argument : arguments) {
    if (argument.startsWith(QStringLiteral("--remote="))) {
      remote_port = argument.mid(QStringLiteral("--remote=").size());
      argument = QStringLiteral("--remote");
    } else if (argument.startsWith(QStringLiteral("--web="))) {
      web_address = argument.mid(QStringLiteral("--web=").size());
      argument = QStringLiteral("--web");
    }
  }
  parser.process(arguments);

  Options options;
  options.simulate = parser.isSet(simulate);
  if (parser.isSet(stations)) options.stations = parser.value(stations);
  if (parser.isSet(trace)) options.trace = parser.value(trace);
  if (parser.isSet(rds_log)) options.rds_log = parser.value(rds_log);
  if (parser.isSet(latency_timer)) options.latency_timer = parser.value(latency_timer);
  if (parser.isSet(screenshots)) options.screenshots = parser.value(screenshots);
  options.list_devices = parser.isSet(list_devices);
  if (parser.isSet(device)) options.device = parser.value(device).trimmed();
  if (parser.isSet(scan)) options.scan = parser.value(scan);
  if (parser.isSet(scan_out)) options.scan_out = parser.value(scan_out);
  options.scan_rds = parser.isSet(scan_rds);
  if (parser.isSet(remote)) {
    options.remote_port = app::RemoteControl::kDefaultPort;
    if (remote_port) {
      bool ok = false;
      const uint port = remote_port->toUInt(&ok);
      if (!ok || port == 0 || port > 65535) {
        std::cerr << "tunavo: --remote=PORT needs a port from 1 to 65535\n";
        std::exit(kExitUsage);
      }
      options.remote_port = static_cast<quint16>(port);
    }
  }
  if (parser.isSet(web)) {
    QString error;
    options.web = app::ParseWebAddress(web_address, error);
    if (!options.web) {
      std::cerr << "tunavo: " << error.toStdString() << '\n';
      std::exit(kExitUsage);
    }
  }
  return options;
}

// --web: the page's server on a thread of its own, and its link to the radio, whose actions run
// the window's handlers. Says where the page is on the terminal; when the address cannot be had,
// says so and the program goes on without the page.
struct WebPage {
  std::unique_ptr<app::WebServer> server;
  std::unique_ptr<app::WebRadioLink> link;
};
WebPage StartWebPage(app::TForm1& form, app::Turns& turns, const app::WebAddress& where) {
  WebPage page;
  page.server = std::make_unique<app::WebServer>();
  app::WebServer& server = *page.server;
  app::WebRadioLink::Seams seams;
  app::Radio& radio = form.radio();
  seams.start_scan = [&radio] { return radio.Scan() != app::RoutineEnd::kRefused; };
  seams.cancel_scan = [&radio] { radio.StopScan(); };
  page.link = std::make_unique<app::WebRadioLink>(
      form.radio(), turns, server, QCoreApplication::applicationVersion(), seams);
  app::WebRadioLink* link = page.link.get();
  server.SetMessageHandler(
      [link](quint64 id, const QByteArray& message) { link->Take(id, message); });
  if (!server.Listen(where)) {
    std::cerr << "tunavo: no page in the browser: " << server.error().toStdString() << '\n';
    return {};
  }
  std::cerr << "tunavo: the radio's page is at " << server.url().toStdString() << '\n';
  if (where.token) {
    std::cerr << "tunavo: the page is plain HTTP beyond this machine: anyone on the way can read "
                 "it and the token; prefer an SSH tunnel or a TLS reverse proxy\n";
  }
  return page;
}

// Selects each tab in turn, lets it settle, grabs the window to DIR/tab-<n>.png; quits after the
// last, with status 1 when a picture could not be written.
void PhotographTabs(app::TForm1& form, const QString& dir, int tab = app::TForm1::kTabStart) {
  form.TabControl1.setCurrentIndex(tab);  // runs the band switch for FM and AM
  int settle_ms = kStartSettleMs;
  if (tab == app::TForm1::kTabFm) {
    form.Button1Click();  // RDSstart
    settle_ms = kFmSettleMs;
  } else if (tab == app::TForm1::kTabAm) {
    settle_ms = kAmSettleMs;
  }
  QTimer::singleShot(settle_ms, &form, [&form, dir, tab] {
    const QString path = QDir(dir).filePath(QStringLiteral("tab-%1.png").arg(tab));
    if (!form.grab().save(path)) {
      std::cerr << "tunavo: could not write " << path.toStdString() << '\n';
      QCoreApplication::exit(kExitFailure);
      return;
    }
    if (tab == app::TForm1::kTabAm) {
      QCoreApplication::quit();
    } else {
      PhotographTabs(form, dir, tab + 1);
    }
  });
}

// --help, --version and --list-devices need no display: they are answered before the window
// system is asked.
bool AsksForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version" ||
        arg == "-v" || arg == "--list-devices") {
      return true;
    }
  }
  return false;
}

// ---- Without a display ----
// Qt aborts the program (status 134, a core) when it finds no display to open a window on. The
// program says instead what to do, in one line, and ends with status 2.

constexpr const char* kWithoutWindow =
    "start it on a desktop, or without a window with -platform offscreen (or "
    "QT_QPA_PLATFORM=offscreen) and drive it with --remote";

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// No display named (X11 or Wayland) and no platform chosen, on the command line or in the
// environment: Qt would try X11 and fail.
bool NoDisplayToOpen(int argc, char** argv) {
  if (EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") ||
      EnvironmentSet("QT_QPA_PLATFORM")) {
    return false;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") return false;
  }
  return true;
}

// While the application is being made, Qt's messages are held back. When the display that was
// named cannot be reached (or the platform chosen does not exist), Qt ends with a fatal message;
// the program ends instead with one line that gives Qt's first reason. Otherwise the held
// messages go out as usual once the application stands.
struct HeldMessage {
  QtMsgType type;
  const char* file;  // the context's strings are Qt's own literals
  int line;
  const char* function;
  const char* category;
  QString text;
};
std::vector<HeldMessage>& HeldMessages() {
  static std::vector<HeldMessage> held;
  return held;
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const std::vector<HeldMessage>& held = HeldMessages();
    const QString reason =
        held.empty() ? QStringLiteral("no window system could be started") : held.front().text;
    std::cerr << "tunavo: cannot open a window (" << reason.toStdString() << "): " << kWithoutWindow
              << std::endl;
    std::_Exit(kExitUsage);
  }
  HeldMessages().push_back(
      {type, context.file, context.line, context.function, context.category, text});
}

void ReleaseHeldMessages(QtMessageHandler previous) {
  qInstallMessageHandler(previous);
  for (const HeldMessage& m : HeldMessages()) {
    const QMessageLogContext context(m.file, m.line, m.function, m.category);
    qt_message_output(m.type, context, m.text);
  }
  HeldMessages().clear();
}

// Without a screen (Qt's offscreen or minimal platform) nobody sees an error box, nor can close it:
// the program would wait for it for ever. Each message goes to the standard error instead.
bool WithoutScreen() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

class TerminalErrorSink final : public devicelink::ErrorSink {
 public:
  void ShowError(const std::string& message) override {
    std::cerr << "tunavo: " << message << std::endl;
  }
};

// The latency timer the user asked for, or the default; nullopt for a value out of range.
std::optional<int> LatencyTimerMs(const Options& options) {
  if (!options.latency_timer) return devicelink::kDefaultLatencyTimerMs;
  bool number = false;
  const int ms = options.latency_timer->trimmed().toInt(&number);
  if (!number || ms < devicelink::kMinLatencyTimerMs || ms > devicelink::kMaxLatencyTimerMs) {
    return std::nullopt;
  }
  return ms;
}

// --list-devices: every FT232R on the bus, one a line; status 1 when the bus cannot be listed.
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

// ---- The band scan without a window ----

// True when the command line asks for a scan (or names its output): the program then needs no
// display.
bool AsksForScan(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scan" || arg.starts_with("--scan=") || arg.starts_with("--scan-out")) {
      return true;
    }
  }
  return false;
}

// The scan the options ask for, checked before any bus traffic; nullopt after a message.
struct ScanPlan {
  tuner::ScanRange range;
  tuner::ScanOptions options;
  QString csv;
  QString png;
};

// True when `path` can be written; a file made only to find out is removed again.
bool Writable(const QString& path) {
  QFile file(path);
  const bool existed = file.exists();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  file.close();
  if (!existed) file.remove();
  return true;
}

std::optional<ScanPlan> PlanScan(const Options& options) {
  if (!options.scan_out) {
    std::cerr << "tunavo: --scan needs --scan-out PREFIX, for the table and the picture\n";
    return std::nullopt;
  }
  std::string error;
  const std::optional<tuner::ScanRange> range =
      tuner::ParseScanRange(options.scan->trimmed().toStdString(), error);
  if (!range) {
    std::cerr << "tunavo: " << error << '\n';
    return std::nullopt;
  }
  if (options.scan_rds && range->band != tuner::ScanBand::kFm) {
    std::cerr << "tunavo: --scan-rds needs an FM range: AM carries no RDS\n";
    return std::nullopt;
  }
  ScanPlan plan{*range, {}, *options.scan_out + QStringLiteral(".csv"),
                *options.scan_out + QStringLiteral(".png")};
  plan.options.rds_dwell = options.scan_rds;
  for (const QString& path : {plan.csv, plan.png}) {
    if (options.scan_out->isEmpty() || !Writable(path)) {
      std::cerr << "tunavo: --scan-out: cannot write " << path.toStdString() << '\n';
      return std::nullopt;
    }
  }
  return plan;
}

// Runs the scan through the radio's door on the board the window's FormCreate opened: the band
// powered up as a band switch does, the channels read one a step, a progress line on a terminal,
// then the table and the picture. SIGINT and SIGTERM stop it between two channels, as a failing
// board does. Status 0 when every channel was read and both files were written, else 1.
int RunScan(app::TForm1& form, app::RunEnd& run_end, const ScanPlan& plan) {
  app::Radio& radio = form.radio();
  const app::Band band =
      plan.range.band == tuner::ScanBand::kFm ? app::Band::kFm : app::Band::kAm;
  if (radio.board_failed() || !radio.SwitchBand(band)) {
    std::cerr << "tunavo: the scan could not start: the board failed\n";
    return kExitFailure;
  }
  const bool terminal = isatty(STDERR_FILENO) != 0;
  QElapsedTimer elapsed;
  elapsed.start();
  QObject::connect(&radio, &app::Radio::ScanChannelRead, &form,
                   [&](const tuner::ChannelReading&, size_t done, size_t channels) {
                     if (run_end.ended()) radio.StopScan();
                     if (!terminal) return;
                     const double left_s = static_cast<double>(elapsed.elapsed()) / 1000.0 /
                                           static_cast<double>(done) *
                                           static_cast<double>(channels - done);
                     std::cerr << "\rtunavo: scanned " << done << " of " << channels
                               << " channels, about " << static_cast<long>(left_s + 0.5)
                               << " s left   " << std::flush;
                   });
  std::vector<tuner::ChannelReading> readings;
  std::optional<tuner::ScanStop> stop;
  QObject::connect(&radio, &app::Radio::ScanEnded, &form,
                   [&](app::RoutineEnd, const std::vector<tuner::ChannelReading>& read,
                       const std::optional<tuner::ScanStop>& stopped) {
                     readings = read;
                     stop = stopped;
                   });
  const app::RoutineEnd end = radio.Scan(plan.range, plan.options);
  if (terminal) std::cerr << '\n';
  if (end == app::RoutineEnd::kRefused) {
    std::cerr << "tunavo: the scan could not start\n";
    return kExitFailure;
  }
  if (end == app::RoutineEnd::kCancelled && !stop) {
    stop = tuner::ScanStop{plan.range.ChannelKhz(readings.size()), "interrupted"};
  }
  int status = stop ? kExitFailure : 0;
  std::ofstream csv(plan.csv.toStdString());
  app::WriteScanTable(csv, plan.range, readings, stop);
  csv.close();
  if (!csv) {
    std::cerr << "tunavo: could not write " << plan.csv.toStdString() << '\n';
    status = kExitFailure;
  }
  if (QString error; !app::WriteScanPicture(plan.png, plan.range, readings, stop, error)) {
    std::cerr << "tunavo: " << error.toStdString() << '\n';
    status = kExitFailure;
  }
  if (stop) {
    std::cerr << "tunavo: the scan stopped at "
              << tuner::FrequencyText(plan.range.band, stop->at_khz) << ": " << stop->reason
              << '\n';
  }
  std::cerr << "tunavo: " << readings.size() << " channels written to "
            << plan.csv.toStdString() << " and " << plan.png.toStdString() << '\n';
  return status;
}

void NameApplication() {
  QCoreApplication::setApplicationName(QStringLiteral("Tunavo"));
  QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelpOrVersion(argc, argv)) {
    QCoreApplication core(argc, argv);
    NameApplication();
    const Options options = ParseOptions(core);  // --help and --version end the program here
    if (options.list_devices) return ListDevices();
    return 0;
  }
  // A scan shows no window: it needs no display.
  if (AsksForScan(argc, argv)) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (NoDisplayToOpen(argc, argv)) {
    std::cerr
        << "tunavo: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set): "
        << kWithoutWindow << '\n';
    return kExitUsage;
  }
  const QtMessageHandler previous_handler = qInstallMessageHandler(HoldMessage);
  QApplication application(argc, argv);
  ReleaseHeldMessages(previous_handler);
  NameApplication();
  const Options options = ParseOptions(application);
  if (options.device && (options.simulate || options.device->isEmpty())) {
    std::cerr << (options.simulate ? "tunavo: --device chooses a real board, not --simulate\n"
                                   : "tunavo: --device needs a serial number or BUS:ADDR\n");
    return kExitUsage;
  }
  if (options.stations && !options.simulate) {
    std::cerr << "tunavo: --stations needs --simulate\n";
    return kExitUsage;
  }
  const std::optional<int> latency_timer_ms = LatencyTimerMs(options);
  if (!latency_timer_ms) {
    std::cerr << "tunavo: --latency-timer takes a whole number of milliseconds from "
              << devicelink::kMinLatencyTimerMs << " to " << devicelink::kMaxLatencyTimerMs
              << ", not \"" << options.latency_timer->toStdString() << "\"\n";
    return kExitUsage;
  }
  if (options.scan_out && !options.scan) {
    std::cerr << "tunavo: --scan-out needs --scan RANGE\n";
    return kExitUsage;
  }
  if (options.scan_rds && !options.scan) {
    std::cerr << "tunavo: --scan-rds needs --scan RANGE\n";
    return kExitUsage;
  }
  std::optional<ScanPlan> scan_plan;
  if (options.scan) {
    scan_plan = PlanScan(options);
    if (!scan_plan) return kExitUsage;
  }
  if (options.screenshots && !QDir().mkpath(*options.screenshots)) {
    std::cerr << "tunavo: cannot make " << options.screenshots->toStdString() << '\n';
    return kExitUsage;
  }
  app::InstallFonts();

  // The program's clock always counts real time; on the simulated board the board's own time is
  // real time as well, so that a seek runs visibly.
  devicelink::MonotonicCounter counter;
  std::optional<sim::RealTimeClock> board_time;
  std::optional<sim::Board> simulated_board;
  std::optional<devicelink::FtdiDriver> real_board;
  devicelink::UsbDriver* driver = nullptr;
  if (options.simulate) {
    sim::Band band = sim::DefaultBand();
    if (options.stations) {
      std::string error;
      std::optional<sim::Band> loaded =
          sim::LoadStationFile(options.stations->toStdString(), error);
      if (!loaded) {
        std::cerr << "tunavo: " << error << '\n';
        if (!WithoutScreen()) app::MessageBoxSink().ShowError(error);
        return kExitUsage;
      }
      band = std::move(*loaded);
    }
    board_time.emplace();
    simulated_board.emplace(*board_time, std::move(band));
    simulated_board->usb().SetLatencyTimerMs(*latency_timer_ms);
    driver = &simulated_board->driver();
  } else {
    real_board.emplace(counter, *latency_timer_ms);
    if (options.device) real_board->SelectDevice(options.device->toStdString());
    driver = &*real_board;
  }

  std::optional<devicelink::ExchangeTrace> trace;
  if (options.trace) {
    trace.emplace(counter);
    if (!trace->StreamTo(options.trace->toStdString())) {
      std::cerr << "tunavo: cannot write the bus trace to " << options.trace->toStdString() << '\n';
      return kExitUsage;
    }
  }

  rds::RdsLog rds_log;
  if (options.rds_log) {
    std::string error;
    if (!rds_log.Open(options.rds_log->toStdString(), "Tunavo " PROJECT_VERSION, error)) {
      std::cerr << "tunavo: cannot write the RDS log: " << error << '\n';
      return kExitUsage;
    }
  }

  // Error boxes shown while FormCreate runs close before the window is shown: closing them must
  // not count as closing the last window.
  application.setQuitOnLastWindowClosed(false);
  app::RunEnd run_end;
  if (QString error; !run_end.EndOnSignals(error)) {
    std::cerr << "tunavo: cannot take SIGINT and SIGTERM: " << error.toStdString() << '\n';
    return kExitFailure;
  }
  TerminalErrorSink terminal_errors;
  app::TForm1 form(*driver, counter, WithoutScreen() ? &terminal_errors : nullptr, {},
                   trace ? &*trace : nullptr);
  if (rds_log.open()) app::LogRadio(form.radio(), rds_log);
  form.FormCreate();
  int status = 0;
  // Remote control's clients and the pages take their turns from one unit.
  app::Turns turns(form.radio());
  // A close or a signal during a routine (a scan) cancels it at its next step.
  QObject::connect(&run_end, &app::RunEnd::Ending, &form.radio(), &app::Radio::CancelRoutine);
  std::unique_ptr<app::RemoteControl> remote;
  WebPage web_page;
  if (scan_plan) {
    status = RunScan(form, run_end, *scan_plan);
  } else {
    run_end.EndOnClose(form);
    if (!run_end.ended()) form.show();
    application.setQuitOnLastWindowClosed(true);
    if (options.remote_port) {
      remote = app::StartRemoteControl(form.radio(), turns, form, *options.remote_port,
                                       QCoreApplication::applicationVersion());
    }

    if (options.web) web_page = StartWebPage(form, turns, *options.web);

    if (options.screenshots) {
      QTimer::singleShot(0, &form,
                         [&form, dir = *options.screenshots] { PhotographTabs(form, dir); });
    }
    status = run_end.Run();
    remote.reset();  // closes every client
  }

  if (trace) {
    const std::string path = options.trace->toStdString();
    if (trace->Finish()) {
      std::cerr << "tunavo: bus trace written to " << path << '\n';
    } else {
      std::cerr << "tunavo: could not write all of the bus trace to " << path << '\n';
      if (status == 0) status = kExitFailure;
    }
  }
  if (rds_log.open() && !rds_log.good()) {
    std::cerr << "tunavo: could not write all of the RDS log to " << rds_log.path() << '\n';
    if (status == 0) status = kExitFailure;
  }
  return status;
}
