#!/usr/bin/env bash
# Many update checks against nginx with nothing changed on the site: what one
# check costs the site when a large audience asks. Each `quillmark check` asks for
# latest.json with the validators of the last answer (If-None-Match,
# If-Modified-Since) and takes nginx's 304 as "no change". Prints the body bytes
# and all bytes (headers included) per check. Goal: under 1 KiB of body.
#
#   bash bench/upd_checks.sh [CHECKS] [PARALLEL]     (default 400 checks, 4 at a time; at most 2,000)
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/upd_lib.sh"
source "$(cd "$(dirname "$0")" && pwd)/upd_nginx.sh"
checks="${1:-400}"
parallel="${2:-4}"
[ "$checks" -ge 1 ] && [ "$checks" -le 2000 ] || { echo "CHECKS must be 1 to 2000" >&2; exit 2; }
upd_build

upd_temp
trap 'upd_nginx_stop; rm -rf "$tmp"' EXIT
upd_make_files "$tmp/from" 200x4K 50x64K 10x1M
upd_publish "$tmp/site/pc" "$tmp/from" 1.0.0
log="$tmp/access.log"
upd_nginx_start "$tmp/site" "$log"
upd_use_site "$tmp/game"
"$QM" install > /dev/null 2>&1

# Each check is its own player: a process with the same preferences folder (its
# memory of the last answer), as the launcher at every start.
first="$(upd_lines "$log")"
start="$(upd_now)"
seq "$checks" | xargs -P "$parallel" -I{} sh -c '"$0" check --json > /dev/null' "$QM"
seconds="$(upd_since "$start")"
sleep 0.2  # nginx writes its log line after the answer
awk -v skip="$first" -v n="$checks" -v s="$seconds" 'NR > skip {
    count++; body += $4; all += $5; if ($3 == 304) unchanged++; if ($2 !~ /^\/pc\/latest\.json/) other++
  } END {
    printf "%d checks in %.2f s (%d answered 304, %d requests for anything but latest.json)\n", count, s, unchanged, other
    printf "per check: %.1f bytes of body, %.1f bytes in all with headers (goal: under 1024 bytes of body)\n",
           body / count, all / count
    exit !(count == n && body / count < 1024 && other == 0)
  }' "$log" && echo "goal met" || { echo "goal NOT met"; exit 1; }
