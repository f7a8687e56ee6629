// Where the launcher finds its own files, the game and the player's data, and
// the small file helpers every other subsystem uses.
//
// Folder paths always end in '/' and use '/' separators. Four environment
// variables point the launcher elsewhere for development and tests:
//   QM_LAUNCHER_DATA   the launcher's data folder (font, pictures, news)
//   QM_GAME_RUN        the game folder
//   QM_GAME_EXE        the game executable, used exactly as given
//   QM_LAUNCHER_PREFS  the per-user preferences folder (read once per process)
// Every helper is safe from any thread; none throws for file-system trouble.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A mebibyte, for writing readFile limits ("4 * kFileMiB").
constexpr std::uint64_t kFileMiB = std::uint64_t(1) << 20;

// The folder of the launcher executable; "./" when the system can't say. Computed once.
std::string baseFolder();
// QM_LAUNCHER_DATA when set, else baseFolder() + "launcher-data/".
std::string launcherDataFolder();
// QM_GAME_RUN when set, else baseFolder() + "game/".
std::string gameFolder();
// QM_GAME_EXE when set (unchanged), else gameFolder() + "MinecraftQuillmark.exe".
std::string gameExe();
// QM_LAUNCHER_PREFS when set, else the per-user data folder + "Quillmark/Launcher/";
// created when missing; "./" when there is none. Computed once.
std::string prefsFolder();
// Path of the running executable with '/' separators. Computed once.
std::string ownExePath();

// Every '\' becomes '/', and a '/' is appended unless the path is empty or ends in one.
std::string normalizeFolder(std::string path);

// Copy without leading and trailing space, tab, CR and LF.
std::string trim(const std::string& text);

// True when something other than a folder is at the path (a link counts as what it
// points to). Nothing is opened, so a FIFO or device answers at once.
bool fileExists(const std::string& path);
// True when a folder is at the path (trailing separators are ignored).
bool folderExists(const std::string& path);
// Creates every missing level of the path; true when the whole path is a folder afterwards.
bool makeFolders(const std::string& path);
// Reads a whole file of at most maxBytes (the caller's limit for what it expects
// there). False, with out untouched, when the path isn't a regular file that can
// be read (a folder, a FIFO or a device: never waited on), or holds more than
// maxBytes; else out holds the whole file.
bool readFile(const std::string& path, std::string& out, std::uint64_t maxBytes);
// A name beside path for a temporary file that no other writer uses at the same
// time, in this process or another: path + ".<process>-<counter>.tmp".
std::string uniqueTempPath(const std::string& path);
// Writes the bytes to a temporary file of its own beside path (so writers of one
// path never share one), flushes it to the disk, moves it over path in one step
// and makes that move last (the folder entry is flushed too). The parent folder
// must exist. On failure the old file is untouched, no temporary file is left and
// false is returned.
bool writeFileAtomic(const std::string& path, const std::string& bytes);
// The folder part of a path, ending in '/' ("./" for a bare name).
std::string parentFolderOf(const std::string& path);
// Asks the desktop to open a folder or file.
void openInShell(const std::string& path);
// Names of a folder's entries, sorted by byte order, without names starting with '.';
// empty when the folder is missing or unreadable.
std::vector<std::string> listFolder(const std::string& folder);
