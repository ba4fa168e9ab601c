#!/usr/bin/env bash
# Installs what this machine lacks, builds Tunavo with its tests and runs the whole suite: once as
# built and once under AddressSanitizer and UndefinedBehaviorSanitizer (any finding fails). That
# is the quick check.
#
#   scripts/test.sh --all   also builds for arm64, the architecture of a Raspberry Pi, and runs
#                           the suite once more: cross-built against a sysroot of Debian's arm64
#                           packages (scripts/sysroot.sh, about 250 MB to download) and run under
#                           qemu-user, all but the tests that start the program as a process of
#                           their own (below); about 18 minutes more. Before that it replays
#                           every fuzz target's committed corpus once (scripts/fuzz.sh --replay,
#                           with clang and libclang-rt-14-dev). On an arm64 machine the first
#                           run is that one, native, and the third is left out. This is what
#                           .ci/run runs.
set -euo pipefail
cd "$(dirname "$0")/.."
all=false
case "${1:-}" in
  "") ;;
  --all) all=true ;;
  *) echo "usage: scripts/test.sh [--all]" >&2; exit 2 ;;
esac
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

if ! $all; then
  exit 0
fi

echo "== Fuzz targets on their corpora, once =="
ensure_packages "${FUZZ_PACKAGES[@]}"
scripts/fuzz.sh --replay

echo "== Build for arm64 and test under qemu-user =="
if [ "$(dpkg-architecture -qDEB_BUILD_ARCH)" = arm64 ]; then
  echo "This machine is arm64: the suite above ran natively."
  exit 0
fi
ensure_packages "${CROSS_PACKAGES[@]}" crossbuild-essential-arm64
sysroot=$(scripts/sysroot.sh arm64)
cmake -S . -B build/test-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/debian-cross.cmake" -DTUNAVO_TARGET_ARCH=arm64 \
  -DTUNAVO_SYSROOT="$sysroot" -DTUNAVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/test-arm64
# Left out: the tests that start the program as a process of its own from within the test
# (QProcess): the headless start, remote control, the RDS log and the clean end; and the page's
# browser test and the accessibility run, which drive a host browser or X server beside it.
# Qt 6.4's QProcess starts no process under Debian 12's qemu-user (7.2), which refuses the clone
# with a pidfd that Qt asks for; the trace test's sigrok case skips itself for
# the same reason. They run in the native suites above. Tests that ctest or a script starts run
# the program through qemu-user (tests/CMakeLists.txt: the launcher).
ctest --test-dir build/test-arm64 --output-on-failure -j "$jobs" \
  -E '^(app\.(headless_test|remote_control_test|rds_log_test|clean_end_test|clean_end_test_with_accessibility_bus)|web\.page)$'
