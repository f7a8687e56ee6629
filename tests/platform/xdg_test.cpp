// The XDG Base Directory rule as the launcher's POSIX calls apply it: the data
// folder (XDG_DATA_HOME), the sealing key and the player's user-dirs.dirs (both
// XDG_CONFIG_HOME). An unset, empty or relative value is ignored and the
// default under $HOME is used; an absolute one is used as it is.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/platform.h"
#include "platform/seal.h"
#include "platform/user_folders.h"
#include "support/temp_dir.h"

namespace {

// Runs the test in the temporary folder, so a relative value would name real
// folders there (with their own user-dirs.dirs): reading them would show.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) != nullptr) {
      old_ = buffer;
    }
    ok_ = ::chdir(folder.c_str()) == 0;
  }
  ~InFolder() {
    if (!old_.empty()) {
      (void)::chdir(old_.c_str());  // the test process ends soon after anyway
    }
  }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

struct Case {
  const char* label;
  const char* value;  // null: unset; "@" starts a path inside the temporary folder
  bool ignored;       // the default under $HOME applies
};

const Case kCases[] = {
    {"unset", nullptr, true},
    {"empty", "", true},
    {"relative", "xdg", true},
    {"relative with ./", "./xdg/", true},
    {"absolute", "@xdg/", false},
    {"absolute without the final slash", "@xdg", false},
};

TEST(Xdg, RelativeValuesAreIgnoredEverywhere) {
  TempDir dir("qm-xdg");
  InFolder here(dir.path());
  ASSERT_TRUE(here.ok());
  const std::string home = dir / "home/";
  // The default config folder and the one an XDG value names (relative or not)
  // each say where Downloads is, so the answer tells which one was read.
  dir.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/FromDefault\"\n");
  dir.write("xdg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/FromVariable\"\n");
  ScopedEnv homeEnv("HOME", home.c_str());

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string value = c.value == nullptr ? std::string() : c.value;
    if (!value.empty() && value[0] == '@') {
      value = dir.path() + value.substr(1);
    }
    ScopedEnv config("XDG_CONFIG_HOME", c.value == nullptr ? nullptr : value.c_str());
    ScopedEnv data("XDG_DATA_HOME", c.value == nullptr ? nullptr : value.c_str());

    std::string configBase = c.ignored ? home + ".config/" : dir / "xdg/";
    std::string dataBase = c.ignored ? home + ".local/share/" : dir / "xdg/";
    EXPECT_EQ(platform::defaultSealKeyFile(), configBase + "Quillmark/seal.key");
    EXPECT_EQ(platform::userDataFolder("QmOrg", "QmApp"), dataBase + "QmOrg/QmApp/");
    platform::FileInfo info;
    EXPECT_TRUE(platform::fileInfo(dataBase + "QmOrg/QmApp/", info) && info.isFolder) << "made when missing";
    EXPECT_EQ(platform::userFolder(platform::UserFolder::Downloads),
              home + (c.ignored ? "FromDefault/" : "FromVariable/"));
  }
}

// Without a home folder the defaults don't exist: the data folder and the key
// have no place (the caller falls back or fails), and nothing is made.
TEST(Xdg, NoHomeAndNoUsableValueGivesNoFolder) {
  TempDir dir("qm-xdg");
  InFolder here(dir.path());
  ASSERT_TRUE(here.ok());
  ScopedEnv homeEnv("HOME", nullptr);
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/"}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    ScopedEnv config("XDG_CONFIG_HOME", value);
    ScopedEnv data("XDG_DATA_HOME", value);
    EXPECT_EQ(platform::defaultSealKeyFile(), "");
    EXPECT_EQ(platform::userDataFolder("QmOrg", "QmApp"), "");
  }
  std::vector<std::string> names;
  ASSERT_TRUE(platform::folderEntries(dir.path(), names));
  EXPECT_TRUE(names.empty()) << names.front();
}

}  // namespace

#endif  // _WIN32
