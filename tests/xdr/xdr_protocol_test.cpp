// The XDR protocol's pure parts, socket-free: a table of client lines with the command each is
// taken as, the login's verdicts, and the lines the tuner sends.
#include "xdr/xdr_protocol.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTest>
#include <cctype>
#include <map>

#include "serve/xdr_login.h"

namespace {

// Builds the text form used in the table's second column: the kind's name, then the value for
// kinds that carry one, then the echo text in quotes when the parser filled it. For example, kEcho
// with value 2 and echo "A2" gives `echo 2 "A2"`.
QByteArray Describe(const app::XdrCommand& c) {
  using Kind = app::XdrCommand::Kind;
  // std::map::at throws for a kind missing here, so any new Kind needs an entry before a row can
  // describe it.
  static const std::map<Kind, const char*> names{
      {Kind::kIgnored, "ignored"},  {Kind::kEmpty, "empty"},         {Kind::kHello, "hello"},
      {Kind::kQuit, "quit"},        {Kind::kTune, "tune"},           {Kind::kBand, "band"},
      {Kind::kVolume, "volume"},    {Kind::kInterval, "interval"},   {Kind::kEcho, "echo"},
      {Kind::kBandwidth, "width"},  {Kind::kScanFrom, "scan from"},  {Kind::kScanTo, "scan to"},
      {Kind::kScanStep, "scan step"}, {Kind::kScanWidth, "scan width"},
      {Kind::kScanOnce, "scan"},    {Kind::kScanRepeat, "scan repeat"}};
  QByteArray out = names.at(c.kind);
  // These six kinds are described without their value, so their value field goes unchecked by the
  // table.
  if (c.kind != Kind::kIgnored && c.kind != Kind::kEmpty && c.kind != Kind::kHello &&
      c.kind != Kind::kQuit && c.kind != Kind::kScanOnce && c.kind != Kind::kScanRepeat) {
    out += ' ' + QByteArray::number(c.value);
  }
  // A row such as `echo 0` without quotes would therefore mean an empty echo text.
  if (!c.echo.isEmpty()) out += " \"" + c.echo + '"';
  return out;
}

}  // namespace

class XdrProtocolTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row pairs a client line with the description its parse must give. The line doubles as the
  // row's tag, so a failure is reported by its input. The interval rows show that values are
  // mapped, not copied: 0 becomes 66, 10 becomes 33, 250 stays, and 5000 becomes 1000.
  void Commands_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("command");
    const std::vector<std::pair<const char*, const char*>> rows{
        {"", "empty"},
        {"  ", "empty"},
        {"\r", "empty"},
        {"x", "hello"},
        {"x\r", "hello"},
        {"X", "quit"},
        {"xy", "ignored"},
        {"T95000", "tune 95000"},
        {"T999", "tune 999"},
        {"T0", "tune 0"},
        {"T", "ignored"},
        {"T95.0", "ignored"},
        {"T12345678901", "ignored"},
        {"M0", "band 0"},
        {"M1", "band 1"},
        {"M2", "ignored"},
        {"Y0", "volume 0"},
        {"Y100", "volume 100"},
        {"Y101", "ignored"},
        {"Y-1", "ignored"},
        {"I0", "interval 66"},
        {"I10", "interval 33"},
        {"I250", "interval 250"},
        {"I5000", "interval 1000"},
        {"I-5", "ignored"},
        {"D0", "echo 0 \"D0\""},
        {"A2", "echo 2 \"A2\""},
        {"F-1", "echo -1 \"F-1\""},
        {"F", "ignored"},
        {"G00", "echo 0 \"G00\""},
        {"Z0", "echo 0 \"Z0\""},
        {"Q0", "echo 0 \"Q0\""},
        {"B1", "echo 1 \"B1\""},
        {"V3", "echo 3 \"V3\""},
        {"C0", "echo 0 \"C0\""},
        {"W0", "width 0"},
        {"W110000", "width 110000"},
        {"wL0", "ignored"},
        {"wT1", "ignored"},
        {"Sa87500", "scan from 87500"},
        {"Sb108000", "scan to 108000"},
        {"Sc100", "scan step 100"},
        {"Sw0", "scan width 0"},
        {"S", "scan"},
        {"Sm", "scan repeat"},
        {"Sz5", "ignored"},
        {"Sa", "ignored"},
        {"?", "ignored"},
        {"\xff\x01", "ignored"},
    };
    for (const auto& [line, command] : rows) {
      QTest::newRow(line) << QByteArray(line) << QByteArray(command);
    }
    // Built rather than written out, so it is added with its own tag: 101 digits-only bytes must
    // still be ignored.
    QTest::newRow("101 bytes") << ("T" + QByteArray(100, '9')) << QByteArray("ignored");
  }
  void Commands() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, command);
    // Going through Describe checks kind, value and echo in one comparison.
    QCOMPARE(Describe(app::ParseXdrCommand(line)), command);
  }

  // The rows follow tuner/band.h: AM covers 149 to 23000 kHz with one word per kHz (false); FM
  // covers 64000 to 108000 kHz in 10 kHz words (true), rounding half up: 87504 gives 8750 and
  // 87505 gives 8751. The gap between the bands, zero and negatives give no target.
  void TuneTargets() {
    const std::vector<std::pair<int64_t, std::optional<app::XdrTarget>>> rows{
        {0, std::nullopt},        {148, std::nullopt},    {149, {{false, 149}}},
        {999, {{false, 999}}},    {23000, {{false, 23000}}}, {23001, std::nullopt},
        {63999, std::nullopt},    {64000, {{true, 6400}}},  {87500, {{true, 8750}}},
        {87504, {{true, 8750}}},  {87505, {{true, 8751}}},  {108000, {{true, 10800}}},
        {108001, std::nullopt},   {-87500, std::nullopt},
    };
    for (const auto& [khz, target] : rows) QCOMPARE(app::XdrTuneTarget(khz), target);
  }

  void Volume() {
    // Volume 0 to 100 maps onto bar 30 to 63, so 50 gives 47 and 3 gives 31.
    const std::vector<std::pair<int, int>> to_bar{{0, 30}, {50, 47}, {100, 63}, {3, 31}};
    for (const auto& [volume, bar] : to_bar) QCOMPARE(app::XdrVolumeToBar(volume), bar);
    // The way back is not an exact inverse: bar 47 gives 52, and any bar at or below 30 gives 0.
    const std::vector<std::pair<int, int>> to_volume{{30, 0}, {63, 100}, {47, 52}, {0, 0}, {20, 0}};
    for (const auto& [bar, volume] : to_volume) QCOMPARE(app::XdrBarToVolume(bar), volume);
  }

  void Lines() {
    // The level shows with 11.25 added (44 gives 55.25), `s` when the flag is true, `m` otherwise,
    // and a fixed ",-1,-1" tail.
    QCOMPARE(app::XdrSignalLine(44, true), QByteArray("Ss55.25,-1,-1\n"));
    QCOMPARE(app::XdrSignalLine(1, false), QByteArray("Sm12.25,-1,-1\n"));
    QCOMPARE(app::XdrSignalLine(0, false), QByteArray("Sm11.25,-1,-1\n"));
    // The note's group, all blocks clean; then the error levels one block at a time.
    QCOMPARE(app::XdrRdsLines({0x3201, 0x0548, 0xE310, 0x5455}, {0, 0, 0, 0}),
             QByteArray("P3201\nR32010548E310545500\n"));
    // The error byte packs each block's level in two bits, block A highest: levels 1,2,3,0 give 01
    // 10 11 00, which is 0x6C. The `P` line carries one `?` per level of block A.
    QCOMPARE(app::XdrRdsLines({0x3201, 0x0548, 0xE310, 0x5455}, {1, 2, 3, 0}),
             QByteArray("P3201?\nR32010548E31054556C\n"));
    QCOMPARE(app::XdrRdsLines({0x00ab, 0, 0, 0x1}, {2, 0, 0, 3}),
             QByteArray("P00AB??\nR00AB00000000000183\n"));
    // With block A at level 3 no `P` line goes out, only the `R` line, whose byte is 0xC0.
    QCOMPARE(app::XdrRdsLines({0x3201, 1, 2, 3}, {3, 0, 0, 0}),
             QByteArray("R3201000100020003C0\n"));
    // Each pair is kHz=level plus 11.25, and every pair, the last included, ends in a comma; an
    // empty scan still sends `U`.
    QCOMPARE(app::XdrScanLine({{87500, 10}, {87600, 40}}),
             QByteArray("U87500=21.25,87600=51.25,\n"));
    QCOMPARE(app::XdrScanLine({}), QByteArray("U\n"));
  }

  void Login() {
    const QByteArray salt = "kQ3vT9_xLm2-Ab7Z";
    // The expected answer is the lowercase hex SHA-1 of the salt followed by the password, so the
    // empty password hashes the salt alone.
    const QByteArray right = QCryptographicHash::hash(salt + "secret", QCryptographicHash::Sha1).toHex();
    const QByteArray empty = QCryptographicHash::hash(salt, QCryptographicHash::Sha1).toHex();
    QCOMPARE(app::XdrLoginHash(salt, "secret"), right);
    // A trailing carriage return and uppercase hex are accepted. A line one character short or
    // long is refused, as is an empty or non-hex line, even with the empty password.
    const std::vector<std::tuple<QByteArray, QByteArray, app::XdrLogin>> rows{
        {right, "secret", app::XdrLogin::kRight},
        {right + '\r', "secret", app::XdrLogin::kRight},
        {right.toUpper(), "secret", app::XdrLogin::kRight},
        {right, "Secret", app::XdrLogin::kWrong},
        {right.left(39), "secret", app::XdrLogin::kWrong},
        {right + '0', "secret", app::XdrLogin::kWrong},
        {empty, "", app::XdrLogin::kRight},
        {empty, "secret", app::XdrLogin::kWrong},
        {"", "", app::XdrLogin::kWrong},
        {"x", "", app::XdrLogin::kWrong},
        {QByteArray(40, 'g'), "", app::XdrLogin::kWrong},
    };
    for (const auto& [line, password, verdict] : rows) {
      QCOMPARE(app::CheckXdrLogin(line, salt, password), verdict);
    }
    // Salts: 16 characters of the alphabet, each value of the source its own character.
    quint32 next = 0;
    // The source yields 0, 7, 14 and so on, one value per call, so every value it gives differs
    // from the others.
    const QByteArray made = app::MakeXdrSalt([&next] { return next++ * 7; });
    QCOMPARE(made.size(), app::kXdrSaltChars);
    for (const char c : made) {
      // The cast keeps bytes above 127 from reaching std::isalnum as negative values, which is
      // undefined.
      QVERIFY(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    }
    // Duplicates would shrink the set below the salt's length.
    QCOMPARE(QSet<char>(made.begin(), made.end()).size(), app::kXdrSaltChars);
  }
};

QTEST_GUILESS_MAIN(XdrProtocolTest)
#include "xdr_protocol_test.moc"
