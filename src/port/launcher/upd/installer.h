// The installer: brings a folder to the state a file list describes. The same
// run installs the game into an empty folder, updates it, repairs it, and
// replaces the launcher's own files, the running executable included.
//
// A run compares the folder with the list, downloads what is missing into the
// staging folder (folder + ".qm-update/", kept across failed and cancelled
// runs and reused), then puts the staged files in place and writes the list's
// text as the folder's installed record. Everything that arrives is checked by
// size and SHA-1 before it is stored; nothing outside the paths the list names
// (and the staging folder) is written or deleted.
//
// Threads: start, busy, cancel, status and kind are for the interface thread
// (any thread is safe). A run is one detached thread, plus up to six download
// threads while downloading; at most one patch for a file above 48 MiB downloads at a time.
// Ownership: the App owns the Installer by value; the run keeps the shared
// state and its cancel flag alive, so the Installer may go away at any time.
//
// After a launcher run ends Done, the new launcher is at the path `program` of
// the status names: the old one's path, the old one then being at that path +
// ".old", or a new name the release gave it, the old program (never deleted while
// it runs) then being at the new path + ".old". Starting `program` and deleting
// the ".old" file at the next start are the App's. Every placed file's data and
// folder entry are flushed to the disk before the record is written. Before its
// first rename or removal in the folder a run makes the update mark, which goes
// once the new record is on the disk; a run that finds one left by a cut run
// trusts no record and compares every file by content (upd/install_state.h).
// Game and launcher runs keep the manifest's serial beside the record as the
// folder's floor. A full disk or a folder that may not be written is told as such.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "upd/checker.h"

namespace upd {

enum class InstallPhase : int { Idle = 0, Comparing = 1, Downloading = 2, Placing = 3, Done = 4, Failed = 5 };

// What the interface sees of a run; copied under the mutex.
struct InstallStatus {
  InstallPhase phase = InstallPhase::Idle;
  uint64_t bytesDone = 0;   // bytes downloaded so far in this phase
  uint64_t bytesTotal = 0;  // bytes to download in this run
  int32_t filesDone = 0;    // items of the current phase finished
  int32_t filesTotal = 0;   // items of the current phase
  int32_t neededFiles = 0;  // list entries found missing or damaged
  std::string version;      // version of the list being installed
  std::string message;      // failure text; "Stopped." after a cancel
  int32_t retrying = 0;     // downloads waiting before another attempt
  // A launcher run that ended Done: the program to start now (the running
  // program's path when the new release still names it, else the program file the
  // release puts at the top of the folder); "" when the release names none.
  std::string program;
};

class Installer {
 public:
  //        folder                      list                                record
  // Game:     the game folder          the checker's game list             qm-installed.json
  // Launcher: the launcher's folder    the checker's launcher list         launcher-installed.json
  // Repair:   the game folder          the game's record, read by the run  qm-installed.json
  enum Kind : int { Game = 0, Launcher = 1, Repair = 2 };

  Installer();

  // Starts a run of this kind, taking the list from the checker (a repair's run
  // reads its record itself: start touches no file). Ignored while a run is busy
  // (not even the kind changes).
  void start(Kind kind, const Checker& checker);
  // A run has been started and has not ended.
  bool busy() const;
  // Asks the current run to stop; it ends Failed with "Stopped." unless it was
  // already putting files in place, which is always finished.
  void cancel();
  // Snapshot of the run, copied under the mutex.
  InstallStatus status() const;
  // The kind of the last run started.
  Kind kind() const { return kind_; }

  struct Impl;

 private:
  Kind kind_ = Game;
  std::shared_ptr<Impl> impl_;
};

// Tests only: `hook` (null: none) is called by every run before each change it
// makes in its folder that a power cut could catch half done: writing the update
// mark, each file put in place or a running program set aside, each file removed,
// the record, and removing the mark. A test stops its child process there.
void setChangeHookForTesting(void (*hook)());

}  // namespace upd
