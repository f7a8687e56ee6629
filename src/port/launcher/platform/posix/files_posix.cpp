// POSIX implementation of the platform layer's careful file calls: bounded reads
// of regular files only, writes that reach the disk, and folder entries that last.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/platform.h"
#include "platform/posix/fd_posix.h"

namespace platform {

namespace {

using posix::Fd;
using posix::writeAll;

// fsync, then close, both checked: a full disk or a failing device can show up
// only here.
bool syncAndClose(Fd& file) {
  bool synced = ::fsync(file.fd) == 0;
  int saved = errno;
  bool closed = ::close(file.release()) == 0;
  if (!synced) {
    errno = saved;
  }
  return synced && closed;
}

void setError(int* error) {
  if (error != nullptr) {
    *error = errno;
  }
}

}  // namespace

std::uint64_t processId() { return std::uint64_t(::getpid()); }

bool readRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& out) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) {
    return false;
  }
  struct stat st;
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > maxBytes) {
    return false;
  }
  std::string data;
  data.reserve(size_t(st.st_size));
  std::unique_ptr<char[]> chunk(new char[65536]);
  for (;;) {
    ssize_t n = ::read(file.fd, chunk.get(), 65536);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      break;
    }
    // A file that grows while it is read is held to the same limit.
    if (std::uint64_t(n) > maxBytes - data.size()) {
      return false;
    }
    data.append(chunk.get(), size_t(n));
  }
  out = std::move(data);
  return true;
}

bool writeFileSynced(const std::string& path, const std::string& bytes, int* error) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.fd < 0 || !writeAll(file.fd, bytes.data(), bytes.size()) || !syncAndClose(file)) {
    setError(error);
    return false;
  }
  return true;
}

bool copyFileSynced(const std::string& from, const std::string& to, int* error) {
  Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
    setError(error);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    setError(error);
    return false;
  }
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.fd < 0) {
    setError(error);
    return false;
  }
  constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    ssize_t n = ::read(in.fd, buffer.get(), kChunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 || (n > 0 && !writeAll(out.fd, buffer.get(), size_t(n)))) {
      setError(error);
      return false;
    }
    if (n == 0) {
      break;
    }
  }
  if (!syncAndClose(out)) {
    setError(error);
    return false;
  }
  return true;
}

bool syncFile(const std::string& path) {
  // Linux flushes a file through any descriptor of it, a read-only one too.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) {
    return false;
  }
  return ::fsync(file.fd) == 0;
}

bool syncFolder(const std::string& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) {
    return false;
  }
  return ::fsync(dir.fd) == 0;
}

bool isCrossDevice(int error) { return error == EXDEV; }

bool isInUse(int error) { return error == EBUSY || error == ETXTBSY || error == EACCES || error == EPERM; }

bool isDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

bool isWriteRefused(int error) { return error == EROFS || error == EACCES || error == EPERM; }

bool setAsideRunningProgram(const std::string& path, const std::string& aside) {
  // A second name for the same file: the program stays at `path` until the
  // replacing rename, so there is never a moment without a launcher to start.
  return ::link(path.c_str(), aside.c_str()) == 0;
}

}  // namespace platform
