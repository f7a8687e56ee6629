#!/usr/bin/env bash
# What an update costs with whole files, with chunks, and with patches, on real
# release pairs from Debian's archive (the same kinds of file as a game's):
#
#   flightgear-data-models 2020.3.16 -> 2020.3.19   game models edited in place: 22% of the
#                                          release's bytes are in files that changed, each by a few
#                                          bytes (the PNG textures' headers), nothing added or removed
#   openjdk-17-jre-headless 17.0.19 -> 17.0.21.1   a rebuilt runtime (its modules image and libraries)
#   supertux-data 0.6.2-1 -> 0.6.3-2      a large game's data between two releases, mostly
#                                          replaced and new content: its shares are shown, with no goal
#
# The .deb files come through apt (a private list of Debian's suites in the cache
# folder, the system's lists untouched: upd_debs.sh) and are kept, unpacked, in
# ~/.cache/quillmark-bench/; bench/upd_pair_survey.sh tells what kind of update a
# pair is. Each pair is published three ways (whole files only;
# chunks; chunks and patches), served by nginx with the site's cache rules, and
# the first release installed; then the update is timed with its peak memory and
# the bytes nginx served for it. Shares are of the whole second release compressed
# per file with zlib (the objects' sizes). Also: a chunked update killed at five
# moments and resumed, against the update's size plus one chunk per worker.
#
#   bash bench/upd_delta.sh [PAIR...]      (pairs: flightgear openjdk supertux large; default the first three)
#
# "large" is made here, not fetched: one 768 MiB file edited in a few places, to
# show the memory of applying a patch to a file far larger than the install's
# memory bound (the old file is mapped, the patch holds one 32 MiB segment).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/upd_lib.sh"
source "$here/upd_nginx.sh"
upd_build
command -v dpkg-deb > /dev/null || { echo "dpkg-deb is needed" >&2; exit 1; }

source "$here/upd_debs.sh"
cache="$deb_cache"

pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(flightgear openjdk supertux)

upd_temp
trap 'upd_nginx_stop; rm -rf "$tmp"' EXIT
results="$tmp/results"
: > "$results"

# same RELEASE GAME: every file of the release is in the game folder, byte for byte.
# (Left over there may be folders the first release had, emptied by the update,
# and on this case-sensitive system a file the release renamed only in case: the
# launcher compares names as Windows does, for which they are the same file.)
same() {
  ! diff -rq "$1" "$2" --exclude=qm-installed.json --exclude=qm-serial.json 2>&1 | grep -v "^Only in ${2%/}" | grep -q .
}

# publish SITE FROM VERSION OPTIONS...: a release of the game channel.
publish() {
  local site="$1" from="$2" version="$3"
  shift 3
  "$PUBLISH" release --secret "$UPD_SECRET" --site "$site" --from "$from" --channel game --version "$version" \
    --level 6 "$@" > /dev/null
}

# measure PAIR SCHEME SITE_ROOT FIRST SECOND WHOLE_PACKED: installs the first release
# from the site, then times the update to the second.
measure() {
  local pair="$1" scheme="$2" root="$3" whole="$6"
  local log="$tmp/access-$scheme.log"
  upd_nginx_start "$root" "$log"
  local game="$tmp/game-$pair-$scheme"
  tmp_prefs="$tmp/prefs-$pair-$scheme"
  export QM_UPDATE_BASE="$UPD_BASE" QM_GAME_RUN="$game/" QM_LAUNCHER_PREFS="$tmp_prefs/"
  unset QM_GAME_EXE QM_LAUNCHER_NOUPDATE
  # The first release, as a player had it installed: published alone, installed.
  cp "$root/pc/latest.json" "$root/pc/latest.second.json"
  cp "$root/pc/latest.first.json" "$root/pc/latest.json"
  "$QM" install > "$tmp/install.out" 2>&1 || { cat "$tmp/install.out"; exit 1; }
  cp "$root/pc/latest.second.json" "$root/pc/latest.json"
  local mark
  mark="$(upd_lines "$log")"
  local start
  start="$(upd_now)"
  /usr/bin/time -f "%M" -o "$tmp/rss" "$QM" install > "$tmp/update.out" 2>&1 &
  local pid=$!
  # The process's own (anonymous) memory and the file pages it has mapped, at their highest.
  local anon=0 mapped=0 child=""
  while kill -0 "$pid" 2>/dev/null; do
    child="$(pgrep -P "$pid" -x quillmark 2>/dev/null | head -1 || true)"
    if [ -n "$child" ] && [ -r "/proc/$child/status" ]; then
      read -r a f < <(awk '/^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 } END { print a + 0, f + 0 }' "/proc/$child/status" 2>/dev/null || echo "0 0")
      [ "${a:-0}" -gt "$anon" ] && anon="$a"
      [ "${f:-0}" -gt "$mapped" ] && mapped="$f"
    fi
    sleep 0.02
  done
  wait "$pid" || { cat "$tmp/update.out"; exit 1; }
  local seconds
  seconds="$(upd_since "$start")"
  sleep 0.2
  local bytes
  bytes="$(upd_served "$log" "$mark")"
  local rss
  rss="$(cat "$tmp/rss")"
  same "$5" "$game" || { echo "$pair $scheme: the update isn't the release" >&2; exit 1; }
  echo "$pair $scheme $bytes $whole $seconds $rss $anon $mapped" >> "$results"
  printf "  %-8s %12d bytes  %6.2f%% of the release  %7.2f s  peak RSS %6.1f MiB (own memory %6.1f MiB, file pages %6.1f MiB)\n" \
    "$scheme" "$bytes" "$(awk -v b="$bytes" -v w="$whole" 'BEGIN { print 100 * b / w }')" "$seconds" \
    "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')" "$(awk -v r="$anon" 'BEGIN { print r / 1024 }')" \
    "$(awk -v r="$mapped" 'BEGIN { print r / 1024 }')"
  upd_nginx_stop
}

# killed PAIR SITE_ROOT SECOND SIZE: the chunked update killed at five moments,
# then let finish; all the downloads together against the update's size.
killed() {
  local pair="$1" root="$2" expected="$3" size="$4"
  local log="$tmp/access-killed.log"
  upd_nginx_start "$root" "$log" 20m
  local game="$tmp/game-$pair-killed"
  export QM_UPDATE_BASE="$UPD_BASE" QM_GAME_RUN="$game/" QM_LAUNCHER_PREFS="$tmp/prefs-$pair-killed/"
  cp "$root/pc/latest.first.json" "$root/pc/latest.json"
  "$QM" install > /dev/null 2>&1
  cp "$root/pc/latest.second.json" "$root/pc/latest.json"
  local mark
  mark="$(upd_lines "$log")"
  for at in 0.3 0.7 1.1 1.6 2.2; do
    "$QM" install > /dev/null 2>&1 &
    local pid=$!
    sleep "$at"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  "$QM" install > "$tmp/killed.out" 2>&1 || { cat "$tmp/killed.out"; exit 1; }
  same "$expected" "$game" || { echo "$pair killed: the update isn't the release" >&2; exit 1; }
  sleep 0.2
  local bytes
  bytes="$(upd_served "$log" "$mark")"
  # Each kill may cost what the six workers had in flight: one chunk (or one piece of
  # an object or patch, which the next run resumes) each, and its request.
  local allowed=$((size + 5 * 6 * (262144 + 4096)))
  echo "$pair killed $bytes $size $allowed" >> "$results"
  printf "  %-8s %12d bytes over six runs, five killed (the update: %d; allowed with one chunk per worker per kill: %d)\n" \
    killed "$bytes" "$size" "$allowed"
  upd_nginx_stop
}

# The synthetic large pair: made once in the cache.
large_pair() {
  local dir="$cache/unpacked/large"
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir.tmp/1/data" "$dir.tmp/2/data"
    head -c $((768 << 20)) /dev/urandom > "$dir.tmp/1/data/world.pak"
    cp "$dir.tmp/1/data/world.pak" "$dir.tmp/2/data/world.pak"
    for at in 100 300 500 700; do
      head -c 65536 /dev/urandom | dd of="$dir.tmp/2/data/world.pak" bs=1M seek="$at" conv=notrunc status=none
    done
    echo "game 1" > "$dir.tmp/1/version.txt"
    echo "game 2" > "$dir.tmp/2/version.txt"
    mv "$dir.tmp" "$dir"
  fi
}

for pair in "${pairs[@]}"; do
  case "$pair" in
    flightgear) pkg=flightgear-data-models; v1=1:2020.3.16+dfsg-1; v2=1:2020.3.19+dfsg-1 ;;
    openjdk) pkg=openjdk-17-jre-headless; v1=17.0.19+10-1~deb12u2; v2=17.0.21.1+2-1~deb12u1 ;;
    supertux) pkg=supertux-data; v1=0.6.2-1; v2=0.6.3-2 ;;
    large) pkg="" ;;
    *) echo "unknown pair $pair (flightgear, openjdk, supertux, large)" >&2; exit 2 ;;
  esac
  if [ -n "$pkg" ]; then
    first="$(deb_unpacked "$pkg" "$v1")"
    second="$(deb_unpacked "$pkg" "$v2")"
  else
    large_pair
    first="$cache/unpacked/large/1"
    second="$cache/unpacked/large/2"
    pkg="a generated file"; v1=1; v2=2
  fi
  echo "$pair: $pkg $v1 -> $v2 ($(du -sh "$first" | cut -f1) -> $(du -sh "$second" | cut -f1))"

  # Chunks and patches first: the other two sites take its objects and chunks
  # (named by content) instead of packing them again.
  full="$tmp/$pair-patches"
  start="$(upd_now)"
  publish "$full/pc" "$first" 1.0.0 && cp "$full/pc/latest.json" "$full/pc/latest.first.json"
  echo "  published the first release in $(upd_since "$start") s"
  start="$(upd_now)"
  publish "$full/pc" "$second" 1.1.0
  echo "  published the second with chunks and patches in $(upd_since "$start") s"
  for scheme in whole chunks; do
    site="$tmp/$pair-$scheme"
    mkdir -p "$site/pc"
    cp -al "$full/pc/objects" "$site/pc/objects"
    [ "$scheme" = chunks ] && cp -al "$full/pc/chunks" "$site/pc/chunks"
    options=(--patches 0)
    [ "$scheme" = whole ] && options+=(--no-chunks)
    publish "$site/pc" "$first" 1.0.0 "${options[@]}" && cp "$site/pc/latest.json" "$site/pc/latest.first.json"
    publish "$site/pc" "$second" 1.1.0 "${options[@]}"
  done
  whole="$(python3 - "$full/pc" <<'EOF'
import json, sys
site = sys.argv[1]
latest = json.loads(json.load(open(site + "/latest.json"))["body"])
listed = json.load(open(site + "/" + latest["windows"]["game"]["url"]))
seen = {}
for f in listed["files"]:
    seen[f["h"]] = f["z"]
print(sum(seen.values()))
EOF
)"
  echo "  the second release compressed per file with zlib: $whole bytes"
  measure "$pair" whole "$tmp/$pair-whole" "$first" "$second" "$whole"
  measure "$pair" chunks "$tmp/$pair-chunks" "$first" "$second" "$whole"
  measure "$pair" patches "$full" "$first" "$second" "$whole"
  chunk_bytes="$(awk -v p="$pair" '$1 == p && $2 == "chunks" { print $3 }' "$results")"
  killed "$pair" "$tmp/$pair-chunks" "$second" "$chunk_bytes"
done

echo
echo "Goals (shares of the whole release compressed per file with zlib):"
awk '
  # A measure line ends with the whole release size; a killed line with the update size and its allowance.
  { key = $1 " " $2; bytes[key] = $3; if ($2 == "killed") { allowed[$1] = $5 } else { whole[$1] = $4 } }
  function share(p, s) { return 100 * bytes[p " " s] / whole[p] }
  function goal(text, ok) { printf "  %-72s %s\n", text, ok ? "met" : "NOT MET"; if (!ok) failed = 1 }
  function shown(text) { printf "  %-72s %s\n", text, "(no goal)" }
  END {
    if ("flightgear whole" in bytes) {
      goal(sprintf("localised asset edits, chunks: %.2f%% (at most 5%%)", share("flightgear", "chunks")),
           share("flightgear", "chunks") <= 5)
      goal(sprintf("localised asset edits, patches: %.2f%% (at most 1%%)", share("flightgear", "patches")),
           share("flightgear", "patches") <= 1)
    }
    # Most of its bytes are replaced or new content, which no scheme can save:
    # shown beside the others, measured against no goal.
    if ("supertux whole" in bytes) {
      shown(sprintf("large content change, chunks: %.2f%%", share("supertux", "chunks")))
      shown(sprintf("large content change, patches: %.2f%%", share("supertux", "patches")))
    }
    if ("openjdk whole" in bytes) {
      goal(sprintf("rebuilt runtime, chunks: %.2f%% (at most 50%%)", share("openjdk", "chunks")), share("openjdk", "chunks") <= 50)
      goal(sprintf("rebuilt runtime, patches: %.2f%% (at most 10%%)", share("openjdk", "patches")), share("openjdk", "patches") <= 10)
    }
    for (p in whole) {
      goal(sprintf("%s: no scheme downloads more than whole files (%.2f%%, %.2f%% vs %.2f%%)", p,
                   share(p, "chunks"), share(p, "patches"), share(p, "whole")),
           bytes[p " chunks"] <= bytes[p " whole"] && bytes[p " patches"] <= bytes[p " whole"])
      goal(sprintf("%s: killed five times, %d bytes for an update of %d", p, bytes[p " killed"], bytes[p " chunks"]),
           bytes[p " killed"] <= allowed[p])
    }
    exit failed
  }' "$results" && echo "every goal met" || { echo "a goal was NOT met"; exit 1; }
