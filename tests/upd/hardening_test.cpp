// The installer where a hostile list, an odd folder or a crash would hurt: paths
// in more than one spelling, a release that renames the launcher, a game folder
// that spans two file systems, and the order in which data, permissions and
// names reach the disk (watched with strace on a real run in a child process).
#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.h"
#endif

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/file_mode.h"
#include "upd_fixture.h"

namespace {

using upd::InstallPhase;
using upd::InstallStatus;
using upd::Installer;

const char kChildKey[] = "QM_UPD_HARDENING_KEY";        // read by this test only, never by the launcher
const char kChildFolder[] = "QM_UPD_HARDENING_FOLDER";  // the launcher folder of the child's run

class HardeningTest : public UpdTest {
 protected:
  // A list written by hand (objects stored on the site) offered as the channel's release.
  std::string offerFiles(const std::string& channel, const std::string& version,
                         const std::vector<std::pair<std::string, std::string>>& files, const std::string& runnable) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [path, content] : files) {
      storeObject(content);
      nlohmann::json entry = {{"p", path}, {"s", content.size()}, {"h", sha1Hex(content)}};
      if (path == runnable) {
        entry["x"] = 1;
      }
      entries.push_back(entry);
    }
    std::string text = nlohmann::json{{"version", version}, {"files", entries}}.dump();
    offerList(channel, version, text);
    return text;
  }
};

// `./data/x` beside an old `data/x` used to install and then delete the file it had
// just placed as "dropped": now such a list is refused before anything happens.
TEST_F(HardeningTest, AListWithASecondSpellingOfAPathIsRefusedAndNothingIsTouched) {
  std::string v1 = offerFiles("game", "1.0.0", {{"data/x", "one"}, {"MinecraftQuillmark.exe", "game"}}, "");
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  for (const char* spelling : {"./data/x", "data//x", "data/./x", "data/x/"}) {
    offerFiles("game", "2.0.0", {{spelling, "two"}, {"MinecraftQuillmark.exe", "game"}}, "");
    upd::Checker checker(setup());
    upd::CheckStatus c = check(checker);
    EXPECT_EQ(c.state, upd::CheckState::Failed) << spelling;
    EXPECT_EQ(c.message, "A file list on the update site couldn't be read.") << spelling;
    EXPECT_EQ(readFileText(gameDir() + "data/x"), "one") << spelling;
    EXPECT_EQ(readFileText(gameDir() + "qm-installed.json"), v1) << spelling;
  }
}

// A launcher release that renames its program: the running program must never
// be deleted as "dropped", and the run names the new program to start. The old
// one becomes the new program's ".old", which the new program deletes at start.
TEST_F(HardeningTest, ARenamedLauncherKeepsTheRunningProgramAndNamesTheNewOne) {
  std::string v1 = offerFiles("launcher", "1.0.0", {{"quillmark-launcher", "launcher v1"}, {"data/a", "a"}},
                              "quillmark-launcher");
  dir.write("launcher/quillmark-launcher", "launcher v1");
  dir.write("launcher/data/a", "a");
  dir.write("launcher/launcher-installed.json", v1);
  offerFiles("launcher", "2.0.0", {{"quillmark", "launcher v2"}, {"data/a", "a"}}, "quillmark");

  upd::Checker checker(setup());
  ASSERT_TRUE(check(checker).launcherUpdate);
  InstallStatus s = run(Installer::Launcher, checker);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(s.program, launcherDir() + "quillmark");
  EXPECT_EQ(readFileText(launcherDir() + "quillmark"), "launcher v2");
  EXPECT_TRUE(platform::isExecutable(launcherDir() + "quillmark"));
  EXPECT_EQ(readFileText(launcherDir() + "quillmark.old"), "launcher v1") << "the running program is kept aside";

  // A release that keeps the name names the running program itself.
  dir.write("launcher/quillmark-launcher", "launcher v2");
  offerFiles("launcher", "3.0.0", {{"quillmark-launcher", "launcher v3"}}, "quillmark-launcher");
  upd::Checker again(setup());
  ASSERT_TRUE(check(again).launcherUpdate);
  InstallStatus t = run(Installer::Launcher, again);
  ASSERT_EQ(t.phase, InstallPhase::Done) << t.message;
  EXPECT_EQ(t.program, launcherDir() + "quillmark-launcher");
}

// A newer launcher whose list can't be had is reported, not taken for "up to date".
TEST_F(HardeningTest, ALauncherListThatCantBeFetchedIsReported) {
  std::string v1 = offerFiles("launcher", "1.0.0", {{"quillmark-launcher", "launcher v1"}}, "quillmark-launcher");
  dir.write("launcher/launcher-installed.json", v1);
  std::string v2 = offerFiles("launcher", "2.0.0", {{"quillmark-launcher", "launcher v2"}}, "quillmark-launcher");
  nlohmann::json payload = nlohmann::json::parse(
      nlohmann::json::parse(readFileText(siteFolder() + "latest.json"))["body"].get<std::string>());
  server.scriptStatuses("/pc/" + payload["windows"]["launcher"]["url"].get<std::string>(), {404});
  upd::Checker checker(setup());
  upd::CheckStatus c = check(checker);
  EXPECT_EQ(c.state, upd::CheckState::Finished) << "the launcher still works, so the check itself is fine";
  EXPECT_FALSE(c.launcherUpdate);
  EXPECT_EQ(c.launcherVersion, "2.0.0");
  EXPECT_EQ(c.launcherListError, "The update site answered 404.");

  upd::Checker current(setup());
  dir.write("launcher/launcher-installed.json", v2);
  EXPECT_EQ(check(current).launcherListError, "") << "nothing to report when the launcher is current";
}

// The downloads of an install whose site stops resolving (the player's network
// went away after the check): every retry must look the name up again and the
// run ends with the look-up sentence. A 64-character label can't be put in a DNS
// query, so the resolver fails it without sending anything off this machine.
TEST_F(HardeningTest, DownloadsWhoseHostStopsResolvingSayTheNameCantBeFound) {
  offerFiles("game", "1.0.0", {{"MinecraftQuillmark.exe", "game"}, {"data/a", "a"}}, "");
  upd::Checker checker(setup());
  ASSERT_EQ(check(checker).state, upd::CheckState::Finished);
  ScopedEnv gone("QM_UPDATE_BASE", ("http://" + std::string(64, 'q') + ".invalid/pc/").c_str());
  InstallStatus s = run(Installer::Game, checker);
  EXPECT_EQ(s.phase, InstallPhase::Failed);
  EXPECT_EQ(s.message, "Couldn't download the update. Couldn't find the server. Check the internet connection.");
}

// The rest watches POSIX file systems and system calls.
#ifndef _WIN32

// A part of the game folder on another file system (here a folder linked to one
// under /dev/shm): a rename can't move a staged file there, so it is copied beside
// its place and renamed in.
TEST_F(HardeningTest, AGameFolderThatSpansTwoFileSystemsStillInstalls) {
  struct stat shm;
  struct stat here;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  char other[] = "/dev/shm/qm-upd-other-XXXXXX";
  if (::mkdtemp(other) == nullptr) {
    GTEST_SKIP() << "can't make a folder under /dev/shm";
  }
  const std::string otherFolder = std::string(other) + "/";
  ASSERT_TRUE(makeFolders(gameDir()));
  ASSERT_EQ(::symlink(other, (gameDir() + "data").c_str()), 0);

  const std::string big = noiseContent(300000, 5);
  offerFiles("game", "1.0.0",
             {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", big}, {"data/copy1", "same"}, {"data/copy2", "same"},
              {"data/run.sh", "#!/bin/sh\n"}},
             "data/run.sh");
  InstallStatus s = installGame();
  EXPECT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(readFileText(otherFolder + "world.pak"), big);
  EXPECT_EQ(readFileText(otherFolder + "copy1"), "same");
  EXPECT_EQ(readFileText(otherFolder + "copy2"), "same");
  EXPECT_TRUE(platform::isExecutable(otherFolder + "run.sh"));
  std::vector<std::string> names;
  ASSERT_TRUE(platform::folderEntries(otherFolder, names));
  EXPECT_EQ(names.size(), 4u) << "no temporary copy is left beside the files";
  removeTree(otherFolder);
}

// ---------------------------------------------------------------------------
// What reaches the disk, and when: a launcher self-update in a child process
// under strace, whose log is read back in order.

// The child: a launcher self-update from the parent's site into the folder it names.
TEST(HardeningChild, LauncherSelfUpdate) {
  const char* keyHex = std::getenv(kChildKey);
  const char* folder = std::getenv(kChildFolder);
  if (keyHex == nullptr || folder == nullptr) {
    GTEST_SKIP() << "runs only as the child of HardeningTest.PlacedFilesReachTheDiskBeforeTheRecord";
  }
  upd::UpdateSetup setup;
  setup.launcherFolder = folder;
  setup.launcherExe = std::string(folder) + "quillmark-launcher";
  checkThenInstall(setup, keyHex, Installer::Launcher, [](const upd::CheckStatus& c) {
    EXPECT_TRUE(c.launcherUpdate) << c.message;
    return c.launcherUpdate;
  });
}

// The index of the first log line at or after `from` holding every one of the
// parts, or -1.
int findLine(const std::vector<std::string>& lines, std::initializer_list<std::string> parts, int from = 0) {
  for (int i = std::max(from, 0); i < int(lines.size()); ++i) {
    bool all = true;
    for (const std::string& part : parts) {
      all = all && lines[size_t(i)].find(part) != std::string::npos;
    }
    if (all) {
      return i;
    }
  }
  return -1;
}

TEST_F(HardeningTest, PlacedFilesReachTheDiskBeforeTheRecord) {
  if (std::system("strace -f -qq -o /dev/null true > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace can't trace here";
  }
  const std::string program = "launcher v2, a program";
  const std::string font = textContent(70000, 4);
  std::string v1 = offerFiles("launcher", "1.0.0", {{"quillmark-launcher", "launcher v1"}}, "quillmark-launcher");
  dir.write("launcher/quillmark-launcher", "launcher v1");
  ASSERT_TRUE(platform::setExecutable(launcherDir() + "quillmark-launcher"));
  dir.write("launcher/launcher-installed.json", v1);
  offerFiles("launcher", "2.0.0", {{"quillmark-launcher", program}, {"data/font.ttf", font}}, "quillmark-launcher");

  // The child: this program again, under strace, with only the child test selected.
  std::string log = dir.path() + "strace.log";
  std::string exe = platform::executablePath();
  std::string filter = "--gtest_filter=HardeningChild.LauncherSelfUpdate";
  child::Options o;
  o.program = "strace";
  o.searchPath = true;
  o.arguments = {"-f", "-qq", "-y", "-s", "4096", "-e",
                 "trace=fsync,fdatasync,rename,renameat,renameat2,chmod,fchmodat,link,linkat",
                 "-o", log, exe, filter};
  o.environment = child::environmentWithout([](const std::string& name) { return name == "ASAN_OPTIONS"; });
  // LeakSanitizer can't run under ptrace; a sanitizer build's child would fail at its exit.
  o.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  o.environment.push_back(std::string(kChildKey) + "=" + key.publicHex);
  o.environment.push_back(std::string(kChildFolder) + "=" + launcherDir());
  std::string out = dir.path() + "child.out";
  o.output = out;
  o.errorsToOutput = true;
  pid_t pid = child::start(o);
  ASSERT_GT(pid, 0);
  child::End end = child::waitFor(pid, 120, "the child self-update");
  ASSERT_TRUE(end.exited && end.code == 0) << readFileText(out);
  ASSERT_EQ(readFileText(launcherDir() + "quillmark-launcher"), program);

  std::vector<std::string> lines;
  {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      // Calls that succeeded, and calls another thread interrupted (strace shows
      // their arguments on the "unfinished" line and the result on a later one).
      if (line.find("= 0") != std::string::npos || line.find("<unfinished ...>") != std::string::npos) {
        lines.push_back(line);
      }
    }
  }
  const std::string folder = launcherDir();                   // ends in '/'
  const std::string folderNoSlash = folder.substr(0, folder.size() - 1);
  const std::string staging = folder + ".qm-update/";
  const std::string programSha1 = sha1Hex(program);
  const std::string fontSha1 = sha1Hex(font);

  // The record's name is the last thing to change.
  int record = findLine(lines, {"rename", "\"" + folder + "launcher-installed.json\""});
  ASSERT_GE(record, 0) << "no rename onto the record";

  // Each file's data was flushed (staged, under any of its staging names) before
  // it took its place: the rename replacing the old program never shows a name
  // whose data a power cut could still lose.
  int programPlaced = findLine(lines, {"rename", "\"" + staging + programSha1 + "\"", "\"" + folder + "quillmark-launcher\""});
  int fontPlaced = findLine(lines, {"rename", "\"" + staging + fontSha1 + "\"", "\"" + folder + "data/font.ttf\""});
  ASSERT_GE(programPlaced, 0);
  ASSERT_GE(fontPlaced, 0);
  for (const auto& [sha1, placed] : {std::make_pair(programSha1, programPlaced), std::make_pair(fontSha1, fontPlaced)}) {
    int synced = findLine(lines, {"fsync(", "<" + staging + sha1});
    EXPECT_GE(synced, 0) << "the data of " << sha1 << " was never flushed";
    EXPECT_LT(synced, placed) << sha1 << " was flushed only after it took its place";
  }
  // The folders that got new names were flushed after the files went in, before the record.
  int folderSynced = findLine(lines, {"fsync(", "<" + folderNoSlash + ">"}, std::max(programPlaced, fontPlaced));
  int dataSynced = findLine(lines, {"fsync(", "<" + folder + "data>"}, fontPlaced);
  EXPECT_GE(folderSynced, 0) << "the launcher folder's entries were never flushed";
  EXPECT_LT(folderSynced, record);
  EXPECT_GE(dataSynced, 0) << "the data folder's entries were never flushed";
  EXPECT_LT(dataSynced, record);

  // The program was runnable before it took its place, and its place never stood
  // empty: the old program was not renamed away from it.
  int madeRunnable = findLine(lines, {"chmod", "\"" + staging + programSha1 + "\""});
  EXPECT_GE(madeRunnable, 0) << "the staged program wasn't made runnable";
  EXPECT_LT(madeRunnable, programPlaced) << "made runnable only after it took its place";
  EXPECT_LT(findLine(lines, {"rename", "\"" + folder + "quillmark-launcher\", "}), 0)
      << "the running program was renamed away, leaving a moment without one";
  EXPECT_EQ(readFileText(folder + "quillmark-launcher.old"), "launcher v1");
}

#endif  // _WIN32

}  // namespace
