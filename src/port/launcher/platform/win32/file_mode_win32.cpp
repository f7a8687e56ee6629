// Windows implementation of the file permission calls: a file's extension makes
// it runnable, and the user's profile is already private.
#include "platform/file_mode.h"

#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

bool isRegularFile(const std::string& path) {
  FileInfo info;
  return fileInfo(path, info) && !info.isFolder;
}

}  // namespace

bool setExecutable(const std::string& path) { return isRegularFile(path); }

bool isExecutable(const std::string& path) {
  if (!isRegularFile(path)) {
    return false;
  }
  size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') {
    return false;
  }
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return extension == "exe" || extension == "com" || extension == "bat" || extension == "cmd";
}

bool writePrivateFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(win::widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool ok = true;
  size_t written = 0;
  while (ok && written < bytes.size()) {
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    ok = WriteFile(file, bytes.data() + written, chunk, &n, nullptr) && n > 0;
    written += n;
  }
  return CloseHandle(file) && ok;
}

}  // namespace platform
