#!/usr/bin/env bash
# Builds the test programs that run calls or threads with ThreadSanitizer in
# a tree of their own and runs them; any report fails the run. Suppressions
# (scripts/tsan.supp) are only for reports inside third-party libraries.
#
#   scripts/tsan.sh                    # every program below
#   scripts/tsan.sh sipcall calls_     # the programs whose name holds a word
#   TSAN_FILTER='CoreRace.*' scripts/tsan.sh qelcore   # other tests of them
#
# A program's log is kept in build/tsan/tsan-logs/<program>.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build/tsan}
jobs=${TSAN_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# Target, then optionally ":" and a GoogleTest filter.
programs=(
  # The call model and its protocol-free endpoint.
  vorlix_telephony_call_test
  vorlix_telephony_callmedia_test
  vorlix_telephony_endpoint_test
  vorlix_telephony_emuendpoint_test
  vorlix_telephony_medium_test
  vorlix_telephony_subscription_test
  vorlix_telephony_regclient_test
  vorlix_telephony_emumedia_test
  vorlix_telephony_aibc_test
  # SIP: transactions, dialogs, calls, two engines, real peers.
  vorlix_sip_siptransaction_test
  vorlix_sip_sipdialog_test
  vorlix_sip_sipmanager_test
  vorlix_sip_sipcall_test
  vorlix_sip_sipinvite_test
  vorlix_sip_sipincoming_test
  vorlix_sip_sipoutcomes_test
  vorlix_sip_sipmedium_test
  vorlix_sip_sipengine_test
  vorlix_sip_siptwoengines_test
  vorlix_sip_tlcendpointsip_test
  vorlix_sip_sippcalls_test
  vorlix_sip_sippdialog_test
  vorlix_sip_sippsend_test
  vorlix_sip_sipptorture_test
  vorlix_sip_sipppresence_test
  vorlix_sip_sipmonitor_test
  vorlix_sip_sipregister_test
  vorlix_sip_sipregistrar_test
  vorlix_sip_siptoken_test
  vorlix_sip_siptls_test
  # RTP sessions with their receive workers, SRTP and DTLS peers.
  vorlix_rtp_rtpsession_test
  vorlix_rtp_rtpsessionpeers_test
  vorlix_rtp_srtppeers_test
  vorlix_rtp_dtls_test
  vorlix_rtp_fecpeers_test
  vorlix_rtp_packetsq_test
  # The engine: lines, call controllers, media, settings during calls.
  vorlix_engine_calls_test
  vorlix_engine_callstress_test
  vorlix_engine_callmedia_test
  vorlix_engine_callentry_test
  vorlix_engine_mediamanager_test
  vorlix_engine_mediumhandler_test
  vorlix_engine_mediumhandlera_test
  vorlix_engine_mediumhandlervreceive_test
  vorlix_engine_mediumhandlervsend_test
  vorlix_engine_vorlixcore_test
  vorlix_engine_corestartup_test
  vorlix_engine_siphandler_test
  vorlix_engine_callsipp_test
  vorlix_engine_presentationcall_test
  # Registration, server events and the local HTTP API of a running engine.
  vorlix_engine_sipregistration_test
  vorlix_engine_publish_test
  vorlix_engine_pxsmode_test
  vorlix_engine_httpapi_test
  # Two vorlixd on loopback: calls, video, recording, camera control.
  vorlix_engine_vorlixd_test
  vorlix_engine_vorlixdstress_test
  vorlix_engine_scenarios_test
  vorlix_engine_videocall_test
  vorlix_engine_recordingcall_test
  vorlix_engine_fecccall_test
  vorlix_engine_audiosipp_test
  vorlix_engine_dtmfsipp_test
  vorlix_engine_baresip_test
  # The JSON interface over a running engine.
  vorlix_jsonapi_callcommands_test
  vorlix_jsonapi_eventpump_test
  vorlix_jsonapi_jsonsipp_test
  vorlix_jsonapi_frontend_test
  vorlix_jsonapi_infocommands_test
  vorlix_jsonapi_publishcommands_test
  vorlix_jsonapi_presentationcommands_test
  # The application's core.
  "vorlix_app_qelcore_test:CoreRace.*"
)

selected=()
for p in "${programs[@]}"; do
  if [ $# -eq 0 ]; then selected+=("$p"); continue; fi
  for word in "$@"; do
    if [[ ${p%%:*} == *"$word"* ]]; then selected+=("$p"); break; fi
  done
done
[ ${#selected[@]} -gt 0 ] || { echo "tsan: no program matches $*" >&2; exit 2; }

targets=()
for p in "${selected[@]}"; do targets+=("${p%%:*}"); done
# A program per test file here, so that only the files run below (and what
# they link) are compiled.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORLIX_TSAN=ON -DVORLIX_SANITIZE=OFF -DVORLIX_TESTS=ON -DVORLIX_BENCH=OFF \
      -DVORLIX_TEST_PROGRAMS=file >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
built=$SECONDS

logs=$build/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66:suppressions=$root/scripts/tsan.supp}

# One program: runs it from its own folder, as ctest does; exit code kept.
run_one() {
  local entry=$1 target=${1%%:*} filter=${TSAN_FILTER:-}
  [[ -z $filter && $entry == *:* ]] && filter=${entry#*:}
  local exe
  exe=$(find "$build" -type f -name "$target" -perm -u+x | head -1)
  [ -n "$exe" ] || { echo "tsan: $target was not built" > "$logs/$target.log"; return 1; }
  local args=()
  [ -n "$filter" ] && args+=("--gtest_filter=$filter")
  (cd "$(dirname "$exe")" && timeout 1800 "$exe" "${args[@]}") > "$logs/$target.log" 2>&1
}
export -f run_one
export build logs

failed=()
for p in "${selected[@]}"; do printf '%s\n' "$p"; done |
  xargs -P "$jobs" -I{} bash -c 'run_one "$1" && echo "tsan: passed $1" || echo "tsan: FAILED $1"' _ {} |
  tee "$logs/summary.txt"
while read -r word status name; do
  [ "$status" = FAILED ] && failed+=("$name")
done < "$logs/summary.txt"
# A report that did not stop its program still fails the stage.
for log in "$logs"/*.log; do
  if grep -q "WARNING: ThreadSanitizer" "$log"; then
    name=$(basename "$log" .log)
    [[ " ${failed[*]-} " == *" $name "* ]] || failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "---- $name (build/tsan/tsan-logs/${name%%:*}.log)"
    grep -A40 -m1 "WARNING: ThreadSanitizer\|FAILED\|Failure" "$logs/${name%%:*}.log" | head -60 || tail -30 "$logs/${name%%:*}.log"
  done
  echo "tsan: ${#failed[@]} of ${#selected[@]} programs failed (build $built s, run $((SECONDS - built)) s)" >&2
  exit 1
fi
echo "tsan: ${#selected[@]} programs passed without a report (build $built s, run $((SECONDS - built)) s)"
