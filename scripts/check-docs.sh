#!/usr/bin/env bash
# Runs the command examples of the documentation as they are written, so
# that a page never shows a command that no longer works.
#
# Every fenced block of commands (```sh, ```bash, ```console) carries a mark
# on a line of its own above it (other comment lines may stand between):
#   <!-- check-docs: run -->             run it; it must exit with 0
#   <!-- check-docs: run 180 -->         the same, with 180 s in place of 60
#   <!-- check-docs: run ports A B -->   the same, with free loopback ports in
#                                        $A and $B (an example reads them as
#                                        ${A:-5070}, with its usual default)
#   <!-- check-docs: not run: REASON --> shown only (a build, a program that
#                                        runs until stopped ...)
# An unmarked block fails the check, and so does an indented code block
# (which cannot be marked). Each block runs in bash with -euo pipefail from
# the checkout's root, in a process group of its own that is ended
# afterwards, with HOME and TMPDIR in a fresh folder; the programs are
# found on PATH (the caller puts a build tree's programs there).
#
#   scripts/check-docs.sh                     # README.md and docs/*.md
#   scripts/check-docs.sh docs/qelphone.md    # one page
#   scripts/check-docs.sh --list FILE...      # the blocks and their marks
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
if (($#)); then pages=("$@"); else pages=("$root/README.md" "$root"/docs/*.md); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Splits a page into blocks: for each fenced command block, a file
# <n>.sh with its text and a line in the index: n, start line, mark.
# Problems (unmarked or indented blocks) go to <page>.errors.
split_page() {
  awk -v out="$1" '
    function flush_mark() { mark = "" }
    BEGIN { n = 0; infence = 0; prevblank = 1; inlist = 0 }
    infence {
      if ($0 ~ /^[ \t]*```[ \t]*$/) { infence = 0; close(file); next }
      # A block in a list item is indented as its fence is.
      line = $0
      for (i = 0; i < indent && substr(line, 1, 1) == " "; i++) line = substr(line, 2)
      if (iscmd) print line > file
      next
    }
    /^ *```/ {
      indent = match($0, /[^ ]/) - 1
      lang = $0; sub(/^ *```[ \t]*/, "", lang); sub(/[ \t].*$/, "", lang)
      iscmd = (lang == "sh" || lang == "bash" || lang == "console" || lang == "shell")
      infence = 1
      if (iscmd) {
        n++
        file = out "/" n ".sh"
        printf "" > file
        if (mark == "") printf "line %d: a command block without a check-docs mark\n", NR > (out "/errors")
        printf "%d\t%d\t%s\n", n, NR, mark > (out "/index")
      }
      flush_mark(); prevblank = 0
      next
    }
    /^[ \t]*<!--[ \t]*check-docs:/ {
      m = $0; sub(/^[ \t]*<!--[ \t]*check-docs:[ \t]*/, "", m); sub(/[ \t]*-->[ \t]*$/, "", m)
      mark = m; prevblank = 0
      next
    }
    /^[ \t]*<!--.*-->[ \t]*$/ { prevblank = 0; next }
    /^[ \t]*$/ { prevblank = 1; next }
    /^(    |\t)/ && prevblank && !inlist {
      printf "line %d: an indented code block (use a fenced block with a check-docs mark)\n", NR > (out "/errors")
      prevblank = 0; flush_mark(); next
    }
    {
      # Continuation lines of a list item are indented too.
      if ($0 ~ /^[ \t]*([-*+]|[0-9]+\.)[ \t]/) inlist = 1
      else if ($0 !~ /^[ \t]/ ) inlist = 0
      prevblank = 0; flush_mark()
    }
  ' "$2"
}

# A port nobody listens on now, UDP and TCP alike.
free_port() {
  /usr/bin/python3 -c 'import socket
while True:
    t = socket.socket(); t.bind(("127.0.0.1", 0)); p = t.getsockname()[1]
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        u.bind(("127.0.0.1", p)); print(p); break
    except OSError:
        pass'
}

failed=0
ran=0
for page in "${pages[@]}"; do
  name=${page#"$root"/}
  dir=$work/$(echo "$name" | tr '/.' '__')
  mkdir -p "$dir"
  : >"$dir/index"
  split_page "$dir" "$page"
  if [ -s "$dir/errors" ]; then
    sed "s|^|$name: |" "$dir/errors"
    failed=1
  fi
  while IFS=$'\t' read -r n line mark; do
    if ((list)); then
      printf '%s:%s: %s\n' "$name" "$line" "${mark:-(no mark)}"
      continue
    fi
    case $mark in
      run|run\ *)
        read -r -a words <<<"${mark#run}"
        limit=60 ports=()
        if [[ ${words[0]:-} =~ ^[0-9]+$ ]]; then limit=${words[0]}; words=("${words[@]:1}"); fi
        if [ "${words[0]:-}" = ports ]; then
          for v in "${words[@]:1}"; do ports+=("$v=$(free_port)"); done
        elif ((${#words[@]})); then
          echo "$name:$line: unknown mark \"$mark\""; failed=1; continue
        fi
        scratch=$work/scratch-$RANDOM$RANDOM
        mkdir -p "$scratch/home" "$scratch/tmp"
        started=$SECONDS
        # A job of its own (a process group), ended afterwards with
        # anything the block left running; timeout stays in that group.
        set -m
        (cd "$root" && env HOME="$scratch/home" TMPDIR="$scratch/tmp" "${ports[@]}" \
           timeout --foreground -k 5 "$limit" bash -euo pipefail "$dir/$n.sh") >"$scratch/log" 2>&1 &
        job=$!
        set +m
        wait "$job"
        rc=$?
        kill -- -"$job" 2>/dev/null
        ran=$((ran + 1))
        if ((rc == 0)); then
          echo "$name:$line: ran in $((SECONDS - started)) s"
        else
          echo "$name:$line: FAILED (exit $rc$( ((rc == 124)) && echo ", over $limit s"))"
          sed 's/^/    /' "$dir/$n.sh"
          echo "  output:"
          tail -n 40 "$scratch/log" | sed 's/^/    /'
          failed=1
        fi
        rm -rf "$scratch"
        ;;
      not\ run:*) ;;
      "") ;;  # reported above
      *) echo "$name:$line: unknown mark \"$mark\""; failed=1 ;;
    esac
  done <"$dir/index"
done
((list)) || echo "check-docs: examples run: $ran$( ((failed)) && echo ", some FAILED")"
exit $failed
