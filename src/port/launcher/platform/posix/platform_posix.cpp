// POSIX implementation of the platform layer's files, environment and shell.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/installed_entry.h"
#include "platform/posix/xdg_posix.h"

extern char** environ;

namespace platform {

// An unset variable and one set to nothing both come back as an empty string; only isSet tells
// them apart.
std::string getEnv(const char* name, bool* isSet) {
  const char* value = std::getenv(name);
  if (isSet != nullptr) {
    *isSet = value != nullptr;
  }
  return value != nullptr ? std::string(value) : std::string();
}

bool setEnv(const char* name, const std::string& value) { return ::setenv(name, value.c_str(), 1) == 0; }

bool unsetEnv(const char* name) { return ::unsetenv(name) == 0; }

std::string executablePath() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator and cuts a long target short without an error, so a result that
  // fills the buffer counts as a failure: with a PATH_MAX of 4096, at most 4095 bytes are
  // accepted.
  if (n <= 0 || size_t(n) >= buffer.size()) {
    return std::string();
  }
  buffer.resize(size_t(n));
  return buffer;
}

std::string currentFolder() {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    return std::string();
  }
  // getcwd ends the path with a null inside the PATH_MAX-sized string; cutting there keeps the
  // padding nulls out of the result.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

namespace {

// For "/a/b/" the loop tries "/a/" and "/a/b/", passing over the lone root slash, and the step
// after it tries "/a/b/" again, which does no harm because makeFolder accepts a folder that
// exists. Without a closing slash, that last step is what makes the final level.
bool makeTree(const std::string& folder) {
  std::string part;
  for (size_t i = 0; i < folder.size(); ++i) {
    part.push_back(folder[i]);
    if (folder[i] == '/' && part.size() > 1) {
      (void)makeFolder(part);  // checked once at the end
    }
  }
  if (!part.empty()) {
    (void)makeFolder(part);
  }
  FileInfo info;
  return fileInfo(folder, info) && info.isFolder;
}

}  // namespace

std::string userDataFolder(const std::string& org, const std::string& app) {
  std::string base = posix::xdgBaseFolder("XDG_DATA_HOME", getEnv("HOME"), ".local/share");
  if (base.empty()) {
    return std::string();
  }
  std::string folder = base + org + "/" + app + "/";
  if (!makeTree(folder)) {
    return std::string();
  }
  return folder;
}

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool fileInfo(const std::string& path, FileInfo& info) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder reports as a folder and a dangling link
  // fails. On failure info is left untouched.
  if (::stat(path.c_str(), &st) != 0) {
    return false;
  }
  info.isFolder = S_ISDIR(st.st_mode);
  info.size = uint64_t(st.st_size);
  info.modifiedSeconds = int64_t(st.st_mtime);
  return true;
}

bool setModifiedTime(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = time_t(seconds);
  times[0].tv_nsec = 0;
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool makeFolder(const std::string& path, int* error) {
  // EEXIST also covers a plain file of that name, which is why makeTree confirms the result with
  // fileInfo.
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    return true;
  }
  if (error != nullptr) {
    *error = errno;
  }
  return false;
}

bool moveReplace(const std::string& from, const std::string& to, int* error) {
  // rename replaces an existing file in one step, but only within one file system; across two it
  // fails with EXDEV, which isCrossDevice recognises.
  if (::rename(from.c_str(), to.c_str()) == 0) {
    return true;
  }
  if (error != nullptr) {
    *error = errno;
  }
  return false;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool removeFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

// Names are added to what the vector already holds, in whatever order the system lists them.
bool folderEntries(const std::string& folder, std::vector<std::string>& names) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) {
    return false;
  }
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    names.push_back(std::move(name));
  }
  return true;
}

bool openInShell(const std::string& pathOrUrl) {
  const char* argv[] = {"xdg-open", pathOrUrl.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number directly. Success means the helper started, not that
  // anything opened.
  int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (rc != 0) {
    return false;
  }
  // Reap the helper without making the caller wait for the desktop.
  std::thread([pid] {
    int status = 0;
    (void)::waitpid(pid, &status, 0);  // only reaping; the outcome is the desktop's
  }).detach();
  return true;
}

bool updateInstalledEntry(const std::string&, const std::string&, const std::string&, std::uint64_t) {
  return false;  // no system list of installed apps to keep up to date
}

void markRunning() {}

}  // namespace platform
