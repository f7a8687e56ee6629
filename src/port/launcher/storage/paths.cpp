#include "storage/paths.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/platform.h"

namespace {

// An environment override counts only when it is set and not empty.
std::string overrideOf(const char* name) { return platform::getEnv(name); }

std::string folderOfExecutable() {
  std::string exe = platform::executablePath();
  size_t slash = exe.find_last_of("/\\");
  if (exe.empty() || slash == std::string::npos) {
    return "./";
  }
  return normalizeFolder(exe.substr(0, slash + 1));
}

}  // namespace

std::string normalizeFolder(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path.back() != '/') {
    path.push_back('/');
  }
  return path;
}

std::string baseFolder() {
  static const std::string folder = folderOfExecutable();
  return folder;
}

std::string launcherDataFolder() {
  std::string value = overrideOf("QM_LAUNCHER_DATA");
  if (!value.empty()) {
    return normalizeFolder(value);
  }
  return baseFolder() + "launcher-data/";
}

std::string gameFolder() {
  std::string value = overrideOf("QM_GAME_RUN");
  if (!value.empty()) {
    return normalizeFolder(value);
  }
  return baseFolder() + "game/";
}

std::string gameExe() {
  std::string value = overrideOf("QM_GAME_EXE");
  if (!value.empty()) {
    return value;
  }
  return gameFolder() + "MinecraftQuillmark.exe";
}

std::string prefsFolder() {
  static const std::string folder = [] {
    std::string value = overrideOf("QM_LAUNCHER_PREFS");
    if (!value.empty()) {
      std::string path = normalizeFolder(value);
      // The rest of the launcher relies on this folder existing, as it does by default.
      (void)makeFolders(path);  // a missing folder shows up as failed writes later
      return path;
    }
    std::string path = platform::userDataFolder("Quillmark", "Launcher");
    return path.empty() ? std::string("./") : normalizeFolder(path);
  }();
  return folder;
}

std::string ownExePath() {
  static const std::string path = [] {
    std::string exe = platform::executablePath();
    std::replace(exe.begin(), exe.end(), '\\', '/');
    return exe;
  }();
  return path;
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) {
    return std::string();
  }
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool fileExists(const std::string& path) {
  // Looked up, never opened: opening a FIFO put where the game should be would
  // hold the window's thread until somebody wrote to it.
  platform::FileInfo info;
  return platform::fileInfo(path, info) && !info.isFolder;
}

bool folderExists(const std::string& path) {
  std::string p = path;
  // Keep the separator after a drive colon ("C:/") and never cut below 2 characters.
  while (p.size() > 2 && (p.back() == '/' || p.back() == '\\') && p[p.size() - 2] != ':') {
    p.pop_back();
  }
  if (p.empty()) {
    return false;
  }
  platform::FileInfo info;
  return platform::fileInfo(p, info) && info.isFolder;
}

bool makeFolders(const std::string& path) {
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    bool end = i == path.size();
    char c = end ? '\0' : path[i];
    if (end || c == '/' || c == '\\') {
      if (!part.empty() && part.back() != ':') {
        (void)platform::makeFolder(part);  // existing levels are fine; the result is checked below
      }
    }
    if (!end) {
      // Both separators count, as on Windows; '/' is the one every system takes.
      part.push_back(c == '\\' ? '/' : c);
    }
  }
  return folderExists(normalizeFolder(path));
}

bool readFile(const std::string& path, std::string& out, std::uint64_t maxBytes) {
  return platform::readRegularFile(path, maxBytes, out);
}

std::string uniqueTempPath(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  return path + "." + std::to_string(platform::processId()) + "-" + std::to_string(++counter) + ".tmp";
}

std::string parentFolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    return "./";
  }
  return path.substr(0, slash + 1);
}

// A power cut must never leave the new name pointing at data that isn't on the
// disk: the bytes are flushed before the move, and the folder after it.
bool writeFileAtomic(const std::string& path, const std::string& bytes) {
  std::string tmp = uniqueTempPath(path);
  if (!platform::writeFileSynced(tmp, bytes) || !platform::moveReplace(tmp, path)) {
    (void)platform::removeFile(tmp);  // best effort; usually it isn't there or goes
    return false;
  }
  // The content is in place either way; a folder that can't be flushed only
  // weakens what a power cut right now would keep.
  (void)platform::syncFolder(parentFolderOf(path));
  return true;
}

void openInShell(const std::string& path) { (void)platform::openInShell(path); }

std::vector<std::string> listFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::vector<std::string> all;
  if (!platform::folderEntries(normalizeFolder(folder), all)) {
    return names;
  }
  for (std::string& name : all) {
    if (!name.empty() && name[0] != '.') {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}
