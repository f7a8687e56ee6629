// The play flow and the job polling of App::update against the real jobs: the
// update check and installer on a loopback update site, the account on the
// loopback stand-ins, the asset builder on a loopback resource server, and shell
// scripts standing in for the game.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "net/web.h"
#include "skins/skin_pack.h"
#include "storage/paths.h"
#include "upd/install_state.h"
#include "util/text.h"

namespace {

// Drives a whole App through frames, key presses and direct calls, then judges it by its screen,
// playStep, dialog and the files in the game folder. Play is followed through its stages: finding
// the game, signing in, installing, fetching files, launching. Background jobs run for real, so a
// test first waits for a job's outcome and then gives App a frame to act on it. The game folder
// and update site are mostly prepared before makeApp, and the site's faults or delays set after
// the check.
class FlowTest : public AppTest {
 protected:
  // The retry step is set through a free function and so outlives the fixture; a short one keeps
  // tests with failing downloads from waiting out the usual pauses.
  void SetUp() override { setRetryStepForTesting(1); }
  // The base teardown goes first, so whatever it winds down still has the short step; 250 is put
  // back for the tests that follow.
  void TearDown() override {
    AppTest::TearDown();
    setRetryStepForTesting(250);
  }

  // Replaces the app's account, so makeApp must have run before. A failed ASSERT leaves just this
  // helper: the calling test is marked failed but carries on.
  void signIn() {
    app->account = ::Account(standInAccount());
    app->account.signInNew();
    ASSERT_TRUE(waitFor([&] { return app->account.isSignedIn(); })) << app->account.status().message;
  }

  // The first message dialog shown, or "" after the deadline.
  std::string awaitMessage() {
    // Frames have to run while waiting, because the dialog is opened by the app's own update. A
    // dialog that is already open satisfies the condition too, so a test clears dialogOpen before
    // it waits for another message.
    if (!runUntil([&] { return app->dialogOpen; })) {
      return "";
    }
    return app->dialogTitle;
  }
};

TEST_F(FlowTest, PlayWhileTheCheckRunsAsksToWait) {
  // No check is started here, so the checker has no result yet when Play is pressed.
  App& a = makeApp();
  key(SDLK_RETURN);
  EXPECT_EQ(a.playStep, PlayStep::FindingGame) << "the game is looked for off the main thread";
  EXPECT_EQ(awaitMessage(), "Just a Moment");
  EXPECT_EQ(a.dialogBody, "The launcher is still checking the download site.");
  EXPECT_EQ(a.screen, App::Home);
  // Without a result from the site, Play must not fall through to an install.
  EXPECT_FALSE(a.installer.busy());
}

TEST_F(FlowTest, PlayWithoutGameOrSiteSaysWhereTheGameShouldBe) {
  App& a = makeApp();
  a.checker.start();  // the site's port refuses
  checkerStarted = true;
  ASSERT_TRUE(waitFor([&] { return a.checker.status().state == upd::CheckState::Failed; }));
  frame();
  a.play();
  EXPECT_EQ(awaitMessage(), "Can't Start the Game");
  EXPECT_EQ(a.playStep, PlayStep::None);
  EXPECT_EQ(a.dialogBody, "The game isn't installed yet.\nIt should be at " + gameExe());
  frame();
  // With nothing installed and no answer from the site there is no install to offer, so the button
  // keeps its plain label rather than INSTALL.
  EXPECT_EQ(a.items[App::Home][0].labelText(), "PLAY");
}

// Home tells a site that couldn't be reached from one whose answer was refused,
// offers nothing of a refused answer, and offers to finish an update cut off half way.
TEST_F(FlowTest, HomeTellsARefusedAnswerAndAnUnfinishedUpdate) {
  TestSite site;
  std::string list = site.publishGame("1.0.0", {{"MinecraftQuillmark.exe", "game"}});
  dir.write("game/MinecraftQuillmark.exe", "game");
  // The record is the very list the site publishes, so the installed version and the offered one
  // are both 1.0.0 throughout the test.
  dir.write("game/qm-installed.json", list);
  App& a = makeApp();

  a.checker.start();  // the site's port refuses
  checkerStarted = true;
  ASSERT_TRUE(waitFor([&] { return a.checker.status().state == upd::CheckState::Failed; }));
  HomeStatus h = a.homeStatus();
  EXPECT_EQ(h.text, "Version 1.0.0 (offline)");
  EXPECT_EQ(h.detail, "");

  // The same site read with another key: it answered, and its answer was refused.
  updateEnv.reset();
  // The old guard is released first: in a plain assignment the new one would be built before the
  // old one's destructor ran, and that destructor could then undo the new value.
  updateEnv = std::make_unique<ScopedEnv>("QM_UPDATE_BASE", site.base().c_str());
  upd::UpdateSetup other;
  other.publicKeyHex = std::string(64, 'e');
  other.launcherFolder = dir.path() + "launcher/";
  a.checker = upd::Checker(other);
  a.checker.start();
  // Waits for the check to end in whatever state; the texts below then tell a refusal from the
  // "(offline)" of the first check.
  ASSERT_TRUE(waitFor([&] { return a.checker.status().state != upd::CheckState::Checking; }));
  h = a.homeStatus();
  EXPECT_EQ(h.text, "Version 1.0.0, update refused");
  EXPECT_EQ(h.detail, "The update site's answer wasn't signed by Quillmark.");
  frame();
  EXPECT_EQ(a.items[App::Home][0].labelText(), "PLAY");

  // An update cut off half way, over a record that is the manifest's own list.
  ASSERT_TRUE(upd::writeUpdateMark(gameDir(), "qm-installed.json", list));
  checkAgainst(site);
  frame();
  EXPECT_TRUE(a.checker.status().gameUpdate);
  EXPECT_EQ(a.items[App::Home][0].labelText(), "FINISH UPDATE");
  h = a.homeStatus();
  EXPECT_EQ(h.text, "Update 1.0.0 needs finishing");
}

TEST_F(FlowTest, SignInFirstThenInstallThenFetchMinecraftsFiles) {
  TestSite site;
  // The empty files list lets Play reach the Files screen without a resource server, while
  // world.txt shows that the install also creates subfolders.
  site.publishGame("1.0.0", {{"MinecraftQuillmark.exe", "#!/bin/sh\nexit 0\n"},
                             {"mojang-files.json", "{\"files\": []}"},
                             {"data/world.txt", std::string(5000, 'w')}});
  App& a = makeApp();
  checkAgainst(site);
  // The account is replaced but not signed in, which makes signing in the first thing Play has to
  // do.
  a.account = ::Account(standInAccount());
  frame();
  EXPECT_EQ(a.items[App::Home][0].labelText(), "INSTALL");

  key(SDLK_RETURN);
  // Looking for the game happens off the main thread, so the screen changes some frames after the
  // key press.
  ASSERT_TRUE(runUntil([&] { return a.screen != App::Home; }));
  ASSERT_EQ(a.screen, App::Account) << "signed out: sign in first";
  EXPECT_EQ(a.playStep, PlayStep::SigningIn);
  EXPECT_TRUE(a.account.isBusy()) << "the device-code sign-in started";

  ASSERT_TRUE(runUntil([&] { return a.screen != App::Account; })) << a.account.status().message;
  ASSERT_EQ(a.screen, App::Progress) << "signed in: Play went on to the install";
  EXPECT_EQ(a.playStep, PlayStep::Installing);

  ASSERT_TRUE(runUntil([&] { return a.screen != App::Progress; }));
  ASSERT_GE(a.progressFinishedAt, 0);
  EXPECT_GE(a.time - a.progressFinishedAt, 1.2) << "the full bar stays up for 1.2 s";
  // The upper bound leaves 0.1 s for the frame in which the app notices that the 1.2 s are over.
  EXPECT_LT(a.time - a.progressFinishedAt, 1.3);
  EXPECT_EQ(a.playStep, PlayStep::FindingGame) << "installed: Play starts again";
  ASSERT_TRUE(runUntil([&] { return a.screen != App::Home; }));
  EXPECT_EQ(a.screen, App::Files) << "Play resumed: Minecraft's files come next";
  EXPECT_EQ(a.playStep, PlayStep::Building);
  // The test starts no second check, so this status has to come from the finished install itself.
  upd::CheckStatus c = a.checker.status();
  EXPECT_TRUE(c.gameInstalled);
  EXPECT_FALSE(c.freshInstall);
  EXPECT_EQ(c.installedVersion, "1.0.0");
  EXPECT_TRUE(fileExists(gameDir() + "data/world.txt"));
}

TEST_F(FlowTest, PlayStartsTheGameAndReportsOneThatClosesAtOnce) {
  useGame(false);
  App& a = makeApp();
  signIn();
  a.goHome();
  key(SDLK_RETURN);
  // An open dialog ends the wait as well, so a refused start fails below with its title and text
  // instead of a bare timeout.
  ASSERT_TRUE(runUntil([&] { return a.screen != App::Home || a.dialogOpen; }));
  ASSERT_EQ(a.screen, App::Launch) << a.dialogTitle << ": " << a.dialogBody;
  EXPECT_EQ(a.playStep, PlayStep::None) << "Play ends where the game starts";
  EXPECT_TRUE(a.gameLaunched);
  EXPECT_TRUE(fileExists(gameDir() + "pathtracing.ini")) << "made for the game when missing";
  // Kept in a local because the splash is measured after the app has already left the Launch
  // screen.
  double started = a.launchStarted;
  EXPECT_EQ(awaitMessage(), "The Game Closed");
  EXPECT_GT(a.time - started, 2.6) << "the splash stays its full time";
  EXPECT_EQ(a.screen, App::Home);
  EXPECT_EQ(a.dialogBody, "The game stopped straight after starting.\nIts log is in " + prefsFolder() + "game.log");
  EXPECT_FALSE(a.gameLaunched);
  frame(3.0);
  EXPECT_EQ(a.dialogTitle, "The Game Closed") << "shown once";
}

TEST_F(FlowTest, ARunningGameClosesTheLauncherOrLeavesItHome) {
  useGame(true);
  App& a = makeApp();
  signIn();
  // Goes straight to the launch, skipping the search and file steps that Play would take first.
  a.startGame();
  ASSERT_EQ(a.screen, App::Launch) << a.dialogTitle << ": " << a.dialogBody;
  ASSERT_TRUE(runUntil([&] { return a.quitRequested; }));
  EXPECT_FALSE(a.dialogOpen);
  EXPECT_EQ(a.items[App::Home][0].labelText(), "PLAYING");
  EXPECT_FALSE(a.items[App::Home][0].isEnabled());

  // Kept open: Home while the game runs, and the settings re-read when it ends.
  a.quitRequested = false;
  a.launcherConfig.set("closeOnLaunch", "0");
  // Restarts the splash's clock for the game that is still running, so its end is judged a second
  // time, now with closeOnLaunch off.
  a.launchStarted = a.time;
  ASSERT_TRUE(runUntil([&] { return a.screen == App::Home; }));
  EXPECT_FALSE(a.quitRequested);
  EXPECT_TRUE(a.gameLaunched);
  key(SDLK_RETURN);
  EXPECT_EQ(a.screen, App::Home) << "the play button is disabled while the game runs";
  // Written while the game runs, as the game itself might do; the new value must show up in
  // gameConfig once the game has ended.
  ASSERT_TRUE(writeFileAtomic(gameDir() + "pathtracing.ini", "enabled=1\n"));
  ::kill(pid_t(gameProcessId()), SIGKILL);
  ASSERT_TRUE(runUntil([&] { return !a.gameLaunched; }));
  EXPECT_EQ(a.gameConfig.get("enabled"), "1");
  // A game that ends after the splash has passed counts as a normal end, even when killed, so "The
  // Game Closed" isn't shown.
  EXPECT_FALSE(a.dialogOpen);
}

TEST_F(FlowTest, AnotherAccountWithoutJavaTakesTheOldSkinOutOfTheGame) {
  useGame(false);  // the game is installed: the skin poll writes its pack
  App& a = makeApp();
  a.account = ::Account(standInAccount());
  standIns->setActiveSkin(standin::skinPng(81), "CLASSIC");
  a.account.signInNew();
  std::string pack = gameDir() + kSkinPackFolder + kSkinPackFile;
  // The pack is written by the window's worker: done once it has taken the account's newest skin.
  auto packSettled = [&] {
    // The file alone proves little: a pack may be on disk while a newer skin is still being
    // fetched or written. No jobs, no writer and equal versions together mean the folder matches
    // the account.
    return a.account.runningJobs() == 0 && !a.gameSkinWriter.running() && a.gameSkinVersion == a.seenSkinVersion;
  };
  ASSERT_TRUE(runUntil([&] { return fileExists(pack) && packSettled(); }));
  ASSERT_TRUE(fileExists(gameDir() + "java-skin.txt"));

  // The next sign-in succeeds but finds no Java profile, so there is no new skin to overwrite the
  // old pack: it has to be removed.
  standIns->setNoProfile();
  a.account.signInNew();
  ASSERT_TRUE(runUntil([&] { return a.account.isSignedIn() && a.account.runningJobs() == 0; }));
  EXPECT_TRUE(runUntil([&] { return !fileExists(pack) && packSettled(); }))
      << "the old account's skin stayed in the game";
  EXPECT_FALSE(fileExists(gameDir() + "java-skin.txt"));
  EXPECT_FALSE(fileExists(gameDir() + "java-skin-select.txt"));
  EXPECT_EQ(a.accountSkinPng, "");
  EXPECT_EQ(a.accountHead.texture, nullptr) << "the badge shows no face of the old account";

  // Signing out afterwards leaves the game folder alone, as before.
  standIns->setProfile("Quill_Tester", "0f1e2d3c4b5a49788796a5b4c3d2e1f0");
  a.account.signInNew();
  ASSERT_TRUE(runUntil([&] { return fileExists(pack) && packSettled(); }));
  a.account.signOut();
  frame();
  // A further 1.5 s gives a mistaken removal time to start, and the wait below lets it finish
  // before the pack is looked for.
  frame(1.5);
  ASSERT_TRUE(runUntil([&] { return !a.gameSkinWriter.running(); }));
  EXPECT_TRUE(fileExists(pack));
}

TEST_F(FlowTest, MinecraftsFilesFailingComesBackHomeWithTheReason) {
  useGame(false);
  HttpServer objects;  // knows no object: every download is a 404
  // One listed file that isn't on disk is enough to make the builder download something, and so to
  // fail.
  std::string list = "{\"objects\": \"" + objects.url("/") +
                     "\", \"files\": [{\"kind\": \"pcm\", \"path\": \"sound/a.lces\", \"sha1\": \"" +
                     std::string(40, 'a') + "\", \"size\": 100, \"rate\": 22050}]}";
  dir.write("game/mojang-files.json", list);
  App& a = makeApp();
  signIn();
  a.goHome();
  a.play();
  ASSERT_TRUE(runUntil([&] { return a.screen == App::Files; }));
  EXPECT_EQ(awaitMessage(), "Couldn't Get Minecraft's Files");
  EXPECT_EQ(a.screen, App::Home);
  const std::string suffix = "\nPress Play to carry on: what already arrived is kept.";
  // Guards the substr below: with a shorter body the unsigned subtraction would wrap round and
  // substr would throw. Strictly greater also demands a reason in front of the suffix.
  ASSERT_GT(a.dialogBody.size(), suffix.size());
  EXPECT_EQ(a.dialogBody.substr(a.dialogBody.size() - suffix.size()), suffix);
}

TEST_F(FlowTest, BackOnFilesStopsTheBuilder) {
  useGame(false);
  HttpServer objects;
  // The delayed answers keep the builder at work long enough for Escape to reach it in the middle
  // of a download.
  objects.setDelay("*", 3000);
  dir.write("game/mojang-files.json", "{\"objects\": \"" + objects.url("/") +
                                          "\", \"files\": [{\"kind\": \"pcm\", \"path\": \"a.lces\", \"sha1\": \"" +
                                          std::string(40, 'b') + "\", \"size\": 100}]}");
  App& a = makeApp();
  signIn();
  a.goHome();
  a.play();
  ASSERT_TRUE(runUntil([&] { return a.screen == App::Files; }));
  key(SDLK_ESCAPE);
  EXPECT_EQ(a.screen, App::Home);
  EXPECT_EQ(a.playStep, PlayStep::None);
  // The builder stops on its own thread. Once it has, one more frame lets the app see the ended
  // job, which is when a wrong failure message would appear.
  ASSERT_TRUE(waitFor([&] { return !a.builder.running(); }));
  frame();
  EXPECT_FALSE(a.dialogOpen) << "a stopped fetch says nothing";
}

// Repairs report how many files they replaced, in the singular or plural.
TEST_F(FlowTest, RepairReportsReplacedFiles) {
  struct Case {
    // How many of a.txt, b.txt and c.txt are spoilt before the check, counted from a.txt.
    int damaged;
    const char* body;
  } cases[] = {
      {0, "Every file was fine."},
      {1, "1 file was replaced. Your worlds and settings weren't touched."},
      {2, "2 files were replaced. Your worlds and settings weren't touched."},
  };
  TestSite site;
  std::map<std::string, std::string> files = {{"MinecraftQuillmark.exe", "#!/bin/sh\n"},
                                              {"a.txt", "alpha"},
                                              {"b.txt", "bravo"},
                                              {"c.txt", "charlie"}};
  std::string list = site.publishGame("2.0.0", files);
  for (const auto& [path, bytes] : files) {
    // The folder starts out matching the list, so the first case finds nothing to replace; each
    // later case relies on the repair before it.
    dir.write("game/" + path, bytes);
  }
  dir.write("game/qm-installed.json", list);
  App& a = makeApp();
  checkAgainst(site);
  for (const Case& c : cases) {
    for (int i = 0; i < c.damaged; i++) {
      // Indexing the literal picks the file's letter: with damaged at 2, i is 0 and 1, giving
      // a.txt and b.txt. More than 3 would run past the letters.
      dir.write(std::string("game/") + "abc"[i] + ".txt", "damaged");
    }
    a.openScreen(App::Settings, 0);
    a.focus[App::Settings] = SettingsCheckFiles;
    frame();
    ASSERT_TRUE(a.items[App::Settings][SettingsCheckFiles].isEnabled());
    key(SDLK_RETURN);
    ASSERT_EQ(a.screen, App::Progress);
    ASSERT_EQ(awaitMessage(), "Game Files Checked");
    EXPECT_EQ(a.dialogBody, c.body);
    EXPECT_EQ(a.screen, App::Settings);
    // Settings comes back with the focus on its first item, not on the check that was just run.
    EXPECT_EQ(a.focus[App::Settings], 0);
    EXPECT_EQ(dir.read("game/a.txt"), "alpha");
    // Left open, this dialog would satisfy the next round's awaitMessage before its repair had
    // finished.
    a.dialogOpen = false;
  }
}

TEST_F(FlowTest, InstallFailuresAndCancelling) {
  TestSite site;
  site.publishGame("1.0.0", {{"MinecraftQuillmark.exe", "#!/bin/sh\n"}, {"big.bin", std::string(300000, 'x')}});
  App& a = makeApp();
  checkAgainst(site);
  // Set after checkAgainst, so the check got its manifest whole and just the install's downloads
  // are cut short.
  site.server.setFault("*", HttpFault::shortBody);  // every object arrives cut short

  a.startInstaller(upd::Installer::Game);
  ASSERT_EQ(awaitMessage(), "Couldn't Update the Game");
  EXPECT_EQ(a.screen, App::Home);
  const std::string suffix = "\nPress the button again to carry on: what already arrived is kept.";
  ASSERT_GT(a.dialogBody.size(), suffix.size());
  EXPECT_EQ(a.dialogBody.substr(a.dialogBody.size() - suffix.size()), suffix);

  // Leaving the progress screen cancels the run without a message.
  a.dialogOpen = false;
  site.server.setFault("*", HttpFault::none);
  // Slow answers keep the second run busy while Escape is pressed; with the fault lifted, it could
  // otherwise finish first.
  site.server.setDelay("*", 2000);
  a.startInstaller(upd::Installer::Game);
  frame();
  key(SDLK_ESCAPE);
  EXPECT_EQ(a.screen, App::Progress) << "what Back does here hangs on the run: the next update decides";
  frame();
  EXPECT_EQ(a.screen, App::Home);
  EXPECT_TRUE(a.installCancelled);
  // The cancelled run may still be sitting in a delayed request. The frame after it ends is the
  // one that must stay silent.
  ASSERT_TRUE(waitFor([&] { return !a.installer.busy(); }));
  frame();
  EXPECT_FALSE(a.dialogOpen);
  site.server.setDelay("*", 0);
}

TEST_F(FlowTest, InstallRequestWaitsForTheCheckAndForHome) {
  TestSite site;
  site.publishGame("1.0.0", {{"MinecraftQuillmark.exe", "#!/bin/sh\n"}});
  App& a = makeApp();
  a.applyStartScreen("install");
  // The request is made before the check has run, then Home is left, so both conditions are unmet.
  // The check is settled first, which leaves Home as the one thing holding the install back.
  a.openScreen(App::News, 0);
  checkAgainst(site);
  frame();
  EXPECT_EQ(a.screen, App::News) << "the request waits for Home";
  a.goHome();
  frame();
  EXPECT_EQ(a.screen, App::Progress);
  // The request is used up when the install starts; if it stayed set, coming back Home could start
  // another.
  EXPECT_FALSE(a.installRequested);
  ASSERT_TRUE(runUntil([&] { return a.screen != App::Progress; }));
  EXPECT_EQ(a.screen, App::Home) << "not signed in: no game start after the install";
  EXPECT_TRUE(fileExists(gameDir() + "qm-installed.json"));
}

TEST_F(FlowTest, StartScreenOverrides) {
  App& a = makeApp();
  a.applyStartScreen("nonsense");
  EXPECT_EQ(a.screen, App::Home);
  a.applyStartScreen("settings");
  EXPECT_EQ(a.screen, App::Settings);
  a.applyStartScreen("quit");
  EXPECT_FALSE(a.dialogOpen) << "Back on Settings goes Home, it doesn't ask";
  a.applyStartScreen("quit");
  EXPECT_EQ(a.dialogTitle, "Quit the Launcher?");
  a.applyStartScreen("message");
  EXPECT_EQ(a.dialogTitle, "Can't Start the Game");
  a.dialogOpen = false;
  a.applyStartScreen("launch");
  EXPECT_EQ(a.screen, App::Launch);
  EXPECT_TRUE(a.launchPathTracing);
  // 1.4 s into the splash at time 0: 1.2 s more and, with no game behind it, it reports the close.
  a.time = 1.1;
  // The splash began at -1.4, so at 1.1 it has run 2.5 s, just short of its 2.6 s.
  a.update(0.01f);
  EXPECT_EQ(a.screen, App::Launch);
  a.time = 1.3;
  // At 1.3 it has run 2.7 s: the splash is over, and with no game running the app goes Home and
  // reports the close.
  a.update(0.01f);
  EXPECT_EQ(a.screen, App::Home);
  EXPECT_EQ(a.dialogTitle, "The Game Closed");
}

}  // namespace

// A launcher left on Home rests between the backdrop's steps. One change to what is
// drawn (a card's text, as when the caption swaps with the slide) must not hold it
// at the full frame rate; changes in frames running (something animating on its
// own) must, so that the animation isn't left frozen.
TEST_F(FlowTest, OneChangeLetsTheLoopRestButChangesInFramesRunningDoNot) {
  // The articles must be in place before makeApp, since the news is expected to be loaded as soon
  // as it returns.
  writeArticles(2);
  App& a = makeApp();
  ASSERT_FALSE(a.news.empty());
  for (int i = 0; i < 120; i++) {
    frame();  // the opening fade and glows settle
  }
  EXPECT_GT(a.nextFrameIn(), 0.0) << "settled on Home";
  a.news[0].name = "Release zero";
  frame();
  EXPECT_GT(a.nextFrameIn(), 0.0) << "one change";
  // This frame repeats the one before it, which ends the run of changes at one.
  frame();
  EXPECT_GT(a.nextFrameIn(), 0.0);
  a.news[0].name = "Release one";
  frame();
  a.news[0].name = "Release two";
  // The second differing frame in a row; a wait of 0.0 means the next frame is due at once.
  frame();
  EXPECT_EQ(a.nextFrameIn(), 0.0) << "a change in two frames running";
  for (int i = 0; i < 30; i++) {
    frame();
  }
  EXPECT_GT(a.nextFrameIn(), 0.0) << "rests again once the changes stop";
}
