#!/usr/bin/env bash
# Photographs the three tabs of Tunavo on the simulated board under a virtual X server:
# DIR/tab-0.png (start panel), tab-1.png (FM, RDS started), tab-2.png (AM).
# Usage: scripts/screenshots.sh [DIR] [BUILD_DIR]   (defaults: out/screenshots, build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-out/screenshots}"
build="${2:-build/release}"

if [ ! -x "$build/program/tunavo" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTUNAVO_BUILD_TESTS=OFF -DTUNAVO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target tunavo
fi
mkdir -p "$dir"
xvfb-run -a -s "-screen 0 1024x768x24" "$build/program/tunavo" --simulate --screenshots "$dir"
ls -l "$dir"/tab-*.png
