#!/usr/bin/env bash
# The update check and install when the installed record already matches, on
# the 2,000-file release of about 1 GiB: `quillmark install` must open no game
# file and take under 0.5 s. Also an install of a re-published list that names
# the same files (only its version differs): the installer then looks at sizes
# only, so again no game file is opened. Counts opens with strace.
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/upd_lib.sh"
upd_build
command -v strace > /dev/null || { echo "strace is needed to count opened files" >&2; exit 1; }

upd_big_site
"$QM" install > /dev/null 2>&1

# Game files opened by a run: every open below the game folder except the record,
# the staging folder and folders (a new record's folder is opened to flush its entry).
opened() {
  strace -f -qq -e trace=open,openat -o "$tmp/trace" "$@" > /dev/null 2>&1
  grep -F "\"$tmp/game/" "$tmp/trace" | grep -v -e 'qm-installed.json' -e '/.qm-update' -e 'O_DIRECTORY' |
    grep -vc ENOENT || true
}

best() {  # best of five wall times of a command
  local best=1e9
  for _ in 1 2 3 4 5; do
    local start
    start="$(upd_now)"
    "$@" > /dev/null
    best="$(awk -v a="$(upd_since "$start")" -v b="$best" 'BEGIN { print (a < b ? a : b) }')"
  done
  echo "$best"
}

current_time="$(best "$QM" install)"
current_opened="$(opened "$QM" install)"

# The same files under a new version: a real installer run that reads nothing.
upd_publish "$tmp/site" "$tmp/from" 1.0.1
start="$(upd_now)"
same_opened="$(opened "$QM" install)"
same_time="$(upd_since "$start")"
diff -r --exclude=qm-installed.json "$tmp/from" "$tmp/game" > /dev/null || { echo "the game folder changed" >&2; exit 1; }

awk -v ct="$current_time" -v co="$current_opened" -v st="$same_time" -v so="$same_opened" 'BEGIN {
  printf "record current: check + install       %6.3f s (goal < 0.5 s), ratio to goal %.2f, game files opened: %d (goal 0)\n", ct, ct / 0.5, co
  printf "same files, new list: full run        %6.3f s (under strace), game files opened: %d (goal 0)\n", st, so
}'
