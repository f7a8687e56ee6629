#!/usr/bin/env bash
# The demo road on Windows (called by windows.sh): the same scripted tour as
# scripts/run.sh, walked by quillmark-launcher.exe under Wine in a real window (Wine's
# own desktop on the run's X server), against the demo world served from Linux by
# the Linux quillmark-demo: the update site on nginx, here over HTTPS through a TLS
# front whose authority the Wine prefix trusts; the account stand-ins, whose skin
# server's authority the prefix trusts too; the resource server; and a game release
# whose program is the stand-in game's Windows build. The world is signed with this
# build folder's throwaway update key, which the Windows programs trust.
#
# The tour is walked by a player whose name, and so whose profile folder, isn't ASCII:
# a Wine prefix of its own made for the user "Zoë-Łukasz-山田" (Wine names the profile
# folder after USER as the prefix is made), with the whole demo world (the game folder,
# the skin's folder, the preferences) inside that profile folder.
#
# The demo prints every step with its time and picture, makes the contact sheet
# (BUILD/tour-pictures/contact-sheet.png) and fails when a step isn't reached, when
# a server saw a request it shouldn't have, or when anything appeared in the tour's
# home folder (the HOME of the demo, of Wine and of everything they start).
# Usage: windows-tour.sh BUILD WINE. Needs the Linux build (build/quillmark-demo).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
wine="$2"
linux="${QM_LINUX_BUILD:-$root/build}"
tour="$build/tour"
rm -rf "$tour"
mkdir -p "$tour"

if [ ! -x "$linux/quillmark-demo" ] || [ ! -x "$linux/quillmark-publish" ]; then
  echo "windows-tour: the Linux build has no quillmark-demo; building it in $linux"
  bash "$root/scripts/deps.sh" >/dev/null
  cmake -S "$root" -B "$linux" -G Ninja >/dev/null
  nice cmake --build "$linux" -j"${QM_JOBS:-2}" --target quillmark-demo quillmark-publish >/dev/null
fi

# --- The player's prefix ----------------------------------------------------------------
wineserver="$(dirname "$wine")/wineserver"
export USER="Zoë-Łukasz-山田"
export WINEPREFIX="$build/tour-prefix"
"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true
"$wineserver" -w 2>/dev/null || true
"$wineserver" -p 2>/dev/null || true
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
"$wine" reg import "$build/desktop.reg" >/dev/null 2>&1
"$wine" reg import "$build/tls/ca.reg" >/dev/null 2>&1
profile="$WINEPREFIX/drive_c/users/$USER"
if [ ! -d "$profile" ]; then
  echo "windows-tour: Wine made no profile folder named $USER"
  ls "$WINEPREFIX/drive_c/users/"
  exit 1
fi
world="$profile/Quillmark/world"

# The launcher as the demo starts it: a few lines that hand the demo's environment to
# the Windows launcher under Wine. Paths stay as the demo gives them: Wine reads
# "/work/..." on its Z: drive, the one the launcher runs from.
cat > "$tour/quillmark-launcher" <<EOF
#!/usr/bin/env bash
set -euo pipefail
# The Linux tour asks SDL for its offscreen driver; here the window is real.
unset SDL_VIDEODRIVER
# The player's prefix, whatever the demo hands on.
export WINEPREFIX="$WINEPREFIX" USER="$USER"
# The update site over HTTPS: a TLS front of this run's authority before the demo's nginx.
site_port="\${QM_UPDATE_BASE#http://127.0.0.1:}"
site_port="\${site_port%%/*}"
if [ ! -s "$tour/front.port" ]; then
  setsid python3 "$root/tests/support/tls_front.py" front --state "$build/tls" --backend "\$site_port" \\
    --ready "$tour/front.port" >>"$tour/front.log" 2>&1 < /dev/null &
  echo \$! > "$tour/front.pid"
  for _ in \$(seq 300); do [ -s "$tour/front.port" ] && break; sleep 0.1; done
fi
export QM_UPDATE_BASE="https://localhost:\$(cat "$tour/front.port")/pc/"
echo "\$QM_UPDATE_BASE" > "$tour/update-base.txt"
# The demo's own authority signs the skin server's certificate: trusted in this prefix only.
python3 "$root/tests/support/tls_front.py" reg "$tour/demo-ca.pem" > "$tour/demo-ca.reg"
"$wine" reg import "$tour/demo-ca.reg" >/dev/null 2>&1
exec "$wine" "$build/quillmark-launcher.exe"
EOF
chmod +x "$tour/quillmark-launcher"

rc=0
"$linux/quillmark-demo" --world "$world" --fresh --auto-approve 1 --tour "$build/tour-pictures" \
  --key "$build/update-test.secret" --launcher "$tour/quillmark-launcher" --game "$build/stand-in-game.exe" \
  --publish "$linux/quillmark-publish" --data "$root/launcher-data/" --ca-bundle "$tour/demo-ca.pem" \
  --sheet-extra "$build/sheet-extra" || rc=$?
[ -s "$tour/front.pid" ] && kill "$(cat "$tour/front.pid")" 2>/dev/null || true
if [ -s "$tour/update-base.txt" ]; then
  echo "The launcher's update site: $(cat "$tour/update-base.txt") (HTTPS through the TLS front, to nginx)"
fi
exit "$rc"
