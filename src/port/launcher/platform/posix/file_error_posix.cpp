/*
 * Returns the calling thread's errno, so read it before another call.
 */
#include "platform/file_error.h"

#include <cerrno>

namespace platform {

int lastFileError() { return errno; }

}  // namespace platform
