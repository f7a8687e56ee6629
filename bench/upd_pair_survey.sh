#!/usr/bin/env bash
# What kind of update a pair of Debian releases is, cheaply, before it is put in
# bench/upd_delta.sh: the share of the second release's bytes (and of its files
# compressed with zlib, as the site's objects are) in files both releases hold
# that changed, that didn't, that are new, and that are only moved or copied from
# another path; and, for the largest changed files, the size of a zstd patch from
# the old file at a fast level (a level-19 patch is smaller still).
#
#   bash bench/upd_pair_survey.sh PACKAGE OLD_VERSION NEW_VERSION [SAMPLE]
#
# e.g. flightgear-data-models 1:2020.3.16+dfsg-1 1:2020.3.19+dfsg-1. A package's
# versions in the suites: (source bench/upd_debs.sh; deb_apt apt-cache madison PACKAGE)
# SAMPLE (default 6) is how many changed files are patched. Runs niced.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 3 ] || { sed -n '2,13p' "$0" >&2; exit 2; }
for tool in dpkg-deb zstd python3; do
  command -v "$tool" > /dev/null || { echo "$tool is needed" >&2; exit 1; }
done
source "$here/upd_debs.sh"
first="$(deb_unpacked "$1" "$2")"
second="$(deb_unpacked "$1" "$3")"
echo "$1 $2 -> $3"
exec nice -n 10 python3 - "$first" "$second" "${4:-6}" <<'PY'
import hashlib, os, subprocess, sys, tempfile, zlib

old_root, new_root, sample = sys.argv[1], sys.argv[2], int(sys.argv[3])

def files(root):
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                out[os.path.relpath(path, root)] = path
    return out

def sha1(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()

def zlib_size(path):
    packer, n = zlib.compressobj(6), 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            n += len(packer.compress(block))
    return n + len(packer.flush())

old, new = files(old_root), files(new_root)
old_hashes = {sha1(p) for p in old.values()}
kinds = ("changed", "unchanged", "new", "moved")
size = dict.fromkeys(kinds, 0)
packed = dict.fromkeys(kinds, 0)
changed = []
for rel, path in new.items():
    n, z, h = os.path.getsize(path), zlib_size(path), sha1(path)
    if rel in old:
        kind = "unchanged" if h == sha1(old[rel]) else "changed"
        if kind == "changed":
            changed.append((n, rel, z))
    else:
        kind = "moved" if h in old_hashes else "new"
    size[kind] += n
    packed[kind] += z
total, total_packed = sum(size.values()), sum(packed.values())
print(f"  files {len(old)} -> {len(new)} ({len(changed)} changed); bytes {sum(map(os.path.getsize, old.values()))}"
      f" -> {total}; the second release with zlib: {total_packed}")
for kind in kinds:
    print(f"  {kind:9s} {100 * size[kind] / max(total, 1):5.1f}% of the bytes  {100 * packed[kind] / max(total_packed, 1):5.1f}% of zlib")
print(f"  whole files (changed and new with zlib): {100 * (packed['changed'] + packed['new']) / max(total_packed, 1):.1f}% of the release")

changed.sort(reverse=True)
patches = objects = 0
for n, rel, z in changed[:sample]:
    with tempfile.NamedTemporaryFile() as out:
        subprocess.run(["zstd", "-q", "-f", "-3", "--long=31", "--patch-from", old[rel], new[rel], "-o", out.name],
                       check=True)
        patch = os.path.getsize(out.name)
    patches, objects = patches + patch, objects + z
    print(f"    {rel} ({n >> 10} KiB): patch {patch} bytes, zlib {z}")
if objects:
    print(f"  the {min(sample, len(changed))} largest changed files: patches {100 * patches / objects:.2f}% of their zlib"
          f" ({100 * patches / total_packed:.3f}% of the release)")
PY
