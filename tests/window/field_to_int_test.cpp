// FieldToInt: how a frequency field's text becomes the number that is tuned.
#include "window/field_to_int.h"

#include <QTest>
#include <cstdint>
#include <random>
#include <string>

// Checks FieldToInt against fixed rows and against an independent 64-bit reimplementation, and
// checks FrequencyWord on a few values.
class FieldToIntTest : public QObject {
  Q_OBJECT

 private slots:
  void conversion_data();
  void conversion();
  void frequencyWord_data();
  void frequencyWord();
  void randomTextsAgreeWithAReference();
};

void FieldToIntTest::conversion_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("value");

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
  QTest::newRow("largest") << "2147483647" << 2147483647;
  // The nine-digit prefix 214748364 is not above the decimal limit, so the tenth digit is still
  // added and 2147483648 keeps only its low 32 bits.
  QTest::newRow("wraps to negative") << "2147483648" << -2147483647 - 1;
  QTest::newRow("overflow stops before the tenth digit") << "2147483650" << 214748365;
  QTest::newRow("overflow stop") << "99999999999" << 999999999;
  QTest::newRow("overflow stop keeps the sign") << "-99999999999" << -999999999;
  QTest::newRow("minus pattern wraps") << "-2147483648" << -2147483647 - 1;
  QTest::newRow("hex 32-bit pattern") << "$FFFFFFFF" << -1;
  QTest::newRow("hex overflow stop") << "$123456789" << 0x12345678;
  QTest::newRow("wider than 16 bits") << "70000" << 70000;
  QTest::newRow("umlaut stops") << QString::fromUtf8("12\xC3\xA4") << 12;
}

void FieldToIntTest::conversion() {
  QFETCH(QString, text);
  QFETCH(int, value);
  // The text reaches FieldToInt as UTF-8 bytes, so the umlaut arrives as two non-digit bytes and
  // the conversion stops before them.
  QCOMPARE(app::FieldToInt(text.toStdString()), value);
}

void FieldToIntTest::frequencyWord_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("word");
  QTest::newRow("in range") << 8880 << 8880;
  // Only the low 16 bits survive here: 70000 - 65536 = 4464, and -1 becomes 65535.
  QTest::newRow("70000") << 70000 << 4464;
  QTest::newRow("-1") << -1 << 65535;
  QTest::newRow("zero") << 0 << 0;
}

void FieldToIntTest::frequencyWord() {
  QFETCH(int, value);
  QFETCH(int, word);
  QCOMPARE(static_cast<int>(app::FrequencyWord(value)), word);
}

namespace {

// The conversion written again another way: 64-bit arithmetic over the text cut into its parts.
int32_t ReferenceFieldToInt(const std::string& text) {
  // Only spaces are skipped; a leading tab is left in place, is no digit, and so yields 0.
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  std::string rest = text.substr(start);
  bool negative = false;
  // The sign is looked for once, right after the blanks; a blank after it stops the digits at
  // once, so "- 5" gives 0.
  const bool has_sign = !rest.empty() && (rest[0] == '-' || rest[0] == '+');
  if (has_sign) {
    negative = rest[0] == '-';
    rest.erase(0, 1);
  }
  int base = 10;
  // Hex marks count only when no sign came first, which is why "-$10" gives 0.
  if (!has_sign && !rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    base = 16;
    rest.erase(0, 1);
  } else if (!has_sign && rest.size() >= 2 && rest[0] == '0' &&
             (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    rest.erase(0, 2);
  }
  const std::string digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  // Checked before each digit is added: a value already above this limit stops the loop, so
  // "2147483650" ends at 214748365 and "$123456789" at 0x12345678.
  const int64_t limit = base == 16 ? 0x0FFFFFFF : 214748364;
  int64_t value = 0;
  for (char c : rest) {
    const size_t d = digits.find(c);
    if (d == std::string::npos || value > limit) break;
    // Upper-case A to F sit six places after a to f in the digit string, so subtracting 6 maps
    // them to 10 to 15.
    value = value * base + static_cast<int64_t>(d < 16 ? d : d - 6);
  }
  const int64_t signed_value = negative ? -value : value;
  // Negating in 64 bits and then keeping the low 32 bits reproduces the wrap: "$FFFFFFFF" gives
  // -1, and "-2147483648" gives INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(signed_value & 0xFFFFFFFF));
}

}  // namespace

// Random field texts of digits, signs, blanks, hex marks and long numbers.
void FieldToIntTest::randomTextsAgreeWithAReference() {
  // A fixed seed makes any disagreement show up again on the next run.
  std::mt19937 random(8880);
  // The blank appears twice, so it is drawn twice as often as any other character; '.' and 'k'
  // stand for text that ends a number.
  const std::string alphabet = "  +-0123456789abcdefABCDEFxX$.k";
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 16);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    // In one text of four, two generator outputs are appended, giving numbers long enough to reach
    // the overflow stop.
    if (random() % 4 == 0) text += std::to_string(random()) + std::to_string(random());
    const int32_t expected = ReferenceFieldToInt(text);
    const int32_t actual = app::FieldToInt(text);
    if (actual != expected) {
      QFAIL(qPrintable(QStringLiteral("\"%1\": %2, reference %3")
                           .arg(QString::fromStdString(text))
                           .arg(actual)
                           .arg(expected)));
    }
  }
}

// The conversions need no application object, so the test runs without one.
QTEST_APPLESS_MAIN(FieldToIntTest)
#include "field_to_int_test.moc"
