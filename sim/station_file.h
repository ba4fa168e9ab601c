// Station files: a band for the simulated board, written by hand in TOML (format in
// doc/rds-and-stations.md), and recorded RDS group lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/stations.h"

namespace sim {

// Reads a station file. On success returns the band it describes, which replaces the default band.
// On any fault returns nothing, and `error` holds one message that names the file and the line
// ("stations.toml:12: station FM 9430: ps has 9 characters, at most 8"); no partial band is
// returned. Group lists named in the file are read relative to the file's directory.
std::optional<Band> LoadStationFile(const std::string& path, std::string& error);
// The same for the text of a station file that was read from `path` (which names it in messages
// and is where its group lists are looked for).
std::optional<Band> ParseStationFile(std::string_view document, const std::string& path,
                                     std::string& error);

// Reads a recorded group list: one group a line as four blocks of four hex digits
// (`PPPP BBBB CCCC DDDD`), `----` for a block that was not received (error level 3), anything
// after the fourth block ignored (logging tools add a time stamp); blank lines and lines starting
// with `<` or `%` are skipped. On a fault returns nothing and names the file and line in `error`.
std::optional<std::vector<RdsGroup>> LoadGroupList(const std::string& path, std::string& error);
// The same for the text of a group list read from `path` (which names it in messages).
std::optional<std::vector<RdsGroup>> ParseGroupList(std::string_view text, const std::string& path,
                                                    std::string& error);

// UTF-8 text in the RDS character set (EBU Latin). On a character the set does not hold returns
// nothing and names it in `error`.
std::optional<std::string> Utf8ToRds(std::string_view utf8, std::string& error);

}  // namespace sim
