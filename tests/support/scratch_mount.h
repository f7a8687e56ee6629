// Test support: a small file system of its own mounted on a folder, for the
// failures a disk causes, for real: a disk that fills up (ENOSPC) and a folder
// that may not be written (EROFS). A permission bit can't stand in for either:
// root, as CI runs, writes through it.
//
// Only on Linux, as root, where the system lets the test mount (a container may
// not): otherwise ok() is false and why() says so, for GTEST_SKIP.
//
//   ScratchMount disk(dir.path() + "disk/", 8 << 20);   // an 8 MiB tmpfs
//   if (!disk.ok()) GTEST_SKIP() << disk.why();
//   ASSERT_TRUE(disk.fillLeaving(256 << 10));             // all but 256 KiB used
//   ASSERT_TRUE(disk.makeReadOnly());                     // or: nothing may be written
//   ScratchMount game(gameFolder, ScratchMount::BindReadOnly{});  // a folder as it is, read-only
//
// The destructor unmounts (detaching it if something still has a file open), so
// the object must go before the folder it is mounted on is removed.
#pragma once

#include <cstdint>
#include <string>

class ScratchMount {
 public:
  // Mounts a tmpfs of `bytes` on `folder` (made when missing).
  ScratchMount(const std::string& folder, std::uint64_t bytes);
  // Binds `folder` (which must exist) onto itself read-only: what it holds stays
  // as it is, and nothing below it may be written.
  struct BindReadOnly {};
  ScratchMount(const std::string& folder, BindReadOnly);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& folder() const { return folder_; }

  // Bytes still free for a file.
  std::uint64_t freeBytes() const;
  // Writes one file (`name` in the folder) until at most `leave` bytes are free.
  // False when it couldn't.
  bool fillLeaving(std::uint64_t leave, const std::string& name = ".filler");
  // Mounts it again read-only: every write below it fails with EROFS, root's too.
  bool makeReadOnly();
  // Makes it writable again.
  bool makeWritable();

 private:
  std::string folder_;
  std::string why_;
  bool mounted_ = false;
  bool bound_ = false;  // a bind of a folder that was there, not a tmpfs of our own
  std::uint64_t bytes_ = 0;
};
