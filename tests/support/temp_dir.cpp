/*
 * Makes real folders and files for tests, and swaps environment variables through the platform
 * layer. The constructor of TempDir creates the folder and keeps its path with a trailing '/',
 * write and read resolve names against it, and the destructor hands it to removeTree.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& tag) {
#ifdef _WIN32
  // No mkdtemp on Windows: a random name, made only if nobody has it yet.
  std::random_device random;
  for (int tries = 0; path_.empty(); ++tries) {
    // A name that is taken and one that can't be created both use up a try, so an unwritable
    // temporary folder ends in an exception, not an endless loop.
    if (tries == 100) {
      throw std::runtime_error("no temporary folder could be made");
    }
    fs::path candidate = fs::temp_directory_path() / (tag + "-" + std::to_string(random() % 1000000000u));
    std::error_code ec;
    // An existing folder gives false without an error, so a taken name is never shared.
    if (fs::create_directory(candidate, ec) && !ec) {
      path_ = candidate.generic_string() + "/";  // our paths use '/' on every system
    }
  }
#else
  std::string pattern = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
  // The X's are replaced in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern + "/";
#endif
}

TempDir::~TempDir() { removeTree(path_); }

std::string TempDir::write(const std::string& relative, const std::string& bytes) const {
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return full.string();
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Read before the change below; hadOld_ tells an empty variable from an unset one.
  old_ = platform::getEnv(name, &hadOld_);
  if (value != nullptr) {
    (void)platform::setEnv(name, value);
  } else {
    (void)platform::unsetEnv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (hadOld_) {
    (void)platform::setEnv(name_.c_str(), old_);
  } else {
    (void)platform::unsetEnv(name_.c_str());
  }
}

void removeTree(const std::string& path) {
  std::error_code ec;
  // Folders made read-only by a test would stop the removal; open them up first.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Kept apart from ec, which ends the walk: one stubborn entry doesn't stop the rest.
    std::error_code ignored;
    if (it->is_directory(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  // The walk yields only what is below path, so path itself is opened here.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}
