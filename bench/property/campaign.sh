#!/bin/sh
# The property campaign of the verifiers: the property test of tests/e2e
# (verify_property_test) over many seeds on a release build, every case run,
# the ones known to fail as well.
#
#   sh bench/property/campaign.sh BUILD_DIR [COUNT [FIRST [JOBS]]]
#
# BUILD_DIR is configured (release, with the tests) and the test with the
# programs it runs is built there; COUNT seeds from FIRST (default 1000 from
# 1) are shared out among JOBS processes (default 2).  Each process logs into
# BUILD_DIR/property/; the summary counts the seeds, the runs and the
# differences, and lists the kinds of difference found.
set -eu
build=${1:?build directory}
count=${2:-1000}
first=${3:-1}
jobs=${4:-2}
root=$(cd "$(dirname "$0")/../.." && pwd)
generator=$(command -v ninja > /dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
launcher=""
command -v ccache > /dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$build" -G "$generator" $launcher -DCMAKE_BUILD_TYPE=Release -DTAVO_TESTS=ON > /dev/null
fi
cmake --build "$build" -j "$jobs" --target e2e_verify_property_test gcrules geochk tavo32 ruleszarn zarn
out="$build/property"
rm -rf "$out"
mkdir -p "$out"
per=$(( (count + jobs - 1) / jobs ))
j=0
start=$(date +%s)
while [ "$j" -lt "$jobs" ]; do
  from=$(( first + j * per ))
  n=$per
  [ $(( from + n )) -gt $(( first + count )) ] && n=$(( first + count - from ))
  if [ "$n" -gt 0 ]; then
    TAVO_PROPERTY_SEEDS="$from:$n" TAVO_PROPERTY_ALL=1 \
      "$build/tests/e2e_verify_property_test" > "$out/job$j.log" 2>&1 < /dev/null &
  fi
  j=$(( j + 1 ))
done
wait || true
end=$(date +%s)
cat "$out"/job*.log > "$out/all.log"
seeds=$(grep -c '^seed [0-9]*: [0-9]* runs' "$out/all.log" || true)
runs=$(grep '^seed [0-9]*: [0-9]* runs' "$out/all.log" | awk '{ s += $3 } END { print s + 0 }')
echo "property campaign: $seeds seed runs (design rules and extraction), $runs program runs, $(( end - start )) s"
echo "seeds with differences: $(grep '^seed [0-9]*: .* [1-9][0-9]* differences' "$out/all.log" | wc -l)"
echo "seeds with known faults shown: $(grep '^seed [0-9]*: .* [1-9][0-9]* known' "$out/all.log" | wc -l)"
echo "kinds of difference (action or count, and panelling):"
# The differences, new and known, by what differed and in which run.
grep -E '^(known: )?seed [0-9]+, ' "$out/all.log" |
  sed -E 's/^(known: )?seed [0-9]+, /\1/; s/ differs in [0-9]+ samples.*/ differs/; s/: (geochk|zarn) ended with .*/: \1 stopped/; s/ is [^,]*, one panel .*/ differs/; s/; only in one panel:.*//' |
  sort | uniq -c | sort -rn
echo "logs: $out"
