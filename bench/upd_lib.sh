# Shared by the updater's benchmark and script-test scripts (sourced, not run).
#
#   upd_build            builds quillmark and quillmark-publish in $UPD_BUILD with an update
#                        key of that build folder's own (a throwaway test key, made once)
#   upd_make_files DIR N_SMALL ...   see below: a release folder of generated files
#   upd_publish SITE FROM VERSION    publishes FROM as the game release
#   upd_serve SITE LOG [KIB]  starts quillmark-publish serve (each answer at most KIB KiB/s);
#                        sets UPD_SERVE_PID and UPD_BASE
#   upd_stop_serve       stops it (by its process id)
#   upd_temp             a fresh temporary folder in $tmp, removed (and the server stopped) at exit
#   upd_use_site GAME    points quillmark at the served site ($UPD_BASE) and the game folder GAME
#   upd_big_site         the benchmarks' release (UPD_BIG) in $tmp/from, published to $tmp/site,
#                        served, and quillmark pointed at it with $tmp/game as the game folder
#   upd_check NAME CODE  counts a script test's check (CODE 0 passes) and names a failed one
#   upd_report           the checks' tally; fails when one failed

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
UPD_BUILD="${UPD_BUILD:-$root/build-upd-bench}"
QM="$UPD_BUILD/quillmark"
PUBLISH="$UPD_BUILD/quillmark-publish"

upd_build() {
  bash "$root/scripts/deps.sh"
  local options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_LAUNCHER=OFF)
  if [ ! -s "$UPD_BUILD/update-test.pub" ]; then
    cmake -S "$root" -B "$UPD_BUILD" "${options[@]}" >/dev/null
    cmake --build "$UPD_BUILD" --target quillmark-publish -j"$(nproc)" >/dev/null
    rm -f "$UPD_BUILD/update-test.secret"
    "$PUBLISH" keygen --secret "$UPD_BUILD/update-test.secret" > "$UPD_BUILD/update-test.pub"
  fi
  # Only the file that holds the key is rebuilt when the key changes.
  cmake -S "$root" -B "$UPD_BUILD" "${options[@]}" -DQM_UPDATE_PUBLIC_KEY="$(cat "$UPD_BUILD/update-test.pub")" >/dev/null
  cmake --build "$UPD_BUILD" --target quillmark quillmark-publish -j"$(nproc)" >/dev/null
  UPD_SECRET="$UPD_BUILD/update-test.secret"
}

# upd_file PATH SIZE KIND: KIND text packs well, noise doesn't.
upd_file() {
  mkdir -p "$(dirname "$1")"
  if [ "$3" = text ]; then
    # Not a pipe: yes ending on SIGPIPE would fail the pipeline.
    head -c "$2" < <(yes "Quillmark game data, block $RANDOM of the file ${1##*/}, with words that repeat.") > "$1"
  else
    head -c "$2" /dev/urandom > "$1"
  fi
}

# upd_make_files DIR ITEM...: each ITEM is COUNTxSIZE (SIZE in bytes, or with K or M);
# half of each group is text and half noise, spread over a few folders.
upd_make_files() {
  local dir="$1"
  shift
  local n=0
  for item in "$@"; do
    local count="${item%%x*}"
    local size="${item#*x}"
    size="${size/K/*1024}"
    size="${size/M/*1048576}"
    size=$((size))
    for ((i = 0; i < count; i++)); do
      local kind=text
      ((n % 2)) && kind=noise
      upd_file "$dir/data/d$((n % 17))/f$n.$kind" "$size" "$kind"
      n=$((n + 1))
    done
  done
  upd_file "$dir/MinecraftQuillmark.exe" 300000 noise
}

# The benchmarks' release: about 1 GiB in 2,000 files from 1 KiB to 64 MiB.
UPD_BIG=(6x64M 12x16M 40x4M 150x1M 400x256K 200x1K 200x2K 200x4K 200x8K 200x16K 200x32K 191x64K)

upd_publish() {
  "$PUBLISH" release --secret "$UPD_SECRET" --site "$1" --from "$2" --channel game --version "$3" >/dev/null
}

upd_serve() {  # upd_serve SITE LOG [KIB_PER_SECOND]
  local out
  out="$(mktemp)"
  "$PUBLISH" serve --site "$1" --port 0 --log "$2" --rate "${3:-0}" > "$out" &
  UPD_SERVE_PID=$!
  for _ in $(seq 100); do
    grep -q serving "$out" && break
    sleep 0.05
  done
  UPD_BASE="$(sed -n 's/.* at \(http[^ ]*\)$/\1/p' "$out")"
  rm -f "$out"
  [ -n "$UPD_BASE" ] || { echo "the site server didn't start" >&2; return 1; }
}

upd_stop_serve() {
  if [ -n "${UPD_SERVE_PID:-}" ]; then
    kill "$UPD_SERVE_PID" 2>/dev/null || true
    wait "$UPD_SERVE_PID" 2>/dev/null || true
    UPD_SERVE_PID=""
  fi
}

upd_temp() {
  tmp="$(mktemp -d)"
  trap 'upd_stop_serve; rm -rf "$tmp"' EXIT
}

upd_use_site() {
  # The site memory (serials, the last manifest) stays in the run's own folder.
  export QM_UPDATE_BASE="$UPD_BASE" QM_GAME_RUN="$1" QM_LAUNCHER_PREFS="${tmp:-$1/..}/prefs/"
  unset QM_GAME_EXE QM_LAUNCHER_NOUPDATE
}

upd_big_site() {
  upd_temp
  echo "generating the release in $tmp ..."
  upd_make_files "$tmp/from" "${UPD_BIG[@]}"
  upd_publish "$tmp/site" "$tmp/from" 1.0.0
  upd_serve "$tmp/site" "$tmp/serve.log"
  upd_use_site "$tmp/game"
}

upd_passed=0
upd_failed=0
upd_check() {
  if [ "$2" -eq 0 ]; then
    upd_passed=$((upd_passed + 1))
  else
    upd_failed=$((upd_failed + 1))
    echo "FAILED: $1"
  fi
}

upd_report() {
  echo "$upd_passed passed, $upd_failed failed"
  [ "$upd_failed" -eq 0 ]
}

# Seconds since an arbitrary start, with nanoseconds.
upd_now() { date +%s.%N; }
upd_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }'; }
