#!/usr/bin/env bash
# Builds the thread-race tests with ThreadSanitizer in a tree of their own
# and runs them; a reported race fails the run.
#
#   scripts/tsan.sh                 # the race tests
#   TSAN_FILTER='CoreRace.*' scripts/tsan.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build/tsan}
jobs=${TSAN_JOBS:-$(nproc)}
filter=${TSAN_FILTER:-CoreRace.*}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# A program per test file here, so that only the files run below (and what
# they link) are compiled.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORLIX_TSAN=ON -DVORLIX_SANITIZE=OFF -DVORLIX_TESTS=ON -DVORLIX_BENCH=OFF \
      -DVORLIX_TEST_PROGRAMS=file >/dev/null
cmake --build "$build" -j "$jobs" --target vorlix_app_qelcore_test

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
"$build/app/vorlix_app_qelcore_test" --gtest_filter="$filter"
echo "tsan: $filter passed without a reported race"
