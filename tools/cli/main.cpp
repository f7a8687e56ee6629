// quillmark: the launcher's jobs from a terminal or a script.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "platform/installed_entry.h"
#include "util/text.h"

namespace {

// Kept in step with kCommands by hand: a command added to the table stays out of the help until it
// is added here too. --help has no row in the table because runCommand answers it before it looks
// there.
const char kUsage[] =
    "usage: quillmark <command> [options]\n"
    "\n"
    "commands:\n"
    "  paths                       show the folders the launcher uses\n"
    "  check [--json]              ask the update site what is on offer\n"
    "  install                     install or update the game\n"
    "  repair                      check every game file and fetch damaged ones\n"
    "  self-update                 update the launcher itself\n"
    "  fetch-assets [--game DIR] [--cache DIR]\n"
    "                              fetch and convert Minecraft's sounds and textures\n"
    "  account sign-in|status [--json]|sign-out\n"
    "                              the Microsoft account\n"
    "  skin upload FILE [--slim]   upload a Java skin\n"
    "  skin reset                  put the default skin back\n"
    "  skin pack FILE [--slim] [--force]\n"
    "                              write a skin into the game's skin pack\n"
    "  launch [--wait]             start the game\n"
    "\n"
    "options:\n"
    "  --help                      show this text\n"
    "  --version                   show the launcher's version\n"
    "\n"
    "Environment: QM_LAUNCHER_DATA, QM_GAME_RUN, QM_GAME_EXE, QM_LAUNCHER_PREFS and\n"
    "QM_UPDATE_BASE point the launcher elsewhere.\n";

// Splits the skin commands between two handlers. For "skin pack a.png --slim", args is {pack,
// a.png, --slim} and cmdSkinPack gets {a.png, --slim}. Other words stay in the list, so
// cmdSkinAccount still sees "upload" or "reset" first, and it also gets the empty list.
int cmdSkin(const Args& args) {
  if (!args.empty() && args[0] == "pack") {
    return cmdSkinPack(Args(args.begin() + 1, args.end()));
  }
  return cmdSkinAccount(args);
}

int printVersion(const Args&) {
  std::printf("quillmark %s\n", QM_VERSION);
  return 0;
}

// Names are compared whole, so "--version" works as a row like any command, but only as the first
// argument.
const std::vector<tool::Command> kCommands = {
    {"paths", cmdPaths},           {"check", cmdCheck},       {"install", cmdInstall},
    {"repair", cmdRepair},         {"self-update", cmdSelfUpdate}, {"fetch-assets", cmdFetchAssets},
    {"account", cmdAccount},       {"skin", cmdSkin},         {"launch", cmdLaunch},
    {"--version", printVersion},
};

}  // namespace

int main(int argc, char** argv) {
  platform::markRunning();  // it may be updating the launcher's files: the setup waits for it
  // The player's language when the launcher has its catalogue; English otherwise.
  i18n::useSystemLanguage();
  // The lambda runs only when no row matched, and what usageError returns becomes the exit code.
  return tool::runCommand(Args(argv + 1, argv + argc), kUsage, kCommands, [](const std::string& first) {
    // A lone "-" is reported as a command, since an option needs at least one character after the
    // dash.
    if (first.size() > 1 && first[0] == '-') {
      return usageError(formatText(trf("unknown option %s"), first.c_str()));
    }
    return usageError(formatText(trf("unknown command %s"), first.c_str()));
  });
}
