// POSIX implementation of the player's folders (XDG user folders), quick file
// looks, and the file dialog (zenity or kdialog, run without a shell).
#include "platform/user_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "platform/posix/fd_posix.h"
#include "platform/posix/xdg_posix.h"
#include "util/text.h"

extern char** environ;

namespace platform {

namespace {

using posix::Fd;

std::string withSlash(std::string path) {
  if (!path.empty() && path.back() != '/') {
    path.push_back('/');
  }
  return path;
}

std::string homeFolder() {
  std::string home = getEnv("HOME");
  if (home.empty()) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  return withSlash(home);
}

std::string readSmallFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  std::string text;
  if (!f) {
    return text;
  }
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0 && text.size() < 1048576) {
    text.append(chunk, n);
  }
  return text;
}

// One value of user-dirs.dirs. The file is written by xdg-user-dirs-update in
// shell syntax, limited to XDG_NAME_DIR="$HOME/path" or XDG_NAME_DIR="/path".
// Found tells a missing key from one that names nothing usable.
std::string userDirsValue(const std::string& text, const std::string& key, const std::string& home, bool& found) {
  found = false;
  std::string result;
  for (std::string line : splitLines(text)) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
      continue;
    }
    line.erase(0, first);
    if (line.compare(0, key.size() + 1, key + "=") != 0) {
      continue;
    }
    std::string quoted = line.substr(key.size() + 1);
    while (!quoted.empty() && (quoted.back() == ' ' || quoted.back() == '\t' || quoted.back() == '\r')) {
      quoted.pop_back();
    }
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
      continue;
    }
    std::string value;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
      if (quoted[i] == '\\' && i + 2 < quoted.size()) {
        ++i;
      }
      value.push_back(quoted[i]);
    }
    // A later line wins, as it would when the shell reads the file.
    found = true;
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      result = home + value.substr(value.size() > 5 ? 6 : 5);
    } else if (!value.empty() && value[0] == '/') {
      result = value;
    } else {
      result.clear();
    }
  }
  return result;
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's full path from PATH; "" when it isn't installed.
std::string findProgram(const std::string& name) {
  std::string path = getEnv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) {
      continue;  // an empty entry would mean the current folder: never trusted here
    }
    std::string candidate = withSlash(folder) + name;
    if (isExecutableFile(candidate)) {
      return candidate;
    }
  }
  return std::string();
}

// Runs a program with its standard output captured and waits for it.
// False when it couldn't be started.
bool runCaptured(const std::string& program, const std::vector<std::string>& args, std::string& output,
                 int& status) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    return false;
  }
  std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsOwner(
      &actions, ::posix_spawn_file_actions_destroy);
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) {
    return false;
  }
  std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesOwner(&attributes,
                                                                                   ::posix_spawnattr_destroy);
  // Each of these only fails for bad arguments; a failure shows up as posix_spawn's.
  (void)::posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
  (void)::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The toolkit's warnings are no business of the launcher's terminal.
  (void)::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  (void)::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  (void)::posix_spawnattr_setsigdefault(&attributes, &all);
  (void)::posix_spawnattr_setsigmask(&attributes, &none);
  (void)::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> texts;
  texts.push_back(program);
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv = posix::pointersTo(texts);

  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) {
    return false;
  }
  (void)::close(writeEnd.fd);  // ours only; the child holds its own copy
  writeEnd.fd = -1;

  output.clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(readEnd.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    // A path is short; anything beyond 64 KiB is not a path and is dropped.
    if (output.size() < 65536) {
      output.append(chunk, size_t(n));
    }
  }
  pid_t r = 0;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid;
}

bool onKde() {
  std::string desktop = getEnv("XDG_CURRENT_DESKTOP");
  return desktop.find("KDE") != std::string::npos;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& p : parts) {
    if (!text.empty()) {
      text += separator;
    }
    text += p;
  }
  return text;
}

std::vector<std::string> zenityArguments(const std::string& title, const std::vector<FileFilter>& filters,
                                         const std::string& startFolder) {
  std::vector<std::string> args = {"--file-selection", "--title=" + title};
  if (!startFolder.empty()) {
    args.push_back("--filename=" + withSlash(startFolder));
  }
  for (const FileFilter& f : filters) {
    args.push_back("--file-filter=" + f.label + " | " + joined(f.patterns, " "));
  }
  return args;
}

std::vector<std::string> kdialogArguments(const std::string& title, const std::vector<FileFilter>& filters,
                                          const std::string& startFolder, intptr_t owner) {
  std::vector<std::string> args = {"--title", title};
  if (owner != 0) {
    args.push_back("--attach");
    args.push_back(std::to_string(owner));
  }
  args.push_back("--getopenfilename");
  args.push_back(startFolder.empty() ? homeFolder() : withSlash(startFolder));
  // KDE's filter list: "patterns|label" lines.
  std::string filterText;
  for (const FileFilter& f : filters) {
    if (!filterText.empty()) {
      filterText += "\n";
    }
    filterText += joined(f.patterns, " ") + "|" + f.label;
  }
  if (!filterText.empty()) {
    args.push_back(filterText);
  }
  return args;
}

}  // namespace

std::string userFolder(UserFolder which) {
  std::string home = homeFolder();
  if (home.empty()) {
    return std::string();
  }
  std::string text = readSmallFile(posix::xdgBaseFolder("XDG_CONFIG_HOME", home, ".config") + "user-dirs.dirs");

  const char* key = "XDG_DOWNLOAD_DIR";
  const char* fallback = "Downloads";
  if (which == UserFolder::Desktop) {
    key = "XDG_DESKTOP_DIR";
    fallback = "Desktop";
  } else if (which == UserFolder::Pictures) {
    key = "XDG_PICTURES_DIR";
    fallback = "Pictures";
  }
  bool found = false;
  std::string value = userDirsValue(text, key, home, found);
  if (!found) {
    return home + fallback + "/";
  }
  value = withSlash(value);
  // xdg-user-dirs points a folder at the home folder to switch it off.
  if (value.empty() || value == home) {
    return std::string();
  }
  return value;
}

std::string canonicalPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
  if (!resolved) {
    return std::string();
  }
  return resolved.get();
}

bool folderEntriesUpTo(const std::string& folder, size_t maxEntries, std::vector<std::string>& names) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) {
    return false;
  }
  size_t seen = 0;
  while (seen < maxEntries) {
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      break;  // the end, or an error: either way the listing stops here
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    names.emplace_back(name);
    ++seen;
  }
  return true;
}

bool readFileStart(const std::string& path, size_t count, uint64_t maxSize, FileStart& out) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) {
    return false;
  }
  struct stat st;
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  out.size = uint64_t(st.st_size);
  out.modifiedSeconds = int64_t(st.st_mtime);
  out.bytes.clear();
  if (out.size > maxSize || count == 0) {
    return true;
  }
  out.bytes.resize(count);
  out.bytes.resize(posix::readUpTo(file.fd, out.bytes.data(), count));
  return true;
}

DialogResult pickOpenFile(const std::string& title, const std::vector<FileFilter>& filters,
                          const std::string& startFolder, intptr_t owner, std::string& path) {
  if (getEnv("DISPLAY").empty() && getEnv("WAYLAND_DISPLAY").empty()) {
    return DialogResult::Unavailable;
  }
  std::string zenity = findProgram("zenity");
  std::string kdialog = findProgram("kdialog");
  bool useKdialog = !kdialog.empty() && (zenity.empty() || onKde());
  if (zenity.empty() && kdialog.empty()) {
    return DialogResult::Unavailable;
  }
  std::string output;
  int status = 0;
  bool ran = useKdialog ? runCaptured(kdialog, kdialogArguments(title, filters, startFolder, owner), output, status)
                        : runCaptured(zenity, zenityArguments(title, filters, startFolder), output, status);
  if (!ran || !WIFEXITED(status)) {
    return DialogResult::Unavailable;
  }
  // Both answer 0 with the path on a line of its own, 1 when the player cancels;
  // anything else means the dialog couldn't be shown.
  int code = WEXITSTATUS(status);
  if (code == 1) {
    return DialogResult::Cancelled;
  }
  if (code != 0) {
    return DialogResult::Unavailable;
  }
  if (!output.empty() && output.back() == '\n') {
    output.pop_back();
  }
  if (output.empty()) {
    return DialogResult::Cancelled;
  }
  path = output;
  return DialogResult::Picked;
}

}  // namespace platform
