// The door's RDS of the station, decoded from groups as the window's passes read them: checked
// against real groups from real broadcasts with what an independent decoder made of them (the
// table in tests/data/rds-reference-groups.tsv, read as the test runs), and forgotten with the
// station on every tune, seek and band switch.
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QTest>
#include <QTimeZone>
#include <functional>

#include "devicelink/clock.h"
#include "radio/radio.h"
#include "sim/sim_clock.h"
#include "tuner/status.h"

using app::Band;
using app::Radio;
using app::TuneCause;

using Row = QMap<QString, QString>;
Q_DECLARE_METATYPE(Row)

namespace {

// A table of tab-separated text with a header line: one map a row.
QList<QMap<QString, QString>> ReadTable(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  const QStringList header = lines.value(0).split('\t');
  QList<QMap<QString, QString>> rows;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QStringList cells = lines[i].split('\t');
    QMap<QString, QString> row;
    for (qsizetype k = 0; k < header.size(); ++k) row[header[k]] = cells.value(k);
    rows.append(row);
  }
  return rows;
}

// A group from four blocks of hex digits ("----": a block received with errors it could not
// correct).
rds::Group GroupOf(const QStringList& blocks) {
  rds::Group g;
  for (size_t k = 0; k < rds::kBlocksPerGroup; ++k) {
    bool ok = false;
    const uint16_t value = blocks.value(static_cast<int>(k)).toUShort(&ok, 16);
    g.blocks[k] = ok ? value : 0;
    g.errors[k] = ok ? rds::kBlockClean : rds::kBlockUncorrectable;
  }
  return g;
}

// The groups of a radiotext (block B high byte `b_high`, text A/B flag 0), with an end mark
// when it is shorter than 64 characters.
QStringList TextGroups(uint16_t pi, uint8_t b_high, QByteArray text) {
  if (text.size() < 64) text.append('\r');
  while (text.size() % 4 != 0) text.append(' ');
  QStringList groups;
  for (int s = 0; s < text.size() / 4; ++s) {
    const auto c = static_cast<uint16_t>(uint8_t(text[4 * s]) << 8 | uint8_t(text[4 * s + 1]));
    const auto d = static_cast<uint16_t>(uint8_t(text[4 * s + 2]) << 8 | uint8_t(text[4 * s + 3]));
    groups << QStringLiteral("%1 %2%3 %4 %5")
                  .arg(pi, 4, 16, QLatin1Char('0'))
                  .arg(b_high, 2, 16, QLatin1Char('0'))
                  .arg(s, 2, 16, QLatin1Char('0'))
                  .arg(c, 4, 16, QLatin1Char('0'))
                  .arg(d, 4, 16, QLatin1Char('0'));
  }
  return groups;
}

// What a row needs of the station's groups before it: other rows ("R01") and groups the table
// spells out in its depends_on column.
QMap<QString, QStringList> Context() {
  QMap<QString, QStringList> c;
  c["R02"] = {"R01"};
  c["R03"] = {"R01", "R02"};
  c["R04"] = {"R01", "R02", "R03"};
  c["R06"] = {"R05"};
  c["R07"] = {"FA98 0008 CDCD 204D", "FA98 0009 CDCD 5554", "FA98 000A CDCD 494E"};
  c["R08"] = {"D42A 0558 E4AB 3130", "D42A 0558 0514 3130"};
  c["R10"] = {"R09"};
  c["R11"] = {"R09", "R10"};
  c["R13"] = {"R12"};
  for (const char* block_c : {"0710", "111A", "2F31", "4554", "5B62", "6369", "6B6C", "7276",
                              "8A9D", "B0B2", "B9BA"}) {
    c["R13"] << QStringLiteral("F215 0409 %1 5254").arg(QLatin1String(block_c));
  }
  c["R14"] = {"CB42 0808 CB42 434A", "CB42 0809 CB42 5357", "CB42 080A CB42 2020"};
  c["R22"] = {"R21"};
  c["R23"] = {"R21", "R22"};
  const char* slade[] = {"534C 4144", "4520 2D20", "5469 6D65", "2054 6F20", "526F 636B",
                         "2020 2020", "2020 2020", "2020 2020"};
  for (int s = 0; s < 15; ++s) {
    c["R31"] << QStringLiteral("24F8 256%1 %2").arg(s, 1, 16).arg(QLatin1String(slade[s % 8]));
  }
  c["R32"] = QStringList{"R30"} + c["R31"] + QStringList{"R31"};
  c["R34"] = QStringList{"R33"} +
             TextGroups(0x8FC4, 0x25, "Toes by Zac Brown Band on Orlando's #1 for New Country");
  c["R36"] = {"R35"};
  return c;
}

// The programme type's name as the reference decoder prints it, in Europe or North America.
QString ReferencePtyLabel(int code, bool north_america) {
  static const QList<QMap<QString, QString>> table =
      ReadTable(QStringLiteral(TUNAVO_SOURCE_DIR "/rds/data/rds-pty.tsv"));
  return table.value(code).value(north_america ? "redsea_label_rbds" : "redsea_label_rds");
}

// The clock as the reference prints it: local date and time with the offset, Z for none.
QString ClockText(const rds::StationClock& c) {
  const QDateTime utc(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute), Qt::UTC);
  const int offset_s = c.offset_half_hours * 1800;
  const QDateTime local = utc.toOffsetFromUtc(offset_s);
  return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
         (offset_s == 0 ? QStringLiteral("Z") : local.toString(QStringLiteral("t")).mid(3));
}

QString Trimmed(const QString& text) {
  QString t = text;
  while (t.endsWith(' ')) t.chop(1);
  return t;
}

}  // namespace

class RadioRdsTest : public QObject {
  Q_OBJECT

 private slots:
  void referenceGroups_data();
  void referenceGroups();
  void forgottenWithTheStation_data();
  void forgottenWithTheStation();
  void aNewProgrammeTypeNameShowsOnlyWhenWhole();
  void boundedWhateverTheStationSends();
  void stereoFromTheChipsPilot();

 private:
  struct LoneRadio {
    LoneRadio() {
      clock.StartClock();
      radio.Report(tuner::TuneSent{Band::kFm, 8880, TuneCause::kBandSwitch, true});
      radio.ReportBandSwitched(Band::kFm, 8880);
    }
    sim::VirtualClock time;
    devicelink::Clock clock{time};
    Radio radio{clock};
  };
};

void RadioRdsTest::referenceGroups_data() {
  QTest::addColumn<Row>("row");
  const auto rows = ReadTable(QStringLiteral(TUNAVO_TEST_DATA "/rds-reference-groups.tsv"));
  QVERIFY(rows.size() == 40);
  for (const auto& row : rows) QTest::newRow(qPrintable(row["id"])) << row;
}

void RadioRdsTest::referenceGroups() {
  QFETCH(Row, row);
  static const auto rows = ReadTable(QStringLiteral(TUNAVO_TEST_DATA "/rds-reference-groups.tsv"));
  const auto blocks_of = [](const QMap<QString, QString>& r) {
    return QStringList{r["block_a"], r["block_b"], r["block_c"], r["block_d"]};
  };
  LoneRadio lone;
  Radio& radio = lone.radio;
  for (const QString& before : Context().value(row["id"])) {
    if (before.startsWith('R')) {
      const auto it = std::find_if(rows.begin(), rows.end(),
                                   [&](const auto& r) { return r["id"] == before; });
      QVERIFY(it != rows.end());
      radio.ReportGroup(GroupOf(blocks_of(*it)));
    } else {
      radio.ReportGroup(GroupOf(before.split(' ')));
    }
  }
  radio.ReportGroup(GroupOf(blocks_of(row)));

  const app::StationState s = radio.station();
  const rds::StationRds& r = s.rds;
  const QJsonObject expected = QJsonDocument::fromJson(row["redsea_json"].toUtf8()).object();
  QVERIFY(!expected.isEmpty());
  const bool north_america = row["redsea_args"].contains("-u");
  if (expected.contains("pi")) QCOMPARE(r.pi, expected["pi"].toString().mid(2).toUShort(nullptr, 16));
  if (expected.contains("tp")) QCOMPARE(r.tp, std::optional<bool>(expected["tp"].toBool()));
  if (expected.contains("prog_type")) {
    QVERIFY(r.pty);
    QCOMPARE(ReferencePtyLabel(*r.pty, north_america), expected["prog_type"].toString());
  } else {
    QVERIFY(!r.pty);  // block B was bad: no group type, no programme type
  }
  if (expected.contains("ta")) QCOMPARE(r.ta, std::optional<bool>(expected["ta"].toBool()));
  if (expected.contains("is_music")) {
    QCOMPARE(r.music, std::optional<bool>(expected["is_music"].toBool()));
  }
  // The list of alternative frequencies: only once whole.
  std::vector<int32_t> af;
  for (const QJsonValue f : expected["alt_frequencies_a"].toArray()) af.push_back(f.toInt());
  const QJsonObject list_b = expected["alt_frequencies_b"].toObject();
  if (!list_b.isEmpty()) {
    af.push_back(list_b["tuned_frequency"].toInt());
    for (const char* key : {"same_programme", "regional_variants"}) {
      for (const QJsonValue f : list_b[key].toArray()) af.push_back(f.toInt());
    }
  }
  QCOMPARE(r.alt_frequencies_khz, af);
  // Name and radiotext: the door's whole name (of groups 0A only, as the window shows it) and
  // whole text.
  if (expected.contains("ps") && row["group"] != "0B") {
    QCOMPARE(Trimmed(s.name), Trimmed(expected["ps"].toString()));
  }
  if (expected.contains("radiotext")) QCOMPARE(s.text, expected["radiotext"].toString());
  if (expected.contains("country")) {
    QCOMPARE(QString::fromStdString(r.country_iso), expected["country"].toString());
  }
  // The programme type name only once whole.
  QCOMPARE(QString::fromStdString(r.ptyn), Trimmed(expected["pty_name"].toString()));
  if (expected.contains("clock_time")) {
    QVERIFY(r.clock);
    QCOMPARE(ClockText(*r.clock), expected["clock_time"].toString());
  } else {
    QVERIFY(!r.clock);  // out of range, or a block with errors
  }
  QString title;
  QString artist;
  for (const QJsonValue tag : expected["radiotext_plus"].toObject()["tags"].toArray()) {
    const QString type = tag["content-type"].toString();
    if (type == "item.title") title = tag["data"].toString();
    if (type == "item.artist") artist = tag["data"].toString();
  }
  QCOMPARE(QString::fromStdString(r.title), title);
  QCOMPARE(QString::fromStdString(r.artist), artist);
}

void RadioRdsTest::forgottenWithTheStation_data() {
  QTest::addColumn<QString>("event");
  QTest::newRow("tune") << "tune";
  QTest::newRow("seek") << "seek";
  QTest::newRow("band switch") << "band";
}

// Everything of a station goes with it. Above all the list of alternative frequencies: a list
// begun on the station before must not be completed by the first groups of the next.
void RadioRdsTest::forgottenWithTheStation() {
  QFETCH(QString, event);
  LoneRadio lone;
  Radio& radio = lone.radio;
  const QStringList before = {
      "D3A1 4401 C9DE DA84",  // clock
      "D3A1 1540 00E0 0000",  // ECC E0: Germany
      "D3A1 A400 4245 5354", "D3A1 A401 2046 4D20",  // PTYN "BEST FM"
      "D3A1 0558 E38F 3130", "D3A1 0559 7895 3130",  // a whole list of three
      "D3A1 0558 E38F 3130",  // and the next cycle's header
  };
  for (const QString& g : before) radio.ReportGroup(GroupOf(g.split(' ')));
  rds::StationRds heard = radio.station().rds;
  QCOMPARE(heard.alt_frequencies_khz, (std::vector<int32_t>{101800, 99500, 102400}));
  QCOMPARE(heard.country_iso, std::string("de"));
  QCOMPARE(heard.ptyn, std::string("BEST FM"));
  QVERIFY(heard.clock && heard.ta == true && heard.pty == 10);

  if (event == "tune") radio.Report(tuner::TuneSent{Band::kFm, 9000, TuneCause::kHandler, true});
  if (event == "seek") radio.Report(tuner::SeekSent{Band::kFm, true, true});
  if (event == "band") {
    radio.ReportBandSwitched(Band::kAm, 1008);
    radio.ReportBandSwitched(Band::kFm, 9000);
  }
  QCOMPARE(radio.station().rds, rds::StationRds{});
  QVERIFY(radio.station().name.isEmpty() && radio.station().text.isEmpty());
  // The new station's first group 0A carries the rest of the old list.
  radio.ReportGroup(GroupOf(QString("D3A1 0049 7895 3130").split(' ')));
  QVERIFY(radio.station().rds.alt_frequencies_khz.empty());
  QCOMPARE(radio.station().rds.ta, std::optional<bool>(false));
}

// A programme type name of the other A/B flag drops the one shown; the new one shows once both
// halves have come, and a half of the same flag again drops nothing.
void RadioRdsTest::aNewProgrammeTypeNameShowsOnlyWhenWhole() {
  LoneRadio lone;
  Radio& radio = lone.radio;
  const auto ptyn_after = [&radio](const char* group) {
    radio.ReportGroup(GroupOf(QString(group).split(' ')));
    return radio.station().rds.ptyn;
  };
  QCOMPARE(ptyn_after("D3A1 A400 4245 5354"), std::string());
  QCOMPARE(ptyn_after("D3A1 A401 2046 4D20"), std::string("BEST FM"));
  QCOMPARE(ptyn_after("D3A1 A400 4245 5354"), std::string("BEST FM"));
  QCOMPARE(ptyn_after("D3A1 A410 4A41 5A5A"), std::string());
  QCOMPARE(ptyn_after("D3A1 A411 2020 2020"), std::string("JAZZ"));
}

// A station sending every code and segment there is, over and over: the state stays its size
// and holds only what a station can say (at most 25 frequencies, 8 characters of name).
void RadioRdsTest::boundedWhateverTheStationSends() {
  LoneRadio lone;
  Radio& radio = lone.radio;
  uint32_t x = 12345;
  const auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<uint16_t>(x >> 12);
  };
  for (int i = 0; i < 200000; ++i) {
    rds::Group g;
    // Each block from two draws, high byte first, as the draws used to fill the blocks' bytes.
    for (uint16_t& block : g.blocks) {
      const auto high = static_cast<uint8_t>(next());
      block = static_cast<uint16_t>(high << 8 | static_cast<uint8_t>(next()));
    }
    if (i % 3 == 0) g.blocks[1] &= 0x07FF;  // many groups 0A
    if (i % 7 == 0) {  // the RadioText+ announcement's group 3A
      g.blocks[1] = static_cast<uint16_t>(0x3000 | (g.blocks[1] & 0x07FF));
      g.blocks[3] = 0x4BD7;
    }
    const auto levels = static_cast<uint8_t>(next() & 0x55);  // errors of 0 and 1
    for (size_t k = 0; k < rds::kBlocksPerGroup; ++k) {
      g.errors[k] = static_cast<uint8_t>(levels >> (6 - 2 * k) & 0x3);
    }
    radio.ReportGroup(g);
    const rds::StationRds& s = radio.station().rds;
    QVERIFY(s.alt_frequencies_khz.size() <= rds::kMostAltFrequencies);
    QVERIFY(s.ptyn.size() <= 8 * 3 && s.title.size() <= 64 * 3 && s.artist.size() <= 32 * 3);
    QVERIFY(!s.clock || (s.clock->hour < 24 && s.clock->minute < 60 && s.clock->month >= 1 &&
                         s.clock->month <= 12 && s.clock->day >= 1 && s.clock->day <= 31));
  }
}

// Stereo is what the chip last heard of the pilot on the station: none before a signal quality
// status, none after a tune until the next, none on AM.
void RadioRdsTest::stereoFromTheChipsPilot() {
  LoneRadio lone;
  Radio& radio = lone.radio;
  const auto quality = [&radio](Band band, bool pilot) {
    tuner::SignalQuality q;
    q.status = tuner::kStatusCts;
    q.valid = true;
    q.pilot = pilot;
    radio.Report(tuner::SignalQualityRead{band, q, true});
  };
  QCOMPARE(radio.station().stereo, std::nullopt);
  quality(Band::kFm, true);
  QCOMPARE(radio.station().stereo, std::optional<bool>(true));
  quality(Band::kFm, false);
  QCOMPARE(radio.station().stereo, std::optional<bool>(false));
  radio.Report(tuner::TuneSent{Band::kFm, 9000, TuneCause::kHandler, true});
  QCOMPARE(radio.station().stereo, std::nullopt);
  quality(Band::kFm, true);
  radio.Report(tuner::TuneSent{Band::kAm, 1008, TuneCause::kBandSwitch, true});
  radio.ReportBandSwitched(Band::kAm, 1008);
  quality(Band::kAm, true);
  QCOMPARE(radio.station().stereo, std::nullopt);
}

QTEST_MAIN(RadioRdsTest)
#include "radio_rds_test.moc"
