#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs each fuzzing harness briefly
# (scripts/fuzz.sh, a clang tree of its own) and the thread-race tests under
# ThreadSanitizer (scripts/tsan.sh, a tree of its own), then runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${BUILD_DIR:-$root/build/asan}
# Paths relative to the checkout, so another clone of the tree reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORLIX_SANITIZE=ON -DVORLIX_TESTS=ON -DVORLIX_BENCH=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$root/scripts/fuzz.sh"
"$root/scripts/tsan.sh"

# Last, so that its summary closes the run.
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
