/*
 * Reads a field's text as a signed 32-bit integer: skips leading spaces, takes an optional sign,
 * chooses hexadecimal or decimal from a prefix, then adds up digits in an unsigned value until a
 * non-digit or the overflow guard stops it.
 */
#include "window/field_to_int.h"

#include <optional>

namespace app {

namespace {

// Above these a further digit could overflow 32 bits: reading stops before it.
constexpr uint32_t kMostDecimalBeforeDigit = 214748364;
constexpr uint32_t kMostHexBeforeDigit = 0x0FFFFFFF;
constexpr uint32_t kDecimalBase = 10;
constexpr uint32_t kHexBase = 16;

std::optional<uint32_t> DigitValue(char c, uint32_t base) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  // Letters count only in base 16, so "1a" read as decimal stops at "a" and gives 1.
  if (base == kHexBase && c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (base == kHexBase && c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

bool IsHexMark(char c) { return c == '$' || c == 'x' || c == 'X'; }

}  // namespace

int32_t FieldToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;

  bool negative = false;
  bool signed_text = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    signed_text = true;
    ++i;
  }

  uint32_t base = kDecimalBase;
  // A sign rules out hexadecimal: "-$10" stops at "$" and gives 0.
  if (!signed_text && i < text.size()) {
    if (IsHexMark(text[i])) {
      base = kHexBase;
      ++i;
    } else if (text[i] == '0' && i + 1 < text.size() &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      base = kHexBase;
      i += 2;
    }
  }
  const uint32_t most_before_digit =
      base == kHexBase ? kMostHexBeforeDigit : kMostDecimalBeforeDigit;

  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const std::optional<uint32_t> digit = DigitValue(text[i], base);
    // The guard keeps each step within 32 bits: 214748364 * 10 + 9 = 2147483649 still fits, and in
    // hex FFFFFFF * 16 + 15 = FFFFFFFF.
    if (!digit || value > most_before_digit) break;
    value = value * base + *digit;
  }
  // Unsigned arithmetic: the pattern of -2147483648 and of values past 2^31 comes out as it is.
  return static_cast<int32_t>(negative ? 0u - value : value);
}

}  // namespace app
