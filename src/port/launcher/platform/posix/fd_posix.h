// What the POSIX half of the platform layer shares: a file descriptor that closes
// itself, and a write that finishes or fails.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform::posix {

// Closes the descriptor when it goes, without looking at the result (a read-only or
// already flushed file has nothing to report). Where closing can tell of a lost
// write, the caller takes the descriptor with release() and checks close itself.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) {
      (void)::close(fd);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// All `size` bytes, going on after interrupted and partial writes; false when the
// descriptor takes no more.
inline bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace platform::posix
