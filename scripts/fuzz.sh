#!/usr/bin/env bash
# Builds one libFuzzer harness in a clang tree and runs it on its seeds for
# a few seconds under AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: fuzz.sh TREE TARGET SEEDS SECONDS. Exit 77: no clang fuzzer here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$1 target=$2 seeds=$3 seconds=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v clang++ >/dev/null || { echo "clang++ is not installed"; exit 77; }
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$work/probe.cpp"
clang++ -fsanitize=fuzzer "$work/probe.cpp" -o "$work/probe" 2>/dev/null ||
  { echo "clang cannot link libFuzzer (libclang-rt-14-dev)"; exit 77; }

cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O1 -DVORLIX_SANITIZE=ON -DVORLIX_FUZZ=ON \
      -DVORLIX_TESTS=OFF -DVORLIX_BENCH=OFF >/dev/null
cmake --build "$tree" -j "$(nproc)" --target "$target" >/dev/null
exe=$(find "$tree" -name "$target" -type f -perm -u+x | head -n 1)

# New inputs go to the scratch folder; the seeds stay as they are.
mkdir -p "$work/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
timeout $((seconds + 120)) "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds"
