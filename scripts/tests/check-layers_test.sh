#!/usr/bin/env bash
# scripts/check-layers.sh passes the tree and a tree whose includes run
# downward or stay in their folder, and fails, naming the file and line, on
# an include of a folder higher up.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
check=$scripts/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" >"$work/out" || { cat "$work/out"; echo "FAIL: the tree itself"; exit 1; }

mkdir -p "$work/t/base/json" "$work/t/codec/tests" "$work/t/engine/core"
printf '#include "base/json/JSON.h"\n#include <vector>\n' >"$work/t/base/json/JSON.cpp"
printf '#include "base/json/JSON.h"\n#include "net/sockets/DSocket.h"\n' >"$work/t/codec/tests/a_test.cpp"
printf '#include "codec/video/Codec.h"\n#include "engine/core/VorlixCore.h"\n' >"$work/t/engine/core/VorlixCore.cpp"
"$check" "$work/t" >"$work/out" || { cat "$work/out"; echo "FAIL: a tree without upward includes"; exit 1; }

# A header of a folder above, in a library and in a test.
printf '  #  include "media/VideoComposer.h"\n' >>"$work/t/codec/tests/a_test.cpp"
printf '#include "ios/sdk/VorlixSDK.h"\n' >>"$work/t/engine/core/VorlixCore.cpp"
if "$check" "$work/t" >"$work/out"; then
  cat "$work/out"; echo "FAIL: upward includes passed"; exit 1
fi
for want in "codec/tests/a_test.cpp:3: includes media/" "engine/core/VorlixCore.cpp:3: includes ios/"; do
  grep -qF "$want" "$work/out" || { cat "$work/out"; echo "FAIL: no line '$want'"; exit 1; }
done
[ "$(grep -cE ':[0-9]+: includes ' "$work/out")" -eq 2 ] || { cat "$work/out"; echo "FAIL: other lines named"; exit 1; }
echo "PASS"
