/*
 * Checks how skin pictures are found and chosen, using real files in temporary folders.
 * scanSkinPictures makes the list: it filters by name, size and the first 24 bytes, then sorts by
 * time and cuts to a limit. chooseSkinPicture reads one picked file in full and either returns the
 * picture with its arm shape or a title and message to show. The folders to scan and the system's
 * file dialog depend on environment variables, so those tests set HOME, PATH, the XDG values and
 * the display variables before they call anything.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/user_folders.h"
#include "skins/skin_picker.h"
#include "storage/paths.h"
#include "support/bytes_read.h"
#include "support/temp_dir.h"
#include "test_pictures.h"

namespace {

// A skin with a real PNG header; pad makes the file larger without changing the picture.
std::string skinPng(int height = 64, size_t pad = 0) {
  std::string png = testpics::png(testpics::coordinates(64, height));
  return pad == 0 ? png : testpics::paddedPng(png, pad);
}

// Sets the access and the modification time to the same whole second, so that tests can make exact
// ties. A failed ASSERT here leaves this helper but not the test that called it.
void setModified(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = time_t(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> names(const std::vector<SkinFile>& files) {
  std::vector<std::string> out;
  for (const SkinFile& f : files) {
    out.push_back(f.folder + "/" + f.name);
  }
  return out;
}

}  // namespace

TEST(SkinPicker, HeaderTest) {
  std::string good = skinPng(64).substr(0, 24);
  std::string old = skinPng(32).substr(0, 24);
  // Writes both sizes with the highest byte first, as PNG stores them: width in bytes 16 to 19,
  // height in 20 to 23. A width of 128 becomes 0, 0, 0, 0x80.
  auto withSize = [&](uint32_t w, uint32_t h) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) {
      s[size_t(16 + i)] = char((w >> (24 - 8 * i)) & 0xff);
      s[size_t(20 + i)] = char((h >> (24 - 8 * i)) & 0xff);
    }
    return s;
  };
  std::string noIhdr = good;
  noIhdr[12] = 'X';
  std::string badSignature = good;
  badSignature[1] = 'Q';
  struct Case {
    const char* what;
    std::string head;
    bool ok;
  };
  // 64 << 24 is stored as 0x40, 0, 0, 0, which a reader with the wrong byte order would take for
  // 64. The 23-byte case lacks the last byte of the height, so the size can't be known.
  const Case cases[] = {
      {"64 x 64", good, true},
      {"64 x 32", old, true},
      {"64 x 48", withSize(64, 48), false},
      {"128 x 64", withSize(128, 64), false},
      {"width 64 << 8 (byte order)", withSize(64u << 24, 64u << 24), false},
      {"no IHDR", noIhdr, false},
      {"bad signature", badSignature, false},
      {"23 bytes", good.substr(0, 23), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeSkinHeader(c.head), c.ok) << c.what;
  }
}

TEST(SkinPicker, ListsOnlyCandidatesAndSkipsWhatCantBeRead) {
  TempDir dir("qm-picker");
  std::string downloads = dir.path() + "Downloads/";
  dir.write("Downloads/steve.png", skinPng());
  dir.write("Downloads/OLD.PNG", skinPng(32));
  dir.write("Downloads/Mixed.Png", skinPng());
  dir.write("Downloads/.hidden.png", skinPng());
  dir.write("Downloads/notes.png.txt", skinPng());
  dir.write("Downloads/photo.jpg", skinPng());
  dir.write("Downloads/noext", skinPng());
  dir.write("Downloads/big.png", testpics::solidPng(128, 128));
  dir.write("Downloads/short.png", skinPng().substr(0, 20));
  dir.write("Downloads/edge.png", skinPng(64, 262144 - skinPng().size() - 12 - 8));  // exactly 256 KiB
  dir.write("Downloads/heavy.png", skinPng(64, 262144));                            // over 256 KiB
  // The case tests the limit only if the file is exactly 262,144 bytes, so the padding sum above
  // is checked on disk. This size is still listed; heavy.png, which is larger, is not.
  ASSERT_EQ(std::ifstream(downloads + "edge.png", std::ios::ate).tellg(), 262144);
  ASSERT_EQ(::mkdir((downloads + "folder.png").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((downloads + "pipe.png").c_str(), 0644), 0);  // must not hang the scan
  // Links are followed: one to a good picture is listed under its own name, one that leads nowhere
  // is skipped without an error.
  ASSERT_EQ(::symlink((downloads + "steve.png").c_str(), (downloads + "linked.png").c_str()), 0);
  ASSERT_EQ(::symlink((downloads + "nowhere.png").c_str(), (downloads + "dangling.png").c_str()), 0);
  dir.write("Downloads/locked.png", skinPng());
  ASSERT_EQ(::chmod((downloads + "locked.png").c_str(), 0), 0);
  bool root = ::geteuid() == 0;

  std::vector<SkinFile> files = scanSkinPictures({{downloads, "Downloads"}}, 60);
  std::vector<std::string> found = names(files);
  // The files are made at nearly the same moment, so their order by time isn't predictable; this
  // test is about which ones are found.
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = {"Downloads/Mixed", "Downloads/OLD", "Downloads/edge", "Downloads/linked",
                                       "Downloads/steve"};
  if (root) {
    expected.push_back("Downloads/locked");  // root reads it anyway
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(found, expected);
  for (const SkinFile& f : files) {
    // name has lost its extension but path keeps it as written, so OLD must still lead to OLD.PNG.
    EXPECT_EQ(f.path, downloads + f.name + f.path.substr(f.path.rfind('.')));
    EXPECT_GT(f.modified, 0);
  }
}

TEST(SkinPicker, NewestFirstAndFolderOrderForEqualTimes) {
  TempDir dir("qm-picker");
  std::vector<SkinFolder> folders = {{dir.path() + "Downloads/", "Downloads"},
                                     {dir.path() + "Desktop", "Desktop"},
                                     {dir.path() + "Pictures/", "Pictures"},
                                     {dir.path() + "skins/", "Launcher skins"}};
  struct File {
    const char* path;
    int64_t time;
  };
  // The ties are made in the reverse of the folder order, so the expected result can't come from
  // the order of creation.
  const File made[] = {
      {"skins/tie-s.png", 1000},     {"Pictures/tie-p.png", 1000}, {"Desktop/tie-d.png", 1000},
      {"Downloads/tie-a.png", 1000}, {"Pictures/newest.png", 5000}, {"Downloads/old.png", 10},
      {"Desktop/middle.png", 2000},
  };
  for (const File& f : made) {
    setModified(dir.write(f.path, skinPng()), f.time);
  }
  std::vector<SkinFile> files = scanSkinPictures(folders, 60);
  EXPECT_EQ(names(files), (std::vector<std::string>{"Pictures/newest", "Desktop/middle", "Downloads/tie-a",
                                                    "Desktop/tie-d", "Pictures/tie-p", "Launcher skins/tie-s",
                                                    "Downloads/old"}));
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].modified, 5000);

  // The limit has to apply after all folders are merged and sorted. The newest picture is in the
  // third folder, and stopping after the first three files found would lose it.
  std::vector<SkinFile> three = scanSkinPictures(folders, 3);
  EXPECT_EQ(names(three), (std::vector<std::string>{"Pictures/newest", "Desktop/middle", "Downloads/tie-a"}));
}

TEST(SkinPicker, OneFolderUnderTwoNamesIsListedOnce) {
  TempDir dir("qm-picker");
  dir.write("Downloads/a.png", skinPng());
  ASSERT_EQ(::symlink((dir.path() + "Downloads").c_str(), (dir.path() + "Desktop").c_str()), 0);
  // Three of these paths lead to the same folder, but as text they all differ, so comparing
  // strings wouldn't be enough. The first label wins. A missing folder and an empty path add
  // nothing and don't stop the scan.
  std::vector<SkinFolder> folders = {{dir.path() + "Downloads/", "Downloads"},
                                     {dir.path() + "Desktop/", "Desktop"},
                                     {dir.path() + "Downloads/../Downloads", "Downloads again"},
                                     {dir.path() + "missing/", "Missing"},
                                     {"", "Empty"}};
  EXPECT_EQ(names(scanSkinPictures(folders, 60)), (std::vector<std::string>{"Downloads/a"}));
}

TEST(SkinPicker, LimitsAListOfSixtyFromFourThousandEntriesPerFolder) {
  TempDir dir("qm-picker");
  std::string folder = dir.path() + "crowded/";
  std::string png = skinPng();
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  for (int i = 0; i < 4100; ++i) {
    std::ofstream(folder + "s" + std::to_string(i) + ".png", std::ios::binary) << png;
  }
  // The large limit lets the cap per folder show by itself: 4,000 of the 4,100 files are looked
  // at. The second call then cuts that to 60.
  EXPECT_EQ(scanSkinPictures({{folder, "crowded"}}, 100000).size(), 4000u);
  EXPECT_EQ(scanSkinPictures({{folder, "crowded"}}, 60).size(), 60u);
}

// The picker reads the first 24 bytes of each candidate and nothing more,
// even when the candidates are large.
TEST(SkinPicker, ReadsNoMoreThanTheHeaderOfEachFile) {
  TempDir dir("qm-picker");
  const int count = 40;
  for (int i = 0; i < count; ++i) {
    dir.write("d/skin" + std::to_string(i) + ".png", skinPng(64, 200000));
  }
  dir.write("d/notes.txt", std::string(100000, 'n'));
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  if (!bytesRead(a)) {
    GTEST_SKIP() << "no /proc/self/io here";
  }
  // Nothing happens between the first two readings, so their difference is the cost of taking one.
  ASSERT_TRUE(bytesRead(b));
  std::vector<SkinFile> files = scanSkinPictures({{dir.path() + "d/", "d"}}, 60);
  ASSERT_TRUE(bytesRead(c));
  EXPECT_EQ(files.size(), size_t(count));
  uint64_t measuring = b - a;  // what reading /proc/self/io itself costs
  // That file grows by a byte whenever one of its counters gains a digit, which can
  // happen between the two readings; a file read past its header costs kilobytes.
  const uint64_t kDigitsGained = 32;
  // c - b holds the scan and one reading, and the reading is taken off again. For 40 files the
  // bound is 40 * 24 + 32 = 992 bytes, so reading even one 200,000-byte picture in full would
  // break it.
  EXPECT_LE(c - b - measuring, uint64_t(count) * 24 + kDigitsGained);
}

TEST(SkinPicker, FolderLabelsAndDisplayNames) {
  EXPECT_EQ(folderLabel("/home/ann/Downloads/"), "Downloads");
  EXPECT_EQ(folderLabel("/home/ann/Bilder"), "Bilder");
  EXPECT_EQ(folderLabel("C:\\Users\\ann\\Desktop\\"), "Desktop");

  struct Case {
    const char* path;
    const char* name;
  };
  // Both kinds of slash end a folder, even mixed in one path. Just the final .png goes, in either
  // case, so "my.skin.PNG" keeps its inner dot. A file called ".png" keeps its name, as nothing
  // would be left, and a dot in a folder's name doesn't count.
  const Case cases[] = {
      {"/home/ann/Downloads/Steve.png", "Steve"},
      {"C:\\Users\\ann\\my.skin.PNG", "my.skin"},
      {"mixed/sep\\arators.png", "arators"},
      {"/x/.png", ".png"},
      {"/x/.hidden.png", ".hidden"},
      {"/x/noext", "noext"},
      {"dir.d/file", "file"},
      {"plain.png", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skinDisplayName(c.path), c.name) << c.path;
  }
}

TEST(SkinPicker, ChoosingAPicture) {
  TempDir dir("qm-picker");
  SkinPicture slim = testpics::coordinates(64, 64);
  // Clears the smallest area that makes a skin slim: columns 50 and 51 in rows 16 to 19, columns
  // 54 and 55 in rows 20 to 31.
  for (int y = 16; y <= 31; ++y) {
    for (int x : {50, 51, 54, 55}) {
      if (y <= 19 ? (x == 50 || x == 51) : (x == 54 || x == 55)) {
        slim.pixels[size_t(y * 64 + x) * 4 + 3] = 0;
      }
    }
  }
  std::string slimPath = dir.write("slim.png", testpics::png(slim));
  std::string oldPath = dir.write("old.png", skinPng(32));
  std::string largePath = dir.write("large.png", skinPng(64, 1000000));  // too big for the list, fine to choose
  // The padding alone is 4 MiB, so with the picture added the file is over what readSkinFile
  // accepts.
  std::string hugePath = dir.write("huge.png", skinPng(64, 4194304));
  std::string wrongPath = dir.write("wrong.png", testpics::solidPng(128, 128));
  std::string textPath = dir.write("text.png", "hello, not a picture at all");

  SkinChoice c = chooseSkinPicture(slimPath, "slim");
  ASSERT_TRUE(c.ok) << c.message;
  EXPECT_TRUE(c.slim);
  EXPECT_EQ(c.name, "slim");
  EXPECT_EQ(c.path, slimPath);
  EXPECT_EQ(c.picture.pixels, slim.pixels);

  c = chooseSkinPicture(oldPath, "old");
  ASSERT_TRUE(c.ok) << c.message;
  EXPECT_FALSE(c.slim) << "an old skin's empty lower half must not look slim";
  EXPECT_EQ(c.picture.height, 64);
  SkinPicture uploaded;
  std::string error;
  // c.png is decoded again because it is separate from c.picture, and both must have the converted
  // layout.
  ASSERT_TRUE(loadSkinPicture(c.png, uploaded, error));
  EXPECT_EQ(uploaded.height, 64) << "an old skin is uploaded in the new layout";
  EXPECT_EQ(uploaded.pixels, toSquareLayout(testpics::coordinates(64, 32)).pixels);

  EXPECT_TRUE(chooseSkinPicture(largePath, "large").ok);

  struct Failure {
    std::string path;
    std::string title;
    std::string message;
  };
  // The title tells the two kinds of failure apart: a file that can't be read at all, and one that
  // was read but isn't a usable skin.
  const Failure failures[] = {
      {hugePath, "Can't Open That Picture", "The launcher couldn't read " + hugePath},
      {dir / "missing.png", "Can't Open That Picture", "The launcher couldn't read " + dir / "missing.png"},
      {wrongPath, "Can't Use That Picture",
       "A skin is a 64 x 64 picture (or the old 64 x 32 kind). This one is 128 x 128."},
      {textPath, "Can't Use That Picture", "That file isn't a PNG picture."},
  };
  for (const Failure& f : failures) {
    SkinChoice bad = chooseSkinPicture(f.path, "x");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.title, f.title);
    EXPECT_EQ(bad.message, f.message);
  }
}

TEST(SkinPicker, UserFoldersFromUserDirsFile) {
  TempDir dir("qm-home");
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(platform::userFolder(platform::UserFolder::Downloads), dir.path() + "Downloads/");
  EXPECT_EQ(platform::userFolder(platform::UserFolder::Desktop), dir.path() + "Desktop/");
  EXPECT_EQ(platform::userFolder(platform::UserFolder::Pictures), dir.path() + "Pictures/");

  // Covers the forms a line can take: a comment, a \r before the line end, $HOME at the start, an
  // absolute path, and quotes escaped inside the value. Of the two lines for Pictures the later
  // one counts.
  dir.write(".config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\n"
            "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\r\n"
            "XDG_DESKTOP_DIR=\"$HOME/\"\n"
            "XDG_PICTURES_DIR=\"/srv/pics\"\n"
            "XDG_PICTURES_DIR=\"/srv/My \\\"Pics\\\"\"\n");
  EXPECT_EQ(platform::userFolder(platform::UserFolder::Downloads), dir.path() + "Herunterladen/");
  EXPECT_EQ(platform::userFolder(platform::UserFolder::Desktop), "") << "pointing at home switches it off";
  EXPECT_EQ(platform::userFolder(platform::UserFolder::Pictures), "/srv/My \"Pics\"/");

  TempDir other("qm-config");
  other.write("user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  ScopedEnv config2("XDG_CONFIG_HOME", other.path().c_str());
  // $HOME in the file still means the HOME variable, not the folder the file was found in.
  EXPECT_EQ(platform::userFolder(platform::UserFolder::Desktop), dir.path() + "Schreibtisch/");
  // The new file has no line for Downloads, so the built-in default applies; Herunterladen from
  // the other config folder must not come back.
  EXPECT_EQ(platform::userFolder(platform::UserFolder::Downloads), dir.path() + "Downloads/");

  std::vector<SkinFolder> folders = skinPictureFolders();
  // The first three folders don't exist here and are listed all the same, since the scan passes
  // over missing ones. Labels come from the real folder names, hence Schreibtisch.
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[0].label, "Downloads");
  EXPECT_EQ(folders[1].label, "Schreibtisch");
  EXPECT_EQ(folders[2].label, "Pictures");
  EXPECT_EQ(folders[3].label, "Launcher skins");
  EXPECT_EQ(folders[3].path, prefsFolder() + "skins/");
  EXPECT_TRUE(folderExists(skinsFolder()));
}

// The dialog program is found on PATH and run without a shell; its answer is
// the path on standard output. A stand-in "zenity" records what it was given.
TEST(SkinPicker, FileDialogThroughZenityOrKdialog) {
  TempDir bin("qm-bin");
  TempDir home("qm-home");
  std::string picked = bin.write("picked skin.png", skinPng());
  // The script writes each argument followed by a line "--" to a .args file, so a value split at
  // its spaces would show. It then prints the answer and exits with the given code. The answer
  // stands in single quotes in the script, so it must not contain one itself.
  auto fakeDialog = [&](const char* name, int exitCode, const std::string& answer) {
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"" + bin.path() +
                         name + ".args\"\nprintf '%s\\n' '" + answer + "'\nexit " + std::to_string(exitCode) + "\n";
    std::string path = bin.write(name, script);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  };
  // PATH holds just this folder, so a dialog program installed on the machine can't be started by
  // the test. The scripts name /bin/sh in full and so still run.
  ScopedEnv path("PATH", bin.path().c_str());
  ScopedEnv homeEnv("HOME", home.path().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv display("DISPLAY", ":77");
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");

  fakeDialog("zenity", 0, picked);
  SkinDialog d = pickSkinFileDialog(0);
  EXPECT_TRUE(d.available);
  EXPECT_EQ(d.path, picked);
  EXPECT_EQ(bin.read("zenity.args"), "--file-selection\n--\n--title=Pick a Skin Picture\n--\n--filename=" +
                                         home.path() + "Downloads/\n--\n--file-filter=PNG pictures | *.png *.PNG\n--\n"
                                         "--file-filter=All files | *\n--\n");

  // Exit code 1 means the player closed the dialog: it was available, there is just no choice.
  // Code 5 further down counts as a dialog that didn't work.
  fakeDialog("zenity", 1, "");
  d = pickSkinFileDialog(0);
  EXPECT_TRUE(d.available);
  EXPECT_EQ(d.path, "") << "cancelled";

  fakeDialog("kdialog", 0, picked);
  {
    // Both programs are on PATH now, so the desktop's name decides that kdialog is used. The
    // window number goes in with --attach; the zenity call with 0 had no such argument.
    ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
    d = pickSkinFileDialog(4242);
    EXPECT_EQ(d.path, picked);
    EXPECT_EQ(bin.read("kdialog.args"), "--title\n--\nPick a Skin Picture\n--\n--attach\n--\n4242\n--\n"
                                        "--getopenfilename\n--\n" +
                                            home.path() + "Downloads/\n--\n*.png *.PNG|PNG pictures\n*|All files\n--\n");
  }

  fakeDialog("zenity", 0, bin.path() + "gone.png");
  EXPECT_EQ(pickSkinFileDialog(0).path, "") << "a path that doesn't exist is no choice";

  fakeDialog("zenity", 5, "");
  ::unlink((bin.path() + "kdialog").c_str());
  d = pickSkinFileDialog(0);
  EXPECT_FALSE(d.available) << "a dialog that can't open itself";

  ::unlink((bin.path() + "zenity").c_str());
  d = pickSkinFileDialog(0);
  EXPECT_FALSE(d.available);
  EXPECT_EQ(d.title, "No File Picker Here");
  EXPECT_NE(d.message.find(skinsFolder()), std::string::npos) << d.message;
}

TEST(SkinPicker, NoDialogWithoutADisplay) {
  // PATH is left alone here, so a dialog program may well be installed; the missing display must
  // be reason enough not to use it.
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  SkinDialog d = pickSkinFileDialog(0);
  EXPECT_FALSE(d.available);
  EXPECT_EQ(d.path, "");
}
