#!/usr/bin/env bash
# End-to-end checks of the Windows programs under Wine (called by windows.sh):
#   1. quillmark.exe installs the game from a signed loopback site;
#   2. quillmark.exe self-update replaces the running .exe (moved aside to .old), gives
#      the setup's uninstall entry the new version and size, and the new program clears
#      the .old away on its next run; the launcher's and the game's folders are named
#      as many players' are (accents, Polish and CJK letters, spaces);
#   3. quillmark-launcher.exe deletes a left-over .old at start, and in screenshot mode
#      under SDL's offscreen driver draws a Home screen equal in layout to the Linux one
#      (sampled pixels). The pictures stay in BUILD/screenshots/ as artifacts.
# Usage: windows-e2e.sh BUILD WINE. Prints "N passed, N failed".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
wine="$2"
tmp="$build/e2e"
rm -rf "$tmp"
mkdir -p "$tmp" "$build/screenshots"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; true' EXIT

passed=0
failed=0
check() {
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok: $1"; else failed=$((failed + 1)); echo "FAILED: $1"; fi
}
win() { (cd "$tmp" && "$wine" "$@"); }

# --- 1 and 2: the updater -----------------------------------------------------------
publish="$build/quillmark-publish.exe"
secret="$build/update-test.secret"
key="$(cat "$build/update-test.pub")"

# Folders named as a player's profile may be: every path goes through the wide-character calls.
launcher="$tmp/Zoë Łukasz 山田/launcher"
game="$tmp/Zoë Łukasz 山田/game"
mkdir -p "$tmp/game-v1/data" "$tmp/v1" "$tmp/v2" "$launcher"
cp "$build/stand-in-game.exe" "$tmp/game-v1/MinecraftQuillmark.exe"
head -c 300000 /dev/urandom > "$tmp/game-v1/data/noise.bin"
python3 -c 'import sys; sys.stdout.write(("Quillmark game data that packs well.\n" * 6000)[:200000])' \
  > "$tmp/game-v1/data/text.txt"
cp "$build/quillmark.exe" "$tmp/v1/quillmark.exe"
cp "$build/quillmark.exe" "$tmp/v2/quillmark.exe"
printf 'a newer build' >> "$tmp/v2/quillmark.exe"  # bytes after the image: still runs
echo "font" > "$tmp/v2/font.ttf"
win "$publish" release --secret "$secret" --site "$tmp/site" --from "$tmp/game-v1" --channel game --version 1.0.0 >/dev/null
win "$publish" release --secret "$secret" --site "$tmp/site" --from "$tmp/v1" --channel launcher --version 1.0.0 >/dev/null
cp "$tmp/v1/quillmark.exe" "$launcher/quillmark.exe"
cp "$(ls "$tmp"/site/lists/launcher-1.0.0-*.json)" "$launcher/launcher-installed.json"
win "$publish" release --secret "$secret" --site "$tmp/site" --from "$tmp/v2" --channel launcher --version 1.1.0 >/dev/null

# The site on 127.0.0.1 at a free port.
python3 -u - "$tmp/site" > "$tmp/serve.out" 2>"$tmp/serve.err" <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print("http://127.0.0.1:%d/" % server.server_address[1], flush=True)
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [ -s "$tmp/serve.out" ] && break; sleep 0.1; done
base="$(head -1 "$tmp/serve.out")"

export QM_UPDATE_BASE="$base" QM_GAME_RUN="$game/" QM_LAUNCHER_PREFS="$tmp/prefs/"
unset QM_LAUNCHER_NOUPDATE
out="$(win "$launcher/quillmark.exe" install 2>&1)" && rc=0 || rc=$?
echo "$out" | tail -1
check "quillmark.exe install ends Done" "$rc"
cmp -s "$game/MinecraftQuillmark.exe" "$tmp/game-v1/MinecraftQuillmark.exe" &&
  cmp -s "$game/data/noise.bin" "$tmp/game-v1/data/noise.bin" &&
  cmp -s "$game/data/text.txt" "$tmp/game-v1/data/text.txt" && ok=0 || ok=1
check "the game's files are in place" "$ok"
[ -f "$game/qm-installed.json" ] && [ ! -e "$game/.qm-update" ] && ok=0 || ok=1
check "the installed record is written and the staging folder gone" "$ok"

# The uninstall entry a setup would have made for this folder (removed again below).
entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmark'
entry_value() { win reg query "$entry" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {print $3}'; }
win reg add "$entry" /v InstallLocation /d "Z:$(tr / '\\' <<<"$launcher")" /f >/dev/null 2>&1
win reg add "$entry" /v DisplayVersion /d 1.0.0 /f >/dev/null 2>&1
win reg add "$entry" /v EstimatedSize /t REG_DWORD /d 1 /f >/dev/null 2>&1
out="$(win "$launcher/quillmark.exe" self-update 2>&1)" && rc=0 || rc=$?
echo "$out" | tail -1
check "quillmark.exe self-update ends Done" "$rc"
size=$(( $(entry_value EstimatedSize) ))
kib=$(( ($(stat -c %s "$tmp/v2/quillmark.exe") + $(stat -c %s "$tmp/v2/font.ttf") + 1023) / 1024 ))
[ "$(entry_value DisplayVersion)" = "1.1.0" ] && [ "$size" -eq "$kib" ] && ok=0 || ok=1
check "the setup's uninstall entry now says version 1.1.0, $kib KiB (read back: $(entry_value DisplayVersion), $size KiB)" "$ok"
win reg delete "$entry" /f >/dev/null 2>&1 || true
cmp -s "$launcher/quillmark.exe" "$tmp/v2/quillmark.exe" && ok=0 || ok=1
check "the new quillmark.exe is in place" "$ok"
cmp -s "$launcher/quillmark.exe.old" "$tmp/v1/quillmark.exe" && ok=0 || ok=1
check "the running quillmark.exe was moved aside to quillmark.exe.old" "$ok"
cmp -s "$launcher/launcher-installed.json" "$(ls "$tmp"/site/lists/launcher-1.1.0-*.json)" && ok=0 || ok=1
check "the launcher record is the new list" "$ok"
out="$(win "$launcher/quillmark.exe" self-update 2>&1)" && rc=0 || rc=$?
echo "$out" | tail -1
[ "$rc" -eq 0 ] && [ ! -e "$launcher/quillmark.exe.old" ] && ok=0 || ok=1
check "the new quillmark.exe runs, is current, and removed quillmark.exe.old" "$ok"
kill "$server_pid" 2>/dev/null || true
server_pid=""

# --- 3: the launcher window -----------------------------------------------------------
if [ -f "$build/quillmark-launcher.exe" ]; then
  mkdir -p "$tmp/window"
  cp "$build/quillmark-launcher.exe" "$tmp/window/"
  echo "left over" > "$tmp/window/quillmark-launcher.exe.old"
  shot_env=(SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software
            QM_LAUNCHER_DATA="$root/launcher-data/" QM_UPDATE_BASE="http://127.0.0.1:1/pc/"
            QM_LAUNCHER_SLIDE=0 QM_LAUNCHER_SHOT_AT=1)
  rm -f "$build/screenshots/home-windows.bmp"
  (cd "$tmp/window" && env "${shot_env[@]}" QM_LAUNCHER_PREFS="$tmp/window/prefs/" QM_GAME_RUN="$tmp/window/game/" \
     QM_LAUNCHER_SHOT="Z:$(echo "$build/screenshots/home-windows.bmp" | tr / '\\')" \
     timeout 300 "$wine" "$tmp/window/quillmark-launcher.exe") >"$tmp/window.log" 2>&1 && rc=0 || rc=$?
  check "quillmark-launcher.exe ran its screenshot mode and quit" "$rc"
  [ ! -e "$tmp/window/quillmark-launcher.exe.old" ] && ok=0 || ok=1
  check "quillmark-launcher.exe deleted quillmark-launcher.exe.old at start" "$ok"
  linux="$root/build/quillmark-launcher"
  if [ -x "$linux" ]; then
    rm -f "$build/screenshots/home-linux.bmp"
    mkdir -p "$tmp/linux"
    (cd "$tmp/linux" && env -u DISPLAY "${shot_env[@]}" QM_LAUNCHER_PREFS="$tmp/linux/prefs/" \
       QM_GAME_RUN="$tmp/linux/game/" QM_LAUNCHER_SHOT="$build/screenshots/home-linux.bmp" \
       timeout 300 "$linux") >"$tmp/linux.log" 2>&1 || true
    python3 "$root/scripts/compare_shots.py" "$build/screenshots/home-linux.bmp" \
      "$build/screenshots/home-windows.bmp" && ok=0 || ok=1
    check "the Windows Home screenshot matches the Linux one in sampled pixels" "$ok"
  else
    echo "note: no Linux build at $linux to compare the screenshot with (run scripts/build.sh first)"
    [ -s "$build/screenshots/home-windows.bmp" ] && ok=0 || ok=1
    check "the Windows Home screenshot was written" "$ok"
  fi
fi

echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
