#!/usr/bin/env bash
# Converting Minecraft's sounds: `quillmark fetch-assets` against sox, on three
# mixes of Ogg Vorbis files already in the cache (the downloads are not timed):
#
#   effects  100 files of 18 s, 44.1 kHz stereo (30 minutes); half become mono
#            LCES, half stereo IMA ADPCM, at 22,050 Hz
#   music    12 tracks of 90 s to 5 minutes, 44.1 kHz stereo (38 minutes); each
#            is listed twice, as mono LCES and as stereo IMA ADPCM at 22,050 Hz
#   game     shaped like the game's list: 400 short sounds (0.2 to 4 s; mono
#            and stereo; 44.1 kHz, one in eight at 48 kHz), most to mono LCES,
#            a quarter to mono IMA ADPCM, and 4 tracks of 2.5 to 4 minutes to
#            stereo IMA ADPCM, all at 22,050 Hz
#
# sox does the same decoding, resampling and down-mixing to 22,050 Hz into WAV
# files (one process per output, as the list asks for it), two processes at a
# time. Each side runs RUNS times (default 3); the best wall time of each counts.
# Goal: ours / sox <= 0.80 on every mix. Also printed: the peak memory (maximum
# resident size) of our process. MIXES="music game" runs only those mixes.
#
# BEFORE=/path/to/another/quillmark also times that build of ours, run by turns
# with this one (to compare a change against the code before it in one run).
#
# The Ogg files are made once with sox and oggenc and kept in the build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-3}"
mixes="${MIXES:-effects music game}"
goal=0.80

for tool in sox oggenc sha1sum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "sound_vs_sox: $tool is needed (scripts/deps.sh installs it)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target quillmark >/dev/null

# --- The sounds (made once) ---------------------------------------------------
# make_one INDEX SECONDS CHANNELS RATE OUT: a chord that moves, some noise and
# a tremolo; something like music, so the encoder spends its bits the way it
# does on real tracks.
make_one() {
  local i="$1" seconds="$2" channels="$3" rate="$4" out="$5"
  local a=$((110 + i % 100 * 7)) b=$((220 + i % 100 * 11)) c=$((330 + i % 100 * 13))
  local remix="1,2,4 3,2,4"
  [ "$channels" -eq 1 ] && remix="1,2,3,4"
  sox -q -n -r "$rate" -c 2 -b 16 "$out.wav" synth "$seconds" \
    sine "$a-$((a * 2))" sine "$b" pluck "$c" pinknoise \
    remix $remix tremolo 3 40 gain -n -3 2>/dev/null
  oggenc -Q -q 4 -o "$out" "$out.wav"
  rm -f "$out.wav"
}
export -f make_one

# make_media NAME: writes build/bench-media/NAME/specs ("index seconds channels
# rate" a line) for the mix, then the Ogg files from it, two at a time.
make_media() {
  local name="$1" dir="$build/bench-media/$1"
  [ -f "$dir/done" ] && return 0
  echo "Making the $name mix's Ogg Vorbis files (once)..."
  rm -rf "$dir"
  mkdir -p "$dir"
  case "$name" in
    effects)
      for i in $(seq 0 99); do echo "$i 18 2 44100"; done > "$dir/specs" ;;
    music)
      local lengths=(90 300 120 270 150 240 180 210 90 300 135 195)
      for i in "${!lengths[@]}"; do echo "$i ${lengths[$i]} 2 44100"; done > "$dir/specs" ;;
    game)
      # Deterministic variety: lengths from 0.2 to 4 s, every third sound
      # stereo, every eighth at 48 kHz; then the four long tracks.
      for i in $(seq 0 399); do
        local tenths=$((2 + (i * 37) % 39)) channels=1 rate=44100
        [ $((i % 3)) -eq 0 ] && channels=2
        [ $((i % 8)) -eq 5 ] && rate=48000
        echo "$i $((tenths / 10)).$((tenths % 10)) $channels $rate"
      done > "$dir/specs"
      local long=(150 240 195 225)
      for k in 0 1 2 3; do echo "$((400 + k)) ${long[$k]} 2 44100"; done >> "$dir/specs" ;;
  esac
  while read -r i s c r; do echo "$i $s $c $r $dir/$i.ogg"; done < "$dir/specs" |
    xargs -P 2 -L 1 bash -c 'make_one "$@"' _
  touch "$dir/done"
}

work="$(mktemp -d /dev/shm/qm-sound-bench-XXXXXX 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT

# --- One mix's game list and sox's jobs ------------------------------------------
# Writes $work/NAME/mojang-files.json, the cache objects and $work/NAME/sox-jobs
# ("input output channels" a line: channels 1 down-mixes, 0 keeps the source's).
make_list() {
  local name="$1" media="$build/bench-media/$1" dir="$work/$1"
  mkdir -p "$dir/objects"
  local entries=() jobs=()
  while read -r i s c r; do
    local ogg="$media/$i.ogg" sha size
    sha=$(sha1sum "$ogg" | cut -d' ' -f1)
    size=$(stat -c %s "$ogg")
    cp "$ogg" "$dir/objects/$sha"
    local kinds
    case "$name" in
      effects) if [ $((i % 2)) -eq 0 ]; then kinds="pcm"; else kinds="adpcm2"; fi ;;
      music) kinds="pcm adpcm2" ;;
      game)
        if [ "$i" -ge 400 ]; then kinds="adpcm2"
        elif [ $((i % 4)) -eq 3 ]; then kinds="adpcm1"
        else kinds="pcm"; fi ;;
    esac
    for k in $kinds; do
      case "$k" in
        pcm)
          entries+=("{\"kind\":\"pcm\",\"path\":\"sounds/$i.lces\",\"sha1\":\"$sha\",\"size\":$size,\"rate\":22050}")
          jobs+=("$ogg $i-mono.wav 1") ;;
        adpcm1)
          entries+=("{\"kind\":\"adpcm\",\"path\":\"sounds/$i.wav\",\"sha1\":\"$sha\",\"size\":$size,\"rate\":22050,\"channels\":1}")
          jobs+=("$ogg $i-mono.wav 1") ;;
        adpcm2)
          entries+=("{\"kind\":\"adpcm\",\"path\":\"sounds/$i-stereo.wav\",\"sha1\":\"$sha\",\"size\":$size,\"rate\":22050,\"channels\":2}")
          jobs+=("$ogg $i-stereo.wav 0") ;;
      esac
    done
  done < "$media/specs"
  (IFS=,; echo "{\"files\": [${entries[*]}]}") > "$dir/mojang-files.json"
  printf '%s\n' "${jobs[@]}" > "$dir/sox-jobs"
  echo "${#entries[@]}" > "$dir/outputs"
}

sox_one() {  # sox_one INPUT OUTPUT CHANNELS (in the output folder)
  if [ "$3" = 1 ]; then sox -q "$1" -r 22050 -c 1 "$2"; else sox -q "$1" -r 22050 "$2"; fi
}
export -f sox_one

# Wall time, CPU time (user + system, children included) and peak resident
# memory in MiB of one command.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/last.log" ||
    { cat "$work/last.log" >&2; exit 1; }
  awk '{ printf "%.3f %.3f %.0f\n", $1, $2 + $3, $4 / 1024 }' "$work/time"
}
keepBest() {  # keepBest "wall cpu mem" "best ..." -> the one with the lower wall time
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ");
    if (b == "" || x[1] < y[1]) print a; else print b }'
}

summary=()
for mix in $mixes; do
  make_media "$mix"
  make_list "$mix"
  dir="$work/$mix"
  outputs=$(cat "$dir/outputs")
  minutes=$(awk '{ s += $2 } END { printf "%.0f", s / 60 }' "$build/bench-media/$mix/specs")
  sources=$(wc -l < "$build/bench-media/$mix/specs")

  ours=""
  before=""
  fetch() {  # fetch PROGRAM: one run of fetch-assets on fresh folders
    rm -rf "$dir/game" "$dir/cache" "$dir/prefs"
    mkdir -p "$dir/game" "$dir/prefs"
    cp "$dir/mojang-files.json" "$dir/game/"
    cp -r "$dir/objects" "$dir/cache"
    measure env QM_LAUNCHER_PREFS="$dir/prefs/" "$1" fetch-assets --game "$dir/game" --cache "$dir/cache"
  }
  for r in $(seq 1 "$runs"); do
    if [ -n "${BEFORE:-}" ]; then
      one=$(fetch "$BEFORE")
      before=$(keepBest "$one" "$before")
    fi
    one=$(fetch "$build/quillmark")
    ours=$(keepBest "$one" "$ours")
  done
  made=$(find "$dir/game/sounds" -type f | wc -l)
  [ "$made" -eq "$outputs" ] || { echo "sound_vs_sox: expected $outputs files, got $made" >&2; exit 1; }

  theirs=""
  for r in $(seq 1 "$runs"); do
    rm -rf "$dir/sox"
    mkdir -p "$dir/sox"
    one=$(cd "$dir/sox" && measure xargs -P 2 -L 1 -a "$dir/sox-jobs" bash -c 'sox_one "$@"' _)
    theirs=$(keepBest "$one" "$theirs")
  done

  line=$(awk -v o="$ours" -v t="$theirs" -v mix="$mix" -v m="$minutes" -v s="$sources" -v n="$outputs" \
    -v c="$(nproc)" -v l="$(cut -d' ' -f1 /proc/loadavg)" -v g="$goal" 'BEGIN {
    split(o, a, " "); split(t, b, " ")
    printf "%s: %d Ogg files (%d minutes) to %d files at 22,050 Hz; %d cores, load %s:\n", mix, s, m, n, c, l
    printf "                                   wall      CPU    peak memory\n"
    printf "  quillmark fetch-assets:      %7.2f s %7.2f s  %5d MiB\n", a[1], a[2], a[3]
    printf "  sox, 2 processes:            %7.2f s %7.2f s\n", b[1], b[2]
    r = a[1] / b[1]
    printf "  ratio (ours/sox): wall %.2f, CPU %.2f (goal <= %.2f: %s)\n", r, a[2] / b[2], g, r <= g ? "met" : "NOT met"
  }')
  echo "$line"
  if [ -n "$before" ]; then
    awk -v b="$before" -v o="$ours" 'BEGIN { split(b, a, " "); split(o, c, " ");
      printf "  BEFORE (%s): %7.2f s wall, %7.2f s CPU, %5d MiB peak; ours/before wall %.2f\n",
        ENVIRON["BEFORE"], a[1], a[2], a[3], c[1] / a[1] }'
  fi
  summary+=("$mix $(awk -v o="$ours" -v t="$theirs" 'BEGIN { split(o, a, " "); split(t, b, " "); printf "%.2f", a[1] / b[1] }')")
done

failed=0
for s in "${summary[@]}"; do
  awk -v r="${s#* }" -v g="$goal" 'BEGIN { exit !(r > g) }' && failed=1
done
if [ "$failed" -eq 0 ]; then
  echo "sound_vs_sox: goal met on every mix (${summary[*]})"
else
  echo "sound_vs_sox: goal NOT met (${summary[*]}; goal <= $goal)"
fi
