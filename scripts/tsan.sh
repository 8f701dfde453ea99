#!/usr/bin/env bash
# Builds the thread-race tests with ThreadSanitizer in a tree of their own
# and runs them; a reported race fails the run. Only the test programs
# listed below and what they link are built.
#
#   scripts/tsan.sh                 # the race tests
#   TSAN_FILTER='CoreRace.*' scripts/tsan.sh   # another filter, every program
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build/tsan}
jobs=${TSAN_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# What the race stage runs: a test program (its path in the tree) and a
# gtest filter, each.
runs=(
  "app/vorlix_app_tests CoreRace.*"
)

targets=()
for r in "${runs[@]}"; do
  read -r program _ <<<"$r"
  targets+=("$(basename "$program")")
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORLIX_TSAN=ON -DVORLIX_SANITIZE=OFF -DVORLIX_TESTS=ON -DVORLIX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for r in "${runs[@]}"; do
  read -r program filter <<<"$r"
  filter=${TSAN_FILTER:-$filter}
  "$build/$program" --gtest_filter="$filter"
  echo "tsan: $(basename "$program") $filter passed without a reported race"
done
