#!/usr/bin/env bash
# The Windows launcher in a real window (called by windows.sh): SDL's Windows video
# driver under Wine, inside Wine's own desktop on the run's X server (Xvfb, DISPLAY).
# Home is drawn in the window; a picture of the whole X screen is taken until the
# window's client area, found in it, matches the Linux Home screenshot by sampled
# pixels (or the Windows offscreen one where there is no Linux build). Kept in
# BUILD/screenshots/: screen-window.xwd (the X screen) and home-window.bmp (the client area).
# Then the same on a screen scaled to 200% (the prefix's LogPixels at 192, in a
# desktop of its own): the window opens at 2560 x 1440 pixels and matches the Linux
# launcher's Home drawn at 2560 x 1440, its text compared pixel by pixel and as sharp
# (home-window-200.bmp; the Linux one home-linux-2560.bmp).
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

# look_for REFERENCE NAME AREA: pictures of the X screen, once a second for up to 90 s
# while the launcher ($launcher) runs, until the window found in it (kept as
# $tmp/window-NAME.bmp, within AREA) matches REFERENCE in sampled pixels. Sets
# matched (0: it did) and seconds, and prints the comparison's last report.
look_for() {
  matched=1
  local started
  started=$(date +%s)
  while [ $(( $(date +%s) - started )) -lt 90 ] && kill -0 "$launcher" 2>/dev/null; do
    sleep 1
    xwd -root -silent -display "$DISPLAY" > "$tmp/screen-$2.xwd" 2>/dev/null || continue
    if python3 "$root/scripts/compare_shots.py" "$1" "$tmp/screen-$2.xwd" --crop "$tmp/window-$2.bmp" \
         --area "$3" >"$tmp/compare-$2.log" 2>&1; then
      matched=0
      break
    fi
  done
  seconds=$(( $(date +%s) - started ))
  sed 's/^/  /' "$tmp/compare-$2.log" 2>/dev/null || true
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

look_for "$reference" 100 1400x900
cp "$tmp/screen-100.xwd" "$shots/screen-window.xwd" 2>/dev/null || true
cp "$tmp/window-100.bmp" "$shots/home-window.bmp" 2>/dev/null || true
check "quillmark-launcher.exe drew Home in a real window, matching $(basename "$reference") in sampled pixels ($seconds s)" "$matched"
alive=1
kill -0 "$launcher" 2>/dev/null && alive=0
check "the windowed launcher was still running when its window was looked at" "$alive"
"$wine" taskkill /f /im quillmark-launcher.exe >/dev/null 2>&1 || true
wait "$launcher" 2>/dev/null || true

# --- On a screen scaled to 200% ----------------------------------------------------------
# The Linux launcher draws Home at 2560 x 1440 for the reference; the Windows one, told
# by the system that its screen is at 192 DPI, must open its window at that size and
# draw it at its own pixels, not as a 1280 x 720 picture stretched by Windows.
linux="$root/build/quillmark-launcher"
big_reference="$shots/home-linux-2560.bmp"
rm -f "$big_reference"
if [ -x "$linux" ]; then
  mkdir -p "$tmp/linux"
  (cd "$tmp/linux" && env -u DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software \
     QM_LAUNCHER_DATA="$root/launcher-data/" QM_UPDATE_BASE="http://127.0.0.1:1/pc/" QM_LAUNCHER_NOUPDATE=1 \
     QM_LAUNCHER_SLIDE=0 QM_LAUNCHER_PREFS="$tmp/linux/prefs/" QM_GAME_RUN="$tmp/linux/game/" \
     QM_LAUNCHER_SIZE=2560x1440 QM_LAUNCHER_SHOT_AT=1 QM_LAUNCHER_SHOT="$big_reference" \
     timeout 300 "$linux") >"$tmp/linux.log" 2>&1 || true
fi
if [ ! -s "$big_reference" ]; then
  check "the Linux launcher's Home at 2560 x 1440 to compare with (build/quillmark-launcher)" 1
else
  dpi_reg() {
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n' "$1"
    printf '\n[HKEY_CURRENT_CONFIG\\Software\\Fonts]\n"LogPixels"=dword:%08x\n' "$1"
  }
  dpi_reg 192 > "$tmp/dpi-192.reg"
  dpi_reg 96 > "$tmp/dpi-96.reg"
  "$wine" reg import "$tmp/dpi-192.reg" >/dev/null 2>&1
  (cd "$tmp" && exec env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software \
     QM_LAUNCHER_DATA="$root/launcher-data/" QM_UPDATE_BASE="http://127.0.0.1:1/pc/" QM_LAUNCHER_NOUPDATE=1 \
     QM_LAUNCHER_SLIDE=0 QM_LAUNCHER_PREFS="$tmp/prefs/" QM_GAME_RUN="$tmp/game/" \
     QM_LAUNCHER_SHOT_AT=90 QM_LAUNCHER_SHOT="Z:$(tr / '\\' <<<"$tmp/last-frame-200.bmp")" \
     timeout 150 "$wine" explorer /desktop=Scaled,2600x1560 "$tmp/quillmark-launcher.exe") >"$tmp/launcher-200.log" 2>&1 &
  launcher=$!
  # The first news card: its version, headline and two lines of text, in the reference's pixels.
  text_part="${QM_WINDOW_TEXT_PART:-120,850,740,220}"
  look_for "$big_reference" 200 2600x1560
  cp "$tmp/window-200.bmp" "$shots/home-window-200.bmp" 2>/dev/null || true
  mkdir -p "$build/sheet-extra"
  cp "$tmp/window-200.bmp" "$build/sheet-extra/10-window-at-200-percent.bmp" 2>/dev/null || true
  check "at 192 DPI quillmark-launcher.exe's client area is 2560 x 1440 and matches the Linux Home at that size ($seconds s)" "$matched"
  sharp=1
  if [ "$matched" -eq 0 ]; then
    python3 "$root/scripts/compare_shots.py" "$big_reference" "$tmp/window-200.bmp" --text "$text_part" \
      >"$tmp/text-200.log" 2>&1 && sharp=0
    sed 's/^/  /' "$tmp/text-200.log"
  fi
  check "at 192 DPI the window's text is as sharp as the Linux launcher's (every pixel of $text_part)" "$sharp"
  "$wine" taskkill /f /im quillmark-launcher.exe >/dev/null 2>&1 || true
  wait "$launcher" 2>/dev/null || true
  "$wine" reg import "$tmp/dpi-96.reg" >/dev/null 2>&1  # the later steps' windows at 100%
fi

echo "window: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
