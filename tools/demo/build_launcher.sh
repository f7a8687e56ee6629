#!/usr/bin/env bash
# Builds the demo build of the launcher: the same sources, configured in its own
# folder with the demo world's update key and its certificate authority, which no
# release build carries. Usage: tools/demo/build_launcher.sh BUILD_DIR
# (BUILD_DIR is the main build, which has quillmark-publish.)
# Leaves BUILD_DIR/demo/update.key and root.key (made once, kept across --fresh worlds) and
# BUILD_DIR/demo-launcher/quillmark-launcher.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
key="$build/demo/update.key"
mkdir -p "$build/demo"
if [ ! -f "$key" ]; then
  "$build/quillmark-publish" keygen --secret "$key" >/dev/null
fi
public="$("$build/quillmark-publish" pubkey --secret "$key")"
# The root of the demo site's key document (the world signs its manifests with
# keys that document lists); the single key above now only names serial floors.
root_key="$build/demo/root.key"
if [ ! -f "$root_key" ]; then
  "$build/quillmark-publish" make-root-key --secret "$root_key" >/dev/null
fi
root_public="$("$build/quillmark-publish" pubkey --secret "$root_key")"
cmake -S "$root" -B "$build/demo-launcher" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_DEMO=OFF \
  -DQM_UPDATE_PUBLIC_KEY="$public" -DQM_UPDATE_ROOT_KEYS="$root_public" -DQM_CA_BUNDLE="$build/demo/demo-ca.pem" >/dev/null
cmake --build "$build/demo-launcher" --target quillmark-launcher
