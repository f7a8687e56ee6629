; The launcher's setup program, built with Debian's NSIS by scripts/windows-pack.sh:
;   makensis -DVERSION=0.1.0 -DSTAGE=DIR -DICON=FILE -DOUT=FILE [-DSIGN=COMMAND] setup.nsi
; STAGE holds what the zip holds (the programs, launcher-data\, licences\).
;
; A per-user install into %LOCALAPPDATA%\Programs\Quillmark: the launcher updates
; itself there without asking for an administrator. The game (game\ inside the
; install folder) and the player's preferences and account (%APPDATA%\Quillmark\)
; are the launcher's and the player's: a newer setup run over an installed launcher
; replaces only the launcher's own files, and the uninstaller removes only those,
; asking before it removes the game (kept in silent mode) and never touching the
; preferences or the account. Both ask the player to close a running launcher first. It removes files by name, never the install folder
; whole, so a folder the player chose keeps whatever else is in it.
;
; Silent: setup.exe /S [/D=FOLDER]; uninstall.exe /S.

Unicode true
Target amd64-unicode
; The setup's and the uninstaller's manifest: drawn sharp on a scaled screen (NSIS's pages
; follow the system's scale), written for Windows 10 and 11, long install paths allowed.
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"
ManifestSupportedOS Win10
ManifestLongPathAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Quillmark Launcher"
!define COMPANY "Quillmark"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmark"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

!include "FileFunc.nsh"

Name "${PRODUCT}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\Quillmark"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright ${COMPANY}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "quillmark-setup.exe"

!ifdef SIGN
; The uninstaller is written inside the setup; it is signed before it goes in.
!uninstfinalize '${SIGN} "%1"'
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A running launcher (or quillmark.exe) holds this mutex (platform::markRunning). Its
; files can't all be replaced or removed while it runs, and a setup that went on would
; leave some old and some new: the player is asked to close it first. Silent runs end
; with exit code 2 instead, having changed nothing.
!macro LAUNCHER_CLOSED_CHECK PREFIX
Function ${PREFIX}LauncherClosed
  check:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "QuillmarkLauncherRunning") p .r0'
    IntPtrCmp $0 0 closed
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is open.$\n$\nClose it, then choose Retry." /SD IDCANCEL IDRETRY check
    SetErrorLevel 2
    Quit
  closed:
FunctionEnd
!macroend
!insertmacro LAUNCHER_CLOSED_CHECK ""
!insertmacro LAUNCHER_CLOSED_CHECK "un."

Function .onInit
  Call LauncherClosed
FunctionEnd

Function un.onInit
  Call un.LauncherClosed
FunctionEnd

Section "Install"
  ; The launcher was closed when the setup started (.onInit); one started since holds its files.
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is the current output folder: the install folder.
  SetOutPath "$INSTDIR"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\quillmark-launcher.exe" "" "$INSTDIR\quillmark-launcher.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillmark-launcher.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Windows' list of programs reads it; the game, once installed, is left out.
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  ${GetSize} "$INSTDIR\launcher-data" "/S=0K" $3 $1 $2
  IntOp $0 $0 + $3
  ${GetSize} "$INSTDIR\licences" "/S=0K" $3 $1 $2
  IntOp $0 $0 + $3
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  ; The launcher's own files: what the setup put here, what the launcher left while
  ; updating itself (its record, the program it moved aside, the staging folder).
  Delete "$INSTDIR\quillmark-launcher.exe"
  Delete "$INSTDIR\quillmark-launcher.exe.old"
  Delete "$INSTDIR\quillmark.exe"
  Delete "$INSTDIR\quillmark.exe.old"
  Delete "$INSTDIR\launcher-installed.json"
  RMDir /r "$INSTDIR\.qm-update"
  RMDir /r "$INSTDIR\launcher-data"
  RMDir /r "$INSTDIR\licences"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  IfFileExists "$INSTDIR\game\*.*" 0 game_done
    MessageBox MB_YESNO|MB_ICONQUESTION "Also remove the installed game from $INSTDIR\game?$\n$\nYour preferences and account stay either way." /SD IDNO IDNO game_done
    RMDir /r "$INSTDIR\game"
  game_done:

  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"  ; only when nothing else is left in it
SectionEnd
