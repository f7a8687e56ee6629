// Windows implementation of the file permission calls: a file's extension makes
// it runnable, and a private file carries an access list of its user alone.
#include "platform/file_mode.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win32/wide.h"
#include "util/text.h"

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
  std::string extension = foldCase(path.substr(dot + 1));
  return extension == "exe" || extension == "com" || extension == "bat" || extension == "cmd";
}

// A file only the current user may open, whatever the folder would pass on: an
// access list of one entry, full access for this user's SID, protected from
// inheritance. A file that already exists keeps its own list when replaced, so
// it is removed first.
bool writePrivateFile(const std::string& path, const std::string& bytes) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  bool haveUser = GetTokenInformation(token, TokenUser, user.data(), DWORD(user.size()), &size) != 0;
  if (!haveUser && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    user.resize(size);
    haveUser = GetTokenInformation(token, TokenUser, user.data(), DWORD(user.size()), &size) != 0;
  }
  CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!haveUser || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    return false;
  }
  std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  (void)DeleteFileW(win::widePath(path).c_str());  // usually not there; a failure shows when creating
  bool ok = win::writeFileSyncedAs(path, bytes, &security);
  LocalFree(descriptor);
  return ok;
}

}  // namespace platform
