// The player's own folders and quick looks at files in them: the places the
// skin picker searches, and the file dialog it offers.
//
// Paths are UTF-8 with '/' separators; folder paths end in '/'. No call throws.
// The folder and file calls are safe from any thread; pickOpenFile blocks its
// caller until the player closes the dialog (the launcher waits, as for any
// system file dialog).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class UserFolder { Downloads, Desktop, Pictures };

// The player's folder of that kind; "" when the system names none. On POSIX
// these are the XDG user folders (user-dirs.dirs), else ~/Downloads,
// ~/Desktop and ~/Pictures. The folder itself may not exist.
std::string userFolder(UserFolder which);

// The path with links and "." / ".." resolved; "" when that fails.
std::string canonicalPath(const std::string& path);

// Up to maxEntries names of a folder's entries, in the order the system lists
// them, without "." and "..". False when the folder can't be opened; an error
// part-way ends the listing and keeps what was read.
bool folderEntriesUpTo(const std::string& folder, size_t maxEntries, std::vector<std::string>& names);

struct FileStart {
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;  // last write, seconds since 1970; 0 when unknown
  std::string bytes;            // the first bytes of the file
};

// Opens a regular file (following links) without ever blocking on a pipe or
// device, and reads at most count bytes from its start, only when the file is
// no larger than maxSize. False when it can't be opened or isn't a regular file.
bool readFileStart(const std::string& path, size_t count, uint64_t maxSize, FileStart& out);

struct FileFilter {
  std::string label;                  // "PNG pictures"
  std::vector<std::string> patterns;  // "*.png"
};

enum class DialogResult { Picked, Cancelled, Unavailable };

// The system's open-file dialog for one existing file. owner is the native
// handle of the window it belongs to (0 for none). Picked fills path; Unavailable
// means this system has no dialog the launcher can show (POSIX: neither zenity
// nor kdialog is installed, or there is no display).
DialogResult pickOpenFile(const std::string& title, const std::vector<FileFilter>& filters,
                          const std::string& startFolder, intptr_t owner, std::string& path);

}  // namespace platform
