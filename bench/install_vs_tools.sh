#!/usr/bin/env bash
# Installs a release of about 1 GiB (2,000 files from 1 KiB to 64 MiB, half of
# them packing well) from nginx serving the site as any static host would, with
# `quillmark install`, and does the same work with standard tools in one run:
# curl --parallel 6 for the objects, then two processes that each inflate (Perl's
# Compress::Zlib) and check (sha1sum) half of them, then copying into place.
# Prints both times (best of two, run alternately: the machine is shared) and the
# ratio (goal <= 0.50), and the install's peak memory (goal <= 128 MiB whatever
# the largest file).
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/upd_lib.sh"
source "$(cd "$(dirname "$0")" && pwd)/upd_nginx.sh"
upd_build

upd_temp
trap 'upd_nginx_stop; rm -rf "$tmp"' EXIT
echo "generating the release in $tmp ..."
upd_make_files "$tmp/from" "${UPD_BIG[@]}"
upd_publish "$tmp/site/pc" "$tmp/from" 1.0.0
upd_nginx_start "$tmp/site" "$tmp/access.log"
upd_use_site "$tmp/game"
list="$(ls "$tmp/site"/pc/lists/*.json)"
files="$(grep -c '"p":' "$list")"
bytes="$(du -sb "$tmp/from" | cut -f1)"
packed="$(du -sb "$tmp/site/pc/objects" | cut -f1)"
echo "release: $files files, $((bytes / 1048576)) MiB, $((packed / 1048576)) MiB packed"

# The tools' inputs, made before the clock starts: one curl config line pair per
# distinct object, and "sha1 path" lines.
sed -n 's/.*"p":"\([^"]*\)","s":\([0-9]*\),"h":"\([0-9a-f]*\)".*/\3 \1/p' "$list" > "$tmp/entries"
cut -d' ' -f1 "$tmp/entries" | sort -u > "$tmp/objects"
awk -v base="$UPD_BASE" -v dir="$tmp/t/objs" \
  '{ printf "url = \"%sobjects/%s/%s\"\noutput = \"%s/%s\"\n", base, substr($1, 1, 2), $1, dir, $1 }' \
  "$tmp/objects" > "$tmp/curl.cfg"
awk -v dir="$tmp/t/staging" '{ printf "%s  %s/%s\n", $1, dir, $1 }' "$tmp/objects" > "$tmp/sums"

tools() {
  rm -rf "$tmp/t"
  mkdir -p "$tmp/t/objs" "$tmp/t/staging" "$tmp/t/game"
  curl --parallel --parallel-max 6 --no-progress-meter -f -K "$tmp/curl.cfg"
  inflate_and_check() {  # inflate_and_check HALF (0 or 1): every other object
    awk -v h="$1" 'NR % 2 == h' "$tmp/objects" | perl -MCompress::Zlib -e '
      my ($objs, $staging) = @ARGV;
      while (my $sha = <STDIN>) {
        chomp $sha;
        open(my $in, "<:raw", "$objs/$sha") or die; local $/; my $z = <$in>; close $in;
        my $data = uncompress($z); defined $data or die "bad object $sha";
        open(my $out, ">:raw", "$staging/$sha") or die; print $out $data; close $out or die;
      }' "$tmp/t/objs" "$tmp/t/staging"
    awk -v h="$1" 'NR % 2 == h' "$tmp/sums" | sha1sum -c --quiet
  }
  inflate_and_check 0 &
  local first=$!
  inflate_and_check 1
  wait "$first"
  perl -MFile::Copy -MFile::Path=make_path -MFile::Basename -e '
    my ($staging, $game) = @ARGV;
    while (my $line = <STDIN>) {
      chomp $line; my ($sha, $path) = split / /, $line, 2;
      make_path(dirname("$game/$path"));
      copy("$staging/$sha", "$game/$path") or die "copy $path: $!";
    }' "$tmp/t/staging" "$tmp/t/game" < "$tmp/entries"
}

launcher() {
  rm -rf "$tmp/game"
  /usr/bin/time -f "%M" -o "$tmp/rss" "$QM" install > /dev/null 2>&1
}

# Alternate the two, best of two each: the machine is shared.
best_launcher=""
best_tools=""
for round in 1 2; do
  start="$(upd_now)"; launcher; t="$(upd_since "$start")"
  rss_kib="$(cat "$tmp/rss")"
  best_launcher="$(awk -v a="$t" -v b="${best_launcher:-1e9}" 'BEGIN { print (a < b ? a : b) }')"
  start="$(upd_now)"; tools; t="$(upd_since "$start")"
  best_tools="$(awk -v a="$t" -v b="${best_tools:-1e9}" 'BEGIN { print (a < b ? a : b) }')"
done
diff -r --exclude=qm-installed.json --exclude=qm-serial.json "$tmp/from" "$tmp/game" > /dev/null || { echo "the install doesn't match the release" >&2; exit 1; }
diff -r "$tmp/from" "$tmp/t/game" > /dev/null || { echo "the tools' copy doesn't match the release" >&2; exit 1; }

load="$(cut -d' ' -f1-3 /proc/loadavg)"  # the machine is shared: the figures mean little without it
awk -v l="$best_launcher" -v t="$best_tools" -v rss="$rss_kib" -v load="$load" 'BEGIN {
  printf "quillmark install:                  %7.2f s\n", l
  printf "curl + 2 x (zlib + sha1sum) + copy: %7.2f s\n", t
  printf "ratio (launcher / tools):           %7.2f (goal <= 0.50: %s)\n", l / t, l / t <= 0.5 ? "met" : "not met"
  printf "install peak memory:                %7.1f MiB (goal <= 128 MiB: %s)\n", rss / 1024, rss <= 131072 ? "met" : "not met"
  printf "load average (1, 5, 15 min):         %s\n", load
}'
