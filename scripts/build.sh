#!/usr/bin/env bash
# Configures and builds the project. Usage: scripts/build.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
# Packages are installed only when one is missing; QM_SKIP_DEPS=1 skips even the look.
if [ "${QM_SKIP_DEPS:-0}" != "1" ]; then
  bash "$root/scripts/deps.sh"
fi
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
