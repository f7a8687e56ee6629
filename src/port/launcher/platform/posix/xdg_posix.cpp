/*
 * Derives a folder path from an environment variable or the home folder by joining text, without
 * checking that it exists.
 */
#include "platform/posix/xdg_posix.h"

#include "platform/platform.h"

namespace platform::posix {

std::string xdgBaseFolder(const char* variable, const std::string& home, const char* underHome) {
  std::string base = getEnv(variable);
  if (base.empty() || base[0] != '/') {
    if (home.empty()) {
      return std::string();
    }
    base = home;
    if (base.back() != '/') {
      base.push_back('/');
    }
    base += underHome;
  }
  // base is never empty here, so back() is valid; home "/home/a" with ".config" ends as
  // "/home/a/.config/".
  if (base.back() != '/') {
    base.push_back('/');
  }
  return base;
}

}  // namespace platform::posix
