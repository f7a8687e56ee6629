#!/usr/bin/env bash
# Builds everything and starts the launcher in a complete local demo world on
# 127.0.0.1 (update site on nginx, Mojang's and the account services' stand-ins),
# so the whole road can be walked with nothing from the internet.
#
#   scripts/run.sh            the demo world (kept between runs) and the launcher window
#   scripts/run.sh --fresh    the same, after throwing the world away
#   scripts/run.sh ARGS...    the command-line program instead (scripts/run.sh check --json)
#
# Without a display it runs the scripted tour instead: the launcher under SDL's
# offscreen driver walks install, sign-in, Minecraft's files, the game, the skin
# and the update by its own input, and a screenshot of every step is kept.
#
# QM_LANGUAGE=de (or fr, es, pt_BR, pl, ru, ja, zh_CN, en) runs the launcher in that
# language; the tour then keeps its pictures in build/demo-tour-pictures-<language>/
# and fails on any text that had to be cut to fit.
#
# Everything the demo makes stays under build/: the launcher's preferences, game
# and XDG folders (its sealing key among them) are inside the world. The tour
# runs with a home folder of its own in the world and fails, naming the file,
# if anything appears there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
fresh=()
if [ "${1:-}" = "--fresh" ]; then
  fresh=(--fresh)
  shift
fi
if [ $# -gt 0 ]; then
  bash "$root/scripts/build.sh" "$build" >/dev/null
  exec "$build/quillmark" "$@"
fi

echo "Building (the first time takes a few minutes)..."
bash "$root/scripts/build.sh" "$build" >/dev/null
# The demo launcher's build is part of the build above; this is a no-op unless it was left out.
[ -x "$build/demo-launcher/quillmark-launcher" ] || bash "$root/tools/demo/build_launcher.sh" "$build" >/dev/null

demo=("$build/quillmark-demo"
      --key "$build/demo/update.key"
      --launcher "$build/demo-launcher/quillmark-launcher"
      --game "$build/stand-in-game"
      --publish "$build/quillmark-publish"
      --data "$root/launcher-data/"
      --ca-bundle "$build/demo/demo-ca.pem")

pictures="$build/demo-tour-pictures"
if [ -n "${QM_LANGUAGE:-}" ]; then
  demo+=(--language "$QM_LANGUAGE")
  pictures="$build/demo-tour-pictures-$QM_LANGUAGE"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "${demo[@]}" --world "$build/demo-world" "${fresh[@]}"
fi

# No display: the tour, always in a world of its own made anew.
echo "No display here: running the scripted tour of the demo world instead."
exec "${demo[@]}" --world "$build/demo-tour" --fresh --auto-approve 1 --tour "$pictures"
