#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own tree, for campaigns longer than
# the seed-corpus replay of scripts/test.sh, and runs each one for
# FUZZ_SECONDS seconds (10 by default), as many at once as there are cores,
# starting from the seed corpora in fuzz/corpus/<harness>/. Inputs found on
# the way stay in a temporary folder; a crash or failed round trip stops
# with its log, and its input is kept in build/fuzz/artifacts/<harness>/
# (run it again with build/fuzz/fuzz/<harness> <file>).
#
#   scripts/fuzz.sh                          # every harness, briefly
#   FUZZ_SECONDS=1800 scripts/fuzz.sh uri_fuzz url_fuzz   # a longer run
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-10}
jobs=${FUZZ_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORLIX_FUZZ=ON -DVORLIX_SANITIZE=OFF -DVORLIX_TESTS=OFF -DVORLIX_BENCH=OFF >/dev/null
if (($#)); then
  names=("$@")
else
  names=()
  while read -r f; do names+=("$(basename "$f" .cpp)"); done < <(find "$root/fuzz" -name '*_fuzz.cpp' | sort)
fi
cmake --build "$build" -j "$jobs" --target "${names[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run() {
  local name=$1 dir=$work/$1
  mkdir -p "$dir/found"
  local seeds=$root/fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=
  if "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -artifact_prefix="$dir/" -print_final_stats=1 "$dir/found" $seeds >"$dir/log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$') runs, no fault"
  else
    echo "fuzz $name: FAILED"
    tail -n 40 "$dir/log"
    mkdir -p "$build/artifacts/$name"
    for a in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
      [ -e "$a" ] || continue
      cp "$a" "$build/artifacts/$name/"
      echo "input kept as $build/artifacts/$name/$(basename "$a"):"
      od -c "$a" | head -n 20
    done
    return 1
  fi
}

failed=0
running=0
for name in "${names[@]}"; do
  run "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
