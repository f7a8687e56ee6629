#!/usr/bin/env bash
# `quillmark install` killed with SIGKILL at ten moments of a run and started
# again each time, against a loopback site served by `quillmark-publish serve`.
# Passes when the last run ends Done, the game folder then matches the release
# byte for byte with no update mark left, nothing but listed paths, the record (and
# the update mark and serial floor beside it) and the staging folder was
# ever written there, and all the runs together downloaded less than 1.3 times
# the release's packed size. Builds what it needs (bench/upd_lib.sh).
set -euo pipefail
source "$(cd "$(dirname "$0")/../.." && pwd)/bench/upd_lib.sh"
upd_build

upd_temp
from="$tmp/from"
site="$tmp/site"
game="$tmp/game"
log="$tmp/serve.log"
# 2,000 files of 1 to 256 KiB (about 100 MB), half of them packing well.
upd_make_files "$from" 300x1K 300x4K 400x16K 400x32K 300x64K 200x128K 99x256K
upd_publish "$site" "$from" 1.0.0
list="$(ls "$site"/lists/*.json)"
objects="$(grep -c '"p":' "$list")"
# Each answer at 1 MiB/s, so that a run lasts long enough to be stopped where we choose.
upd_serve "$site" "$log" 1024
exec 3< "$log"

upd_use_site "$game"

# Objects served so far, read from the log as it grows (no process per look).
served_objects=0
count_objects() {
  local line
  while IFS= read -r -u 3 line; do
    [[ "$line" == *" /objects/"* ]] && served_objects=$((served_objects + 1))
  done
  return 0
}

# Every path in the game folder is listed, the record, or in the staging folder.
only_listed() {
  local allowed="$tmp/allowed"
  { grep -o '"p":"[^"]*"' "$list" | sed 's/^"p":"//; s/"$//'; printf '%s\n' qm-installed.json qm-updating.json qm-serial.json; } |
    sort > "$allowed"
  (cd "$game" 2>/dev/null && find . -type f | sed 's|^\./||' | grep -v '^\.qm-update/' | sort) > "$tmp/present" || true
  comm -13 "$allowed" "$tmp/present" > "$tmp/extra"
  [ ! -s "$tmp/extra" ] || { echo "written outside the list:"; head "$tmp/extra"; return 1; }
}

# kill_when WHAT: starts quillmark install and kills it when WHAT says so.
run_and_kill() {
  local what="$1" arg="$2"
  count_objects
  local before="$served_objects"
  "$QM" install > "$tmp/run.out" 2>&1 &
  local pid=$!
  case "$what" in
    manifest)  # in the check: as soon as the manifest was served
      until grep -q 'latest.json' "$log" 2>/dev/null || ! kill -0 "$pid" 2>/dev/null; do sleep 0.001; done ;;
    objects)  # after ARG more objects were served
      until count_objects; [ $((served_objects - before)) -ge "$arg" ] || ! kill -0 "$pid" 2>/dev/null; do
        sleep 0.002
      done ;;
    placing)  # as soon as the first file of the list is in place
      local first
      first="$(grep -m1 -o '"p":"[^"]*"' "$list" | sed 's/^"p":"//; s/"$//')"
      until [ -e "$game/$first" ] || ! kill -0 "$pid" 2>/dev/null; do :; done ;;
  esac
  kill -KILL "$pid" 2>/dev/null || true
  local rc=0
  wait "$pid" || rc=$?
  local state="killed"
  [ "$rc" -eq 137 ] || state="ended by itself (exit $rc)"
  sleep 0.1  # lets the server log the answers it was sending
  count_objects
  echo "moment $what $arg: $state; $((served_objects - before)) objects served"
  only_listed && ok=0 || ok=1
  upd_check "only listed paths after moment $what $arg" "$ok"
}

step=$((objects / 12))
run_and_kill manifest ""
for k in 1 2 3 4 5 6 7 8; do
  run_and_kill objects "$step"
done
run_and_kill placing ""

"$QM" install > "$tmp/run.out" 2>&1 && rc=0 || rc=$?
cat "$tmp/run.out"
upd_check "the last run ends Done" "$rc"
diff -r --exclude=qm-installed.json --exclude=qm-serial.json "$from" "$game" > "$tmp/diff" && same=0 || same=1
upd_check "the folder matches the release byte for byte" "$same"
cmp -s "$list" "$game/qm-installed.json" && rec=0 || rec=1
upd_check "the record is the list" "$rec"
[ ! -e "$game/.qm-update" ] && staged=0 || staged=1
upd_check "the staging folder is gone" "$staged"
[ ! -e "$game/qm-updating.json" ] && marked=0 || marked=1
upd_check "the update mark is gone" "$marked"

served="$(awk '$2 ~ /^\/objects\// { sum += $4 } END { printf "%d", sum }' "$log")"
packed="$(find "$site/objects" -type f -printf '%s\n' | awk '{ sum += $1 } END { printf "%d", sum }')"
ratio="$(awk -v s="$served" -v p="$packed" 'BEGIN { printf "%.3f", s / p }')"
echo "downloaded $served bytes over all runs for $packed packed: $ratio times (goal < 1.3)"
awk -v r="$ratio" 'BEGIN { exit !(r < 1.3) }' && under=0 || under=1
upd_check "downloads stay below 1.3 times the packed size" "$under"

upd_report
