// An App on a software renderer with its folders in a temporary place, its jobs
// pointed at loopback servers (or at a refused port), and helpers that feed it
// synthetic SDL events and frames with a test-controlled clock.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "game/game_launch.h"
#include "site_fixture.h"
#include "support/account_services.h"
#include "support/temp_dir.h"
#include "ui_fixture.h"

class AppTest : public ::testing::Test {
 protected:
  AppTest()
      : canvas(1280, 720),
        gameEnv("QM_GAME_RUN", (dir.path() + "game/").c_str()),
        dataEnv("QM_LAUNCHER_DATA", (dir.path() + "data/").c_str()),
        exeEnv(std::make_unique<ScopedEnv>("QM_GAME_EXE", nullptr)),
        updateEnv(std::make_unique<ScopedEnv>("QM_UPDATE_BASE", "http://127.0.0.1:1/pc/")) {}

  void TearDown() override { stopJobs(); }

  std::string gameDir() const { return dir.path() + "game/"; }
  std::string dataDir() const { return dir.path() + "data/"; }

  // News articles in the data folder, named 1.0.<i>.
  void writeArticles(int count) {
    for (int i = 0; i < count; i++) {
      dir.write("data/news/1.0." + std::to_string(i) + ".txt",
                "Release " + std::to_string(i) + "\nWhat changed in this one.\n- First change, with detail\n- Second");
    }
  }

  // Services that refuse every connection: nothing here may reach the real ones.
  AccountSetup offlineAccount() {
    AccountSetup s;
    s.folder = dir.path() + "account/";
    s.services = defaultAccountServices();
    s.services.identityHost = s.services.xblUserHost = s.services.xstsHost = s.services.minecraftHost =
        "http://127.0.0.1:1";
    s.services.clientId = "test-client";
    s.sealKeyFile = dir.path() + "seal.key";
    s.waitStepMs = 1;
    return s;
  }

  AccountSetup standInAccount() {
    if (!standIns) {
      standIns = std::make_unique<standin::AccountStandIns>();
    }
    AccountSetup s = offlineAccount();
    s.services = standIns->services();
    return s;
  }

  // The App as the entry point builds it (without a window).
  App& makeApp() {
    (void)makeFolders(dir.path() + "account/");
    // The preferences folder is shared by the whole test program: start from defaults.
    (void)platform::removeFile(prefsFolder() + "launcher.cfg");
    app = std::make_unique<App>(nullptr, canvas.renderer);
    EXPECT_TRUE(app->draw.loadFont(canvas.renderer, testFontPath()));
    app->account = ::Account(offlineAccount());
    app->loadSettings();
    app->loadContent();
    app->loadSounds();
    app->buildHome();
    app->buildSettings();
    app->draw.resize(1280, 720);
    return *app;
  }

  // A checker that trusts this test's site, started and waited for.
  void checkAgainst(TestSite& site) {
    updateEnv.reset();
    updateEnv = std::make_unique<ScopedEnv>("QM_UPDATE_BASE", site.base().c_str());
    upd::UpdateSetup setup;
    setup.publicKeyHex = site.publicKeyHex();
    setup.launcherFolder = dir.path() + "launcher/";
    setup.launcherExe = dir.path() + "launcher/quillmark-launcher";
    app->checker = upd::Checker(setup);
    app->checker.start();
    checkerStarted = true;
    ASSERT_TRUE(waitFor([&] { return app->checker.status().state != upd::CheckState::Checking; }));
  }

  // One frame of the given length: the App's clock, update and drawing.
  void frame(double dt = 1.0 / 60) {
    app->time += dt;
    app->update(float(dt));
    app->drawFrame();
  }
  // Frames until condition holds, with the App's clock running at 20 frames per
  // second of App time for each 5 ms of real time; false after the deadline.
  // Every fifth frame is drawn too, so the screens meet the jobs' states as well.
  bool runUntil(const std::function<bool()>& condition, double seconds = 20) {
    int count = 0;
    return waitFor(
        [&] {
          app->time += 0.05;
          app->update(0.05f);
          if (++count % 5 == 0) {
            app->drawFrame();
          }
          return condition();
        },
        seconds);
  }

  void key(SDL_Keycode code, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = code;
    e.key.repeat = repeat ? 1 : 0;
    app->handleEvent(e);
  }
  void button(SDL_GameControllerButton b) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = Uint8(b);
    app->handleEvent(e);
  }
  void mouseTo(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    app->handleEvent(e);
  }
  void click(int x, int y, Uint8 which = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = which;
    e.button.x = x;
    e.button.y = y;
    app->handleEvent(e);
  }
  void drop(const std::string& path) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(path.c_str());
    app->handleEvent(e);
  }

  // Points QM_GAME_EXE at a stand-in game script.
  void useGame(bool staysRunning) {
    std::string path = gameScript(staysRunning);
    (void)makeFolders(gameDir());  // the game starts in its folder
    exeEnv.reset();
    exeEnv = std::make_unique<ScopedEnv>("QM_GAME_EXE", path.c_str());
  }

  // A shell script standing in for the game: exits at once, or runs until killed.
  std::string gameScript(bool staysRunning) {
    std::string path = dir.write("bin/game.sh", staysRunning ? "#!/bin/sh\nexec sleep 30\n" : "#!/bin/sh\nexit 0\n");
    (void)chmod(path.c_str(), 0755);  // a script that cannot run fails the test that needs it
    return path;
  }

  void stopJobs() {
    if (!app) {
      return;
    }
    app->builder.stop();
    app->installer.cancel();
    app->account.cancel();
    EXPECT_TRUE(waitFor([&] {
      return !app->builder.running() && !app->installer.busy() && app->account.runningJobs() == 0;
    })) << "a job didn't end";
    if (checkerStarted) {
      EXPECT_TRUE(waitFor([&] { return app->checker.status().state != upd::CheckState::Checking; }));
    }
    int64_t pid = gameProcessId();
    if (pid > 0) {
      ::kill(pid_t(pid), SIGKILL);
      (void)waitForGame(5000);
    }
  }

  Canvas canvas;
  TempDir dir;
  ScopedEnv gameEnv;
  ScopedEnv dataEnv;
  std::unique_ptr<ScopedEnv> exeEnv;
  std::unique_ptr<ScopedEnv> updateEnv;
  std::unique_ptr<standin::AccountStandIns> standIns;
  std::unique_ptr<App> app;
  bool checkerStarted = false;
};
