// Starting the game and watching it: the display mode handed to the game, its
// path-tracing settings file made when missing, the process started in the game
// folder, and the polling that tells when it has ended.
//
// Main thread only. The launcher holds one process-wide handle of the last game
// it started; gameRunning both polls it and lets it go once the game has ended.
// The launcher never stops the game, and quitting leaves it running.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"
#include "i18n/i18n.h"

class ConfigFile;

// The value of QM_WINDOWED for launcher.cfg's display setting: "" (full screen,
// the variable is left out) for 0 or less, "1280x720" for 1, "1920x1080" for 2 or more.
std::string windowedMode(int display);

// True while the game this launcher started still runs. Polls without waiting;
// once the game has ended its handle is released and this returns false.
bool gameRunning();

// Starts the game with the display mode (a QM_WINDOWED value, "" for full
// screen). False with the player's sentence in error when it can't.
bool launchGame(const std::string& mode, std::string& error);

// The process id of the game held, 0 when none.
int64_t gameProcessId();
// How the last game this launcher held ended (known once gameRunning said false).
platform::ProcessEnd lastGameEnd();
// Waits up to timeoutMs (negative: without limit) for the game to end; true
// when it has ended or none is held.
bool waitForGame(int timeoutMs);

// What the player is told when the game's program isn't where it should be.
constexpr const char* kCantStartTitle = i18n::N_("Can't Start the Game");  // shown through i18n::tr
std::string gameMissingMessage();

// What the Play button does once it is time to start the game.
struct GameStart {
  bool started = false;
  std::string mode;     // the QM_WINDOWED value handed over
  std::string title;    // "Can't Start the Game" when not started
  std::string message;  // the reason, for the message dialog
};

// Reads display from launcher.cfg (already loaded) and starts the game. On
// success the caller re-reads pathtracing.ini (it may just have been made) and
// shows the launch splash.
GameStart startGame(const ConfigFile& launcherConfig);

// The launch splash: how long it shows, how long its bar takes to fill, its text.
constexpr double kLaunchSplashSeconds = 2.6;
constexpr double kLaunchBarSeconds = 2.4;
std::string launchSplashText(bool pathTracing);

// What the Launch screen does this frame, from the time since the start, whether
// the game still runs (gameRunning, read once per frame) and closeOnLaunch.
enum class LaunchWatch {
  Wait,    // the splash is still showing
  Quit,    // the game runs and the launcher closes itself
  Home,    // the game runs and the launcher stays open
  Closed,  // the game ended during the splash: Home, "The Game Closed", re-read pathtracing.ini
};
LaunchWatch watchLaunch(double secondsSinceStart, bool running, bool closeOnLaunch);

// The message shown when the game ended before the splash was over.
constexpr const char* kGameClosedTitle = i18n::N_("The Game Closed");  // shown through i18n::tr
std::string gameClosedMessage();
