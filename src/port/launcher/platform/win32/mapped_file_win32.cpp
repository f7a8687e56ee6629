#include <io.h>
#include <windows.h>


#include "platform/mapped_file.h"
#include "platform/win32/wide.h"

namespace platform {

bool MappedFile::open(const std::string& path) {
  close();
  HANDLE file = CreateFileW(win::widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  LARGE_INTEGER size;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                 GetFileSizeEx(file, &size);
  if (!regular) {
    (void)CloseHandle(file);
    return false;
  }
  if (size.QuadPart == 0) {
    (void)CloseHandle(file);
    return true;  // Windows can't map an empty file; there is nothing to map
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  (void)CloseHandle(file);  // the mapping keeps the file open
  if (mapping == nullptr) {
    return false;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    (void)CloseHandle(mapping);
    return false;
  }
  data_ = static_cast<const unsigned char*>(view);
  size_ = uint64_t(size.QuadPart);
  handle_ = mapping;
  return true;
}

void MappedFile::close() {
  if (data_ != nullptr) {
    (void)UnmapViewOfFile(data_);  // only fails for an address that isn't a view, which this is
  }
  if (handle_ != nullptr) {
    (void)CloseHandle(static_cast<HANDLE>(handle_));
  }
  data_ = nullptr;
  size_ = 0;
  handle_ = nullptr;
}

bool seekFile(std::FILE* file, uint64_t offset) { return _fseeki64(file, int64_t(offset), SEEK_SET) == 0; }

bool syncStream(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

// Windows's lazy writer starts on its own; there is no request to start it sooner
// that doesn't also wait.
bool startWriteback(std::FILE* file) { return std::fflush(file) == 0; }

}  // namespace platform
