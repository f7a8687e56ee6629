// Shared pieces of the game tests: a game folder with the stand-in game as its
// executable, starting it, and waiting for game.log with a deadline.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "game/game_launch.h"
#include "platform/file_mode.h"
#include "storage/paths.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace gametest {

constexpr int kDeadlineMs = 20000;

#ifdef _WIN32
inline std::string program(const char* name) { return std::string(QM_BINARY_DIR) + "/" + name + ".exe"; }
#else
inline std::string program(const char* name) { return std::string(QM_BINARY_DIR) + "/" + name; }
#endif

// A temporary world: game/ (the game folder), prefs/ (QM_LAUNCHER_PREFS), and
// the stand-in game as QM_GAME_EXE, told to end at once unless a test says otherwise.
class World {
 public:
  World()
      : root_("qm-world"),
        game_(root_.path() + "game/"),
        prefs_(root_.path() + "prefs/"),
        run_("QM_GAME_RUN", game_.c_str()),
        exe_("QM_GAME_EXE", program("stand-in-game").c_str()),
        prefsEnv_("QM_LAUNCHER_PREFS", prefs_.c_str()),
        seconds_("QM_STAND_IN_SECONDS", "0"),
        exit_("QM_STAND_IN_EXIT", nullptr),
        enabled_("QM_STAND_IN_ENABLED", nullptr),
        windowed_("QM_WINDOWED", nullptr) {
    makeFolders(game_);
    makeFolders(prefs_);
  }
  const std::string& game() const { return game_; }
  const std::string& prefs() const { return prefs_; }
  std::string read(const std::string& path) const {
    std::string bytes;
    (void)readFile(path, bytes, 256 * kFileMiB);  // "" when missing
    return bytes;
  }
  std::string log() const { return read(prefs_ + "game.log"); }
  // Waits until game.log holds the text; returns the log.
  std::string waitForLog(const std::string& text) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string log;
    while (std::chrono::steady_clock::now() < deadline) {
      log = this->log();
      if (log.find(text) != std::string::npos) {
        return log;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "game.log never said \"" << text << "\"; it holds:\n" << log;
    return log;
  }

 private:
  TempDir root_;
  std::string game_;
  std::string prefs_;
  ScopedEnv run_;
  ScopedEnv exe_;
  ScopedEnv prefsEnv_;
  ScopedEnv seconds_;
  ScopedEnv exit_;
  ScopedEnv enabled_;
  ScopedEnv windowed_;
};

// The line of the log that starts with the key.
inline std::string logLine(const std::string& log, const std::string& key) {
  size_t at = log.find("\n" + key);
  if (log.compare(0, key.size(), key) == 0) {
    at = 0;
  } else if (at != std::string::npos) {
    ++at;
  } else {
    return std::string();
  }
  return log.substr(at, log.find('\n', at) - at);
}

// Starts the game with this display mode (as Play does), waits for the stand-in
// to end and puts game.log, once it holds the exit code, in `log`. Call it as
// ASSERT_NO_FATAL_FAILURE(launchAndWait(...)) where the rest needs the run.
inline void launchAndWait(const World& world, const std::string& mode, std::string& log) {
  std::string error;
  ASSERT_TRUE(launchGame(mode, error)) << error;
  ASSERT_TRUE(waitForGame(kDeadlineMs));
  log = world.waitForLog("exit code");
}

// Call as ASSERT_NO_FATAL_FAILURE(requirePrograms()).
inline void requirePrograms() {
#ifdef _WIN32
  ASSERT_TRUE(platform::isExecutable(program("stand-in-game")))
#else
  ASSERT_EQ(::access(program("stand-in-game").c_str(), X_OK), 0)
#endif
      << "build the stand-in-game target first (" << program("stand-in-game") << ")";
}

}  // namespace gametest
