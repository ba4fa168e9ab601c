// The RDS character table (EBU Latin, the table RDS text is sent in) to UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rds {

// One RDS character as UTF-8. 0x00 gives the empty string (a zero byte adds nothing to a text);
// the other control codes 0x01..0x1F and 0x7F give a space, so a text keeps its layout.
std::string RdsCharToUtf8(uint8_t c);

// A run of RDS characters as UTF-8, zero bytes skipped and the rest closed up.
std::string RdsTextToUtf8(std::span<const uint8_t> text);

}  // namespace rds
