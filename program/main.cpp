// Program entry, the order of assembly: the options, the display check, the board (real or
// simulated); then either the band scan on the radio's door without a window, or the main window
// and FormCreate, the front ends asked for (remote control, the page, XDR) and the message loop
// until the window is closed or SIGINT or SIGTERM comes. Ending sends nothing to the tuner.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTimer>
#include <QtGlobal>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "devicelink/exchange_trace.h"
#include "program/board.h"
#include "program/clean_end.h"
#include "program/display_check.h"
#include "program/headless_scan.h"
#include "program/options.h"
#include "program/radio_log.h"
#include "program/screenshots.h"
#include "radio/turns.h"
#include "rds/rds_log.h"
#include "remote/remote_control.h"
#include "scan/scan_run.h"
#include "sim/station_file.h"
#include "web/web_page.h"
#include "xdr/xdr_tuner.h"
#include "window/form.h"

namespace {

void NameApplication() {
  QCoreApplication::setApplicationName(QStringLiteral("Tunavo"));
  QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
}

}  // namespace

int main(int argc, char** argv) {
  using app::kExitFailure;
  using app::kExitUsage;
  if (app::AsksForHelpOrVersion(argc, argv)) {
    QCoreApplication core(argc, argv);
    NameApplication();
    const app::Options options = app::ParseOptions(core);  // --help and --version end it here
    if (options.list_devices) return app::ListDevices();
    return 0;
  }
  // A scan shows no window: it needs no display. Its pictures draw text, which needs the font
  // database of a platform: the offscreen one, which opens nothing.
  const bool scan_asked = app::AsksForScan(argc, argv);
  if (scan_asked) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (app::NoDisplayToOpen(argc, argv)) {
    std::cerr
        << "tunavo: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set): "
        << app::kWithoutWindow << '\n';
    return kExitUsage;
  }
  const QtMessageHandler previous_handler = qInstallMessageHandler(app::HoldMessage);
  // Without a window no widgets: the scan's application is a QGuiApplication.
  const std::unique_ptr<QGuiApplication> application =
      scan_asked ? std::make_unique<QGuiApplication>(argc, argv)
                 : std::make_unique<QApplication>(argc, argv);
  app::ReleaseHeldMessages(previous_handler);
  NameApplication();
  const app::Options options = app::ParseOptions(*application);
  if (!app::OptionsHold(options)) return kExitUsage;
  const int latency_timer_ms = *app::LatencyTimerMs(options);
  std::optional<QByteArray> xdr_password;
  if (options.xdr && !(xdr_password = app::XdrPassword(options))) return kExitUsage;
  std::optional<app::ScanPlan> scan_plan;
  if (options.scan) {
    scan_plan =
        app::PlanScan(*options.scan, options.scan_out, options.scan_rds, options.scan_repeat);
    if (!scan_plan) return kExitUsage;
  }
  if (options.screenshots && !QDir().mkpath(*options.screenshots)) {
    std::cerr << "tunavo: cannot make " << options.screenshots->toStdString() << '\n';
    return kExitUsage;
  }
  app::InstallFonts();

  // The board, and the clock the window counts by.
  std::unique_ptr<app::ProgramBoard> board;
  if (options.simulate) {
    sim::Band band = sim::DefaultBand();
    if (options.stations) {
      std::string error;
      std::optional<sim::Band> loaded =
          sim::LoadStationFile(options.stations->toStdString(), error);
      if (!loaded) {
        std::cerr << "tunavo: " << error << '\n';
        if (!app::WithoutScreen()) app::MessageBoxSink().ShowError(error);
        return kExitUsage;
      }
      band = std::move(*loaded);
    }
    board = std::make_unique<app::ProgramBoard>(std::move(band), latency_timer_ms);
  } else {
    std::optional<std::string> device;
    if (options.device) device = options.device->toStdString();
    board = std::make_unique<app::ProgramBoard>(latency_timer_ms, device);
  }

  // "--scan" read as the value of another option: no scan, and no widgets to show a window with.
  if (!scan_plan && scan_asked) {
    std::cerr << "tunavo: no --scan RANGE given: nothing to scan\n";
    return kExitUsage;
  }

  std::optional<devicelink::ExchangeTrace> trace;
  if (options.trace) {
    trace.emplace(board->counter());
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
  application->setQuitOnLastWindowClosed(false);
  app::RunEnd run_end;
  if (QString error; !run_end.EndOnSignals(error)) {
    std::cerr << "tunavo: cannot take SIGINT and SIGTERM: " << error.toStdString() << '\n';
    return kExitFailure;
  }
  app::TerminalErrorSink terminal_errors;
  int status = 0;
  if (scan_plan) {
    // The board, the door and what answers it in the window's place; failed driver calls are
    // lines on the standard error.
    app::HeadlessScan scan(board->driver(), board->counter(), terminal_errors,
                           trace ? &*trace : nullptr);
    if (rds_log.open()) app::LogRadio(scan.radio(), rds_log);
    scan.StartBoard();
    // A signal during the scan cancels it at its next step.
    QObject::connect(&run_end, &app::RunEnd::Ending, &scan.radio(), &app::Radio::CancelRoutine);
    status = scan.Run([&run_end] { return run_end.ended(); }, *scan_plan);
  } else {
    app::TForm1 form(board->driver(), board->counter(),
                     app::WithoutScreen() ? &terminal_errors : nullptr, {},
                     trace ? &*trace : nullptr);
    if (rds_log.open()) app::LogRadio(form.radio(), rds_log);
    form.FormCreate();
    // Remote control's clients and the pages take their turns from one unit.
    app::Turns turns(form.radio());
    // A close or a signal during a routine cancels it at its next step.
    QObject::connect(&run_end, &app::RunEnd::Ending, &form.radio(), &app::Radio::CancelRoutine);
    std::unique_ptr<app::RemoteControl> remote;
    std::unique_ptr<app::XdrTuner> xdr;
    app::WebPage web_page;
    run_end.EndOnClose(form);
    if (!run_end.ended()) form.show();
    application->setQuitOnLastWindowClosed(true);
    if (options.remote_port) {
      QString said;
      remote = app::StartRemoteControl(form.radio(), turns, *options.remote_port,
                                       QCoreApplication::applicationVersion(), said);
      form.setToolTip(said);
    }
    if (options.web) {
      web_page = app::StartWebPage(form.radio(), turns, *options.web,
                                   QCoreApplication::applicationVersion());
    }
    if (options.xdr) {
      QString said;
      xdr = app::StartXdr(form.radio(), turns, *options.xdr, *xdr_password, said);
    }
    if (options.screenshots) {
      QTimer::singleShot(0, &form,
                         [&form, dir = *options.screenshots] { app::PhotographTabs(form, dir); });
    }
    status = run_end.Run();
    remote.reset();  // closes every client
    xdr.reset();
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
