#include "program/screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <iostream>

#include "program/options.h"

namespace app {
namespace {

// --screenshots: how long each tab is left to settle before it is photographed. FM has RDS
// started, so the station name and some radiotext have come in.
constexpr int kStartSettleMs = 500;
constexpr int kFmSettleMs = 5000;
constexpr int kAmSettleMs = 2500;

}  // namespace

void PhotographTabs(TForm1& form, const QString& dir, int tab) {
  form.TabControl1.setCurrentIndex(tab);  // runs the band switch for FM and AM
  int settle_ms = kStartSettleMs;
  if (tab == TForm1::kTabFm) {
    form.Button1Click();  // RDSstart
    settle_ms = kFmSettleMs;
  } else if (tab == TForm1::kTabAm) {
    settle_ms = kAmSettleMs;
  }
  QTimer::singleShot(settle_ms, &form, [&form, dir, tab] {
    const QString path = QDir(dir).filePath(QStringLiteral("tab-%1.png").arg(tab));
    if (!form.grab().save(path)) {
      std::cerr << "tunavo: could not write " << path.toStdString() << '\n';
      QCoreApplication::exit(kExitFailure);
      return;
    }
    if (tab == TForm1::kTabAm) {
      QCoreApplication::quit();
    } else {
      PhotographTabs(form, dir, tab + 1);
    }
  });
}

}  // namespace app
