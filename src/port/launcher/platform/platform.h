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
// Creates one folder level; an existing folder is not an error.
bool makeFolder(const std::string& path);
// Moves a file, replacing the destination in one step when it exists.
bool moveReplace(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);
// Removes an empty folder.
bool removeFolder(const std::string& path);
// Names of the entries of a folder, unsorted, without "." and "..";
// false when the folder can't be read.
bool folderEntries(const std::string& folder, std::vector<std::string>& names);

// Asks the desktop to open a folder, file or web address with its usual
// program. The path travels as one argument, never through a shell.
bool openInShell(const std::string& pathOrUrl);

}  // namespace platform
