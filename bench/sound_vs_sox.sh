#!/usr/bin/env bash
# Converting Minecraft's sounds: `quillmark fetch-assets` against sox.
#
# 100 Ogg Vorbis files (18 s each, 30 minutes of 44.1 kHz stereo in all) are
# already in the cache; the list turns half of them into mono LCES and half into
# stereo IMA ADPCM at 22,050 Hz. sox converts the same files to 22,050 Hz WAV,
# two processes at a time. Each side runs RUNS times (default 3); the best time
# of each counts. Goal: ratio (ours / sox) <= 1.0.
#
# The Ogg files are made once with sox and oggenc and kept in the build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-3}"
files=100
seconds=18

for tool in sox oggenc sha1sum; do
  command -v "$tool" >/dev/null || { echo "sound_vs_sox: $tool is needed (scripts/deps.sh installs it)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target quillmark >/dev/null

# --- The sounds (made once) -------------------------------------------------
media="$build/bench-media/sounds-v1"
if [ ! -f "$media/done" ]; then
  echo "Making $files Ogg Vorbis files of $seconds s (once)..."
  rm -rf "$media"
  mkdir -p "$media"
  make_one() {
    local i="$1" dir="$2" seconds="$3"
    # A chord that moves, some noise and a tremolo: something like music, so
    # the encoder spends its bits the way it does on real tracks.
    local a=$((110 + i * 7)) b=$((220 + i * 11)) c=$((330 + i * 13))
    sox -q -n -r 44100 -c 2 -b 16 "$dir/$i.wav" synth "$seconds" \
      sine "$a-$((a * 2))" sine "$b" pluck "$c" pinknoise \
      remix 1,2,4 3,2,4 tremolo 3 40 gain -n -3 2>/dev/null
    oggenc -Q -q 4 -o "$dir/$i.ogg" "$dir/$i.wav"
    rm -f "$dir/$i.wav"
  }
  export -f make_one
  seq 0 $((files - 1)) | xargs -P 2 -I{} bash -c 'make_one "$@"' _ {} "$media" "$seconds"
  touch "$media/done"
fi

work="$(mktemp -d /dev/shm/qm-sound-bench-XXXXXX 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT

# --- The game's list ----------------------------------------------------------
mkdir -p "$work/objects"
{
  echo '{"files": ['
  for i in $(seq 0 $((files - 1))); do
    sha=$(sha1sum "$media/$i.ogg" | cut -d' ' -f1)
    size=$(stat -c %s "$media/$i.ogg")
    cp "$media/$i.ogg" "$work/objects/$sha"
    sep=","
    [ "$i" -eq $((files - 1)) ] && sep=""
    if [ $((i % 2)) -eq 0 ]; then
      echo "  {\"kind\":\"pcm\",\"path\":\"sounds/$i.lces\",\"sha1\":\"$sha\",\"size\":$size,\"rate\":22050}$sep"
    else
      echo "  {\"kind\":\"adpcm\",\"path\":\"sounds/$i.wav\",\"sha1\":\"$sha\",\"size\":$size,\"rate\":22050,\"channels\":2}$sep"
    fi
  done
  echo ']}'
} > "$work/mojang-files.json"

# Wall time and CPU time (user + system, children included) of one command.
TIMEFORMAT='%R %U %S'
timed() {
  local out
  out=$( { time "$@" >/dev/null 2>"$work/last.log"; } 2>&1 ) || { cat "$work/last.log" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$out"
}
keepBest() {  # keepBest "wall cpu" "best wall cpu" -> the pair with the lower wall time
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ");
    if (b == "" || x[1] < y[1]) print a; else print b }'
}

run_ours() {
  QM_LAUNCHER_PREFS="$work/prefs/" "$build/quillmark" fetch-assets --game "$work/game" --cache "$work/cache"
}
run_sox() {
  seq 0 $((files - 1)) | xargs -P 2 -I{} sox -q "$media/{}.ogg" -r 22050 "$work/sox/{}.wav"
}

# --- Ours ---------------------------------------------------------------------
ours=""
for r in $(seq 1 "$runs"); do
  rm -rf "$work/game" "$work/cache" "$work/prefs"
  mkdir -p "$work/game" "$work/prefs"
  cp "$work/mojang-files.json" "$work/game/"
  cp -r "$work/objects" "$work/cache"
  ours=$(keepBest "$(timed run_ours)" "$ours")
done
made=$(find "$work/game/sounds" -type f | wc -l)
[ "$made" -eq "$files" ] || { echo "sound_vs_sox: expected $files files, got $made" >&2; exit 1; }

# --- sox, two at a time ---------------------------------------------------------
theirs=""
for r in $(seq 1 "$runs"); do
  rm -rf "$work/sox"
  mkdir -p "$work/sox"
  theirs=$(keepBest "$(timed run_sox)" "$theirs")
done

minutes=$((files * seconds / 60))
awk -v o="$ours" -v t="$theirs" -v m="$minutes" -v n="$files" -v c="$(nproc)" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  split(o, a, " "); split(t, b, " ")
  printf "Converting %d Ogg files (%d minutes of 44.1 kHz stereo) to 22,050 Hz; %d cores, load %s:\n", n, m, c, l
  printf "                                                       wall      CPU\n"
  printf "  quillmark fetch-assets (mono LCES + stereo ADPCM): %7.2f s %7.2f s  (%4.0fx real time)\n", a[1], a[2], m * 60 / a[1]
  printf "  sox, 2 processes (stereo WAV):                      %7.2f s %7.2f s  (%4.0fx real time)\n", b[1], b[2], m * 60 / b[1]
  printf "  ratio (ours/sox): wall %.2f, CPU %.2f (goal <= 1.00)\n", a[1] / b[1], a[2] / b[2]
}'
