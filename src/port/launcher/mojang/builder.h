// The Minecraft asset builder: fetches Minecraft's sounds, music and pictures
// from Mojang and turns them into the files the game reads.
//
// mojang::Builder is a background job. start() reads the game's list
// (mojang-files.json), downloads what isn't cached yet into the cache folder
// (16 at a time), converts every entry (3 to 8 workers), writes the completion
// marker mojang-files.done and empties the cache. One run at a time per Builder.
//
// Threads: start, stop, status and running are for one owner thread (the App's
// main thread or the command line); they only take the job's mutex to copy or
// set a few fields and never wait for the job. The run keeps its own reference
// to the shared state, so destroying a Builder while it runs is safe (the run
// goes on until it ends or is stopped).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace mojang {

enum BuilderPhase { Idle = 0, Downloading = 1, SettingUp = 2, Done = 3, Failed = 4 };

// A copy of the job's progress, taken under its mutex.
struct BuilderStatus {
  int phase = Idle;
  int64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  int32_t filesDone = 0;
  int32_t filesTotal = 0;
  int64_t workDone = 0;
  uint64_t workTotal = 0;
  std::string message;   // the run's first failure, for phase Failed
  int32_t retrying = 0;  // downloads waiting to try again ("The connection dropped. Trying again…")
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Starts a run unless one is going. Both folders end in '/': the game folder
  // (with mojang-files.json) and the cache folder for downloads.
  void start(const std::string& gameFolder, const std::string& cacheFolder);
  // Asks the current run to end at its next check; it ends Idle, without a message.
  void stop();
  // Copy taken under the job's mutex; cheap enough for every frame.
  BuilderStatus status() const;
  // True from start until the run's thread has ended.
  bool running() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// True when the game folder's list exists and the marker doesn't hold its hash.
bool needsBuild(const std::string& gameFolder);

}  // namespace mojang
