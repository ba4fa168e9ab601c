#include "rds/charset.h"

#include <array>

namespace rds {
namespace {

// The upper half of the RDS character table (EBU Latin), 0x80..0xFF, one row per high nibble.
// clang-format off
constexpr std::array<const char*, 128> kUpperHalf = {
  // 0     1     2     3     4     5     6     7     8     9     A     B     C     D     E     F
    "á",  "à",  "é",  "è",  "í",  "ì",  "ó",  "ò",  "ú",  "ù",  "Ñ",  "Ç",  "Ş",  "ß",  "¡",  "Ĳ",  // 8_
    "â",  "ä",  "ê",  "ë",  "î",  "ï",  "ô",  "ö",  "û",  "ü",  "ñ",  "ç",  "ş",  "ğ",  "ı",  "ĳ",  // 9_
    "ª",  "α",  "©",  "‰",  "Ğ",  "ě",  "ň",  "ő",  "π",  "€",  "£",  "$",  "←",  "↑",  "→",  "↓",  // A_
    "º",  "¹",  "²",  "³",  "±",  "İ",  "ń",  "ű",  "µ",  "¿",  "÷",  "°",  "¼",  "½",  "¾",  "§",  // B_
    "Á",  "À",  "É",  "È",  "Í",  "Ì",  "Ó",  "Ò",  "Ú",  "Ù",  "Ř",  "Č",  "Š",  "Ž",  "Ð",  "Ŀ",  // C_
    "Â",  "Ä",  "Ê",  "Ë",  "Î",  "Ï",  "Ô",  "Ö",  "Û",  "Ü",  "ř",  "č",  "š",  "ž",  "đ",  "ŀ",  // D_
    "Ã",  "Å",  "Æ",  "Œ",  "ŷ",  "Ý",  "Õ",  "Ø",  "Þ",  "Ŋ",  "Ŕ",  "Ć",  "Ś",  "Ź",  "Ŧ",  "ð",  // E_
    "ã",  "å",  "æ",  "œ",  "ŵ",  "ý",  "õ",  "ø",  "þ",  "ŋ",  "ŕ",  "ć",  "ś",  "ź",  "ŧ",  " ",  // F_
};
// clang-format on

constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;
constexpr uint8_t kFirstUpperHalf = 0x80;

}  // namespace

std::string RdsCharToUtf8(uint8_t c) {
  if (c == 0) return {};
  if (c < kFirstPrintable || c == kDelete) return " ";
  if (c >= kFirstUpperHalf) return kUpperHalf[c - kFirstUpperHalf];
  // The lower half is ASCII but for four characters.
  switch (c) {
    case 0x24:
      return "¤";
    case 0x5E:
      return "―";
    case 0x60:
      return "‖";
    case 0x7E:
      return "¯";
    default:
      return std::string(1, static_cast<char>(c));
  }
}

std::string RdsTextToUtf8(std::span<const uint8_t> text) {
  std::string utf8;
  for (uint8_t c : text) utf8 += RdsCharToUtf8(c);
  return utf8;
}

}  // namespace rds
