#!/usr/bin/env bash
# Builds everything and starts the launcher window. Where there is no display it runs
# under SDL's offscreen driver instead, takes a screenshot of its Home screen and
# prints where it is. With arguments, runs the command-line program with them
# (for example: scripts/run.sh check --json).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
if [ $# -gt 0 ]; then
  exec "$root/build/quillmark" "$@"
fi

# The content pack lives in the source tree; an installed launcher has it beside itself.
export QM_LAUNCHER_DATA="${QM_LAUNCHER_DATA:-$root/launcher-data/}"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/quillmark-launcher"
fi

shot="${QM_LAUNCHER_SHOT:-$root/build/launcher-home.bmp}"
SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}" \
  QM_LAUNCHER_SHOT="$shot" "$root/build/quillmark-launcher"
echo "No display here: the launcher ran offscreen for ${QM_LAUNCHER_SHOT_AT:-3} seconds and left its screenshot at"
echo "  $shot"
