#!/usr/bin/env bash
# The application's main job on one machine, with no outside server:
# installs what is missing, builds qelphone with vorlixd and vorlixctl
# (Release, in build/release) and runs it with the demo and its web page.
# It prints the page's address (the token is in the fragment) and the demo
# account; Ctrl-C ends it and every stand-in it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${BUILD_DIR:-$root/build/release}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF -DVORLIX_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target qelphone vorlixd vorlixctl

exec "$build/app/qelphone/qelphone" --demo --ui web "$@"
