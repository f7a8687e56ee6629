/*
 * Gives a test a mount that lasts as long as the object: either a tmpfs of limited size or a
 * folder bound onto itself read-only. A constructor that can't mount doesn't throw; it leaves the
 * reason in why_, and the other methods then report failure or 0. Outside Linux they do so in
 * every case.
 */
#include "support/scratch_mount.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#if defined(__linux__)
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "storage/paths.h"

#if defined(__linux__)

namespace {

// Used for the first mount and for remounts alike, so switching between read-only and writable
// keeps the same size limit.
std::string tmpfsOptions(std::uint64_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755"; }

}  // namespace

ScratchMount::ScratchMount(const std::string& folder, std::uint64_t bytes) : folder_(folder), bytes_(bytes) {
  if (::geteuid() != 0) {
    why_ = "mounting a small disk needs root";
    return;
  }
  if (!makeFolders(folder_)) {
    why_ = "can't make " + folder_;
    return;
  }
  std::string options = tmpfsOptions(bytes);
  if (::mount("qm-scratch", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = "can't mount a tmpfs here: " + std::string(std::strerror(errno));
    return;
  }
  mounted_ = true;
}

ScratchMount::ScratchMount(const std::string& folder, BindReadOnly) : folder_(folder), bound_(true) {
  if (::geteuid() != 0) {
    why_ = "binding a folder read-only needs root";
    return;
  }
  // Binding the folder onto itself makes it a mount of its own, whose flags can change without
  // touching the filesystem around it. Linux doesn't apply a read-only flag in the binding call
  // itself, hence the second step below.
  if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why_ = "can't bind the folder: " + std::string(std::strerror(errno));
    return;
  }
  // Set before makeReadOnly(), which refuses to act while this is false; taken back if that step
  // fails.
  mounted_ = true;
  if (!makeReadOnly()) {
    why_ = "can't make the bound folder read-only: " + std::string(std::strerror(errno));
    (void)::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
}

ScratchMount::~ScratchMount() {
  if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
    (void)::umount2(folder_.c_str(), MNT_DETACH);  // still busy: gone once the last file is closed
  }
}

// A result of 0 can mean a full disk, no mount or a failed query.
std::uint64_t ScratchMount::freeBytes() const {
  struct statvfs info;
  if (!mounted_ || ::statvfs(folder_.c_str(), &info) != 0) {
    return 0;
  }
  return std::uint64_t(info.f_bavail) * info.f_frsize;
}

// Appends real zero bytes until about `leave` bytes stay free: with 10 MiB free and 4 MiB to
// leave, it writes six blocks of 1 MiB. `name` is joined to the folder as is, so the separator
// must already be in one of them.
bool ScratchMount::fillLeaving(std::uint64_t leave, const std::string& name) {
  std::uint64_t free = freeBytes();
  if (!mounted_ || free < leave) {
    return false;
  }
  std::FILE* file = std::fopen((folder_ + name).c_str(), "ab");
  if (file == nullptr) {
    return false;
  }
  std::vector<char> zeros(1 << 20, '\0');
  std::uint64_t left = free - leave;
  bool ok = true;
  while (ok && left > 0) {
    size_t n = size_t(std::min<std::uint64_t>(left, zeros.size()));
    ok = std::fwrite(zeros.data(), 1, n, file) == n;
    left -= n;
  }
  // fclose comes first so the file is closed even after a failed write; it also flushes buffered
  // bytes, so it can fail itself.
  ok = std::fclose(file) == 0 && ok;
  // Measured again, because the filesystem may use more than the file's own bytes.
  return ok && freeBytes() <= leave;
}

bool ScratchMount::makeReadOnly() {
  // MS_BIND on a remount limits the change to this mount's flags, leaving the underlying
  // filesystem writable elsewhere.
  if (bound_) {
    return mounted_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  return mounted_ &&
         ::mount("qm-scratch", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, tmpfsOptions(bytes_).c_str()) == 0;
}

// The same remounts without MS_RDONLY, since a remount replaces the earlier flag.
bool ScratchMount::makeWritable() {
  if (bound_) {
    return mounted_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0;
  }
  return mounted_ && ::mount("qm-scratch", folder_.c_str(), "tmpfs", MS_REMOUNT, tmpfsOptions(bytes_).c_str()) == 0;
}

#else  // not Linux

ScratchMount::ScratchMount(const std::string& folder, std::uint64_t bytes)
    : folder_(folder), why_("a small disk of its own is mounted only on Linux"), bytes_(bytes) {}
ScratchMount::ScratchMount(const std::string& folder, BindReadOnly)
    : folder_(folder), why_("a folder is bound read-only only on Linux"), bound_(true) {}
ScratchMount::~ScratchMount() = default;
std::uint64_t ScratchMount::freeBytes() const { return 0; }
bool ScratchMount::fillLeaving(std::uint64_t, const std::string&) { return false; }
bool ScratchMount::makeReadOnly() { return false; }
bool ScratchMount::makeWritable() { return false; }

#endif
