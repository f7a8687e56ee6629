// stand-in-game: takes the game's place in the demo and in end-to-end tests.
//
// It reads what the launcher hands the game (pathtracing.ini, QM_WINDOWED, the
// converted Minecraft files, the Java skin pack) from its working folder, which
// the launcher makes the game folder, writes what it found to game.log in the
// launcher's preferences folder, and runs until it is closed (SIGTERM, SIGINT).
// With a display it also opens a small window showing the same, with the
// converted pictures and the skin from the skin pack drawn large; closing the
// window ends the game.
//
//   QM_STAND_IN_SECONDS  end by itself after this many seconds (0: at once)
//   QM_STAND_IN_EXIT     the exit code (default 0)
//   QM_STAND_IN_SHOT     with a window: save its first frame as this BMP file
//   QM_STAND_IN_ENABLED  on closing, write enabled=VALUE into pathtracing.ini,
//                        as the game does when the player switches path tracing
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game_files.h"
#include "window.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "storage/config_file.h"
#include "storage/paths.h"
#include "util/text.h"

namespace {

volatile sig_atomic_t gClosedBy = 0;

void onClose(int signal) { gClosedBy = signal; }

std::string currentFolder() {
  std::string cwd = platform::currentFolder();
  return cwd.empty() ? std::string("./") : normalizeFolder(cwd);
}

std::vector<std::string> report(const std::string& folder) {
  std::vector<std::string> lines;
  lines.push_back(formatText("stand-in-game: started, process %ld", long(::getpid())));
  lines.push_back("folder: " + folder);

  const char* windowed = std::getenv("QM_WINDOWED");
  lines.push_back(windowed != nullptr ? std::string("display: window ") + windowed : "display: full screen");

  ConfigFile settings;
  if (settings.load(folder + "pathtracing.ini")) {
    std::string line = "pathtracing.ini:";
    for (const auto& [key, value] : settings.entries) {
      line += " " + key + "=" + value;
    }
    lines.push_back(line);
  } else {
    lines.push_back("pathtracing.ini: missing");
  }

  ConvertedFiles files = checkConvertedFiles(folder);
  if (!files.listFound) {
    lines.push_back("mojang-files: no list");
  } else if (!files.listProblem.empty()) {
    lines.push_back("mojang-files: damaged list, " + files.listProblem);
  } else {
    lines.push_back(formatText("mojang-files: %d listed, %d well formed, %d missing, %d damaged", files.listed,
                               files.wellFormed, files.missing, files.damaged));
    lines.push_back("mojang-files.done: " + files.marker);
    for (const std::string& n : files.notes) {
      lines.push_back("  " + n);
    }
  }

  SkinPackReport skin = checkSkinPack(folder);
  if (!skin.packFound) {
    lines.push_back("skin pack: none");
  } else if (!skin.problem.empty()) {
    lines.push_back("skin pack: damaged, " + skin.problem);
  } else {
    lines.push_back(formatText("skin pack: ok, %s, %d x %d, %s arms, ANIM %s", skin.skinName.c_str(), skin.width,
                               skin.height, skin.slim ? "slim" : "wide", skin.anim.c_str()));
  }
  lines.push_back("skin select: " + skin.select);
  return lines;
}

void writeLog(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l + "\n";
  }
  if (!writeFileAtomic(path, text)) {
    std::fprintf(stderr, "stand-in-game: can't write %s\n", path.c_str());
  }
}

}  // namespace

int main() {
  platform::onStopRequest(onClose);  // without it the default ends the program, also fine

  const std::string folder = currentFolder();
  const std::string logPath = prefsFolder() + "game.log";
  std::vector<std::string> lines = report(folder);
  lines.push_back("stand-in-game: running");
  writeLog(logPath, lines);

  const char* secondsText = std::getenv("QM_STAND_IN_SECONDS");
  const char* exitText = std::getenv("QM_STAND_IN_EXIT");
  const int exitCode = exitText != nullptr ? std::atoi(exitText) : 0;
  const bool timed = secondsText != nullptr && secondsText[0] != '\0';
  const double seconds = timed ? std::atof(secondsText) : 0.0;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto keepRunning = [&] {
    double ran = std::chrono::duration<double>(Clock::now() - start).count();
    return gClosedBy == 0 && !(timed && ran >= seconds);
  };
  bool windowShown = haveDisplay() && runWindow(folder, lines, checkSkinPack(folder), keepRunning);
  while (!windowShown && keepRunning()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const char* enabled = std::getenv("QM_STAND_IN_ENABLED");
  if (enabled != nullptr) {
    ConfigFile settings;
    (void)settings.load(folder + "pathtracing.ini");  // a missing file starts empty
    settings.set("enabled", enabled);
    if (!settings.save(folder + "pathtracing.ini")) {
      lines.push_back("pathtracing.ini: couldn't write");
    }
  }
  double ran = std::chrono::duration<double>(Clock::now() - start).count();
  const bool closedByPlayer = windowShown && keepRunning();
  lines.back() = closedByPlayer ? formatText("stand-in-game: window closed after %.1f s, exit code %d", ran, exitCode)
                 : gClosedBy != 0 ? formatText("stand-in-game: closed by signal %d after %.1f s, exit code %d",
                                             int(gClosedBy), ran, exitCode)
                                : formatText("stand-in-game: ran %.1f s, exit code %d", ran, exitCode);
  writeLog(logPath, lines);
  return exitCode;
}
