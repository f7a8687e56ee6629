# Release pairs from Debian's archive for the updater's benchmarks (sourced, not run).
#
#   deb_cache                 ~/.cache/quillmark-bench: the .deb files (debs/) and their
#                             unpacked trees (unpacked/), kept between runs
#   deb_apt TOOL ARGS...      apt-get or apt-cache over a private list of Debian's suites
#                             (the system's lists untouched), refreshed once a day at most:
#                             deb_apt apt-cache madison PACKAGE lists its versions
#   deb_unpacked PKG VERSION  the folder holding the package's files (without links, which
#                             point outside a release), fetched and unpacked once

deb_cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-bench"
mkdir -p "$deb_cache/debs" "$deb_cache/unpacked"

deb_apt_dir="$deb_cache/apt"
deb_apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$deb_apt_dir/parts"
              -o Dir::State::Lists="$deb_apt_dir/lists" -o Dir::Cache="$deb_apt_dir/cache"
              -o Dir::State::status=/var/lib/dpkg/status)

deb_apt_ready() {
  mkdir -p "$deb_apt_dir/parts" "$deb_apt_dir/lists/partial" "$deb_apt_dir/cache/archives/partial"
  local sources
  sources="$(cat <<'LIST'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bullseye bullseye-updates bookworm bookworm-updates trixie trixie-updates sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bullseye-security bookworm-security trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
)"
  # A changed list of suites is fetched again at once.
  local fresh=1440
  [ "$(cat "$deb_apt_dir/parts/debian.sources" 2>/dev/null)" = "$sources" ] || fresh=0
  printf '%s\n' "$sources" > "$deb_apt_dir/parts/debian.sources"
  if [ "$fresh" = 0 ] || [ -z "$(find "$deb_apt_dir/lists" -maxdepth 1 -name '*Packages*' -mmin -$fresh 2>/dev/null)" ]; then
    apt-get "${deb_apt_opts[@]}" update -qq 2>&1 | grep -v unsandboxed >&2 || true
  fi
}

deb_apt() {
  deb_apt_ready
  local tool="$1"
  shift
  "$tool" "${deb_apt_opts[@]}" "$@"
}

deb_unpacked() {
  local pkg="$1" ver="$2"
  local dir="$deb_cache/unpacked/$pkg-${ver//[:~+]/_}"
  if [ ! -d "$dir" ]; then
    local deb pattern
    # The version as a glob (the archive's file names drop the epoch and keep ~ and +
    # as they are); unquoted below, so its ? match.
    pattern="$(sed 's/.*://; s/[~+]/?/g' <<<"$ver")"
    deb="$(ls "$deb_cache/debs/${pkg}_"*$pattern*.deb 2>/dev/null | head -1 || true)"
    if [ -z "$deb" ]; then
      deb_apt_ready
      (cd "$deb_cache/debs" && apt-get "${deb_apt_opts[@]}" download "$pkg=$ver" 2>&1 | grep -v unsandboxed >&2 || true)
      deb="$(ls "$deb_cache/debs/${pkg}_"*$pattern*.deb | head -1)"
    fi
    rm -rf "$dir.tmp"
    dpkg-deb -x "$deb" "$dir.tmp"
    find "$dir.tmp" -type l -delete
    mv "$dir.tmp" "$dir"
  fi
  echo "$dir"
}
