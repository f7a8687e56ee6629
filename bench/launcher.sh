#!/usr/bin/env bash
# The launcher window's speed, with SDL's offscreen video driver and its software
# renderer (what a machine without a GPU gets), figures and goals side by side:
#   - start to first presented frame: the whole process in screenshot mode with
#     QM_LAUNCHER_SHOT_AT=0, so it quits right after its first frame (median of 7 runs);
#   - steady frame cost of Home (and Settings) at 1280 x 720 and 1920 x 1080: CPU time
#     of update and drawing per frame, from bench_launcher_frame.
# Usage: bench/launcher.sh [BUILD_DIR]   (builds the two targets first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target quillmark-launcher bench_launcher_frame >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy
export QM_LAUNCHER_DATA="${QM_LAUNCHER_DATA:-$root/launcher-data/}"
export QM_LAUNCHER_PREFS="$work/prefs/" QM_GAME_RUN="$work/game/" QM_UPDATE_BASE="http://127.0.0.1:1/pc/"

starts=()
for _ in 1 2 3 4 5 6 7; do
  begin=$(date +%s%N)
  QM_LAUNCHER_SHOT="$work/shot.bmp" QM_LAUNCHER_SHOT_AT=0 "$build/quillmark-launcher"
  end=$(date +%s%N)
  [ -s "$work/shot.bmp" ] || { echo "the launcher wrote no screenshot" >&2; exit 1; }
  rm -f "$work/shot.bmp"
  starts+=($(( (end - begin) / 1000000 )))
done
start_ms=$(printf '%s\n' "${starts[@]}" | sort -n | sed -n 4p)
best_ms=$(printf '%s\n' "${starts[@]}" | sort -n | head -1)

"$build/bench_launcher_frame" --benchmark_filter='BM_(Home|Settings)Frame' --benchmark_format=json \
  >"$work/frames.json" 2>/dev/null

python3 - "$work/frames.json" "$start_ms" "$best_ms" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)" <<'EOF'
import json, sys
frames = json.load(open(sys.argv[1]))["benchmarks"]
start, best, cores, load = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
print(f"Launcher speed, offscreen driver + software renderer ({cores} cores, load average {load})")
print(f"  {'measure':<40} {'figure':>12} {'goal':>10}")
print(f"  {'start to first presented frame':<40} {start / 1000:>10.3f} s {'< 0.3 s':>10}   (best {best / 1000:.3f} s)")
for b in frames:
    name = b["name"].split("/")
    screen = name[0].replace("BM_", "").replace("Frame", "")
    label = f"{screen} frame {name[1]} x {name[2]} (CPU)"
    goal = "< 4 ms" if screen == "Home" else ""
    print(f"  {label:<40} {b['cpu_time']:>9.2f} ms {goal:>10}")
EOF
