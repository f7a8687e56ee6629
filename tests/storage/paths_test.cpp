/*
 * Runs the path and file helpers against a real file system: how environment overrides and the
 * executable's place decide the folders, how paths are tidied, and what reads, writes and listings
 * do when they fail. Failed writes are provoked with process limits on open files and file size,
 * and the old contents are then read back. Those limits belong to the whole process, so they must
 * be restored before a test goes on to use files.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <random>

#include "storage/paths.h"
#include "support/temp_dir.h"

namespace {

// While it lives, this process can't open another file: every descriptor from 3
// up is over the limit. Works for root too, unlike a read-only folder.
class NoNewFiles {
 public:
  // Lowers the soft limit and leaves the hard one alone, so the destructor can raise it again
  // without special rights.
  NoNewFiles() {
    getrlimit(RLIMIT_NOFILE, &old_);
    struct rlimit none = old_;
    none.rlim_cur = 3;
    setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoNewFiles() { setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  struct rlimit old_;
};

}  // namespace

// Folders come back with forward slashes and one at the end (D:\Games\QM gives D:/Games/QM/),
// while the exe path is handed back character for character.
TEST(Paths, OverridesAreNormalisedExceptTheGameExe) {
  ScopedEnv run("QM_GAME_RUN", "D:\\Games\\QM");
  ScopedEnv exe("QM_GAME_EXE", "D:\\x.exe");
  ScopedEnv data("QM_LAUNCHER_DATA", "/opt/qm data/");
  EXPECT_EQ(gameFolder(), "D:/Games/QM/");
  EXPECT_EQ(gameExe(), "D:\\x.exe");
  EXPECT_EQ(launcherDataFolder(), "/opt/qm data/");
}

TEST(Paths, EmptyOverridesCountAsUnset) {
  ScopedEnv run("QM_GAME_RUN", "");
  ScopedEnv exe("QM_GAME_EXE", "");
  ScopedEnv data("QM_LAUNCHER_DATA", "");
  EXPECT_EQ(launcherDataFolder(), baseFolder() + "launcher-data/");
  EXPECT_EQ(gameFolder(), baseFolder() + "game/");
  EXPECT_EQ(gameExe(), baseFolder() + "game/MinecraftQuillmark.exe");
}

TEST(Paths, BaseFolderIsTheExecutablesFolder) {
  std::string base = baseFolder();
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(base.back(), '/');
  // rfind from position 0 can match only at the start, so 0 means the path begins with base.
  EXPECT_EQ(ownExePath().rfind(base, 0), 0u) << ownExePath() << " not under " << base;
  EXPECT_TRUE(folderExists(base));
}

TEST(Paths, NormalizeFolder) {
  // Empty must stay empty: adding the slash would turn it into the root folder.
  EXPECT_EQ(normalizeFolder(""), "");
  EXPECT_EQ(normalizeFolder("a\\b"), "a/b/");
  EXPECT_EQ(normalizeFolder("a/b/"), "a/b/");
  EXPECT_EQ(normalizeFolder("C:\\"), "C:/");
}

TEST(Paths, Trim) {
  EXPECT_EQ(trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(trim(" \t\r\n "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("x"), "x");
}

TEST(Files, FolderExistsIgnoresTrailingSeparators) {
  TempDir dir;
  std::string sub = dir / "Games";
  ASSERT_TRUE(makeFolders(sub));
  dir.write("plain.txt", "x");
  EXPECT_TRUE(folderExists(sub));
  EXPECT_TRUE(folderExists(sub + "//"));
  EXPECT_TRUE(folderExists(sub + "\\"));
  // The root is nothing but a separator, so ignoring trailing ones must not reduce it to the empty
  // path, which is refused below.
  EXPECT_TRUE(folderExists("/"));
  EXPECT_FALSE(folderExists(dir / "plain.txt"));
  EXPECT_FALSE(folderExists(dir / "missing/"));
  EXPECT_FALSE(folderExists(""));
}

TEST(Files, MakeFoldersCreatesEveryLevelWithSpacesAndUtf8) {
  TempDir dir;
  std::string deep = dir / "a b/Zoë's ñame/c\\d/";
  EXPECT_TRUE(makeFolders(deep));
  EXPECT_TRUE(folderExists(dir / "a b"));
  EXPECT_TRUE(folderExists(dir / "a b/Zoë's ñame/c/d"));
  EXPECT_TRUE(makeFolders(deep));  // existing levels are fine
  dir.write("file", "x");
  EXPECT_FALSE(makeFolders(dir / "file/below"));
}

TEST(Files, ReadFileReadsWholeFilesAndLeavesOutAloneOnFailure) {
  TempDir dir;
  // A fixed seed gives the same bytes on each run. 200000 bytes make three chunks of 65536 and
  // 3392 left over.
  std::mt19937 rng(3);
  std::string big(200000, '\0');  // several 64 KiB chunks and a partial one
  for (char& c : big) {
    c = char(rng());
  }
  std::string path = dir.write("dåta bin", big);
  std::string out = "old";
  ASSERT_TRUE(readFile(path, out, big.size()));
  EXPECT_EQ(out, big);
  out = "kept";
  EXPECT_FALSE(readFile(dir / "missing", out, kFileMiB));
  EXPECT_EQ(out, "kept");
  dir.write("empty", "");
  // An empty file fits a limit of 0 and counts as a successful read, so out is emptied rather than
  // kept.
  EXPECT_TRUE(readFile(dir / "empty", out, 0));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fileExists(path));
  EXPECT_FALSE(fileExists(dir / "missing"));
  makeFolders(dir / "3.txt/");
  out = "kept";
  EXPECT_FALSE(readFile(dir / "3.txt", out, kFileMiB)) << "a folder is not a readable file";
  EXPECT_EQ(out, "kept");
}

TEST(Files, WriteFileAtomicReplacesWhole) {
  TempDir dir;
  std::string path = dir / "launcher.cfg";
  ASSERT_TRUE(writeFileAtomic(path, "first"));
  ASSERT_TRUE(writeFileAtomic(path, "second, longer"));
  EXPECT_EQ(dir.read("launcher.cfg"), "second, longer");
  EXPECT_FALSE(fileExists(path + ".tmp"));
  ASSERT_TRUE(writeFileAtomic(path, ""));
  EXPECT_EQ(dir.read("launcher.cfg"), "");
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"launcher.cfg"}) << "no temporary file is left";
}

TEST(Files, WriteFileAtomicIntoMissingFolderCreatesNothing) {
  TempDir dir;
  EXPECT_FALSE(writeFileAtomic(dir / "missing/x.cfg", "data"));
  EXPECT_FALSE(folderExists(dir / "missing"));
}

TEST(Files, FailedWritesLeaveTheOldFileWhole) {
  TempDir dir;
  std::string path = dir.write("keep.cfg", "old content");

  // No file can be opened: the write can't even start.
  {
    NoNewFiles noFiles;
    EXPECT_FALSE(writeFileAtomic(path, "new"));
  }
  EXPECT_EQ(dir.read("keep.cfg"), "old content");

  // The destination is a folder that can't be replaced: the move fails.
  std::string folderPath = dir / "taken";
  // A file can't be renamed over a folder, and the one inside shows afterwards that nothing was
  // cleared away to make room.
  makeFolders(folderPath + "/inside/");
  EXPECT_FALSE(writeFileAtomic(folderPath, "new"));
  EXPECT_TRUE(folderExists(folderPath + "/inside"));
}

TEST(Files, FullDiskLeavesTheOldFileWholeAndNoTemporary) {
  TempDir dir;
  std::string path = dir.write("big.cfg", "old content");
  // A file size limit makes the disk look full to this process, even as root.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With it ignored the
  // write fails with an error instead, and 1 MiB against 64 KiB is sure to get that far.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written = writeFileAtomic(path, std::string(1 << 20, 'n'));
  // The limit goes up before the old handler returns, so the signal can't strike in between.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(dir.read("big.cfg"), "old content");
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"big.cfg"}) << "no temporary file is left";
}

TEST(Files, ListFolderSortsByBytesAndHidesDotNames) {
  TempDir dir;
  for (const char* name : {"b.png", "A.png", ".hidden", "a.png", "Ünïcode.png"}) {
    dir.write(name, "x");
  }
  makeFolders(dir / "sub");
  // Byte order puts capital A (0x41) before small a (0x61), and Ü last because its UTF-8 form
  // starts with 0xC3. The folder sub is listed along with the files.
  std::vector<std::string> want = {"A.png", "a.png", "b.png", "sub", "Ünïcode.png"};
  EXPECT_EQ(listFolder(dir.path()), want);
  std::string noSlash = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_EQ(listFolder(noSlash), want);
  EXPECT_TRUE(listFolder(dir / "missing").empty());
}

TEST(Files, PrefsOverrideIsCreated) {
  // prefsFolder is cached per process; the test program's other tests never read it,
  // so this is its first (and only) reading.
  TempDir dir;
  std::string prefs = dir / "pr efs\\nested";
  ScopedEnv env("QM_LAUNCHER_PREFS", prefs.c_str());
  EXPECT_EQ(prefsFolder(), dir / "pr efs/nested/");
  EXPECT_TRUE(folderExists(prefsFolder()));
}
