#!/usr/bin/env bash
# `quillmark repair` of an intact install of the 2,000-file release of about
# 1 GiB (every file hashed), against `openssl dgst -sha1` over the same files.
# Both read from the page cache. Prints both times and the ratio (goal <= 1.25).
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/upd_lib.sh"
upd_build

upd_big_site
"$QM" install > /dev/null 2>&1
(cd "$tmp/game" && find . -type f ! -name qm-installed.json -print0) > "$tmp/files"

repair() { "$QM" repair > "$tmp/repair.out" 2>/dev/null; }
digest() { (cd "$tmp/game" && xargs -0 openssl dgst -sha1 < "$tmp/files" > /dev/null); }

best_repair=1e9
best_openssl=1e9
for round in 1 2 3; do
  start="$(upd_now)"; repair; t="$(upd_since "$start")"
  best_repair="$(awk -v a="$t" -v b="$best_repair" 'BEGIN { print (a < b ? a : b) }')"
  start="$(upd_now)"; digest; t="$(upd_since "$start")"
  best_openssl="$(awk -v a="$t" -v b="$best_openssl" 'BEGIN { print (a < b ? a : b) }')"
done
grep -q "Every file was fine." "$tmp/repair.out" || { cat "$tmp/repair.out"; exit 1; }

awk -v r="$best_repair" -v o="$best_openssl" 'BEGIN {
  printf "quillmark repair:         %6.2f s\n", r
  printf "openssl dgst -sha1:       %6.2f s\n", o
  printf "ratio (repair / openssl): %6.2f (goal <= 1.25)\n", r / o
}'
