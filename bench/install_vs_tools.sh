#!/usr/bin/env bash
# Installs a release of about 1 GiB (2,000 files from 1 KiB to 64 MiB, half of
# them packing well) from a loopback site with `quillmark install`, and does the
# same work with standard tools in one run: curl --parallel for the objects,
# zlib inflating (Perl's Compress::Zlib), sha1sum, and copying into place.
# Prints both times and the ratio (goal <= 1.0), and the install's peak memory
# against three times the largest file plus 64 MiB.
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/upd_lib.sh"
upd_build

upd_big_site
list="$(ls "$tmp/site"/lists/*.json)"
files="$(grep -c '"p":' "$list")"
bytes="$(du -sb "$tmp/from" | cut -f1)"
packed="$(du -sb "$tmp/site/objects" | cut -f1)"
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
  perl -MCompress::Zlib -e '
    my ($objs, $staging) = @ARGV;
    while (my $sha = <STDIN>) {
      chomp $sha;
      open(my $in, "<:raw", "$objs/$sha") or die; local $/; my $z = <$in>; close $in;
      my $data = uncompress($z); defined $data or die "bad object $sha";
      open(my $out, ">:raw", "$staging/$sha") or die; print $out $data; close $out or die;
    }' "$tmp/t/objs" "$tmp/t/staging" < "$tmp/objects"
  sha1sum -c --quiet "$tmp/sums"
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
diff -r --exclude=qm-installed.json "$tmp/from" "$tmp/game" > /dev/null || { echo "the install doesn't match the release" >&2; exit 1; }
diff -r "$tmp/from" "$tmp/t/game" > /dev/null || { echo "the tools' copy doesn't match the release" >&2; exit 1; }

largest="$(find "$tmp/from" -type f -printf '%s\n' | sort -n | tail -1)"
awk -v l="$best_launcher" -v t="$best_tools" -v rss="$rss_kib" -v big="$largest" 'BEGIN {
  goal = (3 * big + 64 * 1048576) / 1048576
  printf "quillmark install:                  %7.2f s\n", l
  printf "curl + zlib + sha1sum + copy:       %7.2f s\n", t
  printf "ratio (launcher / tools):           %7.2f (goal <= 1.00)\n", l / t
  printf "install peak memory:                %7.1f MiB (goal <= %.0f MiB, 3 x largest file + 64 MiB)\n", rss / 1024, goal
}'
