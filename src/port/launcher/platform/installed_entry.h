// The launcher as the system's installer sees it: its entry in the list of installed
// apps, and the mark of a running copy.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Windows' list of installed apps shows the per-user entry `entry` that the setup
// made (HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<entry>). Once the
// launcher has updated itself in `folder`, this gives that entry the new version and
// size (`bytes`, shown in KiB), but only when the entry names `folder` as its install
// location: a copy unpacked elsewhere leaves the setup's entry alone. A version longer
// than 64 characters, or with control characters, is not written. True when the entry
// was updated; false when there is no such entry, or it names another folder, and
// always where the system keeps no such list (POSIX).
bool updateInstalledEntry(const std::string& entry, const std::string& folder, const std::string& version,
                          std::uint64_t bytes);

// Marks this process as a running copy of the launcher's programs for as long as it
// lives: on Windows the named mutex kRunningMark, which the setup and the uninstaller
// look for before they replace or remove a file, so they ask the player to close the
// launcher rather than leave half its files replaced. Nothing on POSIX, where a
// running program's file may be replaced.
inline constexpr char kRunningMark[] = "QuillmarkLauncherRunning";
void markRunning();

}  // namespace platform
