// The tables a listener's display needs: programme type names and the countries of the extended
// country codes. Made from the tab-separated files in rds/data/ (make_tables.py there).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace rds {

constexpr size_t kPtyCodes = 32;

// A programme type's name in Europe (RDS) and in North America (RBDS).
struct PtyNames {
  const char* rds;
  const char* rbds;
};
extern const std::array<PtyNames, kPtyCodes> kPtyNames;

// One country: an extended country code with the first hex digit of the PI.
struct EccCountry {
  uint8_t ecc;
  uint8_t pi_nibble;
  const char* iso;   // ISO 3166 alpha-2, lower case ("de"); "xk" for Kosovo
  const char* name;  // "Germany"
};
extern const std::array<EccCountry, 244> kEccCountries;

// The country `ecc` names with the PI's first digit; none when the table has no such cell.
std::optional<EccCountry> CountryOf(uint8_t ecc, uint16_t pi);

}  // namespace rds
