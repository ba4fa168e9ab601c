// The main window Form1: the three tabs with the start, FM and AM panels, every control, the three
// timers and the state the handlers share. The handlers live in one source file per room:
//   form.cpp            the form, its controls, FormCreate, the RDS state resets, the error box
//   band_switching.cpp  TabControl1Change
//   am_panel.cpp        the AM panel and its poll Timer1
//   fm_panel.cpp        the FM panel and its poll Timer2
//   rds_buttons.cpp     RDS start and stop, the decoding pass and Timer3
//   form_radio_actions.cpp  what the window does for the radio (radio_actions.h): its actions,
//                       the routine run as a handler runs, and the statuses reported to it
//
// Everything runs on the GUI thread. Device work blocks it: busy waits and USB exchanges. Pending
// window messages are let through only at the points the handlers name, through the message pump
// handed to the constructor.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "window/photo.h"
#include "radio/radio.h"
#include "radio/radio_actions.h"
#include "devicelink/clock.h"
#include "devicelink/counter_source.h"
#include "devicelink/error_sink.h"
#include "devicelink/exchange_trace.h"
#include "devicelink/port.h"
#include "devicelink/usb_driver.h"
#include "rds/rds_state.h"
#include "tuner/tuner.h"

namespace app {

// Lets the window process the messages that are pending, once.
using MessagePump = std::function<void()>;

// A panel: a raised frame with its caption centred, under whatever its children cover.
class Panel final : public QFrame {
  Q_OBJECT

 public:
  explicit Panel(QWidget* parent);
  void SetCaption(const QString& caption);
  const QString& caption() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

// The error box of a failed driver call: error icon, title "Fehler", the message, one "OK"
// button; modal, centred on the screen. Returns when the user has pressed "OK". The driver's
// account of the cause, where it has one, is the box's detailed text ("Show Details...").
class MessageBoxSink final : public devicelink::ErrorSink {
 public:
  void ShowError(const std::string& message) override { ShowErrorWithDetail(message, {}); }
  void ShowErrorWithDetail(const std::string& message, const std::string& detail) override;
};

// Passes each message on to the sink that shows it and knows while one is being shown. The box
// runs a message loop of its own in which timer ticks go on; the window's ticks ask here and
// leave the bus alone while a box is open, so that the exchange the box interrupted is never
// mixed with another.
class ErrorBoxGuard final : public devicelink::ErrorSink {
 public:
  explicit ErrorBoxGuard(devicelink::ErrorSink& target) : target_(target) {}
  void ShowError(const std::string& message) override { ShowErrorWithDetail(message, {}); }
  void ShowErrorWithDetail(const std::string& message, const std::string& detail) override;
  bool open() const { return open_boxes_ > 0; }
  // Called whenever a box has closed.
  void SetClosedListener(std::function<void()> listener) { closed_listener_ = std::move(listener); }

 private:
  devicelink::ErrorSink& target_;
  int open_boxes_ = 0;
  std::function<void()> closed_listener_;
};

class TForm1 : public QWidget, private RadioActions {
  Q_OBJECT

 public:
  // Tab indexes of TabControl1.
  static constexpr int kTabStart = 0;
  static constexpr int kTabFm = 1;
  static constexpr int kTabAm = 2;

  // What a frequency field shows when the poll reads frequency 0.
  static constexpr int32_t kAmStartKhz = 6075;
  static constexpr int32_t kFmStart10Khz = 8880;

  // The window's title, and the title while the board does not answer. While it answers, a
  // notice of the driver's (a setting the chip refused) follows the name after a dash.
  static constexpr const char* kTitle = "Tunavo";
  static constexpr const char* kTitleNoBoard = "Tunavo \u2013 no board";

  static constexpr int kPollIntervalMs = kPollPeriodMs;  // Timer1 and Timer2
  static constexpr int kRdsIntervalMs = 500;    // Timer3

  // `driver`: the board's USB chip (real or simulated). `counter`: what the millisecond clock
  // counts. `errors`: where failed driver calls are shown (nullptr: the window's own modal box).
  // `process_messages`: lets pending window messages run (empty: the application's event
  // processing). `trace`: records every USB exchange while not null.
  TForm1(devicelink::UsbDriver& driver, devicelink::CounterSource& counter,
         devicelink::ErrorSink* errors = nullptr, MessagePump process_messages = {},
         devicelink::ExchangeTrace* trace = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Brings the USB device and the tuner into their start state. Called once, after the window
  // exists and before it is first shown.
  void FormCreate();

  // RadioText and StationName to spaces.
  void ResetRdsBuffers();
  // Empties the four RDS fields; the clock time is shown again only after a new clock group.
  void ClearRdsDisplay();

  // Timers switch only on and off: on starts a full period only when the timer is off.
  void SwitchOn(QTimer& timer);
  static void SwitchOff(QTimer& timer);

  // The radio, for what is built beside the window.
  Radio& radio() { return radio_; }

  // True while an error box is showing a failed driver call.
  bool ErrorBoxOpen() const override { return error_guard_.open(); }

  // True while a handler has let pending messages run (its message processing step, or an error
  // box's own loop) and has not yet returned: whatever runs now runs inside that handler.
  bool InsideHandler() const override { return pumping_ > 0 || ErrorBoxOpen(); }

  devicelink::Clock& clock() { return clock_; }
  devicelink::Port& port() { return port_; }
  tuner::Tuner& tuner() { return tuner_; }

  // ---- Controls, in the order they are created (a later sibling lies above an earlier one) ----
  // The tab control: its tab strip TabControl1 and, in the same rectangle, the area that holds
  // the three panels on top of each other below the strip.
  QWidget TabControl1Area;
  QTabBar TabControl1;
  Panel PanelStart;
  PhotoView Image1;
  Panel PanelAM;
  QLabel Vol;
  QLineEdit Edit1;
  QPushButton Button3;
  QPushButton Button7;
  QPushButton Button8;
  QPushButton Button5;
  QLineEdit Edit3;
  QLineEdit Edit4;
  QScrollBar ScrollBar1;
  QLineEdit Edit5;
  Panel PanelFM;
  QLabel Volfm;
  QScrollBar ScrollBar2;
  QLineEdit Edit2;
  QPushButton Button9;
  QPushButton Button13;
  QPushButton Button14;
  QLineEdit Edit6;
  QLineEdit Edit7;
  QPushButton Button15;
  QPushButton RDS;
  QLineEdit Edit8;
  QLineEdit Edit9;
  QPushButton RDSstop;
  QPushButton Button1;
  QLineEdit Edit10;
  QLineEdit Edit11;
  QTimer Timer1;  // AM poll
  QTimer Timer2;  // FM poll
  QTimer Timer3;  // RDS decoding

  // ---- Shared tuning state ----
  int32_t CurrentFrequency = 0;
  int32_t LastFrequency = 0;
  int32_t AntennaCapacitance = 0;

  // ---- RDS state: text buffers, clock time and RdsRunning ----
  rds::RdsState Rds;

 signals:
  // `timer` was off and has been switched on: a full period starts now. Lets a message loop of
  // its own (one on simulated time) follow the window's timers.
  void TimerSwitchedOn(QTimer* timer);

 public slots:
  // Band switching (band_switching.cpp).
  void TabControl1Change();

  // AM panel (am_panel.cpp).
  void Button3Click();  // "kHz": tune
  void Button7Click();  // "Suchen +"
  void Button8Click();  // "Suchen -"
  void Button5Click();  // "S-Meter"
  void ScrollBar1Change();
  void Timer1Timer();  // AM poll

  // FM panel (fm_panel.cpp).
  void Button9Click();   // "MHz/100": tune
  void Button13Click();  // "Suchen +"
  void Button14Click();  // "Suchen -"
  void Button15Click();  // "S-Meter"
  void ScrollBar2Change();
  void Timer2Timer();  // FM poll

  // RDS (rds_buttons.cpp).
  void RDSClick();  // one decoding pass
  void Timer3Timer();
  void Button1Click();  // "RDSstart"
  void RDSstopClick();  // "RDS stop"

 protected:
  // While a routine runs: a click or key on any control of the window cancels it first.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ---- What the window does for the radio (form_radio_actions.cpp) ----
  bool BoardFailed() const override { return port_.failed(); }
  int Volume(Band band) const override;
  int MinVolume() const override { return ScrollBar2.minimum(); }
  int MaxVolume() const override { return ScrollBar2.maximum(); }
  bool RdsWanted() const override { return Rds.RdsRunning == 1; }
  int32_t FieldWord(Band band) const override;
  bool TuneTo(Band band, bool switch_first, int32_t word) override;
  bool SwitchBand(Band band) override;
  bool ReadSignal(Band band) override;
  bool SetVolume(Band band, int volume) override;
  bool Seek(Band band, bool up) override;
  void StartRds() override { Button1Click(); }
  void StopRds() override { RDSstopClick(); }
  bool PollNow(Band band) override;
  bool OneOffSignalRead(Band band) override;
  RoutineEnd RunAsHandler(Band band, const RoutineStep& step) override;

  // The routine RunAsHandler runs, while it runs.
  struct Routine {
    Band band = Band::kNone;
    uint16_t word = 0;  // the channel the chip was on
    bool timer1 = false, timer2 = false, timer3 = false;  // on before it started
    bool ended = false;
  };
  // Cancels a running routine: ends it now.
  void CancelRoutine() override;
  // Tunes the chip back, shows it and lets the poll and RDS run as before.
  void EndRoutine();
  Routine* routine_ = nullptr;

  void CreateControls();
  void BindEvents();
  // A handler that talks to the board begins: a routine running between its steps ends first;
  // while the port has failed, the handler may try once more.
  void BeginAction() {
    CancelRoutine();
    port_.AllowRetry();
  }
  // Before a band block: a port that has failed opens the device again, as at start-up, so that
  // a board plugged in after start-up (or back in) plays without a restart.
  void ReconnectIfFailed();
  void ProcessMessages();
  // The title for the port's state and the driver's notice.
  void ShowBoardState();

  // The three blocks of TabControl1Change. A band block returns false when a tab change handled
  // at its message processing step has taken over.
  void ShowStartPanel();
  bool SwitchToFm();
  bool SwitchToAm();
  void ShowPanels(bool start, bool fm, bool am);

  // The AM seek of "Suchen +" and "Suchen -".
  void AmSeek(uint8_t direction);
  // The FM seek of "Suchen +" and "Suchen -".
  void FmSeek(uint8_t direction);

  devicelink::UsbDriver& driver_;
  MessageBoxSink box_sink_;
  ErrorBoxGuard error_guard_;
  MessagePump process_messages_;
  int pumping_ = 0;  // message processing steps in progress
  devicelink::Clock clock_;
  devicelink::Port port_;
  tuner::Tuner tuner_;
  Radio radio_;
};

// Loads the fonts the window asks for where the machine has them under other names: the
// "MS Sans Serif" of Wine's fonts, and Liberation Mono for "Courier New". Safe to call when
// neither is installed: Qt's nearest match is used then.
void InstallFonts();

}  // namespace app
