/*
 * Sorts the command line before Qt starts, holds Qt's start-up messages so that a fatal one
 * becomes one line and status 2, and sends errors to the standard error when there is no screen.
 * HoldMessage must be installed before the application is made, and ReleaseHeldMessages called
 * once it stands; both share the held list.
 */
#include "program/display_check.h"

#include <QGuiApplication>

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "program/options.h"

namespace app {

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

bool AsksForScan(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // --scan-out and --scan-repeat match by prefix, so their =value forms count too; --scan-rds
    // alone matches nothing here.
    if (arg == "--scan" || arg.starts_with("--scan=") || arg.starts_with("--scan-out") ||
        arg.starts_with("--scan-repeat")) {
      return true;
    }
  }
  return false;
}

namespace {

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as unset.
  return value != nullptr && *value != '\0';
}

}  // namespace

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

namespace {

struct HeldMessage {
  QtMsgType type;
  const char* file;  // the context's strings are Qt's own literals
  int line;
  const char* function;
  const char* category;
  QString text;
};
std::vector<HeldMessage>& HeldMessages() {
  // A function-local static, so the list exists as soon as the first message needs it.
  static std::vector<HeldMessage> held;
  return held;
}

}  // namespace

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // The reason given is the first held message, not the fatal one; _Exit ends the process at once,
  // without Qt's abort.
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
  // The previous handler goes back first, so the replayed messages go out as they would have
  // without holding.
  qInstallMessageHandler(previous);
  for (const HeldMessage& m : HeldMessages()) {
    const QMessageLogContext context(m.file, m.line, m.function, m.category);
    qt_message_output(m.type, context, m.text);
  }
  HeldMessages().clear();
}

bool WithoutScreen() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void TerminalErrorSink::ShowError(const std::string& message) {
  std::cerr << "tunavo: " << message << std::endl;
}

}  // namespace app
