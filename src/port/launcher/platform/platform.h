// The launcher's thin platform layer: the few things it takes from the
// operating system for files, folders, the environment and the shell.
//
// The launcher's home is Windows; this interface is written from what the
// launcher needs, and each system provides it in its own folder (posix/ here).
// Paths are UTF-8 with '/' separators. No call throws; failures are return
// values. Every call is safe from any thread (the environment calls follow the
// C library's rules: set variables before starting threads that read them).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The value of an environment variable; "" when unset. *isSet tells the two apart.
std::string getEnv(const char* name, bool* isSet = nullptr);
// Sets (or with unsetEnv removes) a variable of this process; children inherit it.
bool setEnv(const char* name, const std::string& value);
bool unsetEnv(const char* name);

// Full path of the running executable, '/' separators; "" when the system can't say.
std::string executablePath();

// The process's working folder, '/' separators; "" when the system can't say.
std::string currentFolder();

// The per-user folder where an application keeps its data, created when missing,
// ending in '/'; "" when there is none. On Windows this is the roaming
// application-data folder + org/app; on POSIX the XDG data folder + org/app.
std::string userDataFolder(const std::string& org, const std::string& app);

struct FileInfo {
  bool isFolder = false;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;  // seconds since 1970
};

// std::fopen for a UTF-8 path (Windows' own fopen reads paths in the ANSI code page).
std::FILE* openFile(const std::string& path, const char* mode);

// False when nothing is at the path.
bool fileInfo(const std::string& path, FileInfo& info);
// Sets the file's modification time to `seconds` since 1970 (its access time too,
// where the system keeps one). False when it couldn't be set.
bool setModifiedTime(const std::string& path, int64_t seconds);
// Creates one folder level; an existing folder is not an error. *error (may be
// null) receives the system's error code on failure.
bool makeFolder(const std::string& path, int* error = nullptr);
// Moves a file, replacing the destination in one step when it exists. *error (may
// be null) receives the system's error code on failure.
bool moveReplace(const std::string& from, const std::string& to, int* error = nullptr);
// The error of a move between two file systems (or drives), which only a copy can do.
bool isCrossDevice(int error);
// The errors of a file that is in use or locked (a running program, say).
bool isInUse(int error);
// The errors of a full disk (or a user's quota used up).
bool isDiskFull(int error);
// The errors of a place that may not be written: a read-only disk, or no permission.
bool isWriteRefused(int error);
bool removeFile(const std::string& path);
// Removes an empty folder.
bool removeFolder(const std::string& path);
// Names of the entries of a folder, unsorted, without "." and "..";
// false when the folder can't be read.
bool folderEntries(const std::string& folder, std::vector<std::string>& names);

// The number of this process, for names no other running writer uses.
std::uint64_t processId();

// Reads a whole regular file of at most maxBytes into out. The file is opened
// without waiting (a FIFO or a device never holds the caller up) and judged by
// what was opened, not by its name, so a link swapped in between changes nothing.
// False for anything but a regular file, for a file larger than maxBytes (or one
// that grows past it while being read) and on any read error; out is then untouched.
bool readRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& out);

// Writes bytes to the file at path (created, or emptied first), and returns true
// only once they are on the disk, not just in the system's cache. *error (may be
// null) receives the system's error code on failure.
bool writeFileSynced(const std::string& path, const std::string& bytes, int* error = nullptr);

// Copies the regular file `from` to `to` (created, or emptied first), with the
// copy's data on the disk when this returns true. *error (may be null) receives
// the system's error code on failure.
bool copyFileSynced(const std::string& from, const std::string& to, int* error = nullptr);

// Makes what was written to the file at path (closed, written plainly) last
// through a power cut. Many files written in a row are flushed this way in one
// pass, after the writing rather than each on its own road. False when the data
// couldn't be written (or the file opened).
bool syncFile(const std::string& path);

// Makes the folder's entries (files created, renamed or removed in it) last
// through a power cut. A no-op that reports success where the file system
// journals them on its own (Windows).
bool syncFolder(const std::string& folder);

// Before the running program at `path` is replaced: gives it the name `aside`,
// so it can be put back or deleted at the next start. Where a running program's
// file may be replaced (POSIX) this is a second name and the program stays at
// `path` until the replacing rename; where it may only be renamed (Windows) it
// is moved. False when neither could be done.
bool setAsideRunningProgram(const std::string& path, const std::string& aside);

// Asks the desktop to open a folder, file or web address with its usual
// program. The path travels as one argument, never through a shell.
bool openInShell(const std::string& pathOrUrl);

}  // namespace platform
