#!/usr/bin/env bash
# The launcher for 64-bit Windows, from Debian: installs the mingw-w64 cross
# toolchain and Wine, builds the Windows-side SDL2 and libsodium from Debian's
# sources once (cached under ~/.cache/quillmark-win), cross-builds the programs
# and the core test suites, runs the suites and the end-to-end checks under Wine
# in a fresh Wine prefix, and packs dist/quillmark-win64.zip.
#
#   bash scripts/windows.sh
# Environment: QM_WIN_BUILD (build folder, default build-win), QM_JOBS (default 2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QM_WIN_BUILD:-$root/build-win}"
jobs="${QM_JOBS:-2}"

started=$(date +%s)
step() { echo "== $* ($(( $(date +%s) - started )) s)"; }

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

# --- Wine -------------------------------------------------------------------------
wine=/usr/lib/wine/wine64
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix: the programs need neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY  # no window may open; the launcher draws off screen
step "A fresh Wine prefix"
rm -rf "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w 2>/dev/null || true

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
nice cmake --build "$build" -j"$jobs" -- "${programs[@]}" "${suites[@]/#/test_}"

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

step "End-to-end checks under Wine"
e2e=0
bash "$root/scripts/windows-e2e.sh" "$build" "$wine" || e2e=$?
if [ "$e2e" -ne 0 ]; then
  failed=$((failed + 1)); failed_names+=("windows-e2e")
else
  passed=$((passed + 1))
fi

# --- The zip ------------------------------------------------------------------------
step "Packing dist/quillmark-win64.zip"
bash "$root/scripts/windows-pack.sh" "$build"

step "Done"
echo "windows: ${failed_names[*]:-no failures}"
left_out=$(grep -cE '^[^#[:space:]]' "$root/tests/wine-skips.txt" || true)
echo "$passed passed, $failed failed, $skipped skipped; $left_out cases left to Linux by tests/wine-skips.txt"
[ "$failed" -eq 0 ]
