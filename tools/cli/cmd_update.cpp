// check, install, repair, self-update: the updater without a window. They run
// the same upd::Checker and upd::Installer as the launcher, with the same
// environment (QM_UPDATE_BASE, QM_GAME_RUN, QM_GAME_EXE, QM_LAUNCHER_NOUPDATE)
// and the update key built into this program.
#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/checker.h"
#include "upd/installer.h"
#include "util/text.h"

namespace {

using upd::CheckState;
using upd::CheckStatus;
using upd::InstallPhase;
using upd::InstallStatus;
using upd::Installer;

const char* stateName(CheckState state) {
  switch (state) {
    case CheckState::Checking:
      return "Checking";
    case CheckState::Failed:
      return "Failed";
    case CheckState::Finished:
      return "Finished";
  }
  return "Unknown";
}

// Starts the check and waits for its result; false (after saying "Stopped.")
// when Ctrl-C came first.
bool runCheck(upd::Checker& checker, CheckStatus& status) {
  catchInterrupt();
  checker.start();
  for (;;) {
    status = checker.status();
    if (status.state != CheckState::Checking) {
      return true;
    }
    if (interrupted().load()) {
      std::fprintf(stderr, "%s\n", tr("Stopped."));
      return false;  // the check can't be stopped, but nothing of it has been written
    }
    // A short look: an up-to-date check takes a few tens of milliseconds in all,
    // and a copy of the status under its lock costs next to nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// runCheck for the commands that act on its result: false (after saying why)
// unless the check finished.
bool runFinishedCheck(upd::Checker& checker, CheckStatus& status) {
  if (!runCheck(checker, status)) {
    return false;
  }
  if (!status.note.empty()) {
    std::fprintf(stderr, "%s\n", status.note.c_str());
  }
  if (status.state != CheckState::Finished) {
    std::fprintf(stderr, "%s\n", status.message.c_str());
    return false;
  }
  return true;
}

// What `check` says of an update that was cut off half way, and of what finishes it.
std::string interruptedText(const CheckStatus& s, const std::string& version, bool offered, const char* command) {
  std::string text = "an interrupted update";
  if (!version.empty()) {
    text += " to " + version;
  }
  text += " needs finishing";
  if (offered) {
    return text + " (run 'quillmark " + command + "')";
  }
  if (s.refused) {
    return text + " (the update site's answer was refused)";
  }
  if (s.state == CheckState::Failed) {
    return text + " (the update check failed: see its message)";
  }
  return text + " (the update site offers nothing to finish it with)";
}

bool parseNoArgs(Args args, const char* command, int& exitCode) {
  std::string error;
  if (!rejectUnknownOptions(args, error)) {
    exitCode = usageError(error);
    return false;
  }
  if (!args.empty()) {
    exitCode = usageError(formatText(trf("%s takes no arguments"), command));
    return false;
  }
  return true;
}

std::string phaseText(Installer::Kind kind, const InstallStatus& s) {
  switch (s.phase) {
    case InstallPhase::Idle:
    case InstallPhase::Comparing:
      return kind == Installer::Repair ? tr("Checking every file") : tr("Looking at what's changed");
    case InstallPhase::Downloading:
      if (kind == Installer::Launcher) return tr("Downloading the new launcher");
      if (kind == Installer::Repair) return tr("Downloading the damaged files");
      return formatText(trf("Downloading Quillmark %s"), s.version.c_str());
    case InstallPhase::Placing:
      return tr("Putting the new files in place");
    default:
      return std::string();
  }
}

// Runs one installer run with a progress line; Ctrl-C cancels it cleanly (what
// already arrived stays in the staging folder). 0 only when it ended Done.
int runInstaller(Installer::Kind kind, const upd::Checker& checker) {
  Installer installer;
  installer.start(kind, checker);
  ProgressLine line;
  bool cancelled = false;
  while (installer.busy()) {
    if (interrupted().load() && !cancelled) {
      installer.cancel();
      cancelled = true;
    }
    InstallStatus s = installer.status();
    std::string phase = phaseText(kind, s);
    if (s.phase == InstallPhase::Downloading) {
      line.update(phase, s.bytesDone, s.bytesTotal, "MB",
                  s.retrying > 0 ? tr("The connection dropped. Trying again...") : std::string());
    } else if (!phase.empty()) {
      line.update(phase, uint64_t(s.filesDone), uint64_t(s.filesTotal), tr("files"));
    }
    // The line redraws itself at most ten times a second; the short look is so
    // that a run of a fraction of a second (a repair of an intact game) ends when it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  line.finish();

  InstallStatus s = installer.status();
  if (s.phase != InstallPhase::Done) {
    std::fprintf(stderr, "%s\n", s.message.c_str());
    return 1;
  }
  switch (kind) {
    case Installer::Launcher:
      if (!s.program.empty() && s.program != checker.setup().launcherExe) {
        // The release renamed the program: say which one to start from now on.
        std::printf(trf("The launcher was updated to %s. Start %s to use the new version.\n"), s.version.c_str(),
                    s.program.c_str());
      } else {
        std::printf(trf("The launcher was updated to %s. Start it again to use the new version.\n"), s.version.c_str());
      }
      break;
    case Installer::Repair:
      if (s.neededFiles == 0) {
        std::printf("%s\n", tr("Every file was fine."));
      } else {
        std::printf("%s\n", formatText(trn("%d file was replaced. Your worlds and settings weren't touched.",
                                           "%d files were replaced. Your worlds and settings weren't touched.",
                                           uint64_t(s.neededFiles)),
                                       s.neededFiles)
                                .c_str());
      }
      break;
    case Installer::Game:
    default:
      std::printf(trf("Quillmark %s is ready.\n"), s.version.c_str());
      break;
  }
  return 0;
}

}  // namespace

int cmdCheck(const Args& argsIn) {
  Args args = argsIn;
  bool json = takeFlag(args, "--json");
  int exitCode = 0;
  if (!parseNoArgs(args, "check", exitCode)) {
    return exitCode;
  }
  upd::Checker checker;
  CheckStatus s;
  if (!runCheck(checker, s)) {
    return 1;
  }

  if (json) {
    nlohmann::ordered_json out = {
        {"state", stateName(s.state)},
        {"message", s.message},
        {"gameVersion", s.gameVersion},
        {"installedVersion", s.installedVersion},
        {"gameInstalled", s.gameInstalled},
        {"freshInstall", s.freshInstall},
        {"gameUpdate", s.gameUpdate},
        {"launcherUpdates", s.launcherUpdates},
        {"launcherUpdate", s.launcherUpdate},
        {"launcherVersion", s.launcherVersion},
        {"launcherListError", s.launcherListError},
        {"refused", s.refused},
        {"refusal", s.refusal},
        {"updateInterrupted", s.updateInterrupted},
        {"interruptedVersion", s.interruptedVersion},
        {"launcherInterrupted", s.launcherInterrupted},
        {"launcherInterruptedVersion", s.launcherInterruptedVersion},
        {"note", s.note},
    };
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("state:              %s\n", stateName(s.state));
    if (!s.message.empty()) {
      std::printf("message:            %s\n", s.message.c_str());
    }
    if (!s.note.empty()) {
      std::printf("note:               %s\n", s.note.c_str());
    }
    std::printf("game on offer:      %s\n", s.gameVersion.empty() ? "-" : s.gameVersion.c_str());
    std::printf("game installed:     %s\n", s.gameInstalled
                                                ? (s.installedVersion.empty() ? "yes" : s.installedVersion.c_str())
                                                : "no");
    // An interrupted update is never "up to date": the record can't be believed
    // until the update is finished (install or update does it).
    std::string game = s.updateInterrupted ? interruptedText(s, s.interruptedVersion, s.gameUpdate, "install")
                       : s.gameUpdate                                         ? "update available"
                       : s.freshInstall && !s.gameVersion.empty()             ? "first install available"
                       : s.refused                                            ? "the site's answer was refused"
                       : s.gameInstalled && s.state == CheckState::Finished   ? "up to date"
                                                                              : "nothing on offer";
    std::printf("game:               %s\n", game.c_str());
    std::printf("launcher on offer:  %s\n", s.launcherVersion.empty() ? "-" : s.launcherVersion.c_str());
    std::string interruptedLauncher =
        interruptedText(s, s.launcherInterruptedVersion, s.launcherUpdate, "self-update");
    std::printf("launcher:           %s\n", s.launcherInterrupted             ? interruptedLauncher.c_str()
                                            : !s.launcherUpdates                ? "self-updates off"
                                            : s.launcherUpdate                 ? "update available"
                                            : !s.launcherListError.empty()     ? "update on offer, but its list couldn't be fetched"
                                                                               : "nothing on offer");
  }
  return s.state == CheckState::Finished ? 0 : 1;
}

int cmdInstall(const Args& args) {
  int exitCode = 0;
  if (!parseNoArgs(args, "install", exitCode)) {
    return exitCode;
  }
  upd::Checker checker;
  CheckStatus s;
  if (!runFinishedCheck(checker, s)) {
    return 1;
  }
  if ((s.freshInstall && !s.gameVersion.empty()) || s.gameUpdate) {
    return runInstaller(Installer::Game, checker);
  }
  if (s.updateInterrupted) {
    std::fprintf(stderr, "%s\n", tr("An interrupted update needs finishing, but the update site offers no game to finish it with."));
    return 1;
  }
  if (s.gameInstalled) {
    std::printf(trf("Quillmark %s is up to date.\n"), s.installedVersion.c_str());
    return 0;
  }
  if (s.freshInstall) {
    std::fprintf(stderr, "%s\n", tr("The update site offers no game to install."));
    return 1;
  }
  std::fprintf(stderr, trf("There's a game at %s that the launcher didn't install, so it's left as it is.\n"),
               gameExe().c_str());
  return 1;
}

int cmdRepair(const Args& args) {
  int exitCode = 0;
  if (!parseNoArgs(args, "repair", exitCode)) {
    return exitCode;
  }
  catchInterrupt();
  // A repair works from the game's own record; it needs no check first.
  upd::Checker checker;
  return runInstaller(Installer::Repair, checker);
}

int cmdSelfUpdate(const Args& args) {
  int exitCode = 0;
  if (!parseNoArgs(args, "self-update", exitCode)) {
    return exitCode;
  }
  catchInterrupt();
  // What an earlier self-update of this very program moved aside (an error when it isn't there).
  (void)platform::removeFile(ownExePath() + ".old");
  upd::Checker checker;
  CheckStatus s;
  if (!runFinishedCheck(checker, s)) {
    return 1;
  }
  if (!s.launcherUpdates) {
    if (!platform::getEnv("QM_LAUNCHER_NOUPDATE").empty()) {
      std::fprintf(stderr, "%s\n", tr("Self-updates are switched off (QM_LAUNCHER_NOUPDATE)."));
    } else {
      std::fprintf(stderr, trf("This launcher wasn't installed from the update site (there's no %s), so it doesn't update itself.\n"),
                   (checker.setup().launcherFolder + "launcher-installed.json").c_str());
    }
    return 1;
  }
  if (!s.launcherUpdate && !s.launcherListError.empty()) {
    // Not "up to date": a newer launcher is there, it just couldn't be had now.
    std::fprintf(stderr, trf("Launcher %s is on offer, but it couldn't be fetched. %s\n"), s.launcherVersion.c_str(),
                 s.launcherListError.c_str());
    return 1;
  }
  if (!s.launcherUpdate) {
    std::printf("%s\n", tr("The launcher is up to date."));
    return 0;
  }
  return runInstaller(Installer::Launcher, checker);
}
