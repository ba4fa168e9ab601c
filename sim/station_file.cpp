/*
 * Turns a hand-written TOML station file into a Band, and reads the recorded RDS group lists a
 * station may point to. ParseStationFile parses the document with toml++ and hands the table to
 * StationFileReader. Its Read walks the top level, each [[station]] table and its rds table in
 * turn. Every reader method stops at the first problem and leaves one message, prefixed with file
 * and line, in the caller's error string. Texts bound for RDS go through Utf8ToRds, which maps
 * UTF-8 onto the RDS character set one byte per character. The Load functions read the file within
 * a size limit and then parse it.
 */
#include "sim/station_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "sim/text_file.h"

namespace sim {

namespace {

constexpr uintmax_t kMegabyte = 1024 * 1024;
// A station file is written by hand: a few hundred stations fit in a few hundred kilobytes.
constexpr uintmax_t kStationFileMostBytes = 4 * kMegabyte;
// A recorded group list: a day of groups at 11.4 a second, each line with a time stamp, is about
// 45 MB of text.
constexpr uintmax_t kGroupListMostBytes = 64 * kMegabyte;

// ---- RDS character set --------------------------------------------------------------------------
// The upper half, 0x80..0xFE, row by row (0xFF is a space and not used for writing).
constexpr std::array<std::u32string_view, 8> kRdsUpperHalf{
    U"áàéèíìóòúùÑÇŞß¡Ĳ", U"âäêëîïôöûüñçşğıĳ", U"ªα©‰Ğěňőπ€£$←↑→↓", U"º¹²³±İńűµ¿÷°¼½¾§",
    U"ÁÀÉÈÍÌÓÒÚÙŘČŠŽÐĿ", U"ÂÄÊËÎÏÔÖÛÜřčšžđŀ", U"ÃÅÆŒŷÝÕØÞŊŔĆŚŹŦð", U"ãåæœŵýõøþŋŕćśźŧ"};
// The lower half is ASCII except these four.
constexpr std::array<std::pair<char32_t, uint8_t>, 4> kRdsLowerDifferent{
    {{U'¤', 0x24}, {U'―', 0x5E}, {U'‖', 0x60}, {U'¯', 0x7E}}};

std::optional<uint8_t> RdsByte(char32_t cp) {
  // Printable ASCII up to 0x7D passes through as its own byte, except 0x24, 0x5E and 0x60, whose
  // bytes belong to the characters of kRdsLowerDifferent. Control characters, including 0x0D, are
  // refused here.
  if (cp >= 0x20 && cp <= 0x7D && cp != 0x24 && cp != 0x5E && cp != 0x60) {
    return static_cast<uint8_t>(cp);
  }
  for (const auto& [c, byte] : kRdsLowerDifferent) {
    if (c == cp) return byte;
  }
  for (size_t row = 0; row < kRdsUpperHalf.size(); ++row) {
    const std::u32string_view r = kRdsUpperHalf[row];
    for (size_t col = 0; col < r.size(); ++col) {
      // Each row holds sixteen characters, so row 2, column 3 gives 0x80 + 32 + 3 = 0xA3.
      if (r[col] == cp) return static_cast<uint8_t>(0x80 + 16 * row + col);
    }
  }
  // A character found in no table has no RDS byte; Utf8ToRds turns this into an error message.
  return std::nullopt;
}

std::string CodePointText(char32_t cp) {
  char buf[16];
  // At least four hex digits, e.g. U+00E9; sixteen bytes hold "U+" plus the eight digits of any
  // 32-bit value and the terminator.
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// ---- Messages -----------------------------------------------------------------------------------

std::string At(const std::string& path, const toml::source_region& where) {
  // Messages start "path:line: ", with the line where the offending node begins.
  return path + ":" + std::to_string(where.begin.line) + ": ";
}

std::string StationLabel(const Station& s) {
  return std::string("station ") + (s.band == Waveband::kFm ? "FM " : "AM ") +
         std::to_string(s.frequency);
}

// Reads the keys of one station file. Each method returns false after it has put the message in
// `error_`.
class StationFileReader {
 public:
  // The reader keeps a reference to the caller's error string, so that string must outlive the
  // reader.
  StationFileReader(std::string path, std::string& error) : path_(std::move(path)), error_(error) {}

  bool Read(const toml::table& root, Band& band);

 private:
  // Returns false so that callers can write "return Fail(...)" at the point of failure.
  bool Fail(const toml::node& where, const std::string& message) {
    error_ = At(path_, where.source()) + message;
    return false;
  }
  bool CheckKeys(const toml::table& t, std::initializer_list<std::string_view> known,
                 const std::string& what);
  bool Integer(const toml::node& n, const std::string& what, int64_t lowest, int64_t highest,
               int64_t& out);
  bool Boolean(const toml::node& n, const std::string& what, bool& out);
  bool RdsText(const toml::node& n, const std::string& what, size_t max_chars, std::string& out);
  bool ReadStation(const toml::table& t, Station& s);
  bool ReadRds(const toml::table& t, Station& s);
  bool ReadProgramme(const toml::table& t, const std::string& label, RdsProgramme& p);
  bool ReadClockOffset(const toml::node& n, const std::string& label, int& half_hours);
  bool ReadGroups(const toml::node& n, const std::string& label, RdsRecording& r);

  std::string path_;
  std::string& error_;
};

bool StationFileReader::CheckKeys(const toml::table& t,
                                  std::initializer_list<std::string_view> known,
                                  const std::string& what) {
  for (auto&& [key, node] : t) {
    // Only unknown keys are refused here, pointing at the key's own line; missing required keys
    // are checked by the callers.
    if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
      error_ = At(path_, key.source()) + what + ": unknown key '" + std::string(key.str()) + "'";
      return false;
    }
  }
  return true;
}

bool StationFileReader::Integer(const toml::node& n, const std::string& what, int64_t lowest,
                                int64_t highest, int64_t& out) {
  // A float or a quoted number is refused, not converted.
  if (!n.is_integer()) return Fail(n, what + " must be a whole number");
  out = *n.value<int64_t>();
  if (out < lowest || out > highest) {
    return Fail(n, what + " " + std::to_string(out) + " is outside " + std::to_string(lowest) +
                       ".." + std::to_string(highest));
  }
  return true;
}

bool StationFileReader::Boolean(const toml::node& n, const std::string& what, bool& out) {
  if (!n.is_boolean()) return Fail(n, what + " must be true or false");
  out = *n.value<bool>();
  return true;
}

bool StationFileReader::RdsText(const toml::node& n, const std::string& what, size_t max_chars,
                                std::string& out) {
  if (!n.is_string()) return Fail(n, what + " must be a text in quotes");
  std::string why;
  const auto rds = Utf8ToRds(n.as_string()->get(), why);
  if (!rds) return Fail(n, what + ": " + why);
  // The limits count RDS bytes, one per character after conversion, not UTF-8 bytes: "é" is two
  // UTF-8 bytes but counts as one.
  if (rds->empty()) return Fail(n, what + " is empty");
  if (rds->size() > max_chars) {
    return Fail(n, what + " has " + std::to_string(rds->size()) + " characters, at most " +
                       std::to_string(max_chars));
  }
  out = *rds;
  return true;
}

bool StationFileReader::Read(const toml::table& root, Band& band) {
  // The top level may hold only the clock start and the station list.
  if (!CheckKeys(root, {"clock_start", "station"}, "top level")) return false;
  if (const toml::node* n = root.get("clock_start")) {
    const auto* dt = n->as_date_time();
    if (!dt) return Fail(*n, "clock_start must be a date and time such as 2024-05-17T09:59:50Z");
    const auto& d = dt->get().date;
    const auto& t = dt->get().time;
    // Date and time become seconds since 1970: 1970-01-02T00:00:10+01:00 gives 86400 + 10 = 86410,
    // and the offset below then subtracts 3600, giving 82810. Fractions of a second are dropped.
    const auto days = std::chrono::sys_days(std::chrono::year(d.year) / d.month / d.day);
    int64_t s = days.time_since_epoch().count() * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    // A local date-time without an offset is taken as UTC as it stands.
    if (dt->get().offset) s -= int64_t{dt->get().offset->minutes} * 60;
    band.utc_start_s = s;
  }
  const toml::node* stations = root.get("station");
  if (!stations) {
    // There is no node to point at, so this message carries the path only.
    error_ = path_ + ": no stations: add at least one [[station]] table";
    return false;
  }
  const toml::array* list = stations->as_array();
  // is_array_of_tables checks every element, so as_table below never yields null.
  if (!list || !list->is_array_of_tables()) {
    return Fail(*stations, "station must be a list of [[station]] tables");
  }
  // Keyed on band and frequency, so the same number may appear once on FM and once on AM.
  std::set<std::pair<Waveband, uint16_t>> seen;
  for (const toml::node& n : *list) {
    Station s;
    // The first bad station ends the read; ParseStationFile then discards the partly filled band.
    if (!ReadStation(*n.as_table(), s)) return false;
    if (!seen.insert({s.band, s.frequency}).second) {
      return Fail(n, StationLabel(s) + ": a station on this frequency is already defined");
    }
    band.stations.push_back(std::move(s));
  }
  return true;
}

bool StationFileReader::ReadStation(const toml::table& t, Station& s) {
  if (!CheckKeys(t, {"band", "frequency", "rssi", "snr", "fading", "stereo", "name", "rds"},
                 "station")) {
    return false;
  }
  // The required keys are checked first, so the dereferenced get() calls below never see null.
  for (const char* key : {"band", "frequency", "rssi", "snr"}) {
    if (!t.contains(key)) return Fail(t, std::string("station: '") + key + "' is missing");
  }
  const toml::node& band = *t.get("band");
  // value<std::string> is empty for a non-string, which matches neither name; only the exact
  // spellings FM, fm, AM and am pass.
  const auto band_name = band.value<std::string>();
  if (band_name == "FM" || band_name == "fm") {
    s.band = Waveband::kFm;
  } else if (band_name == "AM" || band_name == "am") {
    s.band = Waveband::kAm;
  } else {
    return Fail(band, "station: band must be \"FM\" or \"AM\"");
  }
  const bool fm = s.band == Waveband::kFm;
  int64_t v = 0;
  // The unit and the allowed range depend on the band just read.
  if (!Integer(*t.get("frequency"),
               fm ? "station: FM frequency (10 kHz units)" : "station: AM frequency (kHz)",
               fm ? kFmLowest10Khz : kAmLowestKhz, fm ? kFmHighest10Khz : kAmHighestKhz, v)) {
    return false;
  }
  s.frequency = static_cast<uint16_t>(v);
  const std::string label = StationLabel(s);
  if (!Integer(*t.get("rssi"), label + ": rssi (dBµV)", 0, 127, v)) return false;
  s.rssi_dbuv = static_cast<uint8_t>(v);
  if (!Integer(*t.get("snr"), label + ": snr (dB)", 0, 127, v)) return false;
  s.snr_db = static_cast<uint8_t>(v);
  if (const toml::node* n = t.get("fading")) {
    if (!Integer(*n, label + ": fading (dB)", 0, kMaxFadingDb, v)) return false;
    s.fading_db = static_cast<uint8_t>(v);
  }
  // FM stations default to stereo and AM stations to mono; AM stations may not set the key at all.
  s.stereo = fm;
  if (const toml::node* n = t.get("stereo")) {
    if (!fm) return Fail(*n, label + ": stereo is for FM stations");
    if (!Boolean(*n, label + ": stereo", s.stereo)) return false;
  }
  if (const toml::node* n = t.get("name")) {
    // The name is kept as given, without conversion to the RDS character set.
    if (!n->is_string()) return Fail(*n, label + ": name must be a text in quotes");
    s.name = n->as_string()->get();
  }
  if (const toml::node* n = t.get("rds")) {
    if (!fm) return Fail(*n, label + ": RDS is for FM stations");
    if (!n->is_table()) return Fail(*n, label + ": rds must be a [station.rds] table");
    if (!ReadRds(*n->as_table(), s)) return false;
  }
  return true;
}

bool StationFileReader::ReadRds(const toml::table& t, Station& s) {
  const std::string label = StationLabel(s) + ": rds";
  if (const toml::node* groups = t.get("groups")) {
    // A recording replaces the generated programme entirely, so no programme keys may sit beside
    // it.
    if (t.size() != 1) {
      return Fail(t, label + ": a recorded group list ('groups') takes no other keys");
    }
    RdsRecording r;
    if (!ReadGroups(*groups, label, r)) return false;
    s.rds = std::move(r);
    return true;
  }
  RdsProgramme p;
  if (!ReadProgramme(t, label, p)) return false;
  s.rds = std::move(p);
  return true;
}

bool StationFileReader::ReadProgramme(const toml::table& t, const std::string& label,
                                      RdsProgramme& p) {
  if (!CheckKeys(t,
                 {"pi", "ps", "pty", "tp", "radiotext", "radiotext_seconds", "clock_offset", "af"},
                 label)) {
    return false;
  }
  for (const char* key : {"pi", "ps"}) {
    if (!t.contains(key)) return Fail(t, label + ": '" + key + "' is missing");
  }
  int64_t v = 0;
  // A PI of 0 is refused; any nonzero 16-bit value is accepted.
  if (!Integer(*t.get("pi"), label + ": pi", 0x0001, 0xFFFF, v)) return false;
  p.pi = static_cast<uint16_t>(v);
  if (!RdsText(*t.get("ps"), label + ": ps", 8, p.ps)) return false;
  // PS is padded with spaces to exactly eight characters: "ROCK" becomes "ROCK" and four spaces.
  p.ps.resize(8, ' ');
  if (const toml::node* n = t.get("pty")) {
    if (!Integer(*n, label + ": pty", 0, 31, v)) return false;
    p.pty = static_cast<uint8_t>(v);
  }
  if (const toml::node* n = t.get("tp")) {
    if (!Boolean(*n, label + ": tp", p.tp)) return false;
  }
  if (const toml::node* n = t.get("radiotext")) {
    // Radiotext is either a single text or a non-empty list of texts, each of at most 64
    // characters.
    if (const toml::array* texts = n->as_array()) {
      if (texts->empty()) return Fail(*n, label + ": radiotext list is empty");
      for (const toml::node& text : *texts) {
        std::string rt;
        if (!RdsText(text, label + ": radiotext", 64, rt)) return false;
        p.radiotexts.push_back(std::move(rt));
      }
    } else {
      std::string rt;
      if (!RdsText(*n, label + ": radiotext", 64, rt)) return false;
      p.radiotexts.push_back(std::move(rt));
    }
  }
  if (const toml::node* n = t.get("radiotext_seconds")) {
    if (!Integer(*n, label + ": radiotext_seconds", 1, 3600, v)) return false;
    p.radiotext_seconds = static_cast<int>(v);
  }
  if (const toml::node* n = t.get("clock_offset")) {
    if (!ReadClockOffset(*n, label, p.local_offset_half_hours)) return false;
  }
  if (const toml::node* n = t.get("af")) {
    const toml::array* afs = n->as_array();
    if (!afs)
      return Fail(*n, label + ": af must be a list of FM frequencies such as [9150, 10020]");
    // At most 25 frequencies are allowed, each from 87.6 to 107.9 MHz in 10 kHz units.
    if (afs->size() > 25) return Fail(*n, label + ": af has more than 25 frequencies");
    for (const toml::node& af : *afs) {
      if (!Integer(af, label + ": af frequency (10 kHz units)", 8760, 10790, v)) return false;
      // Only multiples of 10 pass: 9150 is accepted, 9155 is refused.
      if (v % 10 != 0) {
        return Fail(af, label + ": af frequency " + std::to_string(v) +
                            " is not on the 100 kHz grid (it must end in 0)");
      }
      p.alternative_frequencies.push_back(static_cast<uint16_t>(v));
    }
  }
  return true;
}

// "+1:00", "-3:30", "+5:30": hours and minutes, the minutes 00 or 30, at most 15:30.
bool StationFileReader::ReadClockOffset(const toml::node& n, const std::string& label,
                                        int& half_hours) {
  const std::string bad = label + ": clock_offset must look like \"+1:00\" or \"-3:30\" " +
                          "(minutes 00 or 30, at most 15:30)";
  if (!n.is_string()) return Fail(n, bad);
  const std::string& text = n.as_string()->get();
  int hours = 0;
  int minutes = 0;
  char sign = 0;
  char end = 0;
  // sscanf returns 3 only when nothing follows the minutes, because a trailing character would be
  // a fourth conversion. The ':' check three characters from the end demands two minute digits:
  // "+1:030" parses as 30 minutes but is refused.
  if (std::sscanf(text.c_str(), "%c%d:%d%c", &sign, &hours, &minutes, &end) != 3 ||
      (sign != '+' && sign != '-') || hours < 0 || (minutes != 0 && minutes != 30) ||
      text.size() < 5 || text[text.size() - 3] != ':') {
    return Fail(n, bad);
  }
  // "+5:30" gives 11, and "-3:30" gives -7 after the sign below; 31, i.e. 15:30, is the most
  // allowed.
  half_hours = hours * 2 + minutes / 30;
  if (half_hours > 31) return Fail(n, bad);
  if (sign == '-') half_hours = -half_hours;
  return true;
}

bool StationFileReader::ReadGroups(const toml::node& n, const std::string& label, RdsRecording& r) {
  if (!n.is_string()) return Fail(n, label + ": groups must be a file name in quotes");
  const std::filesystem::path file = n.as_string()->get();
  // A relative name is resolved against the station file's directory, not the working directory.
  const std::filesystem::path full =
      file.is_absolute() ? file : std::filesystem::path(path_).parent_path() / file;
  std::string why;
  auto groups = LoadGroupList(full.string(), why);
  if (!groups) return Fail(n, label + ": " + why);
  r.groups = std::move(*groups);
  return true;
}

std::optional<uint16_t> HexBlock(const std::string& token) {
  // Exactly four hex digits in either case; "12G4" or "123" give nullopt.
  if (token.size() != 4) return std::nullopt;
  uint16_t v = 0;
  for (char c : token) {
    const int x = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                              : -1;
    if (x < 0) return std::nullopt;
    // Each digit shifts in as a nibble: "1A2b" gives 0x1A2B.
    v = static_cast<uint16_t>(v << 4 | x);
  }
  return v;
}

// Reads a whole file that must be a regular file of at most `most_bytes`. The file is opened
// first, without blocking, and checked on what was opened (TextFile): a device, a pipe or a
// directory is refused before anything is read from it, even one swapped in for the file.
bool ReadTextFile(const std::string& path, uintmax_t most_bytes, const char* what,
                  std::string& text, std::string& error) {
  return TextFile(path, what).Read(most_bytes, text, error);
}

}  // namespace

std::optional<std::string> Utf8ToRds(std::string_view utf8, std::string& error) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The length comes from the lead byte's high bits: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3
    // and 11110xxx is 4. A continuation byte or 0xF8 and above as a lead gives 0, which is
    // refused.
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // A sequence cut off by the end of the text is refused as well.
    if (length == 0 || i + length > utf8.size()) {
      error = "the text is not valid UTF-8";
      return std::nullopt;
    }
    // The mask keeps the lead's payload bits: for "é" (C3 A9), 0xC3 & 0x1F = 0x03, then (0x03 <<
    // 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto cont = static_cast<unsigned char>(utf8[i + k]);
      if ((cont & 0xC0) != 0x80) {
        error = "the text is not valid UTF-8";
        return std::nullopt;
      }
      cp = cp << 6 | (cont & 0x3F);
    }
    const auto byte = RdsByte(cp);
    if (!byte) {
      error = "the character '" + std::string(utf8.substr(i, length)) + "' (" + CodePointText(cp) +
              ") is not in the RDS character set";
      return std::nullopt;
    }
    out.push_back(static_cast<char>(*byte));
    i += length;
  }
  return out;
}

std::optional<std::vector<RdsGroup>> LoadGroupList(const std::string& path, std::string& error) {
  std::string text;
  // The size limit applies before any parsing.
  if (!ReadTextFile(path, kGroupListMostBytes, "the group list", text, error)) return std::nullopt;
  return ParseGroupList(text, path, error);
}

std::optional<std::vector<RdsGroup>> ParseGroupList(std::string_view text, const std::string& path,
                                                    std::string& error) {
  std::istringstream in{std::string(text)};
  std::vector<RdsGroup> groups;
  std::string line;
  // Every line is counted, skipped ones too, so messages name the file's own line number.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::string token;
    // Blank lines and lines starting with '<' or '%' are skipped; token is non-empty here, so
    // token[0] exists.
    if (!(fields >> token) || token[0] == '<' || token[0] == '%') continue;
    RdsGroup g;
    for (size_t b = 0; b < 4; ++b) {
      // The first token was already read above; a missing later token becomes empty and is
      // reported as found ''.
      if (b > 0 && !(fields >> token)) token.clear();
      // "----" marks the block uncorrectable and leaves its word as RdsGroup sets it by default.
      if (token == "----") {
        g.errors[b] = kBlockUncorrectable;
      } else if (const auto v = HexBlock(token)) {
        g.blocks[b] = *v;
      } else {
        error = path + ":" + std::to_string(number) + ": block " + "ABCD"[b] +
                ": expected four hex digits or ----, found '" + token + "'";
        return std::nullopt;
      }
    }
    groups.push_back(g);
  }
  // A file with no group lines at all is refused rather than giving an empty recording.
  if (groups.empty()) {
    error = path + ": the group list holds no groups";
    return std::nullopt;
  }
  return groups;
}

std::optional<Band> LoadStationFile(const std::string& path, std::string& error) {
  std::string document;
  if (!ReadTextFile(path, kStationFileMostBytes, "the station file", document, error)) {
    return std::nullopt;
  }
  return ParseStationFile(document, path, error);
}

std::optional<Band> ParseStationFile(std::string_view document, const std::string& path,
                                     std::string& error) {
  toml::table root;
  try {
    // A syntax error surfaces as toml::parse_error and is reported as path:line:column.
    root = toml::parse(document, path);
  } catch (const toml::parse_error& e) {
    error = path + ":" + std::to_string(e.source().begin.line) + ":" +
            std::to_string(e.source().begin.column) + ": " + std::string(e.description());
    return std::nullopt;
  }
  Band band;
  StationFileReader reader(path, error);
  // The band is returned only when every station was read; otherwise error holds the first
  // message.
  if (!reader.Read(root, band)) return std::nullopt;
  return band;
}

}  // namespace sim
