#!/usr/bin/env bash
# Checks that Windows programs import only Windows' own DLLs: a DLL from elsewhere
# (zlib1.dll, libwinpthread-1.dll, libstdc++-6.dll...) would have to ship beside the
# program, and none of ours does. Names every program and DLL that breaks the rule.
# Usage: windows-imports.sh EXE...   (exit 0 when every import of every EXE is allowed)
set -euo pipefail

# The DLLs every Windows 10 and 11 has in System32 that our programs (and the setup's
# NSIS stub) may import, in lower case.
windows_dlls=(advapi32 bcrypt comctl32 comdlg32 crypt32 dinput8 dwmapi gdi32 hid imm32 kernel32 msvcrt ole32
              oleaut32 setupapi shell32 shlwapi user32 userenv uxtheme version winhttp winmm ws2_32)

bad=0
for exe in "$@"; do
  dump="$(x86_64-w64-mingw32-objdump -p "$exe")" || { echo "windows-imports: can't read $exe" >&2; bad=1; continue; }
  while read -r dll; do
    name="$(tr 'A-Z' 'a-z' <<<"$dll")"
    name="${name%.dll}"
    allowed=0
    for own in "${windows_dlls[@]}"; do
      [ "$name" = "$own" ] && allowed=1 && break
    done
    if [ "$allowed" -eq 0 ]; then
      echo "windows-imports: $(basename "$exe") imports $dll, which is not one of Windows' own DLLs" >&2
      bad=1
    fi
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
done
exit "$bad"
