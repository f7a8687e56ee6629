#include "game/game_launch.h"

#include "platform/user_folders.h"
#include "storage/config_file.h"
#include "storage/paths.h"
#include "storage/settings_values.h"
#include "i18n/i18n.h"
#include "util/text.h"

namespace {

// The game's handle lives as long as the launcher: it is never destroyed, so no
// clean-up runs at exit (leaving the game running is the point).
platform::Process& gameProcess() {
  static platform::Process* process = new platform::Process();
  return *process;
}

}  // namespace

std::string windowedMode(int display) {
  if (display <= 0) {
    return std::string();
  }
  return display == 1 ? "1280x720" : "1920x1080";
}

bool gameRunning() { return gameProcess().running(); }

int64_t gameProcessId() { return gameProcess().id(); }

platform::ProcessEnd lastGameEnd() { return gameProcess().lastEnd(); }

bool waitForGame(int timeoutMs) { return gameProcess().wait(timeoutMs); }

bool launchGame(const std::string& mode, std::string& error) {
  const std::string exe = gameExe();
  const std::string folder = gameFolder();
  // A folder opens for reading too (QM_GAME_EXE pointing at the game folder, say);
  // only a regular file can be the game.
  platform::FileStart start;
  if (!platform::readFileStart(exe, 0, UINT64_MAX, start)) {
    error = gameMissingMessage();
    return false;
  }
  if (gameRunning()) {
    error = i18n::tr("The game is already running.");
    return false;
  }
  const std::string settingsPath = folder + "pathtracing.ini";
  if (!fileExists(settingsPath)) {
    ConfigFile fresh;
    fresh.set("enabled", "0");
    if (!fresh.save(settingsPath)) {
      error = formatText(i18n::trf("Couldn't write pathtracing.ini in %s"), folder.c_str());
      return false;
    }
  }

  // The game gets the launcher's environment, with QM_WINDOWED set for a window
  // and absent for full screen, and no arguments: nothing of the account, the
  // profile or any token travels to it.
  platform::ProcessOptions options;
  options.program = exe;
  options.folder = folder;
  if (mode.empty()) {
    options.removeVariables.push_back("QM_WINDOWED");
  } else {
    options.setVariables.emplace_back("QM_WINDOWED", mode);
  }
  int systemError = 0;
  if (!platform::startProcess(options, gameProcess(), systemError)) {
    error = formatText(i18n::trf("%s couldn't start the game (error %d)."), platform::systemName().c_str(), systemError);
    return false;
  }
  return true;
}

std::string gameMissingMessage() { return formatText(i18n::trf("The game isn't installed yet.\nIt should be at %s"), gameExe().c_str());
}

GameStart startGame(const ConfigFile& launcherConfig) {
  GameStart start;
  start.mode = windowedMode(launcherConfig.getInt("display", kDefaultDisplay));
  std::string error;
  if (!launchGame(start.mode, error)) {
    start.title = i18n::tr(kCantStartTitle);
    start.message = error;
    return start;
  }
  start.started = true;
  return start;
}

LaunchWatch watchLaunch(double secondsSinceStart, bool running, bool closeOnLaunch) {
  if (secondsSinceStart <= kLaunchSplashSeconds) {
    return LaunchWatch::Wait;
  }
  if (!running) {
    return LaunchWatch::Closed;
  }
  return closeOnLaunch ? LaunchWatch::Quit : LaunchWatch::Home;
}

std::string launchSplashText(bool pathTracing) {
  return pathTracing ? i18n::tr("Starting the game with path tracing") : i18n::tr("Starting the game");
}

std::string gameClosedMessage() {
  return formatText(i18n::trf("The game stopped straight after starting.\nIts log is in %s"),
                    (prefsFolder() + "game.log").c_str());
}
