#!/usr/bin/env bash
# `quillmark self-update` replacing the running program: a copy of quillmark
# beside a launcher-installed.json updates itself from a loopback site. The old
# program ends up as quillmark.old, the new one runs, and the record is the new
# list. Builds what it needs (bench/upd_lib.sh).
set -euo pipefail
export LC_ALL=C  # the launcher's sentences in English, whatever the machine speaks
source "$(cd "$(dirname "$0")/../.." && pwd)/bench/upd_lib.sh"
upd_build

upd_temp

# Release 1.0.0 is what is installed; 1.1.0 brings a changed program (this one with
# bytes added at the end, which still runs) and a new data file.
mkdir -p "$tmp/v1" "$tmp/v2" "$tmp/launcher"
cp "$QM" "$tmp/v1/quillmark"
cp "$QM" "$tmp/v2/quillmark"
printf 'a newer build' >> "$tmp/v2/quillmark"
echo "font" > "$tmp/v2/font.ttf"
upd_publish_launcher() {
  "$PUBLISH" release --secret "$UPD_SECRET" --site "$tmp/site" --from "$1" --channel launcher --version "$2" >/dev/null
}
upd_publish_launcher "$tmp/v1" 1.0.0
cp "$tmp/v1/quillmark" "$tmp/launcher/quillmark"
cp "$(ls "$tmp"/site/lists/launcher-1.0.0-*.json)" "$tmp/launcher/launcher-installed.json"
upd_publish_launcher "$tmp/v2" 1.1.0
upd_serve "$tmp/site" "$tmp/serve.log"
upd_use_site "$tmp/game"

out="$("$tmp/launcher/quillmark" self-update 2>&1)" && rc=0 || rc=$?
echo "$out" | tail -1
upd_check "self-update ends Done" "$rc"
cmp -s "$tmp/launcher/quillmark" "$tmp/v2/quillmark" && ok=0 || ok=1
upd_check "the new program is in place" "$ok"
cmp -s "$tmp/launcher/quillmark.old" "$tmp/v1/quillmark" && ok=0 || ok=1
upd_check "the running program was moved to quillmark.old" "$ok"
"$tmp/launcher/quillmark" --version > /dev/null && ok=0 || ok=1
upd_check "the new program runs" "$ok"
cmp -s "$tmp/launcher/launcher-installed.json" "$(ls "$tmp"/site/lists/launcher-1.1.0-*.json)" && ok=0 || ok=1
upd_check "the record is the new list" "$ok"
[ -f "$tmp/launcher/font.ttf" ] && [ ! -e "$tmp/launcher/.qm-update" ] && ok=0 || ok=1
upd_check "the new file is there and the staging folder is gone" "$ok"

# The new program clears the old one away on its next self-update, and is current.
out="$("$tmp/launcher/quillmark" self-update 2>&1)" && rc=0 || rc=$?
echo "$out" | tail -1
[ "$rc" -eq 0 ] && [ ! -e "$tmp/launcher/quillmark.old" ] && ok=0 || ok=1
upd_check "up to date, and quillmark.old removed" "$ok"
QM_LAUNCHER_NOUPDATE=1 "$tmp/launcher/quillmark" self-update > /dev/null 2>&1 && ok=1 || ok=0
upd_check "QM_LAUNCHER_NOUPDATE=1 refuses" "$ok"

# A newer launcher whose list can't be fetched is reported and fails, never "up to date".
upd_publish_launcher "$tmp/v2" 1.2.0
rm -f "$tmp"/site/lists/launcher-1.2.0-*.json
out="$("$tmp/launcher/quillmark" self-update 2>&1)" && rc=0 || rc=$?
echo "$out" | tail -1
[ "$rc" -eq 1 ] && echo "$out" | grep -q "Launcher 1.2.0 is on offer, but it couldn't be fetched." && ok=0 || ok=1
upd_check "a launcher list that can't be fetched fails with its reason" "$ok"

upd_report
