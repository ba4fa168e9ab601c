#!/usr/bin/env bash
# Installs what this machine lacks, builds Tunavo with its tests and runs the whole suite twice:
# once as built, once under AddressSanitizer and UndefinedBehaviorSanitizer (any finding fails).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc)

echo "== Build and test =="
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$jobs"

echo "== Build and test with AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTUNAVO_SANITIZE=ON \
  -DTUNAVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/sanitize
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
