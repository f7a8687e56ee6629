#!/usr/bin/env bash
# The translators' files (po/).
#   scripts/po.sh            extracts every text the launcher shows into po/quillmark.pot
#                            and merges it into each po/<language>.po (new texts come in empty,
#                            changed ones marked fuzzy: msgfmt leaves both out, so English shows)
#   scripts/po.sh --check    fails when po/quillmark.pot is behind the code (the test suite runs it)
#   scripts/po.sh --compile OUT_DIR
#                            compiles each po/<language>.po into OUT_DIR/<language>.mo, refusing a
#                            translation whose printf conversions differ from the English
# The texts are the arguments of i18n::tr, trf, trn and N_ (src/port/launcher/i18n/i18n.h).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pot="$root/po/quillmark.pot"

extract() {
  local out="$1"
  (cd "$root" &&
    find src/port/launcher tools/cli tools/common -name '*.cpp' -o -name '*.h' | LC_ALL=C sort |
      xgettext --files-from=- --output=- --language=C++ --from-code=UTF-8 --sort-output --add-location=file \
        --package-name=quillmark-launcher --msgid-bugs-address= \
        --keyword= --keyword=tr --keyword=trf --keyword=trn:1,2 --keyword=N_ \
        --flag=tr:1:no-c-format --flag=N_:1:no-c-format --flag=trf:1:c-format \
        --flag=trn:1:c-format --flag=trn:2:c-format |
      # No date in the template: it changes only when a text does.
      sed -e '/^"POT-Creation-Date:/d' -e 's/^"Content-Type: text\/plain; charset=CHARSET/"Content-Type: text\/plain; charset=UTF-8/' \
      >"$out")
}

case "${1:-}" in
  --check)
    tmp="$(mktemp)"
    trap 'rm -f "$tmp"' EXIT
    extract "$tmp"
    if ! cmp -s "$tmp" "$pot"; then
      diff -u "$pot" "$tmp" | head -40 >&2 || true
      echo "po/quillmark.pot is behind the code: run scripts/po.sh and commit it" >&2
      exit 1
    fi
    ;;
  --compile)
    out="$2"
    mkdir -p "$out"
    for po in "$root"/po/*.po; do
      lang="$(basename "$po" .po)"
      msgfmt --check-format --check-header -o "$out/$lang.mo.tmp" "$po"
      mv -f "$out/$lang.mo.tmp" "$out/$lang.mo"
    done
    ;;
  "")
    extract "$pot"
    for po in "$root"/po/*.po; do
      msgmerge --quiet --update --backup=none --no-location --sort-output "$po" "$pot"
    done
    ;;
  *)
    echo "usage: scripts/po.sh [--check | --compile OUT_DIR]" >&2
    exit 2
    ;;
esac
