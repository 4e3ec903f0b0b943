#!/bin/sh
# Runs every fuzz target of a fuzz build for a set time, as many at once as
# the machine has cores, and reports each target's executions and findings.
#
#   fuzz/run.sh build/fuzz [seconds_per_target] [target...]
#
# Each target starts from its saved inputs (tests/data/fuzz/<target>) and
# keeps what it learns in build/fuzz/corpus/<target>; crashes, hangs (an
# input running over 5 s), leaks and inputs that take too much memory are
# kept in build/fuzz/findings/<target>.  Add a finding to
# tests/data/fuzz/<target> once its fault is mended, so that the replay test
# keeps it mended.
#
# Memory: no single allocation may pass 64 MB (a reader sizes what it
# allocates by the bytes its input holds, and inputs stay far below 1 MB),
# but RASTOUT's, whose band memory plan takes up to 64 MB by its own design,
# may pass 128 MB; the whole process, the sanitizers' own memory with it,
# stays within 512 MB, of which AddressSanitizer keeps at most 64 MB of freed
# memory aside (its default is 256 MB).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = --one ]; then
  build=$2 seconds=$3 name=$4
  corpus=$build/corpus/$name
  findings=$build/findings/$name
  mkdir -p "$corpus" "$findings"
  set -- "$build/fuzzers/$name" "$corpus" "$src/tests/data/fuzz/$name"
  [ -f "$src/fuzz/dict/$name.dict" ] && set -- "$@" "-dict=$src/fuzz/dict/$name.dict"
  malloc_mb=64
  [ "$name" = rastout ] && malloc_mb=128
  # The programs' own messages on standard error are closed off
  # (-close_fd_mask=2); libFuzzer and the sanitizers still report there.
  ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64 "$@" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=512 \
    -malloc_limit_mb=$malloc_mb -print_final_stats=1 -close_fd_mask=2 -artifact_prefix="$findings/" \
    > "$build/findings/$name.log" 2>&1 || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/findings/$name.log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  printf '%-14s %12s executions  %3s findings\n' "$name" "${runs:-?}" "$found"
  exit 0
fi

build=$(cd "${1:-build/fuzz}" && pwd)
seconds=${2:-60}
shift 2 2>/dev/null || shift $#
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ $# -gt 0 ]; then names="$*"; else names=$(cd "$build/fuzzers" && ls); fi
[ -n "$names" ] || { echo "fuzz: no targets in $build/fuzzers"; exit 1; }
echo "fuzz: $(echo "$names" | wc -w) targets, $seconds s each, $jobs at a time"
for n in $names; do echo "$n"; done | xargs -P "$jobs" -n 1 sh "$0" --one "$build" "$seconds"
total=$(find "$build/findings" -mindepth 2 -type f | wc -l)
echo "fuzz: $total findings in all (build/fuzz/findings)"
[ "$total" = 0 ]
