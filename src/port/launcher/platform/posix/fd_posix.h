// What the POSIX half of the platform layer shares: a file descriptor that closes
// itself, a write that finishes or fails, a read that goes to the end, and the
// argument and environment arrays a started program takes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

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

// Up to `size` bytes, going on after interrupted and partial reads; the count
// read, less than size at the end of the file or at an error.
inline size_t readUpTo(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += size_t(n);
  }
  return got;
}

// The null-ended array of pointers into texts that execve and posix_spawn take
// (argv, envp); valid while texts is unchanged.
inline std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& t : texts) {
    pointers.push_back(t.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace platform::posix
