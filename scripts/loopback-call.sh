#!/usr/bin/env bash
# The engine's main job on one machine, with no outside server: installs
# what is missing, builds vorlixd, and runs two engines on 127.0.0.1. B
# answers automatically and plays 880 Hz; A calls B, plays 440 Hz and hangs
# up after CALL_SECONDS (5). Both engines' event lines are printed, then a
# one-line verdict from the WAV files their speakers wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

# VORLIXD names a program already built (the build is then skipped).
vorlixd=${VORLIXD:-}
if [ -z "$vorlixd" ]; then
  build=${BUILD_DIR:-$root/build/release}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF -DVORLIX_BENCH=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target vorlixd
  vorlixd="$build/engine/vorlixd/vorlixd"
fi

work=$(mktemp -d)
trap 'kill "$b_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port_b=$(port)
port_a=$(port)

timeout 120 "$vorlixd" --root "$work/b" --sip-port "$port_b" --autoanswer --tone 880 \
    --speaker-wav "$work/b.wav" --quiet > "$work/b.out" 2>&1 &
b_pid=$!
# B is ready once its SIP endpoint reported.
for _ in $(seq 100); do grep -q endpointNotification "$work/b.out" && break; sleep 0.1; done

timeout 120 "$vorlixd" --root "$work/a" --sip-port "$port_a" --tone 440 --speaker-wav "$work/a.wav" \
    --call "sip:b@127.0.0.1:$port_b" --duration "${CALL_SECONDS:-5}" --quiet > "$work/a.out" 2>&1 || true
kill -TERM "$b_pid" 2>/dev/null || true
wait "$b_pid" 2>/dev/null || true

sed 's/^/A: /' "$work/a.out"
sed 's/^/B: /' "$work/b.out"
/usr/bin/python3 "$root/scripts/loopback_call.py" "$work/a.out" "$work/b.out" "$work/a.wav" "$work/b.wav"
