#!/usr/bin/env bash
# Fetches 2,000 x 8 KiB + 20 x 8 MiB from a loopback server with the launcher's web
# client (16 threads) and with `curl --parallel --parallel-max 16`, and prints both
# wall times, the ratio (goal <= 1.00) and the TCP connections each side opened.
# Builds only what it needs; runs in well under two minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_web_fetch -j"$(nproc)" >/dev/null
"$build/bench_web_fetch" "$@"
