#!/usr/bin/env bash
# The Windows downloads of a release: dist/quillmark-win64.zip and dist/quillmark-setup.exe,
# built from Debian with the release's own update key and, when it names them, signed
# with its Authenticode certificate.
#
# scripts/windows.sh tests the Windows build, and what it packs trusts a throwaway
# update key of its build folder (its checks sign their sites with it): those files are
# for testing only. This script builds the programs anew in their own folder, with no
# test code, the release's public update key (required) and any other build settings
# given, then packs them with scripts/windows-pack.sh.
#
#   QM_UPDATE_PUBLIC_KEY=HEX [QM_SIGN_CERT=... QM_SIGN_KEY=...] bash scripts/windows-release.sh [-DNAME=value...]
# Environment: QM_UPDATE_PUBLIC_KEY (64 hex digits, `quillmark-publish pubkey`), the
# signing settings of windows-sign.sh (QM_SIGN_CERT, QM_SIGN_KEY, QM_SIGN_PASS,
# QM_SIGN_TIMESTAMP), QM_WIN_RELEASE_BUILD (build folder, default build-win-release),
# QM_JOBS (default 2). Arguments: more build settings (README, Build settings).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QM_WIN_RELEASE_BUILD:-$root/build-win-release}"
jobs="${QM_JOBS:-2}"
key="${QM_UPDATE_PUBLIC_KEY:-}"

if ! [[ "$key" =~ ^[0-9a-fA-F]{64}$ ]]; then
  echo "windows-release: QM_UPDATE_PUBLIC_KEY must be the update site's public key (64 hex digits);" \
       "a launcher without it would take any manifest as unsigned" >&2
  exit 1
fi
if [ -z "${QM_SIGN_CERT:-}" ]; then
  echo "windows-release: QM_SIGN_CERT is not set: the programs and the setup will be unsigned" >&2
fi

QM_WIN_DEPS="$(bash "$root/scripts/windows-deps.sh")"
export QM_WIN_DEPS
if [ ! -f "$(cut -d';' -f3 <<<"$QM_WIN_DEPS")/lib/libSDL2.a" ]; then
  echo "windows-release: the Windows SDL2 wasn't built, so there is no quillmark-launcher.exe to ship" >&2
  exit 1
fi

# A release build trusts the system's authorities only: no test authority, whatever
# an older configure of this folder held.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DQM_WIN_DEPS="$QM_WIN_DEPS" -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_DEMO=OFF -DQM_CA_BUNDLE= \
  -DQM_UPDATE_PUBLIC_KEY="$key" "$@" >/dev/null
rm -f "$build/quillmark-launcher.exe" "$build/quillmark.exe"
nice cmake --build "$build" -j"$jobs" -- quillmark-launcher quillmark qm_icon

bash "$root/scripts/windows-pack.sh" "$build"
