#!/usr/bin/env bash
# The skin picker's scan of a Downloads folder of 4,000 files (300 of them skins)
# next to `ls -l` of the same folder, both with a warm cache; prints both times
# and the ratio (goal: 3 or less), and the bytes the scan read per .png file
# (at most 24).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
if [ -z "${BUILD_DIR:-}" ]; then
  bash "$root/scripts/build.sh" "$build" >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
folder="$tmp/Downloads"

json=$(QM_BENCH_SKIN_FOLDER="$folder" "$build/bench_skin_scan" --benchmark_format=json 2>/dev/null)
ours=$(printf '%s\n' "$json" | sed -n 's/.*"real_time": *\([0-9.e+-]*\).*/\1/p' | head -1)
perfile=$(printf '%s\n' "$json" | sed -n 's/.*"bytes_per_png_file": *\([0-9.e+-]*\).*/\1/p' | head -1)
listed=$(printf '%s\n' "$json" | sed -n 's/.*"listed": *\([0-9.e+-]*\).*/\1/p' | head -1)

# ls -l of the same folder: the median of 31 runs, in microseconds.
ls -l "$folder" >/dev/null  # warm up
for i in $(seq 31); do
  s=$(date +%s%N)
  ls -l "$folder" >/dev/null
  e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
done | sort -n > "$tmp/ls_times"
theirs=$(sed -n '16p' "$tmp/ls_times")

awk -v o="$ours" -v t="$theirs" -v p="$perfile" -v n="$listed" 'BEGIN {
  printf "scanSkinPictures (4,000 files, %d listed): %8.0f us\n", n, o
  printf "ls -l of the same folder:               %8.0f us\n", t
  printf "ratio (ours/ls): %.2f (goal <= 3)\n", o / t
  printf "bytes read per .png file: %.1f (limit 24)\n", p
}'
