// The RDS character table (EBU Latin) to UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rds/charset.h"

namespace rds {
namespace {

TEST(RdsCharsetTest, SingleCharacters) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  // clang-format off
  const Case cases[] = {
      // A German station's umlauts and sharp s.
      {0x91, "ä"}, {0x97, "ö"}, {0x99, "ü"}, {0x8D, "ß"},
      {0xD1, "Ä"}, {0xD7, "Ö"}, {0xD9, "Ü"},
      // One from each row of the upper half, and its corners.
      {0x80, "á"}, {0x8F, "Ĳ"}, {0x9F, "ĳ"}, {0xA0, "ª"}, {0xA9, "€"}, {0xAB, "$"},
      {0xAF, "↓"}, {0xB8, "µ"}, {0xBF, "§"}, {0xC0, "Á"}, {0xCA, "Ř"}, {0xDF, "ŀ"},
      {0xE0, "Ã"}, {0xE3, "Œ"}, {0xEF, "ð"}, {0xF0, "ã"}, {0xFE, "ŧ"}, {0xFF, " "},
      // The four places where the lower half is not ASCII.
      {0x24, "¤"}, {0x5E, "―"}, {0x60, "‖"}, {0x7E, "¯"},
      // ASCII.
      {0x20, " "}, {0x23, "#"}, {0x25, "%"}, {0x41, "A"}, {0x5D, "]"}, {0x5F, "_"},
      {0x61, "a"}, {0x7D, "}"},
      // A zero byte adds nothing; other control codes keep their place as a space.
      {0x00, ""}, {0x0A, " "}, {0x0D, " "}, {0x1F, " "}, {0x7F, " "},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.byte});
    EXPECT_EQ(RdsCharToUtf8(c.byte), c.utf8);
  }
}

TEST(RdsCharsetTest, Texts) {
  // "Kväll" is sent as 4B 76 91 6C 6C.
  const std::vector<uint8_t> kvall = {0x4B, 0x76, 0x91, 0x6C, 0x6C};
  EXPECT_EQ(RdsTextToUtf8(kvall), "Kväll");
  const std::vector<uint8_t> gruesse = {'G', 'r', 0x99, 0x8D, 'e',  ' ', 'a',
                                        'u', 's', ' ',  'K',  0x97, 'l', 'n'};
  EXPECT_EQ(RdsTextToUtf8(gruesse), "Grüße aus Köln");
  const std::vector<uint8_t> with_zeros = {0, 'A', 0, 0, 'B', 0};
  EXPECT_EQ(RdsTextToUtf8(with_zeros), "AB");
  EXPECT_EQ(RdsTextToUtf8({}), "");
}

// Decodes one UTF-8 sequence that must make up the whole string; nullopt if it does not.
std::optional<char32_t> SingleCodePoint(const std::string& s) {
  if (s.empty()) return std::nullopt;
  const auto lead = static_cast<uint8_t>(s[0]);
  size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    length = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else {
    return std::nullopt;
  }
  if (s.size() != length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const auto cont = static_cast<uint8_t>(s[i]);
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    cp = cp << 6 | (cont & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800};
  if (cp < smallest[length]) return std::nullopt;  // overlong
  return cp;
}

// Catches a slipped row or a character entered twice: every printable byte is one character,
// and no two bytes give the same one.
TEST(RdsCharsetTest, EveryPrintableByteIsOneDistinctCharacter) {
  std::set<char32_t> seen;
  for (int byte = 0x21; byte <= 0xFE; ++byte) {
    if (byte == 0x7F) continue;
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
    const std::optional<char32_t> cp = SingleCodePoint(RdsCharToUtf8(static_cast<uint8_t>(byte)));
    ASSERT_TRUE(cp.has_value());
    EXPECT_GE(*cp, 0x21u);
    EXPECT_TRUE(seen.insert(*cp).second);
  }
}

}  // namespace
}  // namespace rds
