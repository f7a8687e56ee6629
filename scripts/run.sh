#!/usr/bin/env bash
# Builds everything and starts the launcher's command-line program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
exec "$root/build/quillmark" "${@:---help}"
