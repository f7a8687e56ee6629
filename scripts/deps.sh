#!/usr/bin/env bash
# Installs the Debian packages the launcher, its tools and its tests need.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libstb-dev nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev zlib1g-dev libzstd-dev
  libcpp-httplib-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libvorbis-dev vorbis-tools sox openssl curl zip ca-certificates gettext fonts-droid-fallback
  xvfb xauth strace time patch
  clang libclang-rt-dev llvm
  nginx
)

# One query for the whole list: a package dpkg doesn't know is missing too.
declare -A installed=()
while read -r name; do
  installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}')
missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
