#!/usr/bin/env bash
# Installs the Windows cross toolchain and Wine from Debian, and builds the Windows-side SDL2 and libsodium
# from Debian's own source packages with the cross compiler. The builds are cached by package version under
# the user's cache folder, so a clean clone reuses them. Prints the cache folder holding the libraries.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev autoconf automake libtool
          cmake ninja-build zip python3 libstb-dev nlohmann-json3-dev googletest)
# What the Windows build is tried with as a player meets it: Wine's TLS (libgnutls30 is only a Recommends of
# libwine) and fonts, a real window on Xvfb and a screenshot of it (xwd), keys typed into the setup's pages
# (xdotool), the setup program (NSIS), Authenticode signing, the demo world's update site (nginx) and the test
# certificates (openssl).
packages+=(libgnutls30 fonts-wine xvfb x11-apps xdotool nsis osslsigncode nginx openssl unzip)
# The launcher's data as the zip carries it: the translations (msgfmt) and the font for Japanese and Chinese.
packages+=(gettext fonts-droid-fallback)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >&2
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-win"
mkdir -p "$cache_root"
toolchain="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake"
jobs="${QM_JOBS:-2}"

# A private deb-src list read through apt's options, so the system's own lists stay as they are.
apt_src="$cache_root/apt"
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_src/parts"
          -o Dir::State::Lists="$apt_src/lists" -o Dir::Cache="$apt_src/cache")
apt_ready=0
ensure_apt_src() {
  [ "$apt_ready" = 1 ] && return 0
  mkdir -p "$apt_src/parts" "$apt_src/lists/partial" "$apt_src/cache/archives/partial"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$apt_src/parts/debian-src.sources"
  # Refreshed once a day at most: the versions found name the cached builds.
  if [ -z "$(find "$apt_src/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
    apt-get "${apt_opts[@]}" update -qq 2>&1 | grep -v unsandboxed >&2 || true
  fi
  apt_ready=1
}

# Versions of a source package apt knows, newest first.
source_versions() {
  ensure_apt_src
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u -rV
}

# Downloads a source package's files into $apt_src/src/PKG_VERSION/ (kept until
# fetch_source unpacks them); fails, leaving nothing, when the mirror lacks any of them.
download_source() {
  local dir="$apt_src/src/$1_$2"
  ls "$dir"/*.dsc >/dev/null 2>&1 && return 0
  rm -rf "$dir.tmp"; mkdir -p "$dir.tmp"
  if (cd "$dir.tmp" && apt-get "${apt_opts[@]}" source --download-only "$1=$2" >/dev/null 2>&1) &&
     ls "$dir.tmp"/*.dsc >/dev/null 2>&1; then
    mv "$dir.tmp" "$dir"
    return 0
  fi
  rm -rf "$dir.tmp"
  return 1
}

# The version of a source package to build: the newest one that is either cached
# already (MARKER is the cached build's file, with @V@ standing for the version) or
# that the mirror can serve. A mirror may list a security update whose files it
# doesn't carry; the newest version it does carry is taken then.
source_version() {  # source_version PKG MARKER
  local v
  for v in $(source_versions "$1"); do
    if [ -f "${2//@V@/$v}" ] || download_source "$1" "$v"; then
      echo "$v"
      return 0
    fi
  done
  return 0
}

# Unpacks a source package's version into $3 (a fresh folder).
fetch_source() {  # fetch_source PKG VERSION OUT
  download_source "$1" "$2" || { echo "could not fetch the source of $1 $2" >&2; exit 1; }
  dpkg-source -x "$apt_src/src/$1_$2"/*.dsc "$3" >&2
  rm -rf "$apt_src/src/$1_$2"
}

# Pinning the versions in the cache key to the dpkg-installed mingw keeps a compiler upgrade from
# linking against objects built by an older one.
gcc_ver="$(x86_64-w64-mingw32-gcc-posix -dumpversion)"

build_sodium() {
  local ver="$1" prefix="$2" work
  work="$(mktemp -d)"
  fetch_source libsodium "$ver" "$work/src"
  (cd "$work/src" && autoreconf -fi >/dev/null 2>&1 &&
   ./configure -q --host=x86_64-w64-mingw32 --disable-shared --enable-static --prefix="$prefix.tmp" \
       CC=x86_64-w64-mingw32-gcc-posix >/dev/null &&
   nice make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null) >&2
  cp "$work/src/debian/copyright" "$prefix.tmp/copyright"
  rm -rf "$prefix"; mv "$prefix.tmp" "$prefix"
  rm -rf "$work"
}

build_sdl() {
  local ver="$1" prefix="$2" work
  work="$(mktemp -d)"
  fetch_source libsdl2 "$ver" "$work/src"
  # The launcher draws with the software renderer and plays sound; no joystick haptics, sensors, HIDAPI,
  # OpenGL/Vulkan or Direct3D renderers.
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix.tmp" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    -DSDL_AUDIO=ON -DSDL_VIDEO=ON -DSDL_RENDER=ON -DSDL_EVENTS=ON -DSDL_JOYSTICK=ON -DSDL_TIMERS=ON \
    -DSDL_HAPTIC=OFF -DSDL_SENSOR=OFF -DSDL_HIDAPI=OFF -DSDL_POWER=OFF -DSDL_LOCALE=ON \
    -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_VULKAN=OFF -DSDL_RENDER_D3D=OFF -DSDL_DIRECTX=ON \
    -DSDL_WASAPI=ON -DSDL_XINPUT=ON >/dev/null >&2
  nice cmake --build "$work/build" -j"$jobs" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; exit 1; }
  cmake --install "$work/build" >/dev/null
  cp "$work/src/debian/copyright" "$prefix.tmp/copyright"
  rm -rf "$prefix"; mv "$prefix.tmp" "$prefix"
  rm -rf "$work"
}

ensure_apt_src
sodium_ver="${QM_SODIUM_VERSION:-$(source_version libsodium "$cache_root/libsodium-@V@-gcc$gcc_ver/lib/libsodium.a")}"
sdl_ver="${QM_SDL_VERSION:-$(source_version libsdl2 "$cache_root/libsdl2-@V@-gcc$gcc_ver/lib/libSDL2.a")}"
httplib_ver="${QM_HTTPLIB_VERSION:-$(source_version cpp-httplib "$cache_root/cpp-httplib-@V@/include/httplib.h")}"
[ -n "$sodium_ver" ] && [ -n "$sdl_ver" ] && [ -n "$httplib_ver" ] || { echo "could not find the source packages" >&2; exit 1; }

sodium_dir="$cache_root/libsodium-$sodium_ver-gcc$gcc_ver"
sdl_dir="$cache_root/libsdl2-$sdl_ver-gcc$gcc_ver"
if [ ! -f "$sodium_dir/lib/libsodium.a" ]; then
  echo "Building libsodium $sodium_ver for Windows (one time)" >&2
  build_sodium "$sodium_ver" "$sodium_dir"
fi
# The test servers use cpp-httplib; Debian's binary package is a Linux library, its
# source package has the whole single header, which builds against Winsock.
httplib_dir="$cache_root/cpp-httplib-$httplib_ver"
if [ ! -f "$httplib_dir/include/httplib.h" ]; then
  work="$(mktemp -d)"
  fetch_source cpp-httplib "$httplib_ver" "$work/src"
  mkdir -p "$httplib_dir.tmp/include"
  cp "$work/src/httplib.h" "$work/src/LICENSE" "$httplib_dir.tmp/include/"
  rm -rf "$httplib_dir" "$work"; mv "$httplib_dir.tmp" "$httplib_dir"
fi
if [ "${1:-}" != "--no-sdl" ] && [ ! -f "$sdl_dir/lib/libSDL2.a" ]; then
  echo "Building SDL2 $sdl_ver for Windows (one time)" >&2
  build_sdl "$sdl_ver" "$sdl_dir"
fi
# zstd (the update site's chunks and patches): Debian's libzstd source, its static
# library built with the cross compiler and cached by version like libsodium.
zstd_ver="${QM_ZSTD_VERSION:-$(source_version libzstd "$cache_root/libzstd-@V@-gcc$gcc_ver/lib/libzstd.a")}"
[ -n "$zstd_ver" ] || { echo "could not find the libzstd source package" >&2; exit 1; }
zstd_dir="$cache_root/libzstd-$zstd_ver-gcc$gcc_ver"
if [ ! -f "$zstd_dir/lib/libzstd.a" ]; then
  echo "Building zstd $zstd_ver for Windows (one time)" >&2
  work="$(mktemp -d)"
  fetch_source libzstd "$zstd_ver" "$work/src"
  # Single-threaded, as the launcher uses it; no legacy formats (nothing old is ever read).
  nice make -s -C "$work/src/lib" -j"$jobs" libzstd.a CC=x86_64-w64-mingw32-gcc-posix \
    AR=x86_64-w64-mingw32-ar ZSTD_LEGACY_SUPPORT=0 >/dev/null 2>&1 \
    || { echo "building zstd for Windows failed" >&2; exit 1; }
  mkdir -p "$zstd_dir.tmp/include" "$zstd_dir.tmp/lib"
  cp "$work/src/lib/zstd.h" "$work/src/lib/zstd_errors.h" "$work/src/lib/zdict.h" "$zstd_dir.tmp/include/"
  cp "$work/src/lib/libzstd.a" "$zstd_dir.tmp/lib/"
  cp "$work/src/debian/copyright" "$zstd_dir.tmp/copyright"
  rm -rf "$zstd_dir" "$work"; mv "$zstd_dir.tmp" "$zstd_dir"
fi
echo "$sodium_dir;$httplib_dir;$sdl_dir;$zstd_dir"
