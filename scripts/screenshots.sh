#!/usr/bin/env bash
# Makes the README's three pictures from the simulated board:
#   DIR/window-fm.png   the window's FM tab with RDS started (under a virtual X server)
#   DIR/page-phone.png  the page at phone width, 390 pixels, with the meter and the station's RDS
#                       (headless chromium)
#   DIR/band-scan.png   the picture of a scan of the FM band with the stations' names
# Usage: scripts/screenshots.sh [DIR] [BUILD_DIR]   (defaults: doc/pictures, build/release)
# Needs xvfb, chromium, chromium-driver and python3-selenium (scripts/test.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-doc/pictures}"
build="${2:-build/release}"
program="$build/program/tunavo"

if [ ! -x "$program" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTUNAVO_BUILD_TESTS=OFF -DTUNAVO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target tunavo
fi
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The window photographs its three tabs itself; the FM tab is the second.
xvfb-run -a -s "-screen 0 1024x768x24" "$program" --simulate --screenshots "$work/tabs"
cp "$work/tabs/tab-1.png" "$dir/window-fm.png"

/usr/bin/python3 scripts/page_picture.py "$program" "$dir/page-phone.png"

QT_QPA_PLATFORM=offscreen "$program" --simulate --scan fm --scan-rds --scan-out "$work/scan"
cp "$work/scan.png" "$dir/band-scan.png"

ls -l "$dir/window-fm.png" "$dir/page-phone.png" "$dir/band-scan.png"
