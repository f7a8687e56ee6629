#!/usr/bin/env bash
# What a Windows player gets, checked under Wine (called by windows.sh after
# windows-pack.sh):
#   1. the programs and the setup carry the launcher's icon, version information and
#      application manifest (the uninstaller's is read once installed), and
#      the import check of windows-pack.sh refuses a program that needs a DLL Windows lacks;
#   2. their Authenticode signatures verify against the signing authority (when signed);
#   3. the programs of the unpacked zip run in a fresh prefix where nothing else is
#      on their path, so a DLL they'd need and don't carry fails here (all but the
#      few Wine carries itself, such as zlib1.dll, which its user32.dll imports:
#      windows-pack.sh's import check is what keeps those out);
#   4. the setup installs into that prefix (files, Start menu shortcut and its target
#      and working folder, uninstall entry), the installed launcher starts and the
#      installed quillmark.exe answers `paths`; a newer setup upgrades in place and
#      keeps the preferences, the account and the game; the uninstaller leaves only
#      the game (silent mode keeps it) and the preferences;
#   5. the setup's pages and the uninstaller's walked by keyboard in Wine's desktop
#      (pictures for the contact sheet): install; a setup while the launcher is open
#      replaces nothing and asks to close it; the uninstaller's question answered No
#      (the game stays) and Yes (the game goes). The whole file runs as a player whose
#      profile folder's name isn't ASCII.
# Usage: windows-player.sh BUILD WINE [SIGNING_CA.pem]. Prints "N passed, N failed".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
wine="$2"
signing_ca="${3:-}"
wineserver="$(dirname "$wine")/wineserver"
tmp="$build/player"
rm -rf "$tmp"
mkdir -p "$tmp"
stage="$build/pack/Quillmark"
setup="$root/dist/quillmark-setup.exe"
version="$(sed -n 's/^project(QuillmarkLauncher VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

passed=0
failed=0
check() {
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok: $1"; else failed=$((failed + 1)); echo "FAILED: $1"; fi
}
pe() { python3 "$root/scripts/windows_pe.py" "$@"; }

# --- 1. Icon and version information ---------------------------------------------------
for exe in "$stage/quillmark-launcher.exe" "$stage/quillmark.exe" "$setup"; do
  name="$(basename "$exe")"
  info="$(pe version "$exe" 2>&1 || true)"
  grep -qx "ProductName=Quillmark Launcher" <<<"$info" && grep -qx "CompanyName=Quillmark" <<<"$info" &&
    grep -qx "ProductVersion=$version" <<<"$info" && grep -qx "FileVersion=$version" <<<"$info" &&
    grep -q "^FileDescription=." <<<"$info" && ok=0 || ok=1
  check "$name carries its version information (product, version $version, company, description)" "$ok"
  [ "$ok" -eq 0 ] || echo "$info"
  pe icon "$exe" "$build/generated/quillmark.ico" >/dev/null && ok=0 || ok=1
  check "$name carries the launcher's icon (every size of quillmark.ico)" "$ok"
  pe manifest "$exe" && ok=0 || ok=1
  check "$name carries its manifest (per-monitor v2 DPI awareness, Windows 10 and 11, long paths, as invoked)" "$ok"
done

# The import check that windows-pack.sh passed refuses what it must: a program linked
# against mingw-w64's zlib DLL, as the launcher once was.
cat > "$tmp/uses_zlib.c" <<'EOF'
#include <zlib.h>
int main(void) { return zlibVersion()[0] == 0; }
EOF
x86_64-w64-mingw32-gcc-posix -o "$tmp/uses-zlib.exe" "$tmp/uses_zlib.c" -lz >"$tmp/uses-zlib.log" 2>&1 &&
  ! bash "$root/scripts/windows-imports.sh" "$tmp/uses-zlib.exe" 2>>"$tmp/uses-zlib.log" &&
  grep -q "imports zlib1.dll" "$tmp/uses-zlib.log" && ok=0 || { ok=1; cat "$tmp/uses-zlib.log"; }
check "the import check refuses a program that imports zlib1.dll" "$ok"

# --- 2. Signatures -------------------------------------------------------------------------
verify() {  # verify FILE: the signature checks against the signing authority
  osslsigncode verify -CAfile "$signing_ca" -in "$1" >"$tmp/verify.log" 2>&1 &&
    grep -q "Signature verification: ok" "$tmp/verify.log"
}
if [ -n "$signing_ca" ]; then
  for exe in "$stage/quillmark-launcher.exe" "$stage/quillmark.exe" "$setup"; do
    verify "$exe" && ok=0 || { ok=1; tail -5 "$tmp/verify.log"; }
    check "$(basename "$exe")'s Authenticode signature verifies against the signing authority" "$ok"
  done
  cp "$stage/quillmark.exe" "$tmp/tampered.exe"
  printf 'X' | dd of="$tmp/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
  verify "$tmp/tampered.exe" && ok=1 || ok=0
  check "a signed program changed by one byte no longer verifies" "$ok"
fi

# --- A fresh prefix with nothing beside the programs -----------------------------------------
# Its player's name, and so the profile folder everything is installed under, isn't
# ASCII (Wine names the profile folder after USER as the prefix is made).
export USER="Zoë Łukasz 山田"
export WINEPREFIX="$tmp/wineprefix"
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
unset WINEPATH  # nothing but the program's own folder and Windows' own
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true
"$wineserver" -p 2>/dev/null || true  # kept warm for the runs below
user_dir="$WINEPREFIX/drive_c/users/$USER"
[ -d "$user_dir" ] && ok=0 || ok=1
check "the prefix's profile folder is named after its player, $USER" "$ok"
local_app="$user_dir/AppData/Local"
roaming="$user_dir/AppData/Roaming"
unset QM_LAUNCHER_DATA QM_GAME_RUN QM_GAME_EXE QM_LAUNCHER_PREFS QM_UPDATE_BASE
shot_env=(SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software QM_LAUNCHER_SLIDE=0
          QM_LAUNCHER_SHOT_AT=1 QM_LAUNCHER_NOUPDATE=1 QM_UPDATE_BASE="http://127.0.0.1:1/pc/")

# Runs quillmark-launcher.exe of FOLDER in screenshot mode (its own data beside it) and
# quillmark.exe paths there; WHAT names the copy in the checks.
run_programs() {
  local folder="$1" what="$2" shot="$tmp/$3.bmp" out
  rm -f "$shot"
  (cd "$folder" && env "${shot_env[@]}" QM_LAUNCHER_SHOT="Z:$(tr / '\\' <<<"$shot")" \
     timeout 300 "$wine" ./quillmark-launcher.exe) >"$tmp/$3.log" 2>&1 && ok=0 || ok=1
  [ -s "$shot" ] || ok=1
  check "quillmark-launcher.exe $what starts with only what it carries and draws Home" "$ok"
  out="$(cd "$folder" && timeout 120 "$wine" ./quillmark.exe paths 2>&1 | tr -d '\r')" && ok=0 || ok=1
  echo "$out" | sed 's/^/  /'
  grep -q "^data: .*launcher-data" <<<"$out" && grep -q "^game: " <<<"$out" || ok=1
  check "quillmark.exe $what answers paths" "$ok"
}

# --- 3. The zip -------------------------------------------------------------------------------
mkdir -p "$tmp/zip"
unzip -q "$root/dist/quillmark-win64.zip" -d "$tmp/zip"
run_programs "$tmp/zip/Quillmark" "from the unpacked zip" zip

# --- 4. The setup -----------------------------------------------------------------------------
install_dir="$local_app/Programs/Quillmark"
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/Quillmark Launcher.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmark'
reg_value() { "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {$1=""; $2=""; sub(/^  /, ""); print}'; }

(cd "$tmp" && timeout 300 "$wine" "$setup" /S) >"$tmp/setup.log" 2>&1 && ok=0 || ok=1
check "quillmark-setup.exe /S ends with success" "$ok"
ok=0
for f in quillmark-launcher.exe quillmark.exe launcher-data/font.ttf launcher-data/icon.png licences/SDL2.txt uninstall.exe; do
  [ -f "$install_dir/$f" ] || { ok=1; echo "  missing: $install_dir/$f"; }
done
cmp -s "$install_dir/quillmark-launcher.exe" "$stage/quillmark-launcher.exe" || ok=1
check "the setup put the launcher's files in %LOCALAPPDATA%\\Programs\\Quillmark" "$ok"
windows_dir='C:\users\'"$USER"'\AppData\Local\Programs\Quillmark'
lnk="$(pe lnk "$shortcut" 2>&1 || true)"
grep -qiFx "target=$windows_dir\\quillmark-launcher.exe" <<<"$lnk" && grep -qiFx "workdir=$windows_dir" <<<"$lnk" && ok=0 || ok=1
check "the Start menu shortcut starts the installed launcher in the install folder" "$ok"
[ "$ok" -eq 0 ] || echo "$lnk"
size="$(reg_value EstimatedSize)"
[ "$(reg_value DisplayName)" = "Quillmark Launcher" ] && [ "$(reg_value DisplayVersion)" = "$version" ] &&
  [ "$(reg_value Publisher)" = "Quillmark" ] && grep -qiF "quillmark-launcher.exe" <<<"$(reg_value DisplayIcon)" &&
  grep -qiF 'uninstall.exe' <<<"$(reg_value UninstallString)" && [ $((size)) -gt 1000 ] && ok=0 || ok=1
check "the uninstall entry names the launcher, version $version, publisher, icon and size ($((size)) KiB)" "$ok"
[ "$ok" -eq 0 ] || "$wine" reg query "$key" 2>&1 | tr -d '\r'
if [ -n "$signing_ca" ]; then
  verify "$install_dir/uninstall.exe" && ok=0 || ok=1
  check "the installed uninstall.exe is signed" "$ok"
fi
pe manifest "$install_dir/uninstall.exe" && ok=0 || ok=1
check "the installed uninstall.exe carries its manifest" "$ok"
run_programs "$install_dir" "installed by the setup" installed
# Installed under a profile folder named outside ASCII, it reads every picture as the zip's copy does.
python3 "$root/scripts/compare_shots.py" "$tmp/zip.bmp" "$tmp/installed.bmp" >"$tmp/compare-installed.log" 2>&1 &&
  ! grep -q "can't read" "$tmp/installed.log" && ok=0 || { ok=1; cat "$tmp/compare-installed.log"; head -3 "$tmp/installed.log"; }
check "the installed launcher read all its pictures and draws the zip's Home, from the profile of $USER" "$ok"

# An upgrade by a newer setup, over the player's preferences, account and game.
prefs="$roaming/Quillmark/Launcher"
mkdir -p "$prefs" "$install_dir/game"
printf 'launcher.cfg of the player\n' > "$prefs/launcher.cfg"
printf 'sealed account\n' > "$prefs/account.dat"
printf 'the game\n' > "$install_dir/game/MinecraftQuillmark.exe"
printf '{"installed": true}\n' > "$install_dir/game/qm-installed.json"
newer="$(awk -F. '{printf "%d.%d.%d", $1, $2, $3 + 1}' <<<"$version")"
rm -rf "$tmp/stage-newer"
cp -r "$stage" "$tmp/stage-newer"
printf 'a newer build' >> "$tmp/stage-newer/quillmark.exe"  # bytes after the image: still runs
makensis -V2 -DVERSION="$newer" -DSTAGE="$tmp/stage-newer" -DICON="$build/generated/quillmark.ico" \
  -DOUT="$tmp/quillmark-setup-$newer.exe" "$root/tools/windows/setup.nsi" >"$tmp/makensis.log" 2>&1
(cd "$tmp" && timeout 300 "$wine" "$tmp/quillmark-setup-$newer.exe" /S) >>"$tmp/setup.log" 2>&1 && ok=0 || ok=1
cmp -s "$install_dir/quillmark.exe" "$tmp/stage-newer/quillmark.exe" && [ "$(reg_value DisplayVersion)" = "$newer" ] || ok=1
check "a newer setup ($newer) upgrades the installed launcher in place" "$ok"
grep -qx 'launcher.cfg of the player' "$prefs/launcher.cfg" && grep -qx 'sealed account' "$prefs/account.dat" &&
  grep -qx 'the game' "$install_dir/game/MinecraftQuillmark.exe" && [ -f "$install_dir/game/qm-installed.json" ] &&
  ok=0 || ok=1
check "the upgrade kept the preferences, the account and the game" "$ok"

# The uninstaller copies itself away and returns at once; it is done when its entry and its program are gone.
(cd "$tmp" && timeout 120 "$wine" "$install_dir/uninstall.exe" /S) >>"$tmp/setup.log" 2>&1 || true
for _ in $(seq 120); do
  [ ! -e "$install_dir/uninstall.exe" ] && ! "$wine" reg query "$key" >/dev/null 2>&1 && break
  sleep 0.5
done
left="$(cd "$install_dir" 2>/dev/null && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ' || true)"
[ "$left" = "./game " ] && [ ! -e "$shortcut" ] && ! "$wine" reg query "$key" >/dev/null 2>&1 && ok=0 || ok=1
check "the uninstaller removed the launcher's files, its shortcut and its entry (left: $left)" "$ok"
grep -qx 'the game' "$install_dir/game/MinecraftQuillmark.exe" && grep -qx 'launcher.cfg of the player' "$prefs/launcher.cfg" &&
  grep -qx 'sealed account' "$prefs/account.dat" && ok=0 || ok=1
check "the silent uninstaller kept the game, the preferences and the account" "$ok"

# --- 5. The setup and the uninstaller as a player walks them ------------------------------------
# In Wine's desktop on the run's X server, by keyboard (xdotool); each page is kept for the
# contact sheet (BUILD/sheet-extra/, half size). A page is taken once the screen has
# changed from the last page taken and then held still for a moment.
sheet="$build/sheet-extra"
mkdir -p "$sheet"
# The programs open in a Wine desktop of their own, 1400 x 900 at the screen's top left
# (the processes they start open there too); it draws the pages' frames.
desktop=/desktop=Setup,1400x900
last_page=""
page() {  # page NAME: waits for the next page and keeps its picture; false when none came
  local name="$1" before="" now="" start=$(date +%s)
  while [ $(( $(date +%s) - start )) -lt 60 ]; do
    sleep 0.7
    xwd -root -silent -display "$DISPLAY" > "$tmp/screen.xwd" 2>/dev/null || continue
    now="$(head -c 12000000 "$tmp/screen.xwd" | md5sum | cut -d' ' -f1)"
    if [ "$now" = "$before" ] && [ "$now" != "$last_page" ]; then
      last_page="$now"
      python3 "$root/scripts/compare_shots.py" --png "$tmp/screen.xwd" "$sheet/$name.png" 1400x900
      return 0
    fi
    before="$now"
  done
  echo "  no new page for $name within 60 s"
  return 1
}
# NSIS's pages sit in the middle of the desktop: a click on the title bar makes the page
# the active window, which the keys go to.
activate() { xdotool mousemove --sync 600 316 click 1 >/dev/null 2>&1; sleep 0.3; }
key() { xdotool key "$@" >/dev/null 2>&1; }
wait_gone() {  # wait_gone FILE: the uninstaller (which runs from a copy of itself) is done
  for _ in $(seq 120); do [ ! -e "$1" ] && return 0; sleep 0.5; done
  return 1
}
page_ok() { page "$1" && ok=0 || ok=1; }

# The setup's two pages: the install folder, then the finished install.
(cd "$tmp" && timeout 300 "$wine" explorer "$desktop" "$setup") >>"$tmp/setup.log" 2>&1 &
walk=$!
page_ok 01-setup-folder
activate
key Return
page 02-setup-completed || ok=1
key Return
wait "$walk" || ok=1
cmp -s "$install_dir/quillmark-launcher.exe" "$stage/quillmark-launcher.exe" && [ "$(reg_value DisplayVersion)" = "$version" ] &&
  [ -e "$install_dir/game/MinecraftQuillmark.exe" ] && ok2=0 || ok2=1
check "the setup walked by keyboard (folder page, Install, Completed, Close) installed the launcher beside the kept game" "$((ok | ok2))"

# The launcher is open: the setup changes nothing and asks the player to close it.
# Its start-up trace, printed once the first frame is out, says it is running (its first call marks it so).
(cd "$install_dir" && env "${shot_env[@]}" QM_LAUNCHER_SHOT_AT=120 QM_LAUNCHER_SHOT="Z:$(tr / '\\' <<<"$tmp/open.bmp")" \
   QM_LAUNCHER_TRACE=1 timeout 200 "$wine" ./quillmark-launcher.exe) >"$tmp/open.log" 2>&1 &
open_launcher=$!
for _ in $(seq 120); do
  grep -q '^startup ' "$tmp/open.log" 2>/dev/null && break
  sleep 0.5
done
rc=0
(cd "$tmp" && timeout 300 "$wine" "$tmp/quillmark-setup-$newer.exe" /S) >>"$tmp/setup.log" 2>&1 || rc=$?
cmp -s "$install_dir/quillmark.exe" "$stage/quillmark.exe" && [ "$(reg_value DisplayVersion)" = "$version" ] &&
  [ "$rc" -eq 2 ] && ok=0 || ok=1
check "a silent setup while the launcher is open ends with code 2 (got $rc) and replaces nothing" "$ok"
(cd "$tmp" && timeout 300 "$wine" explorer "$desktop" "$tmp/quillmark-setup-$newer.exe") >>"$tmp/setup.log" 2>&1 &
walk=$!
page_ok 03-setup-launcher-open
key Escape  # Cancel
wait "$walk" || true
cmp -s "$install_dir/quillmark.exe" "$stage/quillmark.exe" && ok2=0 || ok2=1
check "the setup asks the player to close the open launcher, and Cancel replaces nothing" "$((ok | ok2))"
"$wine" taskkill /f /im quillmark-launcher.exe >/dev/null 2>&1 || true
wait "$open_launcher" 2>/dev/null || true

# The uninstaller's question, answered No: the game stays.
(cd "$tmp" && timeout 300 "$wine" explorer "$desktop" "$install_dir/uninstall.exe") >>"$tmp/setup.log" 2>&1 &
walk=$!
page_ok 04-uninstall-confirm
activate
key Return
page 05-uninstall-keep-the-game || ok=1
key n
page 06-uninstall-completed || ok=1
key Return
wait_gone "$install_dir/uninstall.exe" || ok=1
wait "$walk" 2>/dev/null || true
left="$(cd "$install_dir" 2>/dev/null && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ' || true)"
[ "$left" = "./game " ] && grep -qx 'the game' "$install_dir/game/MinecraftQuillmark.exe" && ok2=0 || ok2=1
check "the uninstaller walked by keyboard, its question answered No, kept the game (left: $left)" "$((ok | ok2))"

# ... and answered Yes: the game goes too, the preferences and the account stay.
(cd "$tmp" && timeout 300 "$wine" "$setup" /S) >>"$tmp/setup.log" 2>&1 || true
(cd "$tmp" && timeout 300 "$wine" explorer "$desktop" "$install_dir/uninstall.exe") >>"$tmp/setup.log" 2>&1 &
walk=$!
last_page=""
page_ok uninstall-again
rm -f "$sheet/uninstall-again.png"
activate
key Return
page 07-uninstall-remove-the-game || ok=1
key y
page uninstall-again-completed || ok=1
rm -f "$sheet/uninstall-again-completed.png"
key Return
wait_gone "$install_dir/uninstall.exe" || ok=1
wait "$walk" 2>/dev/null || true
left="$(cd "$install_dir" 2>/dev/null && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ' || true)"
[ -z "$left" ] && grep -qx 'launcher.cfg of the player' "$prefs/launcher.cfg" &&
  grep -qx 'sealed account' "$prefs/account.dat" && ok2=0 || ok2=1
check "the uninstaller, its question answered Yes, removed the game too (left: ${left:-nothing}), and kept the preferences and account" "$((ok | ok2))"

echo "player: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
