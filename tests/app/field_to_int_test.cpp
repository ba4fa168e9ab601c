// FieldToInt: how a frequency field's text becomes the number that is tuned.
#include "app/field_to_int.h"

#include <QTest>

// Each data row pairs a field's text with the integer FieldToInt must return for it.
// QTEST_APPLESS_MAIN runs the slots without a QApplication.
class FieldToIntTest : public QObject {
  Q_OBJECT

 private slots:
  void conversion_data();
  void conversion();
  void frequencyWord_data();
  void frequencyWord();
};

void FieldToIntTest::conversion_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("value");

  // The rows pin these rules: only spaces are skipped before an optional sign, and digits stop at
  // the first other character. $, x, X, 0x or 0X switch to hex, but only when no sign comes before
  // them.
  QTest::newRow("plain") << "8880" << 8880;
  QTest::newRow("empty") << "" << 0;
  QTest::newRow("blanks only") << "   " << 0;
  QTest::newRow("leading blank") << " 8880" << 8880;
  QTest::newRow("trailing unit") << "8880 kHz" << 8880;
  QTest::newRow("decimal point stops") << "88.8" << 88;
  QTest::newRow("letters") << "abc" << 0;
  QTest::newRow("tab is no blank") << "\t8880" << 0;
  QTest::newRow("plus") << "+6075" << 6075;
  QTest::newRow("minus") << "-5" << -5;
  QTest::newRow("minus, early stop keeps the sign") << "-5 " << -5;
  QTest::newRow("minus, unit keeps the sign") << "-12kHz" << -12;
  QTest::newRow("sign alone") << "-" << 0;
  QTest::newRow("blank after sign") << "- 5" << 0;
  QTest::newRow("dollar hex") << "$22B0" << 0x22B0;
  QTest::newRow("x hex") << "x1f" << 0x1F;
  QTest::newRow("X hex") << "XFF" << 0xFF;
  QTest::newRow("0x hex") << "0x22b0" << 0x22B0;
  QTest::newRow("0X hex") << "0X10" << 16;
  QTest::newRow("hex prefix without digits") << "0x" << 0;
  QTest::newRow("hex stops at non-digit") << "$1G" << 1;
  QTest::newRow("no hex after a sign") << "-$10" << 0;
  QTest::newRow("leading zero") << "0088" << 88;
  // Decimal digits build up in 32 bits. "2147483648" still wraps to INT_MIN, but "2147483650"
  // stops before its tenth digit and keeps 214748365. An over-long field therefore keeps only its
  // leading digits, sign included.
  QTest::newRow("largest") << "2147483647" << 2147483647;
  QTest::newRow("wraps to negative") << "2147483648" << -2147483647 - 1;
  QTest::newRow("overflow stops before the tenth digit") << "2147483650" << 214748365;
  QTest::newRow("overflow stop") << "99999999999" << 999999999;
  QTest::newRow("overflow stop keeps the sign") << "-99999999999" << -999999999;
  QTest::newRow("minus pattern wraps") << "-2147483648" << -2147483647 - 1;
  // "$FFFFFFFF" is the 32-bit pattern of -1, while "$123456789" keeps only its first eight digits.
  QTest::newRow("hex 32-bit pattern") << "$FFFFFFFF" << -1;
  QTest::newRow("hex overflow stop") << "$123456789" << 0x12345678;
  QTest::newRow("wider than 16 bits") << "70000" << 70000;
  // toStdString gives UTF-8, so the multi-byte ä stops the digits like any other non-digit.
  QTest::newRow("umlaut stops") << QString::fromUtf8("12\xC3\xA4") << 12;
}

void FieldToIntTest::conversion() {
  QFETCH(QString, text);
  QFETCH(int, value);
  QCOMPARE(app::FieldToInt(text.toStdString()), value);
}

// FrequencyWord keeps the low 16 bits of the value: 70000 − 65536 = 4464, and -1 becomes 65535.
void FieldToIntTest::frequencyWord_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("word");
  QTest::newRow("in range") << 8880 << 8880;
  QTest::newRow("70000") << 70000 << 4464;
  QTest::newRow("-1") << -1 << 65535;
  QTest::newRow("zero") << 0 << 0;
}

void FieldToIntTest::frequencyWord() {
  QFETCH(int, value);
  QFETCH(int, word);
  QCOMPARE(static_cast<int>(app::FrequencyWord(value)), word);
}

QTEST_APPLESS_MAIN(FieldToIntTest)
#include "field_to_int_test.moc"
