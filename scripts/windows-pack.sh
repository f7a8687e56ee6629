#!/usr/bin/env bash
# Packs the Windows build for players: dist/quillmark-win64.zip (a portable copy)
# and dist/quillmark-setup.exe (the setup program, tools/windows/setup.nsi), both
# holding the launcher and the command-line tool, the launcher's content and the
# licences of everything inside. The programs and the setup are signed when the
# release names a certificate (QM_SIGN_CERT, QM_SIGN_KEY: scripts/windows-sign.sh),
# and every program shipped must import only Windows' own DLLs: any other import
# fails the packing, naming the program and the DLL.
# Usage: windows-pack.sh BUILD
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
# makensis works from its script's folder (and signs the uninstaller from there): every
# path it is handed must be absolute.
for var in QM_SIGN_CERT QM_SIGN_KEY; do
  if [ -n "${!var:-}" ]; then
    export "$var=$(realpath "${!var}")"
  fi
done
IFS=';' read -r sodium_dir _ sdl_dir zstd_dir _ <<<"${QM_WIN_DEPS:-}"

stage="$build/pack/Quillmark"
rm -rf "$build/pack"
mkdir -p "$stage/licences" "$root/dist"
rm -f "$root/dist/quillmark-win64.zip" "$root/dist/quillmark-setup.exe"  # a failed packing leaves neither behind
for exe in quillmark-launcher.exe quillmark.exe; do
  [ -f "$build/$exe" ] || { echo "windows-pack: $build has no $exe to ship" >&2; exit 1; }
  cp "$build/$exe" "$stage/"
  x86_64-w64-mingw32-strip "$stage/$exe"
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
[ -f "$root/launcher-data/font-fallback-LICENSE.txt" ] && cp "$root/launcher-data/font-fallback-LICENSE.txt" "$stage/licences/font-fallback.txt"

# --- Signing, the zip and the setup -------------------------------------------------
shipped=()
for exe in "$stage"/*.exe; do shipped+=("$exe"); done
bash "$root/scripts/windows-sign.sh" "${shipped[@]}"
# Every program shipped imports only Windows' own DLLs (scripts/windows-imports.sh).
bash "$root/scripts/windows-imports.sh" "${shipped[@]}" ||
  { echo "windows-pack: a program to ship imports a DLL that Windows doesn't have" >&2; exit 1; }

rm -f "$root/dist/quillmark-win64.zip"
(cd "$build/pack" && zip -qr -X "$root/dist/quillmark-win64.zip" Quillmark)
echo "dist/quillmark-win64.zip: $(du -h "$root/dist/quillmark-win64.zip" | cut -f1), $(unzip -l "$root/dist/quillmark-win64.zip" | tail -1 | awk '{print $2}') files"

version="$(sed -n 's/^project(QuillmarkLauncher VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
setup_args=(-V2 -DVERSION="$version" -DSTAGE="$stage" -DICON="$build/generated/quillmark.ico"
            -DOUT="$root/dist/quillmark-setup.exe")
if [ -n "${QM_SIGN_CERT:-}" ]; then
  setup_args+=(-DSIGN="bash $root/scripts/windows-sign.sh")
fi
rm -f "$root/dist/quillmark-setup.exe"
makensis "${setup_args[@]}" "$root/tools/windows/setup.nsi" >"$build/pack/makensis.log" 2>&1 ||
  { cat "$build/pack/makensis.log" >&2; exit 1; }
bash "$root/scripts/windows-sign.sh" "$root/dist/quillmark-setup.exe"
bash "$root/scripts/windows-imports.sh" "$root/dist/quillmark-setup.exe" ||
  { echo "windows-pack: the setup imports a DLL that Windows doesn't have" >&2; exit 1; }
echo "dist/quillmark-setup.exe: $(du -h "$root/dist/quillmark-setup.exe" | cut -f1), version $version$([ -n "${QM_SIGN_CERT:-}" ] && echo ", signed")"
