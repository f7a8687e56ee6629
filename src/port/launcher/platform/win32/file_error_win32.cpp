#include "platform/file_error.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

// The C library keeps the Windows error of the call that failed in _doserrno,
// and its own reading of it in errno. Where it found the trouble itself (a write
// that took no byte: a full disk) it sets errno only, so that comes first.
int lastFileError() {
  if (errno == ENOSPC) {
    return int(ERROR_DISK_FULL);
  }
  if (_doserrno != 0) {
    return int(_doserrno);
  }
  switch (errno) {
    case EACCES:
      return int(ERROR_ACCESS_DENIED);
    case EROFS:
      return int(ERROR_WRITE_PROTECT);
    default:
      return 0;
  }
}

}  // namespace platform
