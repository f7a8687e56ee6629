#!/usr/bin/env bash
# Downloading Minecraft's objects: the asset builder against
# `curl --parallel --parallel-max 16`, 2,000 small objects from a loopback
# server (bench/mojang_download.cpp). Prints both times and the ratio
# (goal <= 1.0). RUNS sets the runs per side (default 5, best counts).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
command -v curl >/dev/null || { echo "mojang_download: curl is needed (scripts/deps.sh installs it)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_mojang_download >/dev/null
"$build/bench_mojang_download"
