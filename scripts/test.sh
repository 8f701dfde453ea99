#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/asan), replays every fuzzing harness on
# its seed corpus in that tree, builds and runs the thread-race tests under
# ThreadSanitizer (scripts/tsan.sh, a tree of its own), runs the call-path
# tests in an optimised tree without sanitizers (build/rel-calls), then
# runs every test. Each stage's time is printed at the end, also when one fails.
# Before the build, it checks that no include runs upward in the layer
# order (scripts/check-layers.sh). Long fuzzing campaigns with libFuzzer
# are scripts/fuzz.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${BUILD_DIR:-$root/build/asan}
# Paths relative to the checkout, so another clone of the tree reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
started=$SECONDS
report() {
  local rc=$?
  echo
  for line in "${summary[@]}"; do echo "$line"; done
  echo "total: $((SECONDS - started)) s on $jobs cores"
  rm -f "$cpu_file"
  exit $rc
}
trap report EXIT
# The CPU seconds (user and system) of this script's finished children,
# from bash's times (which must run in this shell, not a subshell).
cpu_file=$(mktemp)
cpu_seconds() {
  awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%d", s }' "$cpu_file"
}
# stage NAME COMMAND...: runs the command and notes its time, and the CPU
# time it took (on a machine shared with others, the truer cost).
stage() {
  local name=$1 t0=$SECONDS c0 rc=0
  times >"$cpu_file"
  c0=$(cpu_seconds)
  shift
  echo "=== $name"
  "$@" || rc=$?
  times >"$cpu_file"
  local line="stage $name: $((SECONDS - t0)) s, CPU $(($(cpu_seconds) - c0)) s"
  ((rc == 0)) || line+=" (FAILED, exit $rc)"
  summary+=("$line")
  return $rc
}

build_all() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVORLIX_SANITIZE=ON -DVORLIX_TESTS=ON -DVORLIX_BENCH=ON -DVORLIX_BENCH_LINK=OFF &&
    cmake --build "$build" -j "$jobs"
}

# Every harness on its seed corpus through the replay driver, as many at
# once as there are cores; a fault prints the harness's log.
replay_corpora() {
  local driver=$build/fuzz/vorlix_fuzz_replay work names=() failed=0 name
  mapfile -t names < <("$driver" --list)
  ((${#names[@]})) || { echo "fuzz: no harnesses in $driver"; return 1; }
  for name in "${names[@]}"; do
    [ -d "$root/fuzz/corpus/$name" ] || { echo "fuzz $name: no seed corpus in fuzz/corpus/$name"; failed=1; }
  done
  work=$(mktemp -d)
  printf '%s\n' "${names[@]}" |
    xargs -P "$jobs" -I{} sh -c 'timeout 300 "$1" "$2" "$3/fuzz/corpus/$2" >"$4/$2.out" 2>"$4/$2.log" || echo "$2" >>"$4/failed"' \
          _ "$driver" {} "$root" "$work"
  cat "$work"/*.out
  if [ -e "$work/failed" ]; then
    failed=1
    while read -r name; do
      echo "fuzz $name: FAILED"
      grep -v '^input ' "$work/$name.log" | tail -n 60
      echo "the input at fault: $(grep '^input ' "$work/$name.log" | tail -n 1 | cut -c7-)"
    done <"$work/failed"
  fi
  rm -rf "$work"
  echo "fuzz: ${#names[@]} harnesses replayed their seed corpora"
  return $failed
}

run_tests() {
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

# The call-path tests (sipp, baresip, two engines) once more in an
# optimised tree without sanitizers, as vorlixd is built for users: timing
# there is not the sanitizers'. A program per test file, so that only these
# files and what they link are compiled.
optimised=${OPTIMISED_BUILD_DIR:-$root/build/rel-calls}
call_programs=(vorlixd
  vorlix_engine_callsipp_test vorlix_engine_audiosipp_test vorlix_engine_dtmfsipp_test
  vorlix_engine_baresip_test vorlix_engine_vorlixd_test vorlix_engine_presentationcall_test
  vorlix_jsonapi_jsonsipp_test
  vorlix_sip_siptwoengines_test vorlix_sip_sippcalls_test vorlix_sip_sippdialog_test)
call_suites='^(CallSipp|AudioSipp|DtmfSipp|BaresipCall|Vorlixd|ConsoleApplication|PresentationCall|JsonSipp|TwoEngines|CallOutcomes|SippCalls|SippDialogs)\.'
run_optimised() {
  cmake -S "$root" -B "$optimised" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVORLIX_SANITIZE=OFF -DVORLIX_TESTS=ON -DVORLIX_BENCH=OFF -DVORLIX_TEST_PROGRAMS=file >/dev/null &&
    cmake --build "$optimised" -j "$jobs" --target "${call_programs[@]}" &&
    (cd "$optimised" && ctest --output-on-failure -j "$jobs" --timeout 300 -R "$call_suites")
}

stage layers "$root/scripts/check-layers.sh"
stage build build_all
stage fuzz replay_corpora
stage tsan "$root/scripts/tsan.sh"
stage optimised run_optimised
# Last, so that its summary closes the run.
stage tests run_tests
