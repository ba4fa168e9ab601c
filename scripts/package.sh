#!/usr/bin/env bash
# Installs what this machine lacks, builds Tunavo as run.sh does and makes the Debian package
# build/package/tunavo_<version>_<arch>.deb; lintian then checks it (any error fails).
# Install it with `sudo apt install ./build/package/tunavo_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUNAVO_BUILD_TESTS=OFF -DTUNAVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/release
rm -rf build/package
(cd build/release && cpack -G DEB -B "$PWD/../package")
rm -rf build/package/_CPack_Packages
deb=$(ls build/package/tunavo_*.deb)
echo "== lintian $deb =="
lintian --fail-on error "$deb"
echo "Package: $deb"
