// RDS on the FM panel: the start and stop buttons, Timer3 and the decoded fields.
#include <QTest>

#include "app_fixture.h"
#include "virtual_message_loop.h"

using app::TForm1;
using app_test::AppFixture;

class RdsButtonsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = app_test::StartedBoard(TForm1::kTabFm);
    f_->Elapse(100);
    loop_ = std::make_unique<app_test::VirtualMessageLoop>(f_->form, f_->time);
    f_->message_loop = [this] { loop_->ProcessPending(); };
  }
  void cleanup() {
    f_->CheckCleanRun();
    f_->message_loop = {};
    loop_.reset();
    f_.reset();
  }

  void startAndStop();
  void decodingFillsTheFields();
  void textIsShownAsUtf8();
  void stopFreezesTheFieldsAndSeekOrTuneBlankThem();

 private:
  // Lets the window run with its timers, half a second at a time, until `done` or `passes` times.
  template <typename Done>
  void Decode(int passes, Done done) {
    for (int pass = 0; pass < passes && !done(); ++pass) {
      loop_->RunUntil(f_->time.NowNs() + 500 * AppFixture::kNsPerMs);
    }
  }
  std::unique_ptr<AppFixture> f_;
  std::unique_ptr<app_test::VirtualMessageLoop> loop_;
};

void RdsButtonsTest::startAndStop() {
  TForm1& form = f_->form;
  form.Button1Click();
  QCOMPARE(form.Rds.RdsRunning, 1);
  QVERIFY(form.Timer3.isActive());
  form.RDSstopClick();
  QCOMPARE(form.Rds.RdsRunning, 0);
  QVERIFY(!form.Timer3.isActive());
  form.Button1Click();  // on again at once, without waiting for a poll tick
  QVERIFY(form.Timer3.isActive());
  form.RDS.click();  // the hidden button's binding: one pass
  QVERIFY(form.Edit10.text().startsWith(QStringLiteral("Freq: ")));
}

// Station name, radiotext and an alternative frequency within a few passes; the clock time only
// once a clock-time group has come (at the full minute, ten seconds after the stations' start).
void RdsButtonsTest::decodingFillsTheFields() {
  TForm1& form = f_->form;
  form.Button1Click();
  Decode(40, [&] {
    return form.Edit9.text() == QStringLiteral("RHEIN FM") &&
           form.Edit8.text().startsWith(QStringLiteral("Rhein FM 88,8"));
  });
  QCOMPARE(form.Edit9.text(), QStringLiteral("RHEIN FM"));
  QVERIFY(form.Edit8.text().startsWith(QStringLiteral("Rhein FM 88,8")));
  QCOMPARE(form.Edit11.text(), QStringLiteral(" "));  // not written before a clock-time group

  Decode(40, [&] { return form.Edit11.text() != QStringLiteral(" "); });
  QCOMPARE(form.Edit11.text(), QStringLiteral("12:00   UTC: 10:00"));
  QCOMPARE(form.Rds.ClockTimeValid, 1);
  Decode(10, [&] { return form.Edit10.text() != QStringLiteral("Freq: 0"); });
  QVERIFY(form.Edit10.text() == QStringLiteral("Freq: 9150") ||
          form.Edit10.text() == QStringLiteral("Freq: 10020"));
}

void RdsButtonsTest::textIsShownAsUtf8() {
  TForm1& form = f_->form;
  form.Edit2.setText(QStringLiteral("9430"));
  form.Button9Click();
  form.Button1Click();
  const QString name = QStringLiteral("S\u00FCdwelle");
  Decode(20, [&] { return form.Edit9.text().compare(name, Qt::CaseInsensitive) == 0; });
  QCOMPARE(form.Edit9.text().toLower(), name.toLower());
}

// "RDS stop" leaves the fields as they are and nothing brings the passes back; a seek or a tune
// blanks the fields, and after the next poll tick the new station's name comes in.
void RdsButtonsTest::stopFreezesTheFieldsAndSeekOrTuneBlankThem() {
  TForm1& form = f_->form;
  form.Button1Click();
  Decode(20, [&] { return form.Edit9.text() == QStringLiteral("RHEIN FM"); });
  QCOMPARE(form.Edit9.text(), QStringLiteral("RHEIN FM"));

  form.RDSstopClick();
  const QStringList frozen = {form.Edit8.text(), form.Edit9.text(), form.Edit10.text(),
                              form.Edit11.text()};
  f_->Elapse(1000);
  form.Timer2Timer();  // the poll does not switch decoding back on
  QVERIFY(!form.Timer3.isActive());
  QCOMPARE(
      (QStringList{form.Edit8.text(), form.Edit9.text(), form.Edit10.text(), form.Edit11.text()}),
      frozen);

  for (const char* how : {"seek", "tune"}) {
    form.Button1Click();
    if (QByteArray(how) == "seek") {
      form.Button13Click();
    } else {
      form.Edit2.setText(QStringLiteral("8880"));
      form.Button9Click();
    }
    QVERIFY(!form.Timer3.isActive());
    for (QLineEdit* field : {&form.Edit8, &form.Edit9, &form.Edit10, &form.Edit11}) {
      QCOMPARE(field->text(), QString());
    }
    // The poll follows the seek or tune to its end and brings decoding back.
    for (int tick = 0; tick < 30 && form.Timer2.isActive(); ++tick) {
      f_->Elapse(1000);
      form.Timer2Timer();
    }
    QVERIFY(form.Timer3.isActive());
    if (QByteArray(how) == "seek") {
      // The seek stopped on a station without RDS: the fields stay blank, the old name never
      // comes back.
      QCOMPARE(form.Edit2.text(), QStringLiteral("9030"));
      Decode(10, [] { return false; });
      QCOMPARE(form.Edit9.text().trimmed(), QString());
      QCOMPARE(form.Edit8.text().trimmed(), QString());
    } else {
      Decode(20, [&] { return form.Edit9.text() == QStringLiteral("RHEIN FM"); });
      QCOMPARE(form.Edit9.text(), QStringLiteral("RHEIN FM"));
    }
  }
}

QTEST_MAIN(RdsButtonsTest)
#include "rds_buttons_test.moc"
