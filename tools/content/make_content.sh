#!/usr/bin/env bash
# Rebuilds the generated part of launcher-data/ (pictures and sounds) from tools/content/.
# The outputs are committed; run this after changing the generator.
#   bash tools/content/make_content.sh                 remake everything
#   bash tools/content/make_content.sh --preview NAME OUT.png
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build-content-tool"
mkdir -p "$out"
c++ -std=c++20 -O2 -Wall -Wextra -pthread $(pkg-config --cflags stb) \
  "$root"/tools/content/*.cpp -o "$out/make_content" $(pkg-config --libs stb) -lm
if [ $# -gt 0 ]; then
  exec "$out/make_content" "$@"
fi
data="$root/launcher-data"
mkdir -p "$data/bg" "$data/news" "$data/glyphs/kbm" "$data/icons" "$data/sounds"
"$out/make_content" "$data"
