#!/usr/bin/env bash
# The launcher for 64-bit Windows, from Debian, tried as a player meets it: installs
# the mingw-w64 cross toolchain, Wine and the rest, builds the Windows-side SDL2 and
# libsodium from Debian's sources once (cached under ~/.cache/quillmark-win),
# cross-builds the programs and the core test suites, and then, under Wine:
#   - the suites, their HTTPS cases through a TLS front on the Linux side
#     (tests/support/tls_front.py) whose authority only this run's Wine prefix trusts;
#   - the end-to-end checks (windows-e2e.sh);
#   - packs dist/quillmark-win64.zip and dist/quillmark-setup.exe, signed with a
#     throwaway certificate unless the environment names one (windows-pack.sh). Its
#     programs trust this build folder's throwaway update key, so these files are for
#     testing only: a release's downloads come from scripts/windows-release.sh;
#   - what a player gets: resources, signatures, the zip and the setup in a fresh
#     prefix (windows-player.sh);
#   - the launcher in a real window on Xvfb (windows-window.sh);
#   - the demo road, walked by the Windows launcher (windows-tour.sh).
# One X server and one warm wineserver serve the whole run; every file it makes,
# the Wine prefixes included, stays in the build folder.
#
#   bash scripts/windows.sh
# Environment: QM_WIN_BUILD (build folder, default build-win), QM_JOBS (default 2),
# QM_SIGN_CERT and QM_SIGN_KEY (a release's signing certificate and key, see README),
# QM_WIN_DISPLAY (an X display to show the windows on instead of a private Xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QM_WIN_BUILD:-$root/build-win}"
jobs="${QM_JOBS:-2}"

started=$(date +%s)
step_names=()
step_starts=()
step() {
  step_names+=("$*")
  step_starts+=("$(date +%s)")
  echo "== $* ($(( $(date +%s) - started )) s)"
}

step "Windows toolchain, Wine and libraries"
QM_WIN_DEPS="$(bash "$root/scripts/windows-deps.sh")"
export QM_WIN_DEPS

configure() {
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DQM_WIN_DEPS="$QM_WIN_DEPS" -DQM_BUILD_BENCH=OFF -DQM_BUILD_TESTS=ON "$@" >/dev/null
}
step "Configuring $build"
configure

# --- Wine, on one X server ---------------------------------------------------------
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix (the programs need neither), and no
# menu entries or file associations written into the real home folder.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
unset WAYLAND_DISPLAY WINEPATH

# The X server comes first: a wineserver started without a display can't open windows later.
mkdir -p "$build"
xvfb_pid=""
front_pid=""
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "$front_pid" ] && kill "$front_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  true
}
trap cleanup EXIT
if [ -n "${QM_WIN_DISPLAY:-}" ]; then
  export DISPLAY="$QM_WIN_DISPLAY"  # a display of the developer's own: the window and the tour can be watched
else
  rm -f "$build/xvfb.display"
  # Large enough for the launcher's window on a screen scaled to 200% (windows-window.sh);
  # the other windows open in Wine's 1400 x 900 desktop at its top-left corner.
  Xvfb -displayfd 3 -screen 0 2600x1600x24 -nolisten tcp 3>"$build/xvfb.display" >"$build/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$build/xvfb.display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$build/xvfb.display")"
fi

step "A fresh Wine prefix"
"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 || true
"$wineserver" -w 2>/dev/null || true
"$wineserver" -p 2>/dev/null || true  # kept warm: every start of a program below is quicker
# Wine doesn't take Debian's fonts-wine by itself; without them Tahoma falls back to
# DejaVu Sans and the window's caption buttons show letters.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
# Windows open inside Wine's own desktop, which draws their frames (and without a window
# manager, hiding a window would otherwise stall for 2 s).
cat > "$build/desktop.reg" <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1400x900"
EOF
"$wine" reg import "$build/desktop.reg" >/dev/null 2>&1

# The tests' update site is signed with a throwaway key of this build folder, made
# once by the Windows quillmark-publish itself; the programs built here trust it.
if [ ! -s "$build/update-test.pub" ]; then
  step "A throwaway update key for the tests"
  nice cmake --build "$build" -j"$jobs" -- quillmark-publish
  rm -f "$build/update-test.secret"
  (cd "$build" && "$wine" quillmark-publish.exe keygen --secret update-test.secret) | tr -d '\r' > "$build/update-test.pub.new"
  mv "$build/update-test.pub.new" "$build/update-test.pub"
fi
configure -DQM_UPDATE_PUBLIC_KEY="$(cat "$build/update-test.pub")"

# The suites the Windows build makes (the "all" lines of the root CMakeLists.txt's QM_TEST_SUITES).
mapfile -t suites < "$build/test-suites.txt"
programs=(quillmark quillmark-publish stand-in-game)
if [ -f "$(cut -d';' -f3 <<<"$QM_WIN_DEPS")/lib/libSDL2.a" ]; then
  programs+=(quillmark-launcher)
fi
step "Building ${programs[*]} and the test suites"
nice cmake --build "$build" -j"$jobs" -- "${programs[@]}" "${suites[@]/#/test_}" qm_icon

# --- HTTPS for the suites ------------------------------------------------------------
# The Windows test servers have no TLS library: their HTTPS servers sit behind fronts
# made on this side. The fronts' authority is trusted inside this prefix only.
step "A TLS front for the HTTPS test servers"
rm -rf "$build/tls/leaves-"* "$build/tls/control"
python3 "$root/tests/support/tls_front.py" serve --state "$build/tls" --ready "$build/tls/control" \
  >"$build/tls-front.log" 2>&1 &
front_pid=$!
for _ in $(seq 600); do [ -s "$build/tls/control" ] && break; sleep 0.1; done
[ -s "$build/tls/control" ] || { echo "windows: the TLS front didn't start"; cat "$build/tls-front.log"; exit 1; }
export QM_TLS_FRONT="$(cat "$build/tls/control")"
"$wine" reg import "$build/tls/ca.reg" >/dev/null 2>&1

# Tests that cannot run under Wine (with the reason) are listed in tests/wine-skips.txt;
# they still run on Linux.
skip_filter() {
  local suite="$1" filter=""
  while read -r name _; do
    case "$name" in ''|'#'*) continue ;; esac
    filter="${filter:+$filter:}$name"
  done < <(grep -v '^\s*#' "$root/tests/wine-skips.txt" | grep -E "^\S+ " || true)
  echo "$filter"
}

passed=0; failed=0; skipped=0
failed_names=()
run_suite() {
  local suite="$1" exe="$build/test_$1.exe" log="$build/test_$1.wine.log" filter
  filter="$(skip_filter "$suite")"
  local args=(--gtest_brief=1)
  [ -n "$filter" ] && args+=("--gtest_filter=-$filter")
  local start=$(date +%s) rc=0
  (cd "$build" && QM_SOURCE_DIR="$root" timeout 1200 "$wine" "$exe" "${args[@]}") >"$log" 2>&1 || rc=$?
  local p f s
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
  s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
  p=${p:-0}; f=${f:-0}; s=${s:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi  # a crash or time-out counts as a failure
  passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
  echo "test_$suite.exe: $p passed, $f failed, $s skipped ($(( $(date +%s) - start )) s)"
  if [ "$f" -ne 0 ]; then
    failed_names+=("test_$suite")
    grep -E '^\[  FAILED  \]|Failure|error:' "$log" | head -40 || true
  fi
}

step "Core suites under Wine"
for suite in "${suites[@]}"; do
  run_suite "$suite"
done

# One more check (a script that prints "NAME: N passed, N failed" and exits non-zero on a failure).
run_checks() {
  local name="$1" rc=0
  shift
  "$@" || rc=$?
  if [ "$rc" -ne 0 ]; then
    failed=$((failed + 1)); failed_names+=("$name")
  else
    passed=$((passed + 1))
  fi
}

step "End-to-end checks under Wine"
run_checks windows-e2e bash "$root/scripts/windows-e2e.sh" "$build" "$wine"

# --- What a player gets ------------------------------------------------------------------
# A release names its own certificate (QM_SIGN_CERT, QM_SIGN_KEY); otherwise the run signs
# with a throwaway authority and code-signing certificate of this build folder.
signing_ca=""
if [ -z "${QM_SIGN_CERT:-}" ]; then
  step "A throwaway code-signing certificate"
  sign="$build/signing"
  if [ ! -s "$sign/cert.pem" ]; then
    rm -rf "$sign"
    mkdir -p "$sign"
    openssl req -x509 -new -newkey rsa:3072 -nodes -keyout "$sign/ca.key" -out "$sign/ca.pem" -days 3650 \
      -subj "/O=Quillmark tests/CN=Quillmark test code-signing authority" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -x509 -new -newkey rsa:3072 -nodes -keyout "$sign/key.pem" -out "$sign/cert.pem" -days 3650 \
      -CA "$sign/ca.pem" -CAkey "$sign/ca.key" -subj "/O=Quillmark/CN=Quillmark (test signature)" \
      -addext "basicConstraints=CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
      -addext "extendedKeyUsage=codeSigning" 2>/dev/null
  fi
  export QM_SIGN_CERT="$sign/cert.pem" QM_SIGN_KEY="$sign/key.pem"
  signing_ca="$sign/ca.pem"
fi

step "Packing dist/quillmark-win64.zip and dist/quillmark-setup.exe"
bash "$root/scripts/windows-pack.sh" "$build"

rm -rf "$build/sheet-extra"  # the setup's pages and the scaled window, for the tour's contact sheet
step "What a player gets: resources, signatures, the zip and the setup in a fresh prefix"
run_checks windows-player bash "$root/scripts/windows-player.sh" "$build" "$wine" "$signing_ca"

step "The launcher in a real window"
run_checks windows-window bash "$root/scripts/windows-window.sh" "$build" "$wine"

step "The demo road, walked by quillmark-launcher.exe"
run_checks windows-tour bash "$root/scripts/windows-tour.sh" "$build" "$wine"

step "Done"
echo
echo "Times:"
for i in "${!step_names[@]}"; do
  next=$(date +%s)
  [ $((i + 1)) -lt ${#step_starts[@]} ] && next=${step_starts[$((i + 1))]}
  printf '  %4d s  %s\n' $((next - step_starts[i])) "${step_names[$i]}"
done
echo "windows: ${failed_names[*]:-no failures}"
left_out=$(grep -cE '^[^#[:space:]]' "$root/tests/wine-skips.txt" || true)
echo "$passed passed, $failed failed, $skipped skipped; $left_out cases left to Linux by tests/wine-skips.txt"
[ "$failed" -eq 0 ]
