// Test support (Linux, as root): a real full disk and a real read-only folder.
// A small tmpfs mounted on a folder fills up like a disk; a folder bound onto
// itself read-only refuses every write, root's too (root ignores permissions,
// so chmod can't make one). Unmounted when the object goes away. Elsewhere (not
// root, Windows, a system that refuses the mount) ok() is false and why() says
// why: the test skips.
//
//   ScratchMount disk = ScratchMount::tmpfs(dir.path() + "game", 1 << 20);
//   if (!disk.ok()) GTEST_SKIP() << disk.why();
#pragma once

#include <cstdint>
#include <string>

class ScratchMount {
 public:
  // A tmpfs of `bytes` on `folder` (made when missing).
  static ScratchMount tmpfs(const std::string& folder, uint64_t bytes);
  // `folder` (which must exist) bound onto itself, read-only.
  static ScratchMount readOnly(const std::string& folder);

  ScratchMount(ScratchMount&& other) noexcept;
  ScratchMount& operator=(ScratchMount&&) = delete;
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  ~ScratchMount();

  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  ScratchMount() = default;
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};
