#!/usr/bin/env bash
# Builds everything and runs the whole test suite; then the same suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer unless QM_SKIP_SANITIZE=1;
# then every fuzz target over its corpus and for a short bounded run unless QM_SKIP_FUZZ=1;
# then the Windows build, its suites under Wine and its zip unless QM_SKIP_WINDOWS=1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$jobs" --timeout 600)

if [ "${QM_SKIP_SANITIZE:-0}" != "1" ]; then
  bash "$root/scripts/build.sh" "$root/build-asan" -DQM_SANITIZE=ON -DQM_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j"$jobs" --timeout 900)
fi

if [ "${QM_SKIP_FUZZ:-0}" != "1" ]; then
  bash "$root/scripts/fuzz.sh" --ci "${QM_FUZZ_SECONDS:-20}"
fi

if [ "${QM_SKIP_WINDOWS:-0}" != "1" ]; then
  bash "$root/scripts/windows.sh"
fi
