#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>


#include "platform/mapped_file.h"
#include "platform/posix/fd_posix.h"

namespace platform {

bool MappedFile::open(const std::string& path) {
  close();
  // O_NONBLOCK: a FIFO put in the file's place never holds the caller up.
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) {
    return false;
  }
  struct stat st;
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  if (st.st_size == 0) {
    return true;  // nothing to map; data() stays null and size() 0
  }
  void* mapped = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd.fd, 0);
  if (mapped == MAP_FAILED) {
    return false;
  }
  (void)::madvise(mapped, size_t(st.st_size), MADV_SEQUENTIAL);  // a hint; the mapping works without it
  data_ = static_cast<const unsigned char*>(mapped);
  size_ = uint64_t(st.st_size);
  return true;  // the mapping outlives the descriptor
}

void MappedFile::close() {
  if (data_ != nullptr) {
    (void)::munmap(const_cast<unsigned char*>(data_), size_t(size_));  // only fails for a bad range, which this isn't
  }
  data_ = nullptr;
  size_ = 0;
}

bool seekFile(std::FILE* file, uint64_t offset) { return ::fseeko(file, off_t(offset), SEEK_SET) == 0; }

bool syncStream(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

bool startWriteback(std::FILE* file) {
  if (std::fflush(file) != 0) {
    return false;
  }
#if defined(__linux__)
  // Only a hint: a system that refuses it writes the data back later on its own.
  (void)::sync_file_range(::fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  return true;
}

}  // namespace platform
