#!/usr/bin/env bash
# `quillmark repair` of an intact install of the 2,000-file release of about
# 1 GiB (every file hashed), against `openssl dgst -sha1` over the same files.
# Both read from the page cache. Prints both times and the ratio (goal <= 0.35:
# the repair hashes on every core, two files side by side on each, and reads
# each file once), best of five each,
# run alternately because the machine is shared; the worst of each shows the noise.
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/upd_lib.sh"
upd_build

upd_big_site
"$QM" install > /dev/null 2>&1
(cd "$tmp/game" && find . -type f ! -name qm-installed.json ! -name qm-serial.json -print0) > "$tmp/files"

repair() { "$QM" repair > "$tmp/repair.out" 2>/dev/null; }
digest() { (cd "$tmp/game" && xargs -0 openssl dgst -sha1 < "$tmp/files" > /dev/null); }

digest  # both start from a warm cache
: > "$tmp/repair.times"
: > "$tmp/openssl.times"
for round in 1 2 3 4 5; do
  start="$(upd_now)"; repair; upd_since "$start" >> "$tmp/repair.times"; echo >> "$tmp/repair.times"
  start="$(upd_now)"; digest; upd_since "$start" >> "$tmp/openssl.times"; echo >> "$tmp/openssl.times"
done
best_repair="$(sort -n "$tmp/repair.times" | head -1)"
worst_repair="$(sort -n "$tmp/repair.times" | tail -1)"
best_openssl="$(sort -n "$tmp/openssl.times" | head -1)"
worst_openssl="$(sort -n "$tmp/openssl.times" | tail -1)"
grep -q "Every file was fine." "$tmp/repair.out" || { cat "$tmp/repair.out"; exit 1; }

awk -v r="$best_repair" -v o="$best_openssl" -v rw="$worst_repair" -v ow="$worst_openssl" 'BEGIN {
  printf "quillmark repair:         %6.3f s best of 5 (worst %.3f s)\n", r, rw
  printf "openssl dgst -sha1:       %6.3f s best of 5 (worst %.3f s)\n", o, ow
  printf "ratio (repair / openssl): %6.2f (goal <= 0.35: %s)\n", r / o, r / o <= 0.35 ? "met" : "not met"
}'
