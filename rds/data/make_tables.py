#!/usr/bin/python3
"""Writes rds/tables.cpp from the two tables beside this script: the programme type names (RDS and
RBDS) and the countries named by an extended country code with the first digit of a PI.

Usage: rds/data/make_tables.py > rds/tables.cpp   (run from the top of the source tree)
"""

import csv
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def rows(name):
    with open(os.path.join(HERE, name), encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    pty = rows("rds-pty.tsv")
    ecc = rows("rds-ecc-countries.tsv")
    assert [int(r["pty"]) for r in pty] == list(range(32))
    out = ["// Made by rds/data/make_tables.py from rds-pty.tsv and rds-ecc-countries.tsv beside it;",
           "// change those and run it again rather than editing this file.",
           '#include "rds/tables.h"',
           "",
           "namespace rds {",
           "",
           "// clang-format off",
           "const std::array<PtyNames, kPtyCodes> kPtyNames = {{"]
    for r in pty:
        out.append(f"    {{{quoted(r['rds_name'])}, {quoted(r['rbds_name'])}}},")
    out.append("}};")
    out.append("")
    out.append(f"const std::array<EccCountry, {len(ecc)}> kEccCountries = {{{{")
    for r in sorted(ecc, key=lambda r: (int(r["ecc"], 16), int(r["pi_nibble"], 16))):
        out.append(f"    {{0x{r['ecc']}, 0x{r['pi_nibble']}, {quoted(r['iso_alpha2'])}, "
                   f"{quoted(r['country_name'])}}},")
    out.append("}};")
    out.append("// clang-format on")
    out.append("")
    out.append("}  // namespace rds")
    print("\n".join(out))


if __name__ == "__main__":
    main()
