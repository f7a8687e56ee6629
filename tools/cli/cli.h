// The quillmark command-line program: the launcher's jobs without a window.
//
// Each command is one function taking its own arguments (after the command
// name) and returning the exit code: 0 on success, 1 on failure, 2 for a
// usage error. The helpers below are shared by the commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "tool_args.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;
using tool::Args;
using tool::takeFlag;

// Commands, one file each.
int cmdPaths(const Args& args);
int cmdCheck(const Args& args);        // cmd_update.cpp
int cmdInstall(const Args& args);      // cmd_update.cpp
int cmdRepair(const Args& args);       // cmd_update.cpp
int cmdSelfUpdate(const Args& args);   // cmd_update.cpp
int cmdFetchAssets(const Args& args);  // cmd_assets.cpp
int cmdAccount(const Args& args);      // cmd_account.cpp: sign-in, status, sign-out
int cmdSkinAccount(const Args& args);  // cmd_account.cpp: skin upload, skin reset
int cmdSkinPack(const Args& args);     // cmd_skin.cpp: skin pack
int cmdLaunch(const Args& args);       // cmd_launch.cpp

// Prints "quillmark: <message>" and the short usage to stderr; returns 2.
int usageError(const std::string& message);

// Options: takes "--name VALUE" out of args (flags: tool::takeFlag). Returns
// false and sets error when the option needs a value and has none.
bool takeValue(Args& args, const std::string& name, std::string& value, std::string& error);
// After the options are taken, anything left that starts with "-" is unknown.
bool rejectUnknownOptions(const Args& args, std::string& error);

// Ctrl-C: the first press sets the flag (the command stops its job cleanly);
// a second press ends the program at once.
void catchInterrupt();
std::atomic<bool>& interrupted();

// One progress line for long work: a redrawn bar on a terminal, plain lines
// (at most one a second, and at every phase change) otherwise.
class ProgressLine {
 public:
  ProgressLine();
  // done and total in the unit named ("MB" counts bytes, anything else is a count);
  // total 0 means unknown. A note (for example a retry notice) is shown beside the figures.
  void update(const std::string& phase, uint64_t done, uint64_t total, const std::string& unit,
              const std::string& note = std::string());
  // Ends the line so that following output starts on a fresh one.
  void finish();

 private:
  bool terminal_;
  bool open_ = false;
  std::string lastPhase_;
  std::chrono::steady_clock::time_point phaseStart_;
  std::chrono::steady_clock::time_point lastPrint_;
  uint64_t phaseStartDone_ = 0;
};

// "12.3 MB" style figures shared by the progress line and the commands.
std::string megabytes(uint64_t bytes);
