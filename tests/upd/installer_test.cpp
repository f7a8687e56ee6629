// The installer against a loopback site made by the publishing code: installs,
// updates, repairs, self-updates, cancels, and every way a download can go wrong.
#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/file_mode.h"
#include "support/scratch_mount.h"
#include "upd/install_state.h"
#include "upd_fixture.h"

namespace {

using upd::InstallPhase;
using upd::InstallStatus;
using upd::Installer;

const std::string kPak = noiseContent(300000, 7);          // doesn't pack
const std::string kText = textContent(200000, 3);          // packs well
const std::string kShared = textContent(5000, 9);          // listed twice
const Files kRelease = {
    {"MinecraftQuillmark.exe", "game program v1"},
    {"data/world.pak", kPak},
    {"data/lang/en.txt", kText},
    {"copies/first.cfg", kShared},
    {"copies/second.cfg", kShared},
    {"empty.marker", ""},
};

std::string objectUrlPath(const std::string& content) {
  std::string sha1 = sha1Hex(content);
  return "/pc/objects/" + sha1.substr(0, 2) + "/" + sha1;
}

class InstallerTest : public UpdTest {
 protected:
  // Whole files only: these cases are about the objects' downloads (upd/stager.h
  // takes chunks or patches where they are smaller; delta_test.cpp tests those).
  InstallerTest() {
    releaseDefaults.chunks = false;
    releaseDefaults.patchReleases = 0;
  }

  // Installs the release and checks it is all there.
  void installRelease(const Files& files, const std::string& version = "1.0.0") {
    std::string list = publish("game", version, files);
    InstallStatus s = installGame();
    ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
    ASSERT_EQ(readFileText(gameDir() + "qm-installed.json"), list);
  }

  // Game folder content without the record and the serial floor beside it.
  Files gameFiles() { return releaseFilesIn(gameDir()); }
};

#ifndef _WIN32
// One sentence per cause of a failed write. EACCES may also be a file in use or a
// folder in the way, so it is called read-only only when the folder the write was
// in won't take a probe file either, a folder that isn't there included.
TEST_F(InstallerTest, AFailedWriteIsToldByItsCause) {
  std::string game = gameDir();
  ASSERT_TRUE(makeFolders(game));
  const std::string other = "Couldn't write the file.";
  struct Case {
    const char* what;
    int error;
    std::string where;
    std::string sentence;
  };
  const Case cases[] = {
      {"no error", 0, "", other},
      {"a full disk", ENOSPC, "", upd::diskFullSentence(game)},
      {"a read-only file system", EROFS, "", upd::readOnlySentence(game)},
      {"refused where a probe can be written: in use or in the way", EACCES, "", other},
      {"refused where the folder isn't there", EACCES, game + "missing/", upd::readOnlySentence(game)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upd::writeFailureSentence(game, c.error, other, c.where), c.sentence) << c.what;
  }
  EXPECT_TRUE(filesIn(game).empty()) << "no probe file is left behind";
}
#endif

TEST_F(InstallerTest, FreshInstallPutsEveryFileInPlace) {
  std::string list = publish("game", "1.0.0", kRelease);
  upd::Checker checker(setup());
  ASSERT_TRUE(check(checker).freshInstall);
  Installer installer;
  installer.start(Installer::Game, checker);
  EXPECT_EQ(installer.kind(), Installer::Game);
  InstallStatus s = waitRun(installer);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(s.version, "1.0.0");
  EXPECT_EQ(s.neededFiles, 6);
  EXPECT_EQ(s.filesDone, 6);  // the placing phase's items
  EXPECT_EQ(s.message, "");
  EXPECT_EQ(gameFiles(), kRelease);
  EXPECT_EQ(readFileText(gameDir() + "qm-installed.json"), list);
  EXPECT_FALSE(folderExists(gameDir() + ".qm-update")) << "the staging folder is cleared";
  // One download for the two copies of the same content.
  EXPECT_EQ(server.requestCount(objectUrlPath(kShared)), 1);
  EXPECT_EQ(server.requestCount(objectUrlPath(kPak)), 1);

  // The next check sees the game as installed and current.
  upd::Checker again(setup());
  upd::CheckStatus c = check(again);
  EXPECT_TRUE(c.gameInstalled);
  EXPECT_FALSE(c.gameUpdate);
  EXPECT_EQ(c.installedVersion, "1.0.0");
}

TEST_F(InstallerTest, ProgramFilesAreMadeRunnable) {
  std::string from = dir.path() + "prog/";
  dir.write("prog/bin/tool", "#!/bin/sh\necho tool\n");
  dir.write("prog/readme.txt", "text");
  ASSERT_TRUE(platform::setExecutable(from + "bin/tool"));
  upd::ReleaseOptions options{siteFolder(), from, "game", "1.0.0"};
  upd::ReleaseResult result;
  std::string error;
  ASSERT_TRUE(upd::publishRelease(options, key, result, error)) << error;
  EXPECT_NE(result.listText.find(R"("x":1)"), std::string::npos);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  EXPECT_TRUE(platform::isExecutable(gameDir() + "bin/tool"));
  EXPECT_FALSE(platform::isExecutable(gameDir() + "readme.txt"));
}

TEST_F(InstallerTest, UpdateChangesAddsAndDropsFiles) {
  installRelease(kRelease);
  dir.write("game/saves.dat", "the player's own file");
  dir.write("game/copies/first.cfg", kShared + "player's edit");  // dropped below, but changed: kept

  Files v2 = kRelease;
  v2["MinecraftQuillmark.exe"] = "game program v2";  // changed
  v2["data/new.pak"] = noiseContent(4000, 11);        // added
  v2.erase("copies/first.cfg");                       // dropped, changed by the player: kept
  v2.erase("data/lang/en.txt");                       // dropped: deleted
  server.resetCounts();
  std::string list = publish("game", "1.1.0", v2);

  upd::Checker checker(setup());
  upd::CheckStatus c = check(checker);
  ASSERT_TRUE(c.gameUpdate);
  EXPECT_EQ(c.installedVersion, "1.0.0");
  InstallStatus s = run(Installer::Game, checker);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(s.neededFiles, 2);

  Files want = v2;
  want["saves.dat"] = "the player's own file";
  want["copies/first.cfg"] = kShared + "player's edit";
  EXPECT_EQ(gameFiles(), want);
  EXPECT_EQ(readFileText(gameDir() + "qm-installed.json"), list);
  // Only what changed was downloaded; unchanged files weren't even read.
  EXPECT_EQ(server.requestCount(objectUrlPath(kPak)), 0);
  EXPECT_EQ(server.requestCount(objectUrlPath("game program v2")), 1);
}

TEST_F(InstallerTest, RepairFetchesOnlyDamagedFiles) {
  installRelease(kRelease);
  std::string record = readFileText(gameDir() + "qm-installed.json");
  std::string damaged = kPak;
  damaged[1000] ^= 1;  // same size, one bit off: only hashing finds it
  dir.write("game/data/world.pak", damaged);
  dir.write("game/data/lang/en.txt", "cut");
  platform::removeFile(gameDir() + "copies/second.cfg");
  server.resetCounts();

  upd::Checker checker(setup());  // a repair needs no check
  Installer installer;
  installer.start(Installer::Repair, checker);
  EXPECT_EQ(installer.kind(), Installer::Repair);
  InstallStatus s = waitRun(installer);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(s.neededFiles, 3);
  EXPECT_EQ(gameFiles(), kRelease);
  EXPECT_EQ(readFileText(gameDir() + "qm-installed.json"), record);
  EXPECT_EQ(server.requestCount("/pc/latest.json"), 0);

  // An intact game: nothing replaced, nothing downloaded, the same record.
  server.resetCounts();
  s = run(Installer::Repair, checker);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(s.neededFiles, 0);
  EXPECT_EQ(server.requestCount(), 0);
  EXPECT_EQ(readFileText(gameDir() + "qm-installed.json"), record);
}

TEST_F(InstallerTest, EndsWithTheRightSentenceWhenThereIsNoList) {
  upd::Checker checker(setup());
  InstallStatus s = run(Installer::Game, checker);
  EXPECT_EQ(s.phase, InstallPhase::Failed);
  EXPECT_EQ(s.message, "There's nothing to install.");
  s = run(Installer::Launcher, checker);
  EXPECT_EQ(s.message, "There's nothing to install.");
}

// A repair's list is the game's record, read by the run on its own thread: the
// start returns at once with the run comparing, and a record that is missing,
// unreadable or damaged ends the run with the sentence for it, writing nothing.
TEST_F(InstallerTest, ARepairWithoutAGoodRecordEndsWithItsSentence) {
  const std::string notInstalled = "This game folder wasn't installed by the launcher.";
  const std::string unreadable = "The file list couldn't be read.";
  const std::string record = gameDir() + "qm-installed.json";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string message;
  };
  const Case cases[] = {
      {"missing", [] {}, notInstalled},
      {"empty", [&] { dir.write("game/qm-installed.json", ""); }, notInstalled},
      {"a folder in its place", [&] { ASSERT_TRUE(makeFolders(record + "/")); }, notInstalled},
      {"not JSON", [&] { dir.write("game/qm-installed.json", "{\"files\": [tru"); }, unreadable},
      {"a path out of the folder",
       [&] {
         dir.write("game/qm-installed.json",
                   R"({"files":[{"p":"../x","s":1,"h":"0000000000000000000000000000000000000000"}]})");
       },
       unreadable},
  };
  upd::Checker checker(setup());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeTree(gameDir());
    c.make();
    Installer installer;
    installer.start(Installer::Repair, checker);
    InstallStatus early = installer.status();
    EXPECT_TRUE(early.phase == InstallPhase::Comparing || (early.phase == InstallPhase::Failed && early.message == c.message))
        << int(early.phase) << " " << early.message;
    InstallStatus s = waitRun(installer);
    EXPECT_EQ(s.phase, InstallPhase::Failed);
    EXPECT_EQ(s.message, c.message);
    EXPECT_FALSE(fileExists(dir.path() + "x"));
    EXPECT_FALSE(fileExists(gameDir() + "qm-updating.json"));
  }
}

TEST_F(InstallerTest, LauncherSelfUpdateMovesTheRunningProgramAside) {
  std::string v1 = publish("launcher", "1.0.0", {{"quillmark-launcher", "launcher v1"}, {"data/font.ttf", "font"}});
  Files old = {{"quillmark-launcher", "launcher v1"}, {"data/font.ttf", "font"}};
  for (const auto& [path, content] : old) {
    dir.write("launcher/" + path, content);
  }
  dir.write("launcher/launcher-installed.json", v1);
  std::string v2 = publish("launcher", "1.1.0", {{"quillmark-launcher", "launcher v2"}, {"data/font.ttf", "font"}});

  upd::Checker checker(setup());
  upd::CheckStatus c = check(checker);
  ASSERT_TRUE(c.launcherUpdate);
  EXPECT_EQ(c.launcherVersion, "1.1.0");
  InstallStatus s = run(Installer::Launcher, checker);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(readFileText(launcherDir() + "quillmark-launcher"), "launcher v2");
  EXPECT_TRUE(platform::isExecutable(launcherDir() + "quillmark-launcher"));
  EXPECT_EQ(readFileText(launcherDir() + "quillmark-launcher.old"), "launcher v1");
  EXPECT_EQ(readFileText(launcherDir() + "launcher-installed.json"), v2);
  EXPECT_FALSE(fileExists(gameDir() + "qm-installed.json")) << "the game folder isn't touched";

  // Again: the previous ".old" gives way.
  publish("launcher", "1.2.0", {{"quillmark-launcher", "launcher v3"}, {"data/font.ttf", "font"}});
  upd::Checker third(setup());
  ASSERT_TRUE(check(third).launcherUpdate);
  ASSERT_EQ(run(Installer::Launcher, third).phase, InstallPhase::Done);
  EXPECT_EQ(readFileText(launcherDir() + "quillmark-launcher"), "launcher v3");
  EXPECT_EQ(readFileText(launcherDir() + "quillmark-launcher.old"), "launcher v2");
}

TEST_F(InstallerTest, LauncherListWithAnotherProgramNameMovesNothingAside) {
  std::string v1 = publish("launcher", "1.0.0", {{"other-launcher", "v1"}});
  dir.write("launcher/other-launcher", "v1");
  dir.write("launcher/quillmark-launcher", "the running one");
  dir.write("launcher/launcher-installed.json", v1);
  publish("launcher", "2.0.0", {{"other-launcher", "v2"}});
  upd::Checker checker(setup());
  ASSERT_TRUE(check(checker).launcherUpdate);
  ASSERT_EQ(run(Installer::Launcher, checker).phase, InstallPhase::Done);
  EXPECT_EQ(readFileText(launcherDir() + "other-launcher"), "v2");
  EXPECT_FALSE(fileExists(launcherDir() + "other-launcher.old"));
  EXPECT_FALSE(fileExists(launcherDir() + "quillmark-launcher.old"));
  EXPECT_EQ(readFileText(launcherDir() + "quillmark-launcher"), "the running one");
}

TEST_F(InstallerTest, CancelKeepsTheStagingFolderAndResumeReusesIt) {
  publish("game", "1.0.0", kRelease);
  server.setFault(objectUrlPath(kPak), HttpFault::stall);
  upd::Checker checker(setup());
  ASSERT_TRUE(check(checker).freshInstall);
  Installer installer;
  installer.start(Installer::Game, checker);
  // Wait until everything but the stalled object is staged.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    InstallStatus now = installer.status();
    if ((now.phase == InstallPhase::Downloading && now.filesDone >= 4) || std::chrono::steady_clock::now() > deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(installer.status().phase, InstallPhase::Downloading);
  // A second start while busy changes nothing, not even the kind.
  installer.start(Installer::Repair, checker);
  EXPECT_EQ(installer.kind(), Installer::Game);
  installer.cancel();
  InstallStatus s = waitRun(installer);
  EXPECT_EQ(s.phase, InstallPhase::Failed);
  EXPECT_EQ(s.message, "Stopped.");
  EXPECT_FALSE(fileExists(gameDir() + "qm-installed.json"));
  EXPECT_FALSE(fileExists(gameDir() + "MinecraftQuillmark.exe")) << "nothing is placed before every file arrived";
  EXPECT_EQ(readFileText(gameDir() + ".qm-update/" + sha1Hex(kText)), kText);

  // Resume: only the object that didn't arrive is downloaded again.
  server.setFault(objectUrlPath(kPak), HttpFault::none);
  server.releaseStalls();
  server.resetCounts();
  upd::Checker again(setup());
  ASSERT_TRUE(check(again).freshInstall);
  s = run(Installer::Game, again);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(gameFiles(), kRelease);
  EXPECT_EQ(server.requestCount(objectUrlPath(kPak)), 1);
  EXPECT_EQ(server.requestCount(objectUrlPath(kText)), 0);
  EXPECT_EQ(server.requestCount(objectUrlPath(kShared)), 0);
}

TEST_F(InstallerTest, EverythingStagedMeansNoDownloads) {
  std::string list = publish("game", "1.0.0", kRelease);
  for (const auto& [path, content] : kRelease) {
    dir.write("game/.qm-update/" + sha1Hex(content), content);
  }
  dir.write("game/.qm-update/" + sha1Hex("game program v1"), "damaged staged copy!");  // wrong size: fetched
  server.resetCounts();
  InstallStatus s = installGame();
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(gameFiles(), kRelease);
  EXPECT_EQ(server.requestCount(objectUrlPath("game program v1")), 1);
  EXPECT_EQ(server.requestCount(objectUrlPath(kPak)), 0);
  EXPECT_EQ(server.requestCount(objectUrlPath(kText)), 0);
}

TEST_F(InstallerTest, StatusStormsAreRetried) {
  setRetryStepForTesting(5);  // slow enough for the test to see the waits
  publish("game", "1.0.0", kRelease);
  server.scriptStatuses(objectUrlPath(kPak), {429, 500, 503, 429, 500});
  server.scriptStatuses(objectUrlPath(kText), {404, 404, 404});
  int maxRetrying = 0;
  InstallStatus s = installWatchingRetries(maxRetrying);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_GT(maxRetrying, 0);
  EXPECT_EQ(server.requestCount(objectUrlPath(kPak)), 6);
  EXPECT_EQ(server.requestCount(objectUrlPath(kText)), 4);
  EXPECT_EQ(gameFiles(), kRelease);
  EXPECT_EQ(s.retrying, 0);
}

TEST_F(InstallerTest, FourthWrongAnswerEndsTheRun) {
  publish("game", "1.0.0", kRelease);
  server.scriptStatuses(objectUrlPath(kText), {404, 404, 404, 404});
  InstallStatus s = installGame();
  EXPECT_EQ(s.phase, InstallPhase::Failed);
  EXPECT_EQ(s.message, "Couldn't download the update. The update site answered 404.");
  EXPECT_EQ(server.requestCount(objectUrlPath(kText)), 4);
  EXPECT_FALSE(fileExists(gameDir() + "qm-installed.json"));
  EXPECT_TRUE(folderExists(gameDir() + ".qm-update"));
}

TEST_F(InstallerTest, BrokenBodiesAreRetriedThenReported) {
  struct Case {
    const char* what;
    HttpFault fault;
    int times;  // 0: every time
    std::string message;
  } cases[] = {
      {"dropped connection", HttpFault::dropMidBody, 2, ""},
      {"short body", HttpFault::shortBody, 3, ""},
      {"no Content-Length", HttpFault::chunked, 0, ""},
      {"short body every time", HttpFault::shortBody, 0,
       "Couldn't download the update. A downloaded file was the wrong size."},
      {"corrupt zlib every time", HttpFault::wrongBody, 0,
       "Couldn't download the update. A downloaded file didn't match what was expected."},
      {"endless body every time", HttpFault::endless, 0,
       "Couldn't download the update. A downloaded file was the wrong size."},
      {"endless body under a huge length", HttpFault::endlessAnnounced, 0,
       "Couldn't download the update. A downloaded file was the wrong size."},
      {"endless body twice", HttpFault::endless, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeTree(gameDir());
    publish("game", "1.0.0", kRelease);
    server.resetCounts();
    if (c.times == 0) {
      server.setFault(objectUrlPath(kPak), c.fault);
    } else {
      server.script(objectUrlPath(kPak), std::vector<HttpStep>(size_t(c.times), HttpStep{0, "", c.fault, 0}));
    }
    InstallStatus s = installGame();
    server.setFault(objectUrlPath(kPak), HttpFault::none);
    if (c.message.empty()) {
      ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
      EXPECT_EQ(gameFiles(), kRelease);
    } else {
      EXPECT_EQ(s.phase, InstallPhase::Failed);
      EXPECT_EQ(s.message, c.message);
      EXPECT_EQ(server.requestCount(objectUrlPath(kPak)), 4);
      EXPECT_FALSE(fileExists(gameDir() + "data/world.pak"));
    }
  }
}

TEST_F(InstallerTest, ObjectsThatDontMatchTheListAreRefused) {
  std::string content = textContent(50000, 21);
  std::string sha1 = sha1Hex(content);
  std::string path = "/pc/objects/" + sha1.substr(0, 2) + "/" + sha1;
  storeObject(content);
  std::string packed = readFileText(siteFolder() + upd::objectPath(sha1));
  ASSERT_FALSE(packed.empty());
  uint64_t z = packed.size();

  std::string otherContent = content;
  otherContent[100] = '#';  // same size, another hash
  std::string bomb = noiseContent(100, 4) + std::string(200000, 'a');  // inflates far past the listed size
  auto listOf = [&](uint64_t size, uint64_t packedSize) {
    return R"({"version":"3.0.0","files":[{"p":"f.txt","s":)" + std::to_string(size) + R"(,"h":")" + sha1 +
           R"(","z":)" + std::to_string(packedSize) + "}]}";
  };
  struct Case {
    const char* what;
    std::string list;
    std::function<std::string()> body;  // what the site sends for the object
    std::string message;                // "" : installs
    HttpFault fault = HttpFault::chunked;  // no Content-Length to stop the client early
  } cases[] = {
      {"body longer than stated", listOf(content.size(), z), [&] { return packed + "extra"; },
       "Couldn't download the update. A downloaded file was the wrong size."},
      {"far longer than stated, cut off", listOf(content.size(), z), [&] { return packed + std::string(1 << 20, 'x'); },
       "Couldn't download the update. A downloaded file was the wrong size."},
      {"no stated size: length not compared", listOf(content.size(), 0), [&] { return packed + "trailing"; }, ""},
      {"inflates to other content", listOf(content.size(), 0),
       [&] {
         std::string error;
         uint64_t size = 0;
         TempDir other;
         upd::storeObject(other.path(), otherContent, sha1, 6, size, error);
         return readFileText(other.path() + upd::objectPath(sha1));
       },
       "Couldn't download the update. A downloaded file didn't match what was expected."},
      {"inflates past the listed size", listOf(content.size(), 0),
       [&] {
         std::string error;
         uint64_t size = 0;
         TempDir other;
         upd::storeObject(other.path(), content + bomb, sha1, 9, size, error);
         return readFileText(other.path() + upd::objectPath(sha1));
       },
       "Couldn't download the update. A downloaded file didn't match what was expected."},
      // Without a stated packed size the limit is what zlib can make of the size at worst.
      {"no stated size: an endless body is cut off", listOf(content.size(), 0), [&] { return packed; },
       "Couldn't download the update. A downloaded file was the wrong size.", HttpFault::endless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeTree(gameDir());
    std::string body = c.body();
    server.handle(path, [body](const HttpRequest&) {
      HttpReply reply;
      reply.body = body;
      return reply;
    });
    server.setFault(path, c.fault);
    offerList("game", "3.0.0", c.list);
    InstallStatus s = installGame();
    if (c.message.empty()) {
      ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
      EXPECT_EQ(readFileText(gameDir() + "f.txt"), content);
    } else {
      EXPECT_EQ(s.phase, InstallPhase::Failed);
      EXPECT_EQ(s.message, c.message);
      EXPECT_FALSE(fileExists(gameDir() + "f.txt"));
    }
  }
}

TEST_F(InstallerTest, EmptyFileNeedsNoInflation) {
  std::string emptySha = sha1Hex("");
  // The site has no object for it at all, yet a size-0 file only has to hash as empty content.
  std::string list = R"({"version":"1.0.0","files":[{"p":"empty","s":0,"h":")" + emptySha + R"("}]})";
  server.handle("/pc/objects/" + emptySha.substr(0, 2) + "/" + emptySha, [](const HttpRequest&) {
    HttpReply reply;
    reply.body = "anything";
    return reply;
  });
  offerList("game", "1.0.0", list);
  InstallStatus s = installGame();
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_TRUE(fileExists(gameDir() + "empty"));
  EXPECT_EQ(readFileText(gameDir() + "empty"), "");
}

TEST_F(InstallerTest, FolderAndFileFailures) {
  // The install folder can't be made: a file is where a folder must go.
  {
    dir.write("blocker", "a file");
    ScopedEnv game("QM_GAME_RUN", (dir.path() + "blocker/game").c_str());
    publish("game", "1.0.0", kRelease);
    InstallStatus s = installGame();
    EXPECT_EQ(s.message, "Couldn't make the folder " + dir.path() + "blocker/game/.");
  }
  // The staging folder can't be made.
  dir.write("game/.qm-update", "a file");
  InstallStatus s = installGame();
  EXPECT_EQ(s.message, "Couldn't write in " + gameDir() + ". Is the folder read-only, or the disk full?");
  platform::removeFile(gameDir() + ".qm-update");

  // A file's folder can't be made.
  dir.write("game/data", "a file where the folder goes");
  s = installGame();
  EXPECT_EQ(s.message, "Couldn't make the folder " + gameDir() + "data/lang.");
  platform::removeFile(gameDir() + "data");

  // A file can't be put in place: a folder with something in it is in the way.
  dir.write("game/data/world.pak/inside", "x");
  s = installGame();
  EXPECT_EQ(s.message, "Couldn't put data/world.pak in place. Is the game still running?");
  removeTree(gameDir() + "data/world.pak");

  // A download can't be saved: a folder with something in it holds its staged name
  // (the copy staged by the last run is taken away first).
  platform::removeFile(gameDir() + ".qm-update/" + sha1Hex(kPak));
  makeFolders(gameDir() + ".qm-update/" + sha1Hex(kPak) + "/x");
  s = installGame();
  EXPECT_EQ(s.message, "Couldn't download the update. Couldn't save the download in " + gameDir() +
                           ".qm-update/. Is the disk full?");
  removeTree(gameDir() + ".qm-update/" + sha1Hex(kPak));

  // The record can't be written; every file is in place by then.
  makeFolders(gameDir() + "qm-installed.json/x");
  upd::Checker checker(setup());
  upd::CheckStatus c = check(checker);
  ASSERT_TRUE(c.gameUpdate || c.freshInstall) << "a folder for a record names no release";
  s = run(Installer::Game, checker);
  EXPECT_EQ(s.message, "Couldn't write " + gameDir() + "qm-installed.json.");
  EXPECT_EQ(gameFiles().count("data/world.pak"), 1u);
  EXPECT_TRUE(folderExists(gameDir() + ".qm-update")) << "kept for the next try";
}

// A full disk while placing, and a disk already full when the run starts, are
// each told as a full disk (not as a game still running, nor as the system's
// words). The game folder is a small tmpfs of its own.
TEST_F(InstallerTest, AFullDiskIsToldAsAFullDisk) {
  ScratchMount disk(gameDir(), 1 << 20);
  if (!disk.ok()) {
    GTEST_SKIP() << disk.why();
  }
  // Two paths with one content that packs well: staging it takes little room,
  // placing its second copy more than is left.
  const std::string big = textContent(640 << 10, 11);
  publish("game", "1.0.0", {{"MinecraftQuillmark.exe", "game"}, {"a/first.pak", big}, {"a/second.pak", big}});
  InstallStatus s = installGame();
  EXPECT_EQ(s.phase, InstallPhase::Failed);
  EXPECT_EQ(s.message, upd::diskFullSentence(gameDir()));

  // Full before anything is compared: told at once, whatever is staged already.
  removeTree(gameDir() + "a");
  std::string filler(1 << 20, 'x');
  (void)platform::writeFileSynced(gameDir() + "filler", filler);  // as much as fits
  int objects = 0;
  std::string site = siteFolder();
  server.handlePrefix("/pc/objects/", [&objects, site](const HttpRequest& request) {
    ++objects;
    return siteAnswer(site, request);
  });
  s = installGame();
  EXPECT_EQ(s.message, upd::diskFullSentence(gameDir()));
  EXPECT_EQ(objects, 0) << "nothing downloaded onto a full disk";
}

// A read-only game folder with a staging folder left by a cut run is told as
// read-only before anything is compared or downloaded, and the staged files stay;
// a read-only folder inside the game folder is told so while placing. Read-only
// mounts: root may write wherever permissions say no.
TEST_F(InstallerTest, AReadOnlyFolderIsToldAsReadOnly) {
  installRelease(kRelease);
  Files second = kRelease;
  second["data/world.pak"] = noiseContent(300000, 8);
  second["MinecraftQuillmark.exe"] = "game program v2";
  publish("game", "2.0.0", second);
  std::string staged = gameDir() + ".qm-update/" + sha1Hex(second["MinecraftQuillmark.exe"]);
  dir.write("game/.qm-update/" + sha1Hex(second["MinecraftQuillmark.exe"]), second["MinecraftQuillmark.exe"]);
  int objects = 0;
  std::string site = siteFolder();
  server.handlePrefix("/pc/objects/", [&objects, site](const HttpRequest& request) {
    ++objects;
    return siteAnswer(site, request);
  });
  {
    ScratchMount readOnly(gameDir(), ScratchMount::BindReadOnly{});
    if (!readOnly.ok()) {
      GTEST_SKIP() << readOnly.why();
    }
    InstallStatus s = installGame();
    EXPECT_EQ(s.phase, InstallPhase::Failed);
    EXPECT_EQ(s.message, upd::readOnlySentence(gameDir()));
    EXPECT_EQ(objects, 0) << "nothing downloaded for a folder that can't take it";
  }
  EXPECT_EQ(readFileText(staged), second["MinecraftQuillmark.exe"]) << "what was staged stays";
  EXPECT_EQ(gameFiles()["data/world.pak"], kPak);

  // Only the folder of one file is read-only: the staging works, the placing can't.
  {
    ScratchMount readOnly(gameDir() + "data", ScratchMount::BindReadOnly{});
    ASSERT_TRUE(readOnly.ok()) << readOnly.why();
    InstallStatus s = installGame();
    EXPECT_EQ(s.phase, InstallPhase::Failed);
    EXPECT_EQ(s.message, upd::readOnlySentence(gameDir()));
  }
  EXPECT_EQ(gameFiles()["data/world.pak"], kPak);
  InstallStatus s = installGame();
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_TRUE(gameFiles() == second);
}

// A file far larger than any computer holds: downloads go to the disk piece by
// piece, so nothing of that size is ever asked of memory, and the object that
// doesn't give it is what was wrong.
TEST_F(InstallerTest, AFileLargerThanAnyComputerHoldsIsAWrongObjectNotAnAllocation) {
  std::string sha1 = sha1Hex("x");
  storeObject("x");
  offerList("game", "1.0.0",
            R"({"files":[{"p":"huge","s":1e18,"h":")" + sha1 + R"("}]})");  // far more than any computer holds
  InstallStatus s = installGame();
  EXPECT_EQ(s.phase, InstallPhase::Failed);
  EXPECT_EQ(s.message, "Couldn't download the update. A downloaded file didn't match what was expected.");
}

TEST_F(InstallerTest, CancelDuringARetryWaitStopsWithoutAnotherTry) {
  setRetryStepForTesting(250);  // the real waits: the first is two seconds
  publish("game", "1.0.0", kRelease);
  server.setFault(objectUrlPath(kPak), HttpFault::none);
  server.scriptStatuses(objectUrlPath(kPak), std::vector<int>(20, 503));
  upd::Checker checker(setup());
  ASSERT_TRUE(check(checker).freshInstall);
  Installer installer;
  installer.start(Installer::Game, checker);
  (void)waitFor([&] { return installer.status().retrying != 0; }, 30);  // the next line says what came instead
  ASSERT_GT(installer.status().retrying, 0);
  installer.cancel();
  InstallStatus s = waitRun(installer);
  EXPECT_EQ(s.phase, InstallPhase::Failed);
  EXPECT_EQ(s.message, "Stopped.");
  EXPECT_EQ(s.retrying, 0);
  EXPECT_EQ(server.requestCount(objectUrlPath(kPak)), 1);
}

}  // namespace
