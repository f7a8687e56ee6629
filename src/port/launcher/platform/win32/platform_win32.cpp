// Windows implementation of the platform layer's files, environment and shell,
// with the wide-character calls: UTF-8 paths in our code, UTF-16 at the boundary.
#include "platform/platform.h"

#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>

#include "platform/installed_entry.h"
#include "platform/win32/wide.h"

namespace platform {

using win::slashPath;
using win::toUtf8;
using win::toWide;
using win::widePath;

std::string getEnv(const char* name, bool* isSet) {
  std::wstring wideName = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), DWORD(value.size()));
    if (n == 0) {
      bool set = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
      if (isSet != nullptr) {
        *isSet = set;
      }
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.assign(size_t(n), L'\0');  // n counts the terminating zero when the buffer was short
  }
  if (isSet != nullptr) {
    *isSet = true;
  }
  return toUtf8(value);
}

// The C library keeps its own copy of the environment beside the system's; both
// are changed so std::getenv in a tool and the block a child gets agree.
bool setEnv(const char* name, const std::string& value) {
  std::wstring wideName = toWide(name);
  std::wstring wideValue = toWide(value);
  if (value.empty()) {
    // The C library treats "NAME=" as removal; the system keeps an empty value.
    return SetEnvironmentVariableW(wideName.c_str(), L"") != 0;
  }
  return _wputenv_s(wideName.c_str(), wideValue.c_str()) == 0 &&
         SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != 0;
}

bool unsetEnv(const char* name) {
  std::wstring wideName = toWide(name);
  (void)_wputenv_s(wideName.c_str(), L"");  // removes the C library's copy; the system call below decides
  return SetEnvironmentVariableW(wideName.c_str(), nullptr) != 0 || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

std::string executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int tries = 0; tries < 6; ++tries) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0) {
      return std::string();
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return slashPath(buffer);
    }
    buffer.assign(buffer.size() * 2, L'\0');  // cut short: try a larger buffer
  }
  return std::string();
}

std::string currentFolder() {
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) {
    return std::string();
  }
  std::wstring buffer(needed, L'\0');
  DWORD n = GetCurrentDirectoryW(needed, buffer.data());
  if (n == 0 || n >= needed) {
    return std::string();  // changed meanwhile, or failed
  }
  buffer.resize(n);
  return slashPath(buffer);
}

namespace {

bool makeTree(const std::string& folder) {
  std::string part;
  for (size_t i = 0; i < folder.size(); ++i) {
    part.push_back(folder[i]);
    if ((folder[i] == '/' || folder[i] == '\\') && part.size() > 1 && part[part.size() - 2] != ':') {
      (void)makeFolder(part);  // checked once at the end
    }
  }
  FileInfo info;
  return fileInfo(folder, info) && info.isFolder;
}

int64_t unixSeconds(const FILETIME& time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  // 100-nanosecond ticks since 1601-01-01.
  return int64_t(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

}  // namespace

namespace win {

std::string knownFolder(const _GUID& id) {
  PWSTR path = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    result = slashPath(path);
  }
  CoTaskMemFree(path);  // also required after a failure; null is fine
  if (!result.empty() && result.back() != '/') {
    result.push_back('/');
  }
  return result;
}

}  // namespace win

std::string userDataFolder(const std::string& org, const std::string& app) {
  std::string base = win::knownFolder(FOLDERID_RoamingAppData);
  if (base.empty()) {
    return std::string();
  }
  std::string folder = base + org + "/" + app + "/";
  if (!makeTree(folder)) {
    return std::string();
  }
  return folder;
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(widePath(path).c_str(), toWide(mode).c_str());
}

bool fileInfo(const std::string& path, FileInfo& info) {
  std::wstring wide = widePath(path);
  // "C:\Games\" names the folder; the call wants it without the final separator
  // (but keeps the one of a bare drive).
  while (wide.size() > 1 && (wide.back() == L'\\') && wide[wide.size() - 2] != L':') {
    wide.pop_back();
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return false;
  }
  info.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = info.isFolder ? 0 : (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modifiedSeconds = unixSeconds(data.ftLastWriteTime);
  return true;
}

bool setModifiedTime(const std::string& path, int64_t seconds) {
  HANDLE file = CreateFileW(widePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  // 100-nanosecond ticks since 1601-01-01.
  ULARGE_INTEGER ticks;
  ticks.QuadPart = (uint64_t(seconds) + 11644473600ULL) * 10000000ULL;
  FILETIME time;
  time.dwLowDateTime = ticks.LowPart;
  time.dwHighDateTime = ticks.HighPart;
  bool set = SetFileTime(file, nullptr, &time, &time) != 0;
  (void)CloseHandle(file);  // nothing was written through it
  return set;
}

bool makeFolder(const std::string& path, int* error) {
  if (CreateDirectoryW(widePath(path).c_str(), nullptr)) {
    return true;
  }
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    return true;
  }
  if (error != nullptr) {
    *error = int(code);
  }
  return false;
}

bool moveReplace(const std::string& from, const std::string& to, int* error) {
  std::wstring source = widePath(from);
  std::wstring dest = widePath(to);
  DWORD code = ERROR_SUCCESS;
  // A destination that another move is replacing at this moment, or that a virus
  // scanner or indexer has open for a moment, refuses the move: a few short
  // retries (about two thirds of a second in all) get past that. A file held open for
  // longer, a running game say, still fails, a little later.
  for (DWORD wait = 0; wait <= 320; wait = wait == 0 ? 10 : wait * 2) {
    if (wait > 0) {
      Sleep(wait);
    }
    // Write-through: the call returns only once the move is on the disk, so a
    // power cut leaves the old file or the new one, never a missing one.
    if (MoveFileExW(source.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
      break;
    }
  }
  if (error != nullptr) {
    *error = int(code);
  }
  return false;
}

bool removeFile(const std::string& path) { return DeleteFileW(widePath(path).c_str()) != 0; }

bool removeFolder(const std::string& path) { return RemoveDirectoryW(widePath(path).c_str()) != 0; }

bool folderEntries(const std::string& folder, std::vector<std::string>& names) {
  std::wstring pattern = widePath(folder.empty() ? std::string(".") : folder);
  if (pattern.back() != L'\\') {
    pattern.push_back(L'\\');
  }
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty drive root has no entries at all; everything else is unreadable.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    names.push_back(toUtf8(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool openInShell(const std::string& pathOrUrl) {
  bool isUrl = pathOrUrl.find("://") != std::string::npos;
  std::wstring target = isUrl ? toWide(pathOrUrl) : widePath(pathOrUrl);
  // ShellExecute reports success as a value above 32.
  HINSTANCE result = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

namespace {

// A folder path in the one form two spellings of it are compared in: '/'
// separators, no trailing one.
std::wstring plainFolder(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\') {
      c = L'/';
    }
  }
  while (path.size() > 1 && path.back() == L'/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

bool updateInstalledEntry(const std::string& entry, const std::string& folder, const std::string& version,
                          std::uint64_t bytes) {
  if (entry.empty() || entry.find_first_of("\\/") != std::string::npos || version.empty() || version.size() > 64) {
    return false;
  }
  for (char c : version) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return false;
    }
  }
  std::wstring keyName = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + toWide(entry);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return false;  // the launcher wasn't installed by the setup (the zip), or was uninstalled
  }
  // The install location, read within a path's longest length.
  std::wstring location(32768, L'\0');
  DWORD type = 0;
  DWORD size = DWORD((location.size() - 1) * sizeof(wchar_t));
  bool ours = RegQueryValueExW(key, L"InstallLocation", nullptr, &type, reinterpret_cast<BYTE*>(location.data()),
                               &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
  if (ours) {
    location.resize(size / sizeof(wchar_t));
    location = location.c_str();  // up to the first terminating zero, which the value may or may not count
    std::wstring a = plainFolder(location);
    std::wstring b = plainFolder(widePath(folder));
    ours = !a.empty() && CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
  }
  bool written = false;
  if (ours) {
    std::wstring wideVersion = toWide(version);
    DWORD kib = DWORD(std::min<std::uint64_t>((bytes + 1023) / 1024, 0xFFFFFFFFu));
    written = RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(wideVersion.c_str()),
                             DWORD((wideVersion.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
              RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kib),
                             sizeof(kib)) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return written;
}

void markRunning() {
  // Kept until the process ends, when Windows closes it; a second copy opens the same one.
  static HANDLE mark = CreateMutexW(nullptr, FALSE, toWide(kRunningMark).c_str());
  (void)mark;
}

}  // namespace platform
