#!/usr/bin/env bash
# The manual page renders without a warning and names every option that `tunavo --help` lists.
# Usage: manual_page_test.sh PROGRAM PAGE
set -euo pipefail
program=$1
page=$2
fail=0

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
if [ -n "$warnings" ]; then
  echo "man warns:"
  echo "$warnings"
  fail=1
fi

rendered=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null)
# The first column of the option lines: "  -h, --help    Displays ...".
options=$("$program" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//' |
          grep -oE -- '--?[a-zA-Z][a-zA-Z-]*' | sort -u)
[ -n "$options" ] || { echo "--help lists no options"; exit 1; }
for option in $options; do
  if ! grep -qE -- "(^|[^a-zA-Z-])$option([^a-zA-Z-]|$)" <<<"$rendered"; then
    echo "the manual page does not name $option"
    fail=1
  fi
done
echo "options checked: $(echo $options)"
exit $fail
