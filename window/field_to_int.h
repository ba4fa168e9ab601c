// The conversion with which the window reads every frequency field. No Qt here.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

// The text of a field as a signed 32-bit integer. It never fails:
//   - blanks at the start are skipped (only the space character), then an optional "-" or "+";
//   - without a sign, "$", "x", "X", "0x" or "0X" introduces hexadecimal digits, else decimal;
//   - reading stops at the end, at the first character that is no digit of the number, or before
//     a digit that would no longer fit (a value above 214748364 decimal or FFFFFFF hexadecimal);
//   - the digits read form a 32-bit pattern, negated when "-" was given, also when reading
//     stopped early ("-5 kHz" is -5); a text without digits is 0.
int32_t FieldToInt(std::string_view text);

// The low 16 bits that go to the chip as a frequency word (70000 tunes 4464, -1 tunes 65535).
constexpr uint16_t FrequencyWord(int32_t value) { return static_cast<uint16_t>(value & 0xFFFF); }

}  // namespace app
