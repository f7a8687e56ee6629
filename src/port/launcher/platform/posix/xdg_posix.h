// The XDG Base Directory rule, in one place for every POSIX caller: the
// launcher's data folder (XDG_DATA_HOME), the sealing key and the user-dirs.dirs
// file (both XDG_CONFIG_HOME).
//
// A variable that is unset, empty or relative is ignored, as the specification
// says ("If an implementation encounters a relative path in any of these
// variables it should consider the path invalid and ignore it"); the folder is
// then the default under the home folder. Pure reads of the environment: safe
// from any thread, never throws, creates nothing.
#pragma once

#include <string>

namespace platform::posix {

// The XDG base folder named by variable ("XDG_CONFIG_HOME"), ending in '/': its
// value when absolute, else home + underHome (".config"). home is the caller's
// home folder (with or without a final '/'); "" when the variable is unusable
// and home is empty.
std::string xdgBaseFolder(const char* variable, const std::string& home, const char* underHome);

}  // namespace platform::posix
