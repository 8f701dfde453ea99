#!/usr/bin/env bash
# Fails on an include that runs upward: a file of one folder that includes
# a header of a folder later in the layer order (the README's map of the
# tree). A folder may include its own headers and those of the folders
# before it; bench/ and fuzz/ stand above every library. Prints each such
# include as file:line.
#   check-layers.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
order="base net rtp codec media telephony sdp sip engine jsonapi ios app"

cd "$root"
folders=()
for f in $order; do [ -d "$f" ] && folders+=("$f"); done
{ grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "${folders[@]}" \
     --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.mm' --include='*.inc' || true; } |
  awk -v order="$order" '
    BEGIN { n = split(order, names, " "); for (i = 1; i <= n; i++) rank[names[i]] = i }
    {
      from = $0; sub(/\/.*/, "", from)
      to = $0; sub(/^[^"]*"/, "", to); sub(/\/.*/, "", to)
      if ((to in rank) && rank[to] > rank[from]) {
        split($0, part, ":")
        printf "%s:%s: includes %s/, a folder above %s/\n", part[1], part[2], to, from
        bad = 1
      }
    }
    END {
      if (bad) { print "check-layers: includes run upward (order: " order ")"; exit 1 }
      print "check-layers: no include runs upward (order: " order ")"
    }'
