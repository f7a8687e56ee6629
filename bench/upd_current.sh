#!/usr/bin/env bash
# The update check and install when the installed record already matches, on
# the 2,000-file release of about 1 GiB (its record, with every file's chunks,
# is about 1 MB): `quillmark install` must open no game file and take under
# 50 ms, best of nine (the machine is shared: the median is printed too). Also
# an install of a re-published list that names the same files (only its version
# differs): the installer then looks at sizes only, so again no game file is
# opened. Counts opens with strace.
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/upd_lib.sh"
upd_build
command -v strace > /dev/null || { echo "strace is needed to count opened files" >&2; exit 1; }

upd_big_site
"$QM" install > /dev/null 2>&1

# Game files opened by a run: every open below the game folder except the record and
# what the installer keeps beside it (the serial floor, the update mark and its write
# probe), the staging folder and folders (a new record's folder is opened to flush its entry).
opened() {
  strace -f -qq -e trace=open,openat -o "$tmp/trace" "$@" > /dev/null 2>&1
  grep -F "\"$tmp/game/" "$tmp/trace" | grep -v -e 'qm-installed.json' -e 'qm-serial.json' -e 'qm-updating.json' -e '/.qm-update' -e 'O_DIRECTORY' |
    grep -vc ENOENT || true
}

times() {  # nine wall times of a command, one a line, in seconds
  for _ in 1 2 3 4 5 6 7 8 9; do
    local start
    start="$(upd_now)"
    "$@" > /dev/null
    upd_since "$start"
    echo
  done
}

times "$QM" install > "$tmp/times"
current_time="$(sort -n "$tmp/times" | head -1)"
current_median="$(sort -n "$tmp/times" | sed -n 5p)"
current_opened="$(opened "$QM" install)"

# The same files under a new version: a real installer run that reads nothing.
upd_publish "$tmp/site" "$tmp/from" 1.0.1
start="$(upd_now)"
same_opened="$(opened "$QM" install)"
same_time="$(upd_since "$start")"
diff -r --exclude=qm-installed.json --exclude=qm-serial.json "$tmp/from" "$tmp/game" > /dev/null || { echo "the game folder changed" >&2; exit 1; }

awk -v ct="$current_time" -v cm="$current_median" -v co="$current_opened" -v st="$same_time" -v so="$same_opened" 'BEGIN {
  printf "record current: check + install       %6.3f s best of 9, median %.3f s (goal < 0.050 s: %s), game files opened: %d (goal 0)\n", ct, cm, ct < 0.05 ? "met" : "not met", co
  printf "same files, new list: full run        %6.3f s (under strace), game files opened: %d (goal 0)\n", st, so
}'
