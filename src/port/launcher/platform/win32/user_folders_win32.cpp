// Windows implementation of the player's folders (known folders), quick file
// looks, and the open-file dialog (GetOpenFileNameW).
#include "platform/user_folders.h"

#include <windows.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/win32/wide.h"

namespace platform {

// Asks Windows where the player's folders are, resolves and lists paths, peeks at the start of
// files and shows the open-file dialog. Each function stands alone: they share no state and need
// no order of calls. Paths come in as UTF-8, go through widePath for the system call and return
// through slashPath or toUtf8. Failure shows in the result, as an empty string, false or a
// DialogResult, so callers must test it before using a path.
std::string userFolder(UserFolder which) {
  switch (which) {
    case UserFolder::Downloads:
      return win::knownFolder(FOLDERID_Downloads);
    case UserFolder::Desktop:
      return win::knownFolder(FOLDERID_Desktop);
    case UserFolder::Pictures:
      return win::knownFolder(FOLDERID_Pictures);
  }
  return std::string();
}

// The path must exist, since the name is read from an open handle. Access 0 asks for no read or
// write rights, just enough to query the name.
std::string canonicalPath(const std::string& path) {
  // Opening the file (or folder, with backup semantics) and asking for its final
  // name resolves links and junctions as well as "." and "..".
  HANDLE file = CreateFileW(win::widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::string();
  }
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
  // On success n leaves out the final zero; when the buffer is short, n is the size needed with
  // it. A 299-character name gives 300 here, and the second call then returns 299.
  if (n >= buffer.size()) {
    buffer.assign(size_t(n) + 1, L'\0');
    n = GetFinalPathNameByHandleW(file, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(file);
  // Still too long after the retry means the name grew between the calls, which counts as failure.
  if (n == 0 || n >= buffer.size()) {
    return std::string();
  }
  buffer.resize(n);
  // "\\?\C:\x" is how the call answers; "\\?\UNC\server\share" for network paths.
  if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    // This prefix is tested first because the shorter one matches it too. Dropping 8 characters
    // leaves "server\share", and the two backslashes put back make "\\server\share".
    buffer = L"\\\\" + buffer.substr(8);
  } else if (buffer.compare(0, 4, L"\\\\?\\") == 0) {
    buffer = buffer.substr(4);
  }
  return win::slashPath(buffer);
}

// Appends to names without clearing it. "." and ".." don't count towards maxEntries, and the limit
// is tested before the next entry is fetched, so a huge folder isn't read to its end.
bool folderEntriesUpTo(const std::string& folder, size_t maxEntries, std::vector<std::string>& names) {
  std::wstring pattern = win::widePath(folder.empty() ? std::string(".") : folder);
  if (pattern.back() != L'\\') {
    pattern.push_back(L'\\');
  }
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found;
  // The basic info level skips the short 8.3 names, which aren't used here.
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  size_t seen = 0;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    names.push_back(win::toUtf8(name));
    ++seen;
  } while (seen < maxEntries && FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

// On false, out is untouched. A file above maxSize still returns true, with its size and time
// filled in but bytes empty.
bool readFileStart(const std::string& path, size_t count, uint64_t maxSize, FileStart& out) {
  HANDLE file = CreateFileW(win::widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  // Only plain files on a disk: never a pipe, console or device.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return false;
  }
  out.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  ULARGE_INTEGER ticks;
  ticks.LowPart = info.ftLastWriteTime.dwLowDateTime;
  ticks.HighPart = info.ftLastWriteTime.dwHighDateTime;
  // A zero time stays 0 instead of becoming a date in 1601. 116444736000000000 ticks are
  // 11644473600 seconds, which also gives 0, the start of 1970.
  out.modifiedSeconds = ticks.QuadPart == 0 ? 0 : int64_t(ticks.QuadPart / 10000000ULL) - 11644473600LL;
  out.bytes.clear();
  if (out.size > maxSize || count == 0) {
    CloseHandle(file);
    return true;
  }
  out.bytes.resize(count);
  size_t got = 0;
  while (got < count) {
    DWORD n = 0;
    // ReadFile takes a 32-bit length, so larger counts are read in pieces of at most 1 GiB.
    DWORD want = DWORD(std::min<size_t>(count - got, 1u << 30));
    if (!ReadFile(file, &out.bytes[got], want, &n, nullptr) || n == 0) {
      break;
    }
    got += n;
  }
  // Trims to what arrived: asking for 16 bytes of a 10-byte file leaves 10.
  out.bytes.resize(got);
  CloseHandle(file);
  return true;
}

// Blocks until the dialog closes. path changes only when the dialog returns a file.
DialogResult pickOpenFile(const std::string& title, const std::vector<FileFilter>& filters,
                          const std::string& startFolder, intptr_t owner, std::string& path) {
  // The filter text is pairs of zero-terminated strings, "label\0*.png;*.PNG\0", ended by one more zero.
  std::wstring filterText;
  for (const FileFilter& f : filters) {
    filterText += win::toWide(f.label);
    // The zeros are pushed one by one because appending a literal would stop at its first zero.
    filterText.push_back(L'\0');
    std::string patterns;
    for (const std::string& p : f.patterns) {
      patterns += (patterns.empty() ? "" : ";") + p;
    }
    filterText += win::toWide(patterns);
    filterText.push_back(L'\0');
  }
  filterText.push_back(L'\0');
  std::wstring wideTitle = win::toWide(title);
  std::wstring folder = win::widePath(startFolder);
  // The leading zero also tells the dialog to start with no file name filled in.
  std::wstring picked(32768, L'\0');

  OPENFILENAMEW dialog;
  ZeroMemory(&dialog, sizeof dialog);
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = reinterpret_cast<HWND>(owner);
  dialog.lpstrFilter = filters.empty() ? nullptr : filterText.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = picked.data();
  dialog.nMaxFile = DWORD(picked.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = wideTitle.c_str();
  // NOCHANGEDIR: the dialog must not move the launcher's working folder.
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (GetOpenFileNameW(&dialog)) {
    // Cuts the buffer at the first zero, or the path would carry thousands of trailing zeros.
    picked.resize(wcslen(picked.c_str()));
    path = win::slashPath(picked);
    return path.empty() ? DialogResult::Cancelled : DialogResult::Picked;
  }
  // Zero from CommDlgExtendedError means the player closed the dialog.
  return CommDlgExtendedError() == 0 ? DialogResult::Cancelled : DialogResult::Unavailable;
}

}  // namespace platform
