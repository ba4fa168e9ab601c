// The display check: what can be answered without a display, what the program says when there is
// none to open a window on (in place of Qt's abort), and where error boxes go without a screen.
#pragma once

#include <QString>
#include <QtGlobal>
#include <string>

#include "devicelink/error_sink.h"

namespace app {

// --help, --version and --list-devices need no display: they are answered before the window
// system is asked.
bool AsksForHelpOrVersion(int argc, char** argv);

// True when the command line asks for a scan (or names its output): the program then needs no
// display.
bool AsksForScan(int argc, char** argv);

// Qt aborts the program (status 134, a core) when it finds no display to open a window on. The
// program says instead what to do, in one line, and ends with status 2.
inline constexpr const char* kWithoutWindow =
    "start it on a desktop, or without a window with -platform offscreen (or "
    "QT_QPA_PLATFORM=offscreen) and drive it with --remote";

// No display named (X11 or Wayland) and no platform chosen, on the command line or in the
// environment: Qt would try X11 and fail.
bool NoDisplayToOpen(int argc, char** argv);

// While the application is being made, Qt's messages are held back (HoldMessage, installed as
// Qt's message handler). When the display that was named cannot be reached (or the platform
// chosen does not exist), Qt ends with a fatal message; the program ends instead with one line
// that gives Qt's first reason, status 2. Otherwise the held messages go out as usual once the
// application stands (ReleaseHeldMessages).
void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text);
void ReleaseHeldMessages(QtMessageHandler previous);

// Without a screen (Qt's offscreen or minimal platform) nobody sees an error box, nor can close it:
// the program would wait for it for ever. Each message goes to the standard error instead.
bool WithoutScreen();

class TerminalErrorSink final : public devicelink::ErrorSink {
 public:
  void ShowError(const std::string& message) override;
};

}  // namespace app
