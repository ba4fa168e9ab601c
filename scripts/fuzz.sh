#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/: clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/fuzz) and explores with them.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]   explores with TARGET (all of them, one after the other,
#                                        when it is "all" or not given) for SECONDS each (60), at
#                                        the lowest priority. What it finds that reaches new code
#                                        is merged into fuzz/corpus/TARGET, kept minimal. A crash
#                                        or a broken invariant stops the target and leaves its
#                                        input beside it, fuzz/TARGET-crash-..., with the one-line
#                                        command that replays it.
#   scripts/fuzz.sh --replay             runs every target once on each input of its seeds
#                                        (fuzz/seeds/TARGET: real inputs) and its corpus, without
#                                        exploring; fails on the first fault. scripts/test.sh --all
#                                        runs this.
#   scripts/fuzz.sh --list               names the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

targets=(http_request web_action remote_line station_file group_list rds_groups xdr_line)
build=build/fuzz
# Inputs longer than a head the page's server reads (8 KiB) are worth trying on it.
declare -A max_len=([http_request]=12000)

usage() { echo "usage: scripts/fuzz.sh [TARGET|all] [SECONDS] | --replay | --list" >&2; exit 2; }

replay=false
chosen=()
seconds=60
case "${1:-all}" in
  --list) printf '%s\n' "${targets[@]}"; exit 0 ;;
  --replay) replay=true; chosen=("${targets[@]}") ;;
  all) chosen=("${targets[@]}") ;;
  *)
    [[ " ${targets[*]} " == *" $1 "* ]] || { echo "no target $1; there are: ${targets[*]}" >&2; usage; }
    chosen=("$1") ;;
esac
if ! $replay && [ $# -ge 2 ]; then
  [[ "$2" =~ ^[0-9]+$ ]] || usage
  seconds=$2
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DTUNAVO_FUZZ=ON >/dev/null
cmake --build "$build" --target "${chosen[@]/#/fuzz_}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

for target in "${chosen[@]}"; do
  program="$build/fuzz/fuzz_$target"
  seeds="fuzz/seeds/$target"
  corpus="fuzz/corpus/$target"
  mkdir -p "$corpus"
  if $replay; then
    inputs=("$seeds"/* "$corpus"/*)
    inputs=("${inputs[@]}")
    existing=()
    for f in "${inputs[@]}"; do [ -f "$f" ] && existing+=("$f"); done
    echo "== $target: ${#existing[@]} inputs"
    "$program" -timeout=30 "${existing[@]}" >"$build/$target.replay.log" 2>&1 || {
      tail -n 40 "$build/$target.replay.log" >&2
      echo "fuzz target $target failed on its corpus (log: $build/$target.replay.log)" >&2
      exit 1
    }
    continue
  fi
  echo "== $target: exploring for $seconds s"
  scratch=$(mktemp -d "$build/$target.new.XXXX")
  # A hang is an input that runs a minute: at the lowest priority on a busy machine a run of a
  # second may wait for many.
  options=(-max_total_time="$seconds" -timeout=60 -report_slow_units=60 -print_final_stats=1
           -artifact_prefix="fuzz/$target-")
  [ -n "${max_len[$target]:-}" ] && options+=(-max_len="${max_len[$target]}")
  status=0
  nice -n 19 "$program" "${options[@]}" "$scratch" "$corpus" "$seeds" \
    >"$build/$target.log" 2>&1 || status=$?
  grep -E '^(stat::|Done|#[0-9]+ +DONE)' "$build/$target.log" | tail -n 12 || true
  # Keep what reaches code the seeds do not, minimal: the seeds' coverage counted first.
  merged=$(mktemp -d "$build/$target.merged.XXXX")
  cp "$seeds"/* "$merged"/
  "$program" -merge=1 -artifact_prefix="$build/$target-merge-" "$merged" "$corpus" "$scratch" \
    >"$build/$target.merge.log" 2>&1
  for f in "$seeds"/*; do rm -f "$merged/$(basename "$f")"; done
  rm -rf "$corpus" "$scratch"
  mv "$merged" "$corpus"
  echo "   corpus: $(find "$corpus" -type f | wc -l) inputs beside $(find "$seeds" -type f | wc -l) seeds"
  if [ "$status" -ne 0 ]; then
    grep -E 'ERROR|invariant broken|runtime error' "$build/$target.log" | head -n 3 >&2 || true
    for found in fuzz/"$target"-*; do
      [ -f "$found" ] && [[ "$found" != *.replay ]] || continue
      [ -f "$found.replay" ] && continue
      echo "$program $found" >"$found.replay"
      echo "found: $found; replay it with: $program $found" >&2
    done
    exit 1
  fi
done
