#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (Debian's osslsigncode), with the
# release's certificate and key named in the environment:
#   QM_SIGN_CERT   the certificate (PEM or DER), followed by any intermediate ones
#   QM_SIGN_KEY    its private key (PEM or DER)
#   QM_SIGN_PASS   the key's password, if it has one (optional)
#   QM_SIGN_TIMESTAMP  a time-stamping server's address (optional; none: the
#                  signature is valid only while the certificate is)
# Usage: windows-sign.sh FILE...   (does nothing, successfully, when QM_SIGN_CERT is unset)
set -euo pipefail
[ -n "${QM_SIGN_CERT:-}" ] || exit 0
: "${QM_SIGN_KEY:?QM_SIGN_CERT is set but QM_SIGN_KEY is not}"
for file in "$@"; do
  args=(sign -certs "$QM_SIGN_CERT" -key "$QM_SIGN_KEY" -h sha256 -n "Quillmark Launcher")
  [ -n "${QM_SIGN_PASS:-}" ] && args+=(-pass "$QM_SIGN_PASS")
  [ -n "${QM_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$QM_SIGN_TIMESTAMP")
  rm -f "$file.signed"
  osslsigncode "${args[@]}" -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
done
