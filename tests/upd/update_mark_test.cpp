// What the installer keeps beside its record so that a cut run can't mislead
// the next one: the update mark (made before the first file is replaced, gone
// once the new record is on the disk) and the serial floor.
//
// The cut runs are child processes: this test program started again with only
// UpdateMarkChild.Install selected (it skips itself in a normal run), stopped
// dead before its K-th change in the folder through the installer's test hook.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "upd/file_list.h"
#include "upd/install_state.h"
#include "upd_fixture.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif

namespace {

using upd::InstallPhase;
using upd::InstallStatus;
using upd::Installer;

const char kRecord[] = "qm-installed.json";

// Release 1 and release 2: changed files of the same size, dropped files, added
// files, and a file that becomes a folder. Release 3 has release 1's files.
Files releaseOne() {
  Files r = {{"MinecraftQuillmark.exe", "game v1"}, {"data/keep.txt", textContent(3000, 1)}, {"maps", "a file"}};
  for (int i = 0; i < 6; ++i) {
    r["data/part" + std::to_string(i) + ".bin"] = noiseContent(2000 + 100 * i, unsigned(i));
  }
  r["old/gone1.txt"] = textContent(1500, 2);
  r["old/gone2.txt"] = textContent(1700, 3);
  return r;
}

Files releaseTwo() {
  Files r = releaseOne();
  r["MinecraftQuillmark.exe"] = "game v2";  // same size
  for (int i = 0; i < 4; ++i) {
    r["data/part" + std::to_string(i) + ".bin"] = noiseContent(2000 + 100 * i, unsigned(100 + i));  // same size
  }
  r.erase("old/gone1.txt");
  r.erase("old/gone2.txt");
  r["new/added1.txt"] = textContent(1200, 4);
  r["new/added2.txt"] = textContent(1300, 5);
  r.erase("maps");
  r["maps/one.map"] = textContent(900, 6);
  return r;
}

class UpdateMarkTest : public UpdTest {
 protected:
  // Every file of the game folder but the record and the floor beside it.
  Files gameFiles() {
    Files files = filesIn(gameDir());
    files.erase(kRecord);
    files.erase("qm-serial.json");
    return files;
  }
  bool markThere() { return upd::findUpdateMark(gameDir(), kRecord, nullptr); }
};

// The changes a run makes in its folder, counted by the test hook.
std::atomic<int> changes{0};
void countChange() { changes.fetch_add(1); }

struct HookScope {
  explicit HookScope(void (*hook)()) { upd::setChangeHookForTesting(hook); }
  ~HookScope() { upd::setChangeHookForTesting(nullptr); }
};

TEST_F(UpdateMarkTest, AMarkLeftOverMakesTheNextRunCompareEveryFileAndDropWhatItsListAdded) {
  Files one = releaseOne();
  Files two = releaseTwo();
  publish("game", "1.0.0", one);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  std::string listTwo = publish("game", "2.0.0", two);

  // What a run from 1 to 2 cut early leaves: two files hold release 2's bytes
  // (same sizes as release 1's), one of its new files is there, the record still
  // says 1.0.0, and the mark names release 2's list.
  dir.write("game/data/part0.bin", two["data/part0.bin"]);
  dir.write("game/MinecraftQuillmark.exe", two["MinecraftQuillmark.exe"]);
  dir.write("game/new/added1.txt", two["new/added1.txt"]);
  dir.write("game/new/added2.txt", "the player's own, not release 2's size");
  ASSERT_TRUE(upd::writeUpdateMark(gameDir(), kRecord, listTwo));

  // Release 3 has release 1's files: by the record, every one is already right.
  publish("game", "3.0.0", one);
  InstallStatus s = installGame();
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  Files expected = one;
  expected["new/added2.txt"] = "the player's own, not release 2's size";  // kept: not the size a list gave it
  EXPECT_TRUE(gameFiles() == expected) << "the files the record vouched for were compared by content";
  EXPECT_EQ(gameFiles()["data/part0.bin"], one["data/part0.bin"]);
  EXPECT_EQ(gameFiles().count("new/added1.txt"), 0u) << "dropped: only the mark named it";
  EXPECT_FALSE(markThere()) << "gone once the new record is on the disk";
}

// The mark is a file in the folder like any other: of the paths it keeps from
// earlier lists only those a list could name are taken (a run deletes by them).
TEST_F(UpdateMarkTest, AMarkNamesOnlyPathsAListCouldName) {
  std::string list = publish("game", "1.0.0", {{"MinecraftQuillmark.exe", "game"}});
  ASSERT_TRUE(makeFolders(gameDir()));
  ASSERT_TRUE(upd::writeUpdateMark(gameDir(), kRecord, list, {{"data/old.pak", 12}}));
  std::vector<upd::MarkedPath> paths;
  ASSERT_TRUE(upd::readUpdateMark(gameDir(), kRecord, paths));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].path, "MinecraftQuillmark.exe");
  EXPECT_EQ(paths[1].path, "data/old.pak");
  EXPECT_EQ(paths[1].size, 12u);

  nlohmann::json doc = nlohmann::json::parse(list);
  doc["left"] = nlohmann::json::array({{{"p", "../outside.txt"}, {"s", 3}},
                                       {{"p", "qm-serial.json"}, {"s", 3}},
                                       {{"p", "/etc/passwd"}, {"s", 3}},
                                       {{"p", "fine.txt"}, {"s", -3}},
                                       {{"p", "fine.txt"}, {"s", 3}}});
  dir.write("game/qm-updating.json", doc.dump());
  ASSERT_TRUE(upd::readUpdateMark(gameDir(), kRecord, paths));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[1].path, "fine.txt");

  // A damaged mark is still a mark: every file is compared, nothing is deleted by it.
  dir.write("game/qm-updating.json", "{ not json");
  EXPECT_TRUE(upd::readUpdateMark(gameDir(), kRecord, paths));
  EXPECT_TRUE(paths.empty());
  EXPECT_TRUE(upd::removeUpdateMark(gameDir(), kRecord));
  EXPECT_FALSE(upd::readUpdateMark(gameDir(), kRecord, paths));
}

TEST_F(UpdateMarkTest, ARunThatReplacesNothingMakesNoMark) {
  Files one = releaseOne();
  publish("game", "1.0.0", one);
  {
    HookScope hook(countChange);
    changes = 0;
    ASSERT_EQ(installGame().phase, InstallPhase::Done);
    // A first install puts files in place (a cut one may leave files that the
    // next list drops): the mark, each file, the record, the mark's removal.
    EXPECT_EQ(changes.load(), 1 + int(one.size()) + 1 + 1);
    EXPECT_FALSE(markThere());

    // The same files as another version: only the record changes, in one step.
    publish("game", "1.0.1", one);
    changes = 0;
    ASSERT_EQ(installGame().phase, InstallPhase::Done);
    EXPECT_EQ(changes.load(), 1) << "the record alone";
    EXPECT_FALSE(markThere());

    // A repair of an intact game changes nothing at all.
    upd::Checker checker(setup());
    check(checker);
    changes = 0;
    ASSERT_EQ(run(Installer::Repair, checker).phase, InstallPhase::Done);
    EXPECT_EQ(changes.load(), 0);
  }
  EXPECT_FALSE(markThere());
}

// The floor follows the serial of the manifest each install came from, is never
// lowered, is left as it is by a repair, and no list may name it.
TEST_F(UpdateMarkTest, TheSerialFloorIsKeptBesideTheRecord) {
  upd::ReleaseOptions options = releaseDefaults;
  options.serial = 7;
  publishWith("game", "1.0.0", releaseOne(), options);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  uint64_t floor = 0;
  ASSERT_TRUE(upd::readSerialFloor(gameDir(), kRecord, key.publicHex, floor));
  EXPECT_EQ(floor, 7u);
  EXPECT_FALSE(upd::readSerialFloor(gameDir(), kRecord, upd::newSigningKey().publicHex, floor)) << "one key's";

  options.serial = 9;
  publishWith("game", "2.0.0", releaseTwo(), options);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  ASSERT_TRUE(upd::readSerialFloor(gameDir(), kRecord, key.publicHex, floor));
  EXPECT_EQ(floor, 9u);

  // A repair's list is the record, not a manifest's: the floor stays.
  upd::Checker checker(setup());
  check(checker);
  ASSERT_EQ(run(Installer::Repair, checker).phase, InstallPhase::Done);
  ASSERT_TRUE(upd::readSerialFloor(gameDir(), kRecord, key.publicHex, floor));
  EXPECT_EQ(floor, 9u);
  EXPECT_TRUE(upd::writeSerialFloor(gameDir(), kRecord, key.publicHex, 8));
  ASSERT_TRUE(upd::readSerialFloor(gameDir(), kRecord, key.publicHex, floor));
  EXPECT_EQ(floor, 9u) << "never lowered";

  // The launcher's own floor, beside its own record.
  options.serial = 10;
  std::string launcherOne = publishWith("launcher", "4.0.0", {{"quillmark-launcher", "launcher v4"}}, options);
  dir.write("launcher/quillmark-launcher", "launcher v4");
  dir.write("launcher/launcher-installed.json", launcherOne);
  options.serial = 12;
  publishWith("launcher", "5.0.0", {{"quillmark-launcher", "launcher v5"}}, options);
  upd::Checker launcherChecker(setup());
  ASSERT_TRUE(check(launcherChecker).launcherUpdate);
  ASSERT_EQ(run(Installer::Launcher, launcherChecker).phase, InstallPhase::Done);
  ASSERT_TRUE(upd::readSerialFloor(launcherDir(), "launcher-installed.json", key.publicHex, floor));
  EXPECT_EQ(floor, 12u);

  for (const char* name : {"qm-serial.json", "QM-Serial.json", "launcher-serial.json", "qm-updating.json"}) {
    EXPECT_FALSE(upd::listPathAllowed(name)) << name;
  }
}

#ifndef _WIN32

const char kCutEnv[] = "QM_UPD_TEST_CUT_BEFORE";  // read by this test program only, never by the launcher
const char kKeyEnv[] = "QM_UPD_TEST_CUT_KEY";
const char kChangesLine[] = "changes made: ";

int cutBefore = 0;
void cutHere() {
  if (changes.fetch_add(1) + 1 == cutBefore) {
    std::_Exit(86);  // no cleanup at all, as when the power goes
  }
}

// The child: a check and a game install, stopped dead before its K-th change.
TEST(UpdateMarkChild, Install) {
  const char* cut = std::getenv(kCutEnv);
  const char* keyHex = std::getenv(kKeyEnv);
  if (cut == nullptr || keyHex == nullptr) {
    GTEST_SKIP() << "runs only as the child of UpdateMarkTest";
  }
  cutBefore = std::atoi(cut);
  HookScope hook(cutHere);  // only an install makes changes in the folder
  checkThenInstall(upd::UpdateSetup(), keyHex, Installer::Game);
  if (HasFatalFailure()) {
    return;
  }
  std::printf("%s%d\n", kChangesLine, changes.load());
}

// An update from release 1 to 2 cut before each of its changes in turn; each
// time the next run installs release 3, which has release 1's files, and must
// leave exactly release 3 in the folder.
TEST_F(UpdateMarkTest, CutBeforeEveryChangeThenAReleaseWithTheOldFiles) {
  Files one = releaseOne();
  Files two = releaseTwo();
  std::string listOne = publish("game", "1.0.0", one);
  std::string manifestOne = readFileText(siteFolder() + "latest.json");
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  Files installedOne = filesIn(gameDir());
  publish("game", "2.0.0", two);
  std::string manifestTwo = readFileText(siteFolder() + "latest.json");
  std::string listThree = publish("game", "3.0.0", one);
  std::string manifestThree = readFileText(siteFolder() + "latest.json");

  auto runChild = [&](int k) {
    child::Options o;
    o.program = platform::executablePath();
    o.arguments = {"--gtest_filter=UpdateMarkChild.Install"};
    o.environment = child::environmentWithout();
    o.environment.push_back(std::string(kCutEnv) + "=" + std::to_string(k));
    o.environment.push_back(std::string(kKeyEnv) + "=" + key.publicHex);
    o.output = dir.path() + "child.log";
    o.errorsToOutput = true;
    child::End end = child::waitFor(child::start(o), 90, "the child install");
    return end.exited ? end.code : -end.signal;
  };
  // Back to release 1 installed, with the site offering release 2 and no memory of 3.
  auto releaseOneInstalled = [&] {
    removeTree(gameDir());
    removeTree(prefsDir());
    for (const auto& [path, content] : installedOne) {
      dir.write("game/" + path, content);
    }
    dir.write("site/latest.json", manifestTwo);
  };

  // A run that isn't cut, to count the changes.
  releaseOneInstalled();
  ASSERT_EQ(runChild(1000), 0) << readFileText(dir.path() + "child.log");
  std::string log = readFileText(dir.path() + "child.log");
  size_t at = log.rfind(kChangesLine);
  ASSERT_NE(at, std::string::npos) << log;
  int total = std::atoi(log.c_str() + at + sizeof kChangesLine - 1);
  EXPECT_TRUE(gameFiles() == two);
  ASSERT_GT(total, 10);

  int between = 0;  // cuts that left the old record over release 2's bytes
  for (int k = 1; k <= total; ++k) {
    releaseOneInstalled();
    ASSERT_EQ(runChild(k), 86) << "cut before change " << k << ": " << readFileText(dir.path() + "child.log");
    Files left;
    for (const auto& [path, content] : gameFiles()) {
      if (path != "qm-updating.json" && path.rfind(".qm-update/", 0) != 0) {
        left[path] = content;
      }
    }
    bool mixed = readFileText(gameDir() + kRecord) == listOne && left != one;
    between += mixed ? 1 : 0;
    if (mixed) {
      EXPECT_TRUE(markThere()) << "cut before change " << k << " with files replaced and no mark";
    }

    dir.write("site/latest.json", manifestThree);
    InstallStatus s = installGame();
    ASSERT_EQ(s.phase, InstallPhase::Done) << "after a cut before change " << k << ": " << s.message;
    Files now = filesIn(gameDir());
    EXPECT_EQ(now[kRecord], listThree) << k;
    EXPECT_TRUE(gameFiles() == one) << "after a cut before change " << k << " the folder isn't release 3";
    EXPECT_FALSE(markThere()) << k;
  }
  EXPECT_GT(between, 0);
  std::printf("cut before each of %d changes; %d cuts left the old record over release 2's bytes\n", total,
              between);

  // Cut twice: the run for release 3 is cut too, right after its own mark took
  // the place of the first one. Release 2's new files, which neither release 1's
  // record nor release 3's list names, still go.
  for (int k = 2; k <= total; ++k) {
    releaseOneInstalled();
    ASSERT_EQ(runChild(k), 86) << "cut before change " << k;
    dir.write("site/latest.json", manifestThree);
    int second = runChild(2);
    ASSERT_TRUE(second == 86 || second == 0) << "the second cut run: " << readFileText(dir.path() + "child.log");
    InstallStatus s;
    if (readFileText(gameDir() + kRecord) == listThree) {
      // Cut between release 3's record and the mark's removal: nothing is on
      // offer any more, and a repair finds the mark.
      upd::Checker checker(setup());
      check(checker);
      s = run(Installer::Repair, checker);
    } else {
      s = installGame();
    }
    ASSERT_EQ(s.phase, InstallPhase::Done) << "after cuts before change " << k << " and 2: " << s.message;
    EXPECT_TRUE(gameFiles() == one) << "after cuts before change " << k << " and 2 the folder isn't release 3";
    EXPECT_FALSE(markThere()) << k;
  }
  (void)manifestOne;
}

#endif  // _WIN32

}  // namespace
