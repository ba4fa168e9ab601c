#!/usr/bin/env bash
# Installs what this machine lacks, builds Tunavo and starts it on the simulated board.
# `scripts/run.sh --board` starts it on the real board instead; other options go to the program
# (see `--help`).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUNAVO_BUILD_TESTS=OFF -DTUNAVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/release

if [ "${1:-}" = "--board" ]; then
  shift
  exec build/release/program/tunavo "$@"
fi
exec build/release/program/tunavo --simulate "$@"
