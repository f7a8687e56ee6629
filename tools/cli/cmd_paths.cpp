/*
 * Prints the folders and the game program path that the storage helpers report, one labelled line
 * each, to stdout; options and arguments are refused as usage errors.
 */
#include <cstdio>

#include "cli.h"
#include "storage/paths.h"

int cmdPaths(const Args& args) {
  std::string error;
  if (!rejectUnknownOptions(args, error)) {
    return usageError(error);
  }
  if (!args.empty()) {
    return usageError("paths takes no arguments");
  }
  std::printf("data:        %s\n", launcherDataFolder().c_str());
  std::printf("game:        %s\n", gameFolder().c_str());
  std::printf("game exe:    %s\n", gameExe().c_str());
  std::printf("preferences: %s\n", prefsFolder().c_str());
  std::printf("base:        %s\n", baseFolder().c_str());
  return 0;
}
