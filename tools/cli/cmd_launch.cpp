// quillmark launch: starts the game as the launcher's Play button does, with
// the display mode of launcher.cfg; --wait stays until it ends and says how.
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli.h"
#include "game/game_launch.h"
#include "storage/config_file.h"
#include "storage/paths.h"
#include "storage/settings_values.h"
#include "util/text.h"

namespace {

std::string howItEnded(const platform::ProcessEnd& end, double seconds) {
  // known is tested first because without it the code means nothing; signalled then decides
  // whether code is a signal number or an exit code.
  if (!end.known) {
    return formatText(trf("The game ended after %.1f s."), seconds);
  }
  if (end.signalled) {
    return formatText(trf("The game was ended by signal %d after %.1f s."), end.code, seconds);
  }
  return formatText(trf("The game ended with exit code %d after %.1f s."), end.code, seconds);
}

}  // namespace

int cmdLaunch(const Args& given) {
  Args args = given;
  bool wait = takeFlag(args, "--wait");
  std::string error;
  if (!rejectUnknownOptions(args, error)) {
    return usageError(error);
  }
  if (!args.empty()) {
    return usageError(tr("launch takes no arguments besides --wait"));
  }
  ConfigFile launcherConfig;
  (void)launcherConfig.load(prefsFolder() + "launcher.cfg");  // a missing file means the defaults
  GameStart start = startGame(launcherConfig);
  if (!start.started) {
    std::fprintf(stderr, "quillmark: %s\n%s\n", start.title.c_str(), start.message.c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  // Kept now because the messages below still name the process after the wait has begun.
  const long long pid = (long long)gameProcessId();

  ConfigFile gameConfig;
  (void)loadGameSettings(gameConfig, gameFolder() + "pathtracing.ini");  // defaults when unreadable
  bool pathTracing = gameConfig.getInt("enabled", kDefaultEnabled) != 0;
  // An empty mode stands for full screen. The temporary strings behind these c_str() calls live
  // until the whole printf statement ends.
  std::printf(trf("%s (%s, process %lld).\n"), launchSplashText(pathTracing).c_str(),
              start.mode.empty() ? tr("full screen") : formatText(trf("window %s"), start.mode.c_str()).c_str(), pid);
  std::fflush(stdout);
  if (!wait) {
    return 0;
  }

  // Only the waiting path catches Ctrl-C; from here a first press ends the wait and not the game,
  // and the exit code is 130.
  catchInterrupt();
  while (gameRunning()) {
    if (interrupted()) {
      std::printf(trf("Stopped waiting; the game keeps running (process %lld).\n"), pid);
      return 130;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  platform::ProcessEnd end = lastGameEnd();
  // A game that closes within the splash time gets this explanation as well as the usual line on
  // how it ended. The time counts from startGame's return and is read after a poll, so it can run
  // about 50 ms long.
  if (seconds < kLaunchSplashSeconds) {
    std::printf("%s: %s\n", tr(kGameClosedTitle), gameClosedMessage().c_str());
  }
  std::printf("%s\n", howItEnded(end, seconds).c_str());
  // Success needs a known, normal end with code 0; a signal or an unknown end gives 1, so scripts
  // can rely on 0.
  return end.known && !end.signalled && end.code == 0 ? 0 : 1;
}
