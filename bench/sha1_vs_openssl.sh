#!/usr/bin/env bash
# Measures sha1Hex over 1 GiB in memory against openssl on the same machine and
# prints both throughputs and the ratio (goal: 0.8 or more), and the rate of two
# messages hashed side by side on one core, as a repair does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh" "$build" >/dev/null

"$build/bench_sha1" --benchmark_format=json > "${TMPDIR:-/tmp}/qm-sha1-bench.json" 2>/dev/null
rates=$(sed -n 's/.*"bytes_per_second": *\([0-9.e+]*\).*/\1/p' "${TMPDIR:-/tmp}/qm-sha1-bench.json")
rm -f "${TMPDIR:-/tmp}/qm-sha1-bench.json"
ours=$(echo "$rates" | sed -n 1p)
pair=$(echo "$rates" | sed -n 2p)

# openssl dgst over the same amount of data, from a file in memory (tmpfs).
tmp=$(mktemp -d /dev/shm/qm-sha1-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c $((1 << 30)) /dev/urandom > "$tmp/data"
openssl dgst -sha1 "$tmp/data" >/dev/null  # warm up
start=$(date +%s.%N)
openssl dgst -sha1 "$tmp/data" >/dev/null
end=$(date +%s.%N)
theirs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", (1073741824) / (e - s) }')

awk -v o="$ours" -v p="$pair" -v t="$theirs" 'BEGIN {
  printf "sha1Hex:            %8.1f MB/s\n", o / 1048576
  printf "two side by side:   %8.1f MB/s (Sha1::updatePair, one core)\n", p / 1048576
  printf "openssl dgst -sha1: %8.1f MB/s\n", t / 1048576
  printf "ratio (ours/openssl): %.2f (goal >= 0.80); two side by side: %.2f\n", o / t, p / t
}'
