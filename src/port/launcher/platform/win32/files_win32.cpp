// Windows implementation of the platform layer's careful file calls: bounded
// reads of regular files only, writes that reach the disk, and moving the running
// program aside, which Windows allows (deleting or overwriting it, it does not).
#include <windows.h>

#include <memory>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) {
      (void)CloseHandle(h);  // closing is checked where it matters (after writing)
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openForReading(const std::string& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder doesn't open at all.
  return CreateFileW(win::widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

HANDLE createForWriting(const std::string& path, SECURITY_ATTRIBUTES* security = nullptr) {
  return CreateFileW(win::widePath(path).c_str(), GENERIC_WRITE, 0, security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// A file on a disk, judged by what was opened: pipes, consoles and devices are not.
bool isRegularFile(HANDLE file, std::uint64_t& size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

bool writeAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// Flush, then close, both checked: a full disk or a failing device can show up
// only here.
bool flushAndClose(Handle& file) {
  bool flushed = FlushFileBuffers(file.h) != 0;
  DWORD saved = GetLastError();
  bool closed = CloseHandle(file.h) != 0;
  file.h = INVALID_HANDLE_VALUE;
  if (!flushed) {
    SetLastError(saved);
  }
  return flushed && closed;
}

void setError(int* error) {
  if (error != nullptr) {
    *error = int(GetLastError());
  }
}

}  // namespace

std::uint64_t processId() { return std::uint64_t(GetCurrentProcessId()); }

bool readRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& out) {
  Handle file(openForReading(path));
  std::uint64_t size = 0;
  if (!file.ok() || !isRegularFile(file.h, size) || size > maxBytes) {
    return false;
  }
  std::string data;
  data.reserve(size_t(size));
  constexpr DWORD kChunk = 65536;
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, chunk.get(), kChunk, &n, nullptr)) {
      return false;
    }
    if (n == 0) {
      break;
    }
    // A file that grows while it is read is held to the same limit.
    if (std::uint64_t(n) > maxBytes - data.size()) {
      return false;
    }
    data.append(chunk.get(), n);
  }
  out = std::move(data);
  return true;
}

namespace win {

bool writeFileSyncedAs(const std::string& path, const std::string& bytes, void* securityAttributes) {
  Handle file(createForWriting(path, static_cast<SECURITY_ATTRIBUTES*>(securityAttributes)));
  return file.ok() && writeAll(file.h, bytes.data(), bytes.size()) && flushAndClose(file);
}

}  // namespace win

bool writeFileSynced(const std::string& path, const std::string& bytes, int* error) {
  Handle file(createForWriting(path));
  if (!file.ok() || !writeAll(file.h, bytes.data(), bytes.size()) || !flushAndClose(file)) {
    setError(error);
    return false;
  }
  return true;
}

bool copyFileSynced(const std::string& from, const std::string& to, int* error) {
  Handle in(openForReading(from));
  std::uint64_t size = 0;
  if (!in.ok()) {
    setError(error);
    return false;
  }
  if (!isRegularFile(in.h, size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    setError(error);
    return false;
  }
  Handle out(createForWriting(to));
  if (!out.ok()) {
    setError(error);
    return false;
  }
  constexpr DWORD kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.h, buffer.get(), kChunk, &n, nullptr) || (n > 0 && !writeAll(out.h, buffer.get(), n))) {
      setError(error);
      return false;
    }
    if (n == 0) {
      break;
    }
  }
  if (!flushAndClose(out)) {
    setError(error);
    return false;
  }
  return true;
}

bool syncFile(const std::string& path) {
  // FlushFileBuffers needs a handle that may write; nothing is written through it.
  Handle file(CreateFileW(win::widePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) {
    return false;
  }
  return flushAndClose(file);
}

// NTFS journals its folder entries, and every move here is write-through.
bool syncFolder(const std::string&) { return true; }

bool isCrossDevice(int error) { return DWORD(error) == ERROR_NOT_SAME_DEVICE; }

bool isInUse(int error) {
  switch (DWORD(error)) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_USER_MAPPED_FILE:
      return true;
    default:
      return false;
  }
}

bool isDiskFull(int error) { return DWORD(error) == ERROR_DISK_FULL || DWORD(error) == ERROR_HANDLE_DISK_FULL; }

// Access denied is also a file in use (isInUse): the caller asks that first where it matters.
bool isWriteRefused(int error) { return DWORD(error) == ERROR_WRITE_PROTECT || DWORD(error) == ERROR_ACCESS_DENIED; }

bool setAsideRunningProgram(const std::string& path, const std::string& aside) {
  // A running program's file may be renamed but not replaced or deleted; the
  // new one then takes the freed name. A stale aside from an earlier update is
  // replaced.
  return MoveFileExW(win::widePath(path).c_str(), win::widePath(aside).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace platform
