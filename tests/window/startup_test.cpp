// Start-up: the window as FormCreate leaves it, its controls, the photograph, start-up without a
// device, and closing the window.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

#include "window/photo.h"
#include "app_fixture.h"

using app::TForm1;
using app_test::AppFixture;

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { f_ = std::make_unique<AppFixture>(); }
  void cleanup() {
    QCOMPARE(f_->board.chip().host_mistakes(), size_t{0});
    f_.reset();
  }

  void startState();
  void controls_data();
  void controls();
  void focusOrder();
  void photograph();
  void noDevice();
  void closingSendsNothing();

 private:
  std::unique_ptr<AppFixture> f_;
};

void StartupTest::startState() {
  TForm1& form = f_->form;
  form.FormCreate();

  QCOMPARE(form.windowTitle(), QStringLiteral("Tunavo"));
  QCOMPARE(form.objectName(), QStringLiteral("Form1"));
  QCOMPARE(form.TabControl1.count(), 3);
  QCOMPARE(form.TabControl1.tabText(0), QStringLiteral("SI4735"));
  QCOMPARE(form.TabControl1.tabText(1), QStringLiteral("FM"));
  QCOMPARE(form.TabControl1.tabText(2), QStringLiteral("AM"));
  QCOMPARE(form.TabControl1.currentIndex(), TForm1::kTabStart);
  QVERIFY(form.PanelStart.isVisibleTo(&form));
  QVERIFY(!form.PanelFM.isVisibleTo(&form));
  QVERIFY(!form.PanelAM.isVisibleTo(&form));
  QVERIFY(!form.Timer1.isActive());
  QVERIFY(!form.Timer2.isActive());
  QVERIFY(!form.Timer3.isActive());
  QCOMPARE(form.Timer1.interval(), 1000);
  QCOMPARE(form.Timer2.interval(), 1000);
  QCOMPARE(form.Timer3.interval(), 500);

  QCOMPARE(form.Edit1.text(), QStringLiteral("6075"));
  QCOMPARE(form.Edit2.text(), QStringLiteral("8880"));
  for (QLineEdit* display : {&form.Edit3, &form.Edit4, &form.Edit5, &form.Edit6, &form.Edit7,
                             &form.Edit10, &form.Edit11}) {
    QCOMPARE(display->text(), QStringLiteral(" "));
  }
  QCOMPARE(form.Edit8.text(), QString());
  QCOMPARE(form.Edit9.text(), QString());
  for (QScrollBar* volume : {&form.ScrollBar1, &form.ScrollBar2}) {
    QCOMPARE(volume->orientation(), Qt::Horizontal);
    QCOMPARE(volume->minimum(), 30);
    QCOMPARE(volume->maximum(), 63);
    QCOMPARE(volume->value(), 47);
    QCOMPARE(volume->pageStep(), 1);  // a click beside the thumb moves by one step
  }
  QVERIFY(!form.RDS.isVisibleTo(&form));

  // The shared state and the RDS state: zero, the text buffers blank.
  QCOMPARE(form.CurrentFrequency, 0);
  QCOMPARE(form.LastFrequency, 0);
  QCOMPARE(form.Rds.RdsRunning, 0);
  QCOMPARE(form.Rds.ClockTimeValid, 0);
  for (uint8_t c : form.Rds.StationName) QCOMPARE(c, uint8_t{' '});
  for (uint8_t c : form.Rds.RadioText) QCOMPARE(c, uint8_t{' '});

  // The device: open in synchronous bit-bang mode at 38400, the bus idle with the tuner running;
  // the tuner had its reset pulse and no command, and is powered down.
  sim::UsbChip& usb = f_->board.usb();
  QVERIFY(usb.is_open());
  QCOMPARE(usb.bit_mode(), uint8_t{4});
  QCOMPARE(usb.baud_rate(), 38400);
  QCOMPARE(usb.pins(), uint8_t{0x15});
  QVERIFY(!f_->board.chip().in_reset());
  QVERIFY(f_->board.chip().command_log().empty());
  QVERIFY(f_->board.chip().power() == sim::ChipPower::kDown);
  QCOMPARE(f_->pumps, 1);
  QVERIFY(f_->errors.messages.empty());
}

namespace {
QString TextOf(QWidget* w) {
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* panel = qobject_cast<app::Panel*>(w)) return panel->caption();
  return QString();
}
}  // namespace

// The form's table: each control's parent, place and size, text and font size. A null text is a
// control the table gives no text (the image, the scroll bars); font size 0 one without a font of
// its own (the image). Font sizes the table does not give are the form's 11 pixels.
void StartupTest::controls_data() {
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("fontPixels");

  auto row = [](const char* name, const char* parent, QRect geometry, const char* text,
                int font_pixels = 11) {
    QTest::newRow(name) << QString::fromLatin1(parent) << geometry
                        << (text ? QString::fromUtf8(text) : QString()) << font_pixels;
  };
  row("PanelStart", "TabControl1", {0, 24, 457, 257}, "PanelStart", 32);
  row("Image1", "PanelStart", {56, 16, 313, 209}, nullptr, 0);
  row("PanelAM", "TabControl1", {0, 24, 457, 257}, " ");
  row("Vol", "PanelAM", {72, 24, 15, 13}, "Vol");
  row("Edit1", "PanelAM", {16, 73, 73, 32}, "6075", 19);
  row("Button3", "PanelAM", {112, 72, 81, 33}, "kHz");
  row("Button7", "PanelAM", {216, 72, 81, 33}, "Suchen +");
  row("Button8", "PanelAM", {320, 72, 81, 33}, "Suchen -");
  row("Button5", "PanelAM", {112, 152, 81, 33}, "S-Meter");
  row("Edit3", "PanelAM", {208, 160, 57, 21}, " ");
  row("Edit4", "PanelAM", {280, 160, 65, 21}, " ");
  row("ScrollBar1", "PanelAM", {120, 24, 281, 17}, nullptr);
  row("Edit5", "PanelAM", {360, 160, 65, 21}, " ");
  row("PanelFM", "TabControl1", {0, 24, 457, 257}, " ");
  row("Volfm", "PanelFM", {40, 24, 15, 13}, "Vol");
  row("ScrollBar2", "PanelFM", {80, 24, 289, 17}, nullptr);
  row("Edit2", "PanelFM", {16, 72, 73, 32}, "8880", 19);
  row("Button9", "PanelFM", {112, 72, 81, 33}, "MHz/100");
  row("Button13", "PanelFM", {216, 72, 81, 33}, "Suchen +");
  row("Button14", "PanelFM", {312, 72, 89, 33}, "Suchen -");
  row("Edit6", "PanelFM", {216, 136, 73, 21}, " ");
  row("Edit7", "PanelFM", {320, 136, 73, 21}, " ");
  row("Button15", "PanelFM", {112, 128, 81, 33}, "S-Meter");
  row("RDS", "PanelFM", {8, 112, 65, 25}, "RDS");
  row("Edit8", "PanelFM", {8, 224, 433, 22}, "", 11);
  row("Edit9", "PanelFM", {88, 184, 105, 24}, "", 13);
  row("RDSstop", "PanelFM", {8, 184, 65, 25}, "RDS stop");
  row("Button1", "PanelFM", {8, 136, 65, 25}, "RDSstart");
  row("Edit10", "PanelFM", {216, 184, 89, 21}, " ");
  row("Edit11", "PanelFM", {320, 184, 121, 21}, " ");
}

// Every control by its form name: parent, place, text, font size, and a name for assistive tools.
// The tab control's panels lie on the area its strip heads (in Qt the strip is a widget of its
// own beside them); their place is taken from the strip's corner, as the table gives it.
void StartupTest::controls() {
  QFETCH(QString, parent);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  QFETCH(int, fontPixels);
  TForm1& form = f_->form;
  auto* control = form.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
  auto* on = form.findChild<QWidget*>(parent);
  QVERIFY(control != nullptr && on != nullptr);
  QWidget* const expected_parent = on == &form.TabControl1 ? on->parentWidget() : on;
  QCOMPARE(control->parentWidget()->objectName(), expected_parent->objectName());
  const QPoint at = control->mapTo(&form, QPoint()) - on->mapTo(&form, QPoint());
  QCOMPARE(QRect(at, control->size()), geometry);
  if (!text.isNull()) QCOMPARE(TextOf(control), text);
  if (fontPixels > 0) QCOMPARE(control->font().pixelSize(), fontPixels);
  QVERIFY(!control->accessibleName().isEmpty());
}

// The keyboard moves through the tab strip, then the FM, AM and start panels' controls, each
// panel's in its own order.
void StartupTest::focusOrder() {
  const QStringList expected = {"TabControl1", "ScrollBar2", "Edit2",   "Button9",    "Button13",
                                "Button14",    "Edit6",      "Edit7",   "Button15",   "RDS",
                                "Edit8",       "Edit9",      "RDSstop", "Button1",    "Edit10",
                                "Edit11",      "Edit1",      "Button3", "Button7",    "Button8",
                                "Button5",     "Edit3",      "Edit4",   "ScrollBar1", "Edit5"};
  QStringList chain;
  QWidget* w = &f_->form.TabControl1;
  do {
    // The strip's own scroll buttons (hidden while all tabs fit) are left out.
    const bool strip_part = w->parentWidget() == &f_->form.TabControl1;
    if ((w->focusPolicy() & Qt::TabFocus) && !strip_part) chain << w->objectName();
    w = w->nextInFocusChain();
  } while (w != &f_->form.TabControl1);
  QCOMPARE(chain, expected);
}

// Decoded the first time it is drawn, drawn unscaled from Image1's top left corner; its bottom
// three rows fall outside the control.
void StartupTest::photograph() {
  TForm1& form = f_->form;
  form.FormCreate();
  QVERIFY(!form.Image1.decoded());
  form.show();
  const QImage shown = form.Image1.grab().toImage().convertToFormat(QImage::Format_RGB888);
  QVERIFY(form.Image1.decoded());

  const QImage& picture = form.Image1.picture();
  QCOMPARE(picture.size(), QSize(313, 212));
  QCOMPARE(shown.size(), QSize(313, 209));

  // Qt's own JPEG reader decodes the same embedded file independently.
  const QImage reference =
      QImage::fromData(app::BoardPhotoJpeg(), "JPEG").convertToFormat(QImage::Format_RGB888);
  QCOMPARE(reference.size(), QSize(313, 212));
  const QPoint points[] = {{0, 0}, {156, 105}, {312, 0}, {40, 150}, {250, 60}, {312, 208}};
  constexpr int kIdctSlack = 3;  // two JPEG decoders may round differently
  for (const QPoint& p : points) {
    QCOMPARE(shown.pixel(p), picture.pixel(p));
    const QColor ours = picture.pixelColor(p);
    const QColor theirs = reference.pixelColor(p);
    QVERIFY2(std::abs(ours.red() - theirs.red()) <= kIdctSlack &&
                 std::abs(ours.green() - theirs.green()) <= kIdctSlack &&
                 std::abs(ours.blue() - theirs.blue()) <= kIdctSlack,
             qPrintable(QStringLiteral("pixel %1,%2").arg(p.x()).arg(p.y())));
  }

  // Broken data gives no picture and a reason, and draws nothing.
  std::string error;
  QVERIFY(app::DecodeJpeg(QByteArray("not a JPEG"), &error).isNull());
  QVERIFY(!error.empty());
}

// Without a device every driver call of FormCreate fails and shows its box; the window opens all
// the same, in its start state.
// Without a board: one box for the open, then the window, its title saying so.
void StartupTest::noDevice() {
  f_->board.usb().Unplug();
  f_->form.FormCreate();
  QCOMPARE(f_->errors.messages, std::vector<std::string>{"FT_Open - Device not found..."});
  QCOMPARE(f_->form.windowTitle(), QStringLiteral("Tunavo \u2013 no board"));
  QVERIFY(f_->form.PanelStart.isVisibleTo(&f_->form));
  QVERIFY(!f_->form.Timer1.isActive() && !f_->form.Timer2.isActive());
  QCOMPARE(f_->pumps, 1);
}

// No close handler: the chip keeps playing, nothing is sent, the device stays open.
void StartupTest::closingSendsNothing() {
  TForm1& form = f_->form;
  form.FormCreate();
  form.show();
  form.TabControl1.setCurrentIndex(TForm1::kTabFm);
  const uint64_t exchanges = f_->board.usb().exchanges();
  QVERIFY(form.close());
  QCOMPARE(f_->board.usb().exchanges(), exchanges);
  QVERIFY(f_->board.usb().is_open());
  QVERIFY(f_->board.chip().power() == sim::ChipPower::kFm);
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
