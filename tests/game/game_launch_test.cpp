#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include "game/game_launch.h"
#include "game_test_support.h"
#include "platform/process.h"
#include "platform/user_folders.h"
#include "storage/config_file.h"

using gametest::World;

// Both ends of the range are pinned: -3 and 0 give an empty mode, which stands for full screen,
// and 5, above the largest choice, gives the same 1920x1080 as 2.
TEST(GameLaunch, WindowedModes) {
  struct Case {
    int display;
    const char* mode;
  };
  const Case cases[] = {{-3, ""}, {0, ""}, {1, "1280x720"}, {2, "1920x1080"}, {5, "1920x1080"}};
  for (const Case& c : cases) {
    EXPECT_EQ(windowedMode(c.display), c.mode) << c.display;
  }
}

TEST(GameLaunch, TheGameSeesTheDisplayModeInItsEnvironment) {
  ASSERT_NO_FATAL_FAILURE(gametest::requirePrograms());
  World world;
  // The launcher's own QM_WINDOWED must not leak into a full-screen start.
  ScopedEnv stray("QM_WINDOWED", "640x480");
  struct Case {
    int display;
    const char* line;
  };
  const Case cases[] = {{0, "display: full screen"},
                        {1, "display: window 1280x720"},
                        {2, "display: window 1920x1080"},
                        {5, "display: window 1920x1080"},
                        {-1, "display: full screen"}};
  for (const Case& c : cases) {
    // The log stays behind after each run, so the old one goes first. Otherwise waitForLog could
    // return the previous case's text, which already holds an exit code line.
    std::remove((world.prefs() + "game.log").c_str());
    ConfigFile launcherConfig;
    launcherConfig.set("display", std::to_string(c.display));
    GameStart start = startGame(launcherConfig);
    ASSERT_TRUE(start.started) << start.message;
    ASSERT_TRUE(waitForGame(gametest::kDeadlineMs));
    std::string log = world.waitForLog("exit code");
    EXPECT_EQ(gametest::logLine(log, "display:"), c.line) << "display=" << c.display;
  }
  EXPECT_STREQ(std::getenv("QM_WINDOWED"), "640x480") << "the launcher's environment is untouched";
}

TEST(GameLaunch, RunsInTheGameFolderWithPathtracingIniMadeWhenMissing) {
  ASSERT_NO_FATAL_FAILURE(gametest::requirePrograms());
  World world;
  std::string log;
  ASSERT_NO_FATAL_FAILURE(gametest::launchAndWait(world, "1280x720", log));
  // The executable lives in the build folder, yet the game runs in the game folder.
  EXPECT_EQ(gametest::logLine(log, "folder:"), "folder: " + platform::canonicalPath(world.game()) + "/");
  EXPECT_EQ(world.read(world.game() + "pathtracing.ini"), "enabled=0\n");
  EXPECT_EQ(gametest::logLine(log, "pathtracing.ini:"), "pathtracing.ini: enabled=0");

  // An existing file is left exactly as it is.
  std::string mine = "# mine\nenabled = 1\nscale=0.75\n";
  ASSERT_TRUE(writeFileAtomic(world.game() + "pathtracing.ini", mine));
  ASSERT_NO_FATAL_FAILURE(gametest::launchAndWait(world, "", log));
  // Compared byte for byte, so even tidying the spaces around the equals sign would fail. The log
  // line shows the parsed values instead, where "enabled = 1" becomes enabled=1.
  EXPECT_EQ(world.read(world.game() + "pathtracing.ini"), mine);
  EXPECT_EQ(gametest::logLine(log, "pathtracing.ini:"), "pathtracing.ini: enabled=1 scale=0.75");
}

TEST(GameLaunch, AGameThatEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(gametest::requirePrograms());
  World world;
  ScopedEnv code("QM_STAND_IN_EXIT", "7");
  std::string error;
  ASSERT_TRUE(launchGame("", error)) << error;
  // This must hold however quickly the child exits: the id stays set until a poll notices the end.
  EXPECT_GT(gameProcessId(), 0);
  // Polled as the frame loop does, with a deadline.
  EXPECT_TRUE(waitFor([] { return !gameRunning(); }, gametest::kDeadlineMs / 1000.0));
  EXPECT_EQ(gameProcessId(), 0) << "the handle is released once the game has ended";
  EXPECT_TRUE(lastGameEnd().known);
  EXPECT_EQ(lastGameEnd().code, 7);
  // Nothing is held any more, so the next start goes ahead.
  ASSERT_TRUE(launchGame("", error)) << error;
  // Waits again so that the second process is gone before the World and its folders go out of
  // scope.
  EXPECT_TRUE(waitForGame(gametest::kDeadlineMs));
}

TEST(GameLaunch, TheGameIsAlreadyRunning) {
  ASSERT_NO_FATAL_FAILURE(gametest::requirePrograms());
  World world;
  ScopedEnv forever("QM_STAND_IN_SECONDS", nullptr);  // runs until closed
  std::string error;
  ASSERT_TRUE(launchGame("1280x720", error)) << error;
  int64_t first = gameProcessId();
  world.waitForLog("stand-in-game: running");
  EXPECT_TRUE(gameRunning());

  EXPECT_FALSE(launchGame("1280x720", error));
  EXPECT_EQ(error, "The game is already running.");
  EXPECT_EQ(gameProcessId(), first) << "the first game stays the one watched";

  ASSERT_EQ(::kill(pid_t(first), SIGTERM), 0);  // the player closes it
  ASSERT_TRUE(waitForGame(gametest::kDeadlineMs));
  EXPECT_EQ(lastGameEnd().code, 0);
  EXPECT_FALSE(lastGameEnd().signalled) << "the stand-in closes cleanly on SIGTERM";
  EXPECT_NE(world.log().find("closed by signal 15"), std::string::npos) << world.log();
  EXPECT_FALSE(gameRunning());
}

TEST(GameLaunch, FailureSentences) {
  World world;
  std::string error;

  {
    // With the variable unset, the executable is looked for under its default name in the still
    // empty game folder. startGame must pass on launchGame's sentence unchanged and add the title.
    ScopedEnv exe("QM_GAME_EXE", nullptr);
    EXPECT_FALSE(launchGame("", error));
    EXPECT_EQ(error, "The game isn't installed yet.\nIt should be at " + world.game() + "MinecraftQuillmark.exe");
    ConfigFile launcherConfig;
    GameStart start = startGame(launcherConfig);
    EXPECT_FALSE(start.started);
    EXPECT_EQ(start.title, "Can't Start the Game");
    EXPECT_EQ(start.message, error);
  }

  // QM_GAME_EXE naming a folder (the game folder itself, say): no game there either.
  {
    // This path exists, so a bare existence test would accept it; the check has to tell a file
    // from a folder.
    ScopedEnv exe("QM_GAME_EXE", world.game().c_str());
    EXPECT_FALSE(launchGame("", error));
    EXPECT_EQ(error, "The game isn't installed yet.\nIt should be at " + world.game());
    EXPECT_EQ(gameProcessId(), 0);
  }

  // A file that can be read but not run: the system's own wording and number.
  std::string notProgram = world.game() + "MinecraftQuillmark.exe";
  ASSERT_TRUE(writeFileAtomic(notProgram, "not a program"));
  // Mode 0644 has no execute bit for anyone, so the file counts as installed but running it fails
  // with EACCES, even for root.
  ASSERT_EQ(::chmod(notProgram.c_str(), 0644), 0);
  {
    ScopedEnv exe("QM_GAME_EXE", nullptr);
    EXPECT_FALSE(launchGame("", error));
    EXPECT_EQ(error, platform::systemName() + " couldn't start the game (error " + std::to_string(EACCES) + ").");
    EXPECT_EQ(gameProcessId(), 0);
  }

  // The executable exists elsewhere, but the game folder doesn't.
  ScopedEnv run("QM_GAME_RUN", (world.game() + "missing").c_str());
  EXPECT_FALSE(launchGame("", error));
  EXPECT_EQ(error, "Couldn't write pathtracing.ini in " + world.game() + "missing/");
}

TEST(GameLaunch, WatchingTheLaunchSplash) {
  struct Case {
    double seconds;
    bool running, closeOnLaunch;
    LaunchWatch watch;
  };
  // The limit is exclusive: at 2.6 seconds the splash still waits, at 2.61 it decides. Until then
  // even a game that has already ended gives Wait. Afterwards a running game gives Quit or Home
  // depending on closeOnLaunch, while an ended one gives Closed with either setting.
  const Case cases[] = {
      {0.0, false, true, LaunchWatch::Wait},   {2.6, false, true, LaunchWatch::Wait},
      {2.61, true, true, LaunchWatch::Quit},   {2.61, true, false, LaunchWatch::Home},
      {2.61, false, true, LaunchWatch::Closed}, {30.0, false, false, LaunchWatch::Closed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watchLaunch(c.seconds, c.running, c.closeOnLaunch), c.watch)
        << c.seconds << " " << c.running << " " << c.closeOnLaunch;
  }
}

TEST(GameLaunch, SplashAndClosedTexts) {
  EXPECT_EQ(launchSplashText(true), "Starting the game with path tracing");
  EXPECT_EQ(launchSplashText(false), "Starting the game");
  // The title is a C string, so EXPECT_STREQ compares its text; EXPECT_EQ would compare pointers.
  EXPECT_STREQ(kGameClosedTitle, "The Game Closed");
  EXPECT_EQ(gameClosedMessage(), "The game stopped straight after starting.\nIts log is in " + prefsFolder() + "game.log");
}
