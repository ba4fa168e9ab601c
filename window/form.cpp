// The form: its controls with their places, texts, fonts and start values, the binding of events
// to handlers, FormCreate, the RDS state resets and the error box.
#include "window/form.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <array>
#include <cstdlib>
#include <utility>

namespace app {

namespace {

// The window: outer frame at 362,107, 466 x 315 pixels. The controls are placed in the client
// area, which a classic frame (4 pixels each side, a title bar of 19) leaves at 458 x 288; that
// is the size given to the window here, the window system adds its own frame around it.
constexpr int kFormLeft = 362;
constexpr int kFormTop = 107;
constexpr int kFormOuterWidth = 466;
constexpr int kFormOuterHeight = 315;
constexpr int kClassicBorder = 4;
constexpr int kClassicTitleBar = 19;
constexpr int kFormClientWidth = kFormOuterWidth - 2 * kClassicBorder;
constexpr int kFormClientHeight = kFormOuterHeight - 2 * kClassicBorder - kClassicTitleBar;

// The tab control and its panels.
constexpr int kTabControlWidth = 457;
constexpr int kTabControlHeight = 281;
constexpr int kTabStripHeight = 24;
constexpr int kPanelHeight = 257;

// Fonts: the form's "MS Sans Serif" at 11-pixel characters and the larger sizes some controls
// ask for; "Courier New" for the RDS text fields.
constexpr const char* kFormFontFamily = "MS Sans Serif";
constexpr const char* kRdsFontFamily = "Courier New";
constexpr const char* kCourierStandIn = "Liberation Mono";
// Wine's MS Sans Serif holds bitmaps only, in 13, 16 and 20 pixel cells (8, 10 and 12 points), and
// Qt offers the 13-pixel one for every size. Sizes it cannot draw go to its scalable successor.
constexpr const char* kScalableFormFamily = "Microsoft Sans Serif";
constexpr const char* kScalableStandIn = "Liberation Sans";
constexpr int kBitmapSizeSlackPx = 2;
constexpr int kFormFontPx = 11;
constexpr int kFrequencyFontPx = 19;
constexpr int kStartCaptionFontPx = 32;
constexpr int kRadioTextFontPx = 11;
constexpr int kStationNameFontPx = 13;

// Volume scroll bars.
constexpr int kVolumeMin = 30;
constexpr int kVolumeMax = 63;
constexpr int kVolumeStart = 47;
constexpr int kVolumePageStep = 1;

// Where Debian's fonts-wine puts its MS Sans Serif.
constexpr std::array kMsSansSerifFiles = {
    "/usr/share/fonts/truetype/wine/ms_sans_serif.ttf",
    "/usr/share/wine/fonts/ms_sans_serif.ttf",
};

QFont PixelFont(const char* family, int pixels) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  return font;
}

// The form's font with characters `pixels` high.
QFont FormFont(int pixels) {
  QFont font = PixelFont(kFormFontFamily, pixels);
  const QFontMetrics metrics(font);
  if (QFontInfo(font).family() == QLatin1String(kFormFontFamily) &&
      std::abs(metrics.height() - pixels) > kBitmapSizeSlackPx) {
    font.setFamily(QString::fromLatin1(kScalableFormFamily));
  }
  return font;
}

void Place(QWidget& widget, const char* name, const QString& description, int left, int top,
           int width, int height) {
  widget.setObjectName(QString::fromLatin1(name));
  widget.setAccessibleName(description);
  widget.setGeometry(left, top, width, height);
}

void SetUpVolume(QScrollBar& bar) {
  bar.setOrientation(Qt::Horizontal);
  bar.setRange(kVolumeMin, kVolumeMax);
  bar.setValue(kVolumeStart);
  // A click beside the thumb, PageUp and PageDown move the volume by one step, as the arrows do.
  // The thumb keeps the style's smallest size.
  bar.setPageStep(kVolumePageStep);
  bar.setFocusPolicy(Qt::StrongFocus);
}

}  // namespace

// ---- Panel ----

Panel::Panel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
  setAutoFillBackground(true);
}

void Panel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void Panel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

// ---- Error box ----

void MessageBoxSink::ShowErrorWithDetail(const std::string& message, const std::string& detail) {
  // No parent: the box is centred on the screen, not on the window (which may not be shown yet).
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Fehler"), QString::fromStdString(message),
                  QMessageBox::Ok);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  if (!detail.empty()) box.setDetailedText(QString::fromStdString(detail));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void ErrorBoxGuard::ShowErrorWithDetail(const std::string& message, const std::string& detail) {
  struct Open {
    int& count;
    explicit Open(int& c) : count(c) { ++count; }
    ~Open() { --count; }
  };
  {
    const Open open(open_boxes_);
    target_.ShowErrorWithDetail(message, detail);
  }
  if (closed_listener_) closed_listener_();
}

// ---- The form ----

TForm1::TForm1(devicelink::UsbDriver& driver, devicelink::CounterSource& counter,
               devicelink::ErrorSink* errors, MessagePump process_messages,
               devicelink::ExchangeTrace* trace, QWidget* parent)
    : QWidget(parent),
      TabControl1Area(this),
      TabControl1(&TabControl1Area),
      PanelStart(&TabControl1Area),
      Image1(&PanelStart),
      PanelAM(&TabControl1Area),
      Vol(&PanelAM),
      Edit1(&PanelAM),
      Button3(&PanelAM),
      Button7(&PanelAM),
      Button8(&PanelAM),
      Button5(&PanelAM),
      Edit3(&PanelAM),
      Edit4(&PanelAM),
      ScrollBar1(&PanelAM),
      Edit5(&PanelAM),
      PanelFM(&TabControl1Area),
      Volfm(&PanelFM),
      ScrollBar2(&PanelFM),
      Edit2(&PanelFM),
      Button9(&PanelFM),
      Button13(&PanelFM),
      Button14(&PanelFM),
      Edit6(&PanelFM),
      Edit7(&PanelFM),
      Button15(&PanelFM),
      RDS(&PanelFM),
      Edit8(&PanelFM),
      Edit9(&PanelFM),
      RDSstop(&PanelFM),
      Button1(&PanelFM),
      Edit10(&PanelFM),
      Edit11(&PanelFM),
      driver_(driver),
      error_guard_(errors ? *errors : box_sink_),
      process_messages_(std::move(process_messages)),
      clock_(counter),
      port_(driver, clock_, error_guard_),
      tuner_(port_, clock_),
      radio_(clock_) {
  radio_.SetActions(this);
  port_.SetTrace(trace);
  port_.SetFailedListener([this](bool failed) {
    ShowBoardState();
    radio_.ReportBoard(failed);
  });
  tuner_.SetEventListener([this](const tuner::TunerEvent& event) { radio_.Report(event); });
  error_guard_.SetClosedListener([this] { radio_.ReportLetThroughEnded(); });
  CreateControls();
  BindEvents();
}

TForm1::~TForm1() { radio_.SetActions(nullptr); }

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kTitle));
  setFont(FormFont(kFormFontPx));
  move(kFormLeft, kFormTop);
  resize(kFormClientWidth, kFormClientHeight);

  Place(TabControl1Area, "TabControl1Area", tr("Band"), 0, 0, kTabControlWidth, kTabControlHeight);
  Place(TabControl1, "TabControl1", tr("Band"), 0, 0, kTabControlWidth, kTabStripHeight);
  TabControl1.setDrawBase(false);
  TabControl1.setExpanding(false);
  TabControl1.addTab(QStringLiteral("SI4735"));
  TabControl1.addTab(QStringLiteral("FM"));
  TabControl1.addTab(QStringLiteral("AM"));
  TabControl1.setCurrentIndex(kTabStart);

  // Start panel: the photograph covers the caption.
  Place(PanelStart, "PanelStart", tr("Receiver board"), 0, kTabStripHeight, kTabControlWidth,
        kPanelHeight);
  PanelStart.SetCaption(QStringLiteral("PanelStart"));
  PanelStart.setFont(FormFont(kStartCaptionFontPx));
  Place(Image1, "Image1", tr("Photograph of the receiver board"), 56, 16, 313, 209);
  Image1.SetJpeg(BoardPhotoJpeg());

  // AM panel.
  Place(PanelAM, "PanelAM", tr("AM"), 0, kTabStripHeight, kTabControlWidth, kPanelHeight);
  PanelAM.SetCaption(QStringLiteral(" "));
  Place(Vol, "Vol", tr("AM volume"), 72, 24, 15, 13);
  Vol.setText(QStringLiteral("Vol"));
  Place(Edit1, "Edit1", tr("AM frequency in kHz"), 16, 73, 73, 32);
  Edit1.setText(QStringLiteral("6075"));
  Edit1.setFont(FormFont(kFrequencyFontPx));
  Place(Button3, "Button3", tr("Tune AM frequency"), 112, 72, 81, 33);
  Button3.setText(QStringLiteral("kHz"));
  Place(Button7, "Button7", tr("AM seek up"), 216, 72, 81, 33);
  Button7.setText(QStringLiteral("Suchen +"));
  Place(Button8, "Button8", tr("AM seek down"), 320, 72, 81, 33);
  Button8.setText(QStringLiteral("Suchen -"));
  Place(Button5, "Button5", tr("AM signal reading"), 112, 152, 81, 33);
  Button5.setText(QStringLiteral("S-Meter"));
  Place(Edit3, "Edit3", tr("AM signal strength"), 208, 160, 57, 21);
  Edit3.setText(QStringLiteral(" "));
  Place(Edit4, "Edit4", tr("AM signal-to-noise ratio"), 280, 160, 65, 21);
  Edit4.setText(QStringLiteral(" "));
  Place(ScrollBar1, "ScrollBar1", tr("AM volume"), 120, 24, 281, 17);
  SetUpVolume(ScrollBar1);
  Place(Edit5, "Edit5", tr("Antenna tuning capacitance"), 360, 160, 65, 21);
  Edit5.setText(QStringLiteral(" "));

  // FM panel.
  Place(PanelFM, "PanelFM", tr("FM"), 0, kTabStripHeight, kTabControlWidth, kPanelHeight);
  PanelFM.SetCaption(QStringLiteral(" "));
  Place(Volfm, "Volfm", tr("FM volume"), 40, 24, 15, 13);
  Volfm.setText(QStringLiteral("Vol"));
  Place(ScrollBar2, "ScrollBar2", tr("FM volume"), 80, 24, 289, 17);
  SetUpVolume(ScrollBar2);
  Place(Edit2, "Edit2", tr("FM frequency in units of 10 kHz"), 16, 72, 73, 32);
  Edit2.setText(QStringLiteral("8880"));
  Edit2.setFont(FormFont(kFrequencyFontPx));
  Place(Button9, "Button9", tr("Tune FM frequency"), 112, 72, 81, 33);
  Button9.setText(QStringLiteral("MHz/100"));
  Place(Button13, "Button13", tr("FM seek up"), 216, 72, 81, 33);
  Button13.setText(QStringLiteral("Suchen +"));
  Place(Button14, "Button14", tr("FM seek down"), 312, 72, 89, 33);
  Button14.setText(QStringLiteral("Suchen -"));
  Place(Edit6, "Edit6", tr("FM signal strength"), 216, 136, 73, 21);
  Edit6.setText(QStringLiteral(" "));
  Place(Edit7, "Edit7", tr("FM signal-to-noise ratio"), 320, 136, 73, 21);
  Edit7.setText(QStringLiteral(" "));
  Place(Button15, "Button15", tr("FM signal reading"), 112, 128, 81, 33);
  Button15.setText(QStringLiteral("S-Meter"));
  Place(RDS, "RDS", tr("One RDS decoding pass"), 8, 112, 65, 25);
  RDS.setText(QStringLiteral("RDS"));
  RDS.setVisible(false);  // never shown: its handler runs as the body of Timer3's tick
  Place(Edit8, "Edit8", tr("RDS radiotext"), 8, 224, 433, 22);
  Edit8.setFont(PixelFont(kRdsFontFamily, kRadioTextFontPx));
  Place(Edit9, "Edit9", tr("RDS station name"), 88, 184, 105, 24);
  Edit9.setFont(PixelFont(kRdsFontFamily, kStationNameFontPx));
  Place(RDSstop, "RDSstop", tr("Stop RDS decoding"), 8, 184, 65, 25);
  RDSstop.setText(QStringLiteral("RDS stop"));
  Place(Button1, "Button1", tr("Start RDS decoding"), 8, 136, 65, 25);
  Button1.setText(QStringLiteral("RDSstart"));
  Place(Edit10, "Edit10", tr("RDS alternative frequency"), 216, 184, 89, 21);
  Edit10.setText(QStringLiteral(" "));
  Place(Edit11, "Edit11", tr("RDS clock time"), 320, 184, 121, 21);
  Edit11.setText(QStringLiteral(" "));

  // Timers: off at start. Precise: Qt's default timer type may fire up to 5 % early, and a poll
  // is to reach the bus a full period after the action that started it.
  Timer1.setObjectName(QStringLiteral("Timer1"));
  Timer1.setInterval(kPollIntervalMs);
  Timer2.setObjectName(QStringLiteral("Timer2"));
  Timer2.setInterval(kPollIntervalMs);
  Timer3.setObjectName(QStringLiteral("Timer3"));
  Timer3.setInterval(kRdsIntervalMs);
  for (QTimer* timer : {&Timer1, &Timer2, &Timer3}) timer->setTimerType(Qt::PreciseTimer);

  // Focus order: the tab strip, then the panels in their order (FM, AM, start), each panel's
  // controls in theirs.
  QWidget* const focus_order[] = {
      &TabControl1, &ScrollBar2, &Edit2,      &Button9, &Button13, &Button14, &Edit6,
      &Edit7,       &Button15,   &RDS,        &Edit8,   &Edit9,    &RDSstop,  &Button1,
      &Edit10,      &Edit11,     &Edit1,      &Button3, &Button7,  &Button8,  &Button5,
      &Edit3,       &Edit4,      &ScrollBar1, &Edit5,
  };
  for (size_t i = 1; i < std::size(focus_order); ++i) {
    setTabOrder(focus_order[i - 1], focus_order[i]);
  }
}

// Bound after the start values are set, so that none of them runs a handler. The tab strip's
// change runs only on a change of the selected tab, never at start.
void TForm1::BindEvents() {
  connect(&TabControl1, &QTabBar::currentChanged, this, &TForm1::TabControl1Change);
  connect(&Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(&Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(&Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(&Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(&ScrollBar1, &QScrollBar::valueChanged, this, &TForm1::ScrollBar1Change);
  connect(&ScrollBar2, &QScrollBar::valueChanged, this, &TForm1::ScrollBar2Change);
  connect(&Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(&Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
  connect(&Button14, &QPushButton::clicked, this, &TForm1::Button14Click);
  connect(&Button15, &QPushButton::clicked, this, &TForm1::Button15Click);
  connect(&RDS, &QPushButton::clicked, this, &TForm1::RDSClick);
  connect(&Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(&RDSstop, &QPushButton::clicked, this, &TForm1::RDSstopClick);
  connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  connect(&Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
  connect(&Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);
}

void TForm1::FormCreate() {
  Rds.RdsRunning = 0;
  Rds.ClockTimeValid = 0;
  Rds.ClockMinute = 0;
  Rds.ClockHour = 0;

  // No result is looked at: without a device each failing call shows its box and start-up goes
  // on. The reset pulse is timed on the clock's initial calibration, before StartClock.
  port_.PortImage = devicelink::kBusIdleImage;
  port_.OpenPort();
  port_.SetPortBitMode(devicelink::kPinMask, devicelink::kBitModeSyncBitBang);
  port_.PortBaudRate = devicelink::kPortRate;
  port_.SetPortBaudRate();
  ShowBoardState();
  port_.ResetTuner();
  clock_.StartClock();

  ShowPanels(/*start=*/true, /*fm=*/false, /*am=*/false);
  ProcessMessages();
  ResetRdsBuffers();
}

void TForm1::ShowPanels(bool start, bool fm, bool am) {
  PanelStart.setVisible(start);
  PanelFM.setVisible(fm);
  PanelAM.setVisible(am);
}

void TForm1::ShowBoardState() {
  QString title = QString::fromUtf8(port_.failed() ? kTitleNoBoard : kTitle);
  const std::string notice = driver_.Notice();
  if (!port_.failed() && !notice.empty()) {
    title += QStringLiteral(" \u2013 ") + QString::fromStdString(notice);
  }
  setWindowTitle(title);
}

void TForm1::ProcessMessages() {
  struct Pumping {
    int& depth;
    explicit Pumping(int& d) : depth(d) { ++depth; }
    ~Pumping() { --depth; }
  };
  {
    const Pumping pumping(pumping_);
    if (process_messages_) {
      process_messages_();
    } else {
      QCoreApplication::processEvents();
    }
  }
  if (pumping_ == 0) radio_.ReportLetThroughEnded();
}

void TForm1::SwitchOn(QTimer& timer) {
  if (timer.isActive()) return;
  timer.start();
  emit TimerSwitchedOn(&timer);
}

void TForm1::SwitchOff(QTimer& timer) {
  if (timer.isActive()) timer.stop();
}

void TForm1::ResetRdsBuffers() { Rds.ResetRdsBuffers(); }

void TForm1::ClearRdsDisplay() {
  Edit8.clear();
  Edit9.clear();
  Edit10.clear();
  Edit11.clear();
  Rds.ClockTimeValid = 0;
}

// ---- Fonts ----

void InstallFonts() {
  const QStringList families = QFontDatabase::families();
  if (!families.contains(QString::fromLatin1(kFormFontFamily))) {
    for (const char* path : kMsSansSerifFiles) {
      if (!QFile::exists(QString::fromLatin1(path))) continue;
      if (QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0) break;
    }
  }
  if (!families.contains(QString::fromLatin1(kScalableFormFamily)) &&
      families.contains(QString::fromLatin1(kScalableStandIn))) {
    QFont::insertSubstitution(QString::fromLatin1(kScalableFormFamily),
                              QString::fromLatin1(kScalableStandIn));
  }
  if (!families.contains(QString::fromLatin1(kRdsFontFamily)) &&
      families.contains(QString::fromLatin1(kCourierStandIn))) {
    QFont::insertSubstitution(QString::fromLatin1(kRdsFontFamily),
                              QString::fromLatin1(kCourierStandIn));
  }
}

}  // namespace app
