#!/usr/bin/env bash
# What long news articles cost the launcher window (software renderer, offscreen
# window, 1280 x 720), figures side by side: Home with the shipped articles against
# Home with a 100 KB single-paragraph article; News on a shipped article against
# News on a 2 MB article, and that article's one-time layout; fitting a 25 KB line
# by running widths against the old one-character-at-a-time cut.
# Usage: bench/launcher_news.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_launcher_news >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench_launcher_news" --benchmark_format=json >"$work/news.json" 2>/dev/null
python3 - "$work/news.json" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ms(name):
    b = runs[name]
    scale = {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
    return b["cpu_time"] * scale, b["real_time"] * scale
print(f"Long news articles, offscreen driver + software renderer ({sys.argv[2]} cores, load average {sys.argv[3]})")
print(f"{'':44} {'CPU ms':>10} {'wall ms':>10}")
rows = [
    ("Home frame, shipped articles", "BM_HomeFrameShipped"),
    ("Home frame, 100 KB one-paragraph article", "BM_HomeFrame100KBParagraph"),
    ("Home first frame, 100 KB article (fitting)", "BM_HomeFirstFrame100KBParagraph"),
    ("News frame, shipped article", "BM_NewsFrameShipped"),
    ("News frame, 2 MB article (laid out)", "BM_NewsFrame2MBArticle"),
    ("News layout of the 2 MB article, once", "BM_NewsLayout2MBArticle"),
    ("fit a 25 KB line: running widths", "BM_FitText25KBRunningWidths"),
    ("fit a 25 KB line: one character at a time", "BM_FitText25KBOneCharacterAtATime"),
]
for label, name in rows:
    cpu, wall = ms(name)
    print(f"{label:44} {cpu:10.3f} {wall:10.3f}")
PY
