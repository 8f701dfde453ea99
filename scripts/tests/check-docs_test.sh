#!/usr/bin/env bash
# scripts/check-docs.sh passes a page whose examples work and fails, with
# the place named, on a failing, overlong, unmarked or indented example;
# nothing a block started outlives the check.
set -euo pipefail
check=$(cd "$(dirname "$0")/.." && pwd)/check-docs.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fence='```'

cat >"$work/good.md" <<PAGE
# A page

<!-- check-docs: run -->
${fence}sh
echo started > "\$TMPDIR/mark"
sleep 300 &
echo \$! > "$work/straggler"
test -f scripts/check-docs.sh
${fence}

<!-- check-docs: not run: it runs until stopped -->
<!-- another comment -->
${fence}sh
sleep 1000
${fence}

${fence}json
{"not": "a command"}
${fence}

- a list item

    its second paragraph
PAGE
if ! "$check" "$work/good.md" >"$work/good.out" 2>&1; then
  cat "$work/good.out"; echo "FAIL: a good page failed"; exit 1
fi
grep -q "good.md:4: ran in" "$work/good.out" || { cat "$work/good.out"; echo "FAIL: the block did not run"; exit 1; }
# Gone, or a zombie nobody reaped yet (a killed process whose parent left).
alive() { local s; s=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [ "$s" != Z ]; }
pid=$(cat "$work/straggler")
for _ in $(seq 20); do alive "$pid" || break; sleep 0.1; done
if alive "$pid"; then echo "FAIL: a block's process outlived the check"; exit 1; fi

expect_failure() {  # NAME EXPECTED-TEXT PAGE-TEXT
  printf '%s\n' "$3" >"$work/$1.md"
  if "$check" "$work/$1.md" >"$work/$1.out" 2>&1; then
    cat "$work/$1.out"; echo "FAIL: $1 passed"; exit 1
  fi
  grep -qF "$2" "$work/$1.out" || { cat "$work/$1.out"; echo "FAIL: $1 does not say \"$2\""; exit 1; }
}
block() { printf '%s\n%ssh\n%s\n%s' "$1" "$fence" "$2" "$fence"; }
expect_failure failing "failing.md:2: FAILED (exit 3)" "$(block '<!-- check-docs: run -->' 'exit 3')"
expect_failure overlong "over 1 s" "$(block '<!-- check-docs: run 1 -->' 'sleep 30')"
expect_failure unmarked "line 2: a command block without a check-docs mark" "$(block 'Text.' 'true')"
expect_failure indented "line 3: an indented code block" "$(printf 'Text.\n\n    make\n')"
expect_failure inlist "line 2: a command block without a check-docs mark" "$(printf '1. A step:\n   %ssh\n   true\n   %s' "$fence" "$fence")"
expect_failure unknown 'unknown mark "maybe"' "$(block '<!-- check-docs: maybe -->' 'true')"
# Free ports arrive in the variables named: the block exits 7 only then.
expect_failure ports "ports.md:2: FAILED (exit 7)" \
  "$(block '<!-- check-docs: run ports ONE TWO -->' '[ "${ONE:-}" -gt 1023 ] && [ "$TWO" != "$ONE" ] && exit 7')"
echo "check-docs: passes a good page and names each fault"
