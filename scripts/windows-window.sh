#!/usr/bin/env bash
# The Windows launcher in a real window (called by windows.sh): SDL's Windows video
# driver under Wine, inside Wine's own desktop on the run's X server (Xvfb, DISPLAY).
# Home is drawn in the window; a picture of the whole X screen is taken until the
# window's client area, found in it, matches the Linux Home screenshot by sampled
# pixels (or the Windows offscreen one where there is no Linux build). Kept in
# BUILD/screenshots/: screen-window.xwd (the X screen) and home-window.bmp (the client area).
# Usage: windows-window.sh BUILD WINE. Prints "N passed, N failed".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
wine="$2"
tmp="$build/window"
rm -rf "$tmp"
mkdir -p "$tmp" "$build/screenshots"
shots="$build/screenshots"

passed=0
failed=0
check() {
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok: $1"; else failed=$((failed + 1)); echo "FAILED: $1"; fi
}

reference="$shots/home-linux.bmp"
[ -s "$reference" ] || reference="$shots/home-windows.bmp"
if [ ! -s "$reference" ] || [ -z "${DISPLAY:-}" ]; then
  check "a Home screenshot to compare with (windows-e2e.sh) and an X server (DISPLAY)" 1
  echo "window: $passed passed, $failed failed"
  exit 1
fi

# Home held on its first picture, nothing from the network; the screenshot mode ends
# the launcher by itself should the comparison below never match.
cp "$build/quillmark-launcher.exe" "$tmp/"
(cd "$tmp" && exec env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software \
   QM_LAUNCHER_DATA="$root/launcher-data/" QM_UPDATE_BASE="http://127.0.0.1:1/pc/" QM_LAUNCHER_NOUPDATE=1 \
   QM_LAUNCHER_SLIDE=0 QM_LAUNCHER_PREFS="$tmp/prefs/" QM_GAME_RUN="$tmp/game/" \
   QM_LAUNCHER_SHOT_AT=90 QM_LAUNCHER_SHOT="Z:$(tr / '\\' <<<"$tmp/last-frame.bmp")" \
   timeout 150 "$wine" "$tmp/quillmark-launcher.exe") >"$tmp/launcher.log" 2>&1 &
launcher=$!

matched=1
started=$(date +%s)
while [ $(( $(date +%s) - started )) -lt 90 ] && kill -0 "$launcher" 2>/dev/null; do
  sleep 1
  xwd -root -silent -display "$DISPLAY" > "$tmp/screen.xwd" 2>/dev/null || continue
  if python3 "$root/scripts/compare_shots.py" "$reference" "$tmp/screen.xwd" --crop "$tmp/window.bmp" \
       >"$tmp/compare.log" 2>&1; then
    matched=0
    break
  fi
done
seconds=$(( $(date +%s) - started ))
cat "$tmp/compare.log" 2>/dev/null | sed 's/^/  /'
cp "$tmp/screen.xwd" "$shots/screen-window.xwd" 2>/dev/null || true
cp "$tmp/window.bmp" "$shots/home-window.bmp" 2>/dev/null || true
check "quillmark-launcher.exe drew Home in a real window, matching $(basename "$reference") in sampled pixels ($seconds s)" "$matched"
alive=1
kill -0 "$launcher" 2>/dev/null && alive=0
check "the windowed launcher was still running when its window was looked at" "$alive"
"$wine" taskkill /f /im quillmark-launcher.exe >/dev/null 2>&1 || true
wait "$launcher" 2>/dev/null || true

echo "window: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
