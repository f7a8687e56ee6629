#include "support/scratch_mount.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "storage/paths.h"

namespace {

#ifndef _WIN32
bool notRoot(std::string& why) {
  if (::geteuid() != 0) {
    why = "needs root (mounts a file system)";
    return true;
  }
  return false;
}
#endif

}  // namespace

ScratchMount ScratchMount::tmpfs(const std::string& folder, uint64_t bytes) {
  ScratchMount m;
#ifdef _WIN32
  (void)folder;
  (void)bytes;
  m.why_ = "no mounts on Windows";
#else
  if (notRoot(m.why_)) {
    return m;
  }
  (void)makeFolders(folder);
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    m.why_ = std::string("couldn't mount a tmpfs: ") + std::strerror(errno);
    return m;
  }
  m.folder_ = folder;
  m.mounted_ = true;
#endif
  return m;
}

ScratchMount ScratchMount::readOnly(const std::string& folder) {
  ScratchMount m;
#ifdef _WIN32
  (void)folder;
  m.why_ = "no mounts on Windows";
#else
  if (notRoot(m.why_)) {
    return m;
  }
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    m.why_ = std::string("couldn't bind the folder: ") + std::strerror(errno);
    return m;
  }
  m.folder_ = folder;
  m.mounted_ = true;
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    m.why_ = std::string("couldn't make the bound folder read-only: ") + std::strerror(errno);
    (void)::umount2(folder.c_str(), MNT_DETACH);
    m.mounted_ = false;
  }
#endif
  return m;
}

ScratchMount::ScratchMount(ScratchMount&& other) noexcept
    : folder_(std::move(other.folder_)), mounted_(other.mounted_), why_(std::move(other.why_)) {
  other.mounted_ = false;
}

ScratchMount::~ScratchMount() {
#ifndef _WIN32
  if (mounted_) {
    (void)::umount2(folder_.c_str(), MNT_DETACH);  // detached even while a file in it is still open
  }
#endif
}
