#!/usr/bin/env bash
# A launcher built before the chain of trust (commit 458145c, which knows only the
# single update key) updates itself from a site under root keys to a launcher that
# knows the roots, and the new one then trusts the site by its roots alone.
#
# Builds only `quillmark` of the old commit (git archive into build-older-launcher/,
# ccache makes a second run cheap) and this tree's quillmark with roots (in the
# update benchmarks' build, bench/upd_lib.sh). Not part of scripts/test.sh. Measured
# on 2 shared cores: about 4 minutes with both trees' objects already in ccache from
# other builds (the first run here), 53 seconds once this script has run before.
set -euo pipefail
export LC_ALL=C  # the launcher's sentences in English, whatever the machine speaks
source "$(cd "$(dirname "$0")/../.." && pwd)/bench/upd_lib.sh"
OLD_COMMIT="${QM_OLD_COMMIT:-458145c}"
OLD="$root/build-older-launcher"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
if command -v ccache > /dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache  # read by a folder's first configure
fi

upd_build  # this tree's publishing tool, and the single key of the update-test builds
LEGACY_SECRET="$UPD_SECRET"
LEGACY_PUB="$(cat "$UPD_BUILD/update-test.pub")"
# One root key and one manifest key of the build folder's own, made once.
for name in root manifest; do
  [ -s "$UPD_BUILD/update-$name.pub" ] ||
    { rm -f "$UPD_BUILD/update-$name.secret"; "$PUBLISH" make-root-key --secret "$UPD_BUILD/update-$name.secret" > "$UPD_BUILD/update-$name.pub"; }
done
ROOT_PUB="$(cat "$UPD_BUILD/update-root.pub")"
MANIFEST_PUB="$(cat "$UPD_BUILD/update-manifest.pub")"

upd_temp
mkdir -p "$tmp/new" "$tmp/old" "$tmp/launcher"

# The new launcher: this tree with the roots (and the single key, which now only
# names the serial floors). The build folder is put back as upd_build leaves it.
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_LAUNCHER=OFF)
cmake -S "$root" -B "$UPD_BUILD" "${options[@]}" -DQM_UPDATE_PUBLIC_KEY="$LEGACY_PUB" -DQM_UPDATE_ROOT_KEYS="$ROOT_PUB" >/dev/null
cmake --build "$UPD_BUILD" --target quillmark -j"$(nproc)" >/dev/null
cp "$QM" "$tmp/new/quillmark"
cmake -S "$root" -B "$UPD_BUILD" "${options[@]}" -DQM_UPDATE_ROOT_KEYS="" >/dev/null
cmake --build "$UPD_BUILD" --target quillmark -j"$(nproc)" >/dev/null

# The old launcher: only its `quillmark`, from the commit before the roots.
if [ "$(cat "$OLD/commit" 2>/dev/null)" != "$(git -C "$root" rev-parse "$OLD_COMMIT")" ]; then
  rm -rf "$OLD/src"
  mkdir -p "$OLD/src"
  git -C "$root" archive "$OLD_COMMIT" | tar -x -C "$OLD/src"
  git -C "$root" rev-parse "$OLD_COMMIT" > "$OLD/commit"
fi
cmake -S "$OLD/src" -B "$OLD/src/build" "${options[@]}" -DQM_UPDATE_PUBLIC_KEY="$LEGACY_PUB" >/dev/null
cmake --build "$OLD/src/build" --target quillmark -j"$(nproc)" >/dev/null
cp "$OLD/src/build/quillmark" "$tmp/old/quillmark"

# The site under roots: one root, one manifest key, and the single key's
# signature beside it while the maker keeps that key.
"$PUBLISH" keys-draft --site "$tmp/site" --add-root "$ROOT_PUB" --add-key "$MANIFEST_PUB" >/dev/null
"$PUBLISH" keys-sign --site "$tmp/site" --secret "$UPD_BUILD/update-root.secret" >/dev/null
"$PUBLISH" keys-publish --site "$tmp/site" >/dev/null
publish_launcher() {  # FROM VERSION [--legacy-secret FILE]
  "$PUBLISH" release --secret "$UPD_BUILD/update-manifest.secret" --site "$tmp/site" --from "$1" \
    --channel launcher --version "$2" "${@:3}" >/dev/null
}
publish_launcher "$tmp/old" 1.0.0 --legacy-secret "$LEGACY_SECRET"
cp "$tmp/old/quillmark" "$tmp/launcher/quillmark"
cp "$(ls "$tmp"/site/lists/launcher-1.0.0-*.json)" "$tmp/launcher/launcher-installed.json"
publish_launcher "$tmp/new" 2.0.0 --legacy-secret "$LEGACY_SECRET"
upd_serve "$tmp/site" "$tmp/serve.log"
upd_use_site "$tmp/game"

out="$("$tmp/launcher/quillmark" self-update 2>&1)" && rc=0 || rc=$?
echo "$out" | tail -1
upd_check "the launcher of $OLD_COMMIT updates itself from the site under roots" "$rc"
cmp -s "$tmp/launcher/quillmark" "$tmp/new/quillmark" && ok=0 || ok=1
upd_check "the launcher that knows the roots is in place" "$ok"

# The new one trusts the site by its roots: current, and it keeps the key document.
out="$("$tmp/launcher/quillmark" self-update 2>&1)" && rc=0 || rc=$?
echo "$out" | tail -1
upd_check "the new launcher believes the site under roots" "$rc"
[ -s "$tmp/prefs/update-keys.json" ] && ok=0 || ok=1
upd_check "and keeps its key document" "$ok"

# Once the maker drops the single key, only launchers with the roots follow.
publish_launcher "$tmp/new" 2.0.1
"$tmp/old/quillmark" check > "$tmp/old-check.txt" 2>&1 && rc=0 || rc=$?
grep -q "isn't signed by Quillmark" "$tmp/old-check.txt" && ok=0 || ok=1
upd_check "without the single key's signature the old launcher refuses the site" "$ok"
out="$("$tmp/launcher/quillmark" check 2>&1)" && rc=0 || rc=$?
echo "$out" | tail -1
upd_check "the new launcher still checks" "$rc"
upd_report
