#include "platform/file_error.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

// The C library keeps the Windows error of the call that failed in _doserrno.
// Where it found the trouble itself (a write that took no byte: a full disk) it
// leaves that at 0 and says so in errno only.
int lastFileError() {
  if (_doserrno != 0) {
    return int(_doserrno);
  }
  switch (errno) {
    case ENOSPC:
      return int(ERROR_DISK_FULL);
    case EACCES:
      return int(ERROR_ACCESS_DENIED);
    case EROFS:
      return int(ERROR_WRITE_PROTECT);
    default:
      return 0;
  }
}

}  // namespace platform
