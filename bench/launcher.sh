#!/usr/bin/env bash
# The launcher window at rest and at work, with SDL's software renderer (what a
# machine without a GPU gets), every figure beside its goal:
#   - idle on Home for 30 s, under SDL's offscreen driver and under Xvfb (an X11
#     window), and hidden: CPU share of one core of the launcher process;
#   - resident memory after 30 and 60 s on Home, and after every screen was shown;
#   - steady frame CPU of every screen at 1280 x 720 and 1920 x 1080 beside a bare
#     full-frame copy (the floor), from bench_launcher_frame;
#   - start to first presented frame (whole process, screenshot mode, median of 5)
#     beside a bare SDL program that opens the same window (bench/bare_sdl_window.c),
#     under both drivers, and where the launcher's start-up time goes.
# The machine's load is printed too: on shared cores every figure is noisy.
# Usage: bench/launcher.sh [BUILD_DIR]   (builds what it needs first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target quillmark-launcher bench_launcher_frame >/dev/null

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck disable=SC2046
cc -O2 -o "$work/bare" "$root/bench/bare_sdl_window.c" $(sdl2-config --cflags --libs)

export SDL_AUDIODRIVER=dummy
export QM_LAUNCHER_DATA="${QM_LAUNCHER_DATA:-$root/launcher-data/}"
export QM_LAUNCHER_PREFS="$work/prefs/" QM_GAME_RUN="$work/game/" QM_UPDATE_BASE="http://127.0.0.1:1/pc/"
launcher="$build/quillmark-launcher"

# An X server of our own on a free display number.
display=""
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

results="$work/results"
: >"$results"
note() { echo "$1|$2|$3" >>"$results"; }   # measure | figure | goal

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mib() { awk '/VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)

# Runs the launcher on Home; CPU share over [settle, settle + span] seconds.
# Extra words are environment assignments. Prints "percent rss_at_end".
idle_run() {
  local settle=$1 span=$2; shift 2
  env "$@" "$launcher" 2>/dev/null &
  local pid=$!
  sleep "$settle"
  local t0; t0=$(ticks "$pid")
  local s0; s0=$(date +%s%N)
  sleep "$span"
  local t1; t1=$(ticks "$pid")
  local s1; s1=$(date +%s%N)
  local rss; rss=$(rss_mib "$pid")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  python3 -c "print(f'{($t1 - $t0) / $hz / (($s1 - $s0) / 1e9) * 100:.2f} $rss')"
}

echo "Measuring (about four minutes) ..." >&2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- Idle, memory
env SDL_VIDEODRIVER=offscreen "$launcher" 2>/dev/null &
pid=$!
sleep 5
t0=$(ticks "$pid"); s0=$(date +%s%N)
sleep 25
rss30=$(rss_mib "$pid")
sleep 5
t1=$(ticks "$pid"); s1=$(date +%s%N)
sleep 25
rss60=$(rss_mib "$pid")
kill "$pid"; wait "$pid" 2>/dev/null || true
idle_off=$(python3 -c "print(f'{($t1 - $t0) / $hz / (($s1 - $s0) / 1e9) * 100:.2f}')")
note "idle on Home 30 s, offscreen (% of a core)" "$idle_off %" "< 5 %"
note "resident memory after 30 s on Home" "$rss30 MiB" "< 200 MiB"
note "resident memory after 60 s on Home" "$rss60 MiB" "< 200 MiB, flat"

read -r idle_x rss_x < <(idle_run 5 30 SDL_VIDEODRIVER=x11 DISPLAY="$display")
note "idle on Home 30 s, Xvfb (% of a core)" "$idle_x %" "< 5 %"
note "resident memory after 35 s on Home, Xvfb" "$rss_x MiB" "< 200 MiB"
read -r hid_off _ < <(idle_run 3 15 SDL_VIDEODRIVER=offscreen QM_LAUNCHER_HIDDEN=1)
note "hidden 15 s, offscreen (% of a core)" "$hid_off %" "< 0.5 %"
read -r hid_x _ < <(idle_run 3 15 SDL_VIDEODRIVER=x11 DISPLAY="$display" QM_LAUNCHER_HIDDEN=1)
note "hidden 15 s, Xvfb (% of a core)" "$hid_x %" "< 0.5 %"

# ---- Start to first presented frame, launcher and bare SDL taken in turns
start_times() {  # driver -> "launcher_median bare_median"
  local -a own=() bare=()
  for _ in 1 2 3 4 5; do
    local b e
    b=$(date +%s%N)
    env "$@" QM_LAUNCHER_SHOT="$work/shot.bmp" QM_LAUNCHER_SHOT_AT=0 "$launcher" 2>/dev/null
    e=$(date +%s%N)
    [ -s "$work/shot.bmp" ] || { echo "the launcher wrote no screenshot" >&2; exit 1; }
    rm -f "$work/shot.bmp"
    own+=($(( (e - b) / 1000000 )))
    b=$(date +%s%N)
    env "$@" "$work/bare" "$work/bare.bmp"
    e=$(date +%s%N)
    bare+=($(( (e - b) / 1000000 )))
  done
  echo "$(printf '%s\n' "${own[@]}" | sort -n | sed -n 3p) $(printf '%s\n' "${bare[@]}" | sort -n | sed -n 3p)"
}
read -r own_off bare_off < <(start_times SDL_VIDEODRIVER=offscreen)
read -r own_x bare_x < <(start_times SDL_VIDEODRIVER=x11 DISPLAY="$display")
for d in offscreen:$own_off:$bare_off Xvfb:$own_x:$bare_x; do
  IFS=: read -r name own bare <<<"$d"
  ratio=$(python3 -c "print(f'{$own / max($bare, 1):.2f}')")
  note "start to first frame, $name (median of 5)" "$own ms" "bare SDL $bare ms"
  note "  launcher / bare SDL, $name" "$ratio" "< 1.3"
done
SDL_VIDEODRIVER=offscreen QM_LAUNCHER_TRACE=1 QM_LAUNCHER_SHOT="$work/shot.bmp" QM_LAUNCHER_SHOT_AT=0 \
  "$launcher" 2>"$work/trace" >/dev/null || true

# ---- Frames and memory across every screen
"$build/bench_launcher_frame" \
  --benchmark_filter='BM_(Home|News|Mods|Settings|Progress|Launch|Account|Files|Skin)Frame|BM_BareCopy|BM_EveryScreenMemory|BM_HomeResting' \
  --benchmark_format=json >"$work/frames.json" 2>/dev/null
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work/frames.json" "$results" "$work/trace" "$(nproc)" "$load_before" "$load_after" <<'EOF'
import json, sys
frames = json.load(open(sys.argv[1]))["benchmarks"]
rows = [line.rstrip("\n").split("|") for line in open(sys.argv[2])]
trace = open(sys.argv[3]).read().splitlines()
print(f"Launcher at rest and at work, software renderer ({sys.argv[4]} cores; load average "
      f"{sys.argv[5]} before, {sys.argv[6]} after)")
print(f"  {'measure':<52} {'figure':>12}   goal")
for measure, figure, goal in rows:
    print(f"  {measure:<52} {figure:>12}   {goal}")
floor = {}
for b in frames:
    if b["name"].startswith("BM_BareCopy"):
        _, w, h = b["name"].split("/")[:3]
        floor[(w, h)] = b["cpu_time"]
for b in frames:
    parts = b["name"].split("/")
    if parts[0] == "BM_EveryScreenMemory":
        print(f"  {'resident memory after every screen, 1920 x 1080':<52} {b['rss_mib']:>8.0f} MiB   < 200 MiB"
              f"   (bench process, {b['rss_start_mib']:.0f} MiB before)")
for b in frames:
    parts = b["name"].split("/")
    if parts[0].startswith("BM_HomeResting"):
        what = "drift" if "Drift" in parts[0] else "cross-fade"
        label = f"  resting Home, one {what} frame {parts[1]} x {parts[2]}"
        per = b["cpu_time"] * b["iterations"] / max(b.get("drawn", b["iterations"]), 1)
        print(f"  {label:<52} {per:>9.2f} ms   (what idle pays per redraw)")
for b in frames:
    parts = b["name"].split("/")
    if not parts[0].endswith("Frame"):
        continue
    screen = parts[0].replace("BM_", "").replace("Frame", "")
    w, h = parts[1], parts[2]
    goal = "< 2 ms" if w == "1280" else "< 4 ms"
    label = f"{screen} frame {w} x {h} (CPU)"
    print(f"  {label:<52} {b['cpu_time']:>9.2f} ms   {goal}   (bare copy {floor.get((w, h), 0):.2f} ms)")
print("  where start-up goes (one offscreen run):")
for line in trace:
    if line.startswith("startup "):
        print("    " + line[len("startup "):])
EOF
