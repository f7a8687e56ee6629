// Test support: real temporary folders and scoped environment variables.
#pragma once

#include <string>

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away. path() ends in '/'.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "qm");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + relative.
  std::string operator/(const std::string& relative) const { return path_ + relative; }

  // Writes a file below the folder (creating its parent folders); returns its path.
  std::string write(const std::string& relative, const std::string& bytes) const;
  // The file's bytes, or "" when it can't be read.
  std::string read(const std::string& relative) const;

 private:
  std::string path_;
};

// Sets (or unsets) an environment variable for one scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value null: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_;
};

// Removes a file or folder tree; missing paths are fine.
void removeTree(const std::string& path);
