#!/usr/bin/env bash
# Packs dist/quillmark-win64.zip from a Windows build folder: the launcher and the
# command-line tool, the launcher's content, and the licences of everything inside.
# Usage: windows-pack.sh BUILD
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
IFS=';' read -r sodium_dir _ sdl_dir zstd_dir _ <<<"${QM_WIN_DEPS:-}"

stage="$build/pack/Quillmark"
rm -rf "$build/pack"
mkdir -p "$stage/licences" "$root/dist"
for exe in quillmark-launcher.exe quillmark.exe; do
  if [ -f "$build/$exe" ]; then
    cp "$build/$exe" "$stage/"
    x86_64-w64-mingw32-strip "$stage/$exe"
  fi
done
cp -r "$root/launcher-data" "$stage/launcher-data"

# The licences: each library's Debian copyright file, as the package that built it ships it.
licence() {  # licence NAME FILE...: the first file that exists
  local name="$1"
  shift
  for f in "$@"; do
    if [ -f "$f" ]; then
      cp "$f" "$stage/licences/$name.txt"
      return 0
    fi
  done
  echo "windows-pack: no licence text found for $name" >&2
  return 1
}
licence SDL2 "$sdl_dir/copyright" /usr/share/doc/libsdl2-2.0-0/copyright
licence libsodium "$sodium_dir/copyright" /usr/share/doc/libsodium23/copyright
licence zstd "${zstd_dir:-}/copyright" /usr/share/doc/libzstd1/copyright
licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright /usr/share/doc/libz-mingw-w64/copyright
licence mingw-w64-runtime /usr/share/doc/mingw-w64-x86-64-dev/copyright
licence gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright
licence stb /usr/share/doc/libstb-dev/copyright
licence nlohmann-json /usr/share/doc/nlohmann-json3-dev/copyright
[ -f "$root/launcher-data/font-LICENSE.txt" ] && cp "$root/launcher-data/font-LICENSE.txt" "$stage/licences/font.txt"

rm -f "$root/dist/quillmark-win64.zip"
(cd "$build/pack" && zip -qr -X "$root/dist/quillmark-win64.zip" Quillmark)
echo "dist/quillmark-win64.zip: $(du -h "$root/dist/quillmark-win64.zip" | cut -f1), $(unzip -l "$root/dist/quillmark-win64.zip" | tail -1 | awk '{print $2}') files"
