// PictureLoader: decodes picture files on a worker thread so the window can show
// its first frame without waiting for pictures that frame doesn't show (the later
// background slides, the news articles' pictures).
//
// Threads: start() runs one detached thread that decodes the files in order; the
// other calls are the main thread's and only copy results out under the mutex.
// Textures are made by the caller, on the main thread. The thread keeps the shared
// state alive, so the loader may go away while it still decodes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/draw.h"

class PictureLoader {
 public:
  // Starts decoding the files in this order; the index of a file in this list names
  // its result. Decodes on the calling thread when no thread can be started.
  void start(std::vector<std::string> paths, bool bgra);
  // At most `limit` pictures finished since the last call, with their indices.
  std::vector<std::pair<size_t, DecodedPicture>> takeFinished(size_t limit);
  // Blocks until the picture at `index` has been decoded (returns at once when it has).
  void waitFor(size_t index);
  // Blocks until every picture has been decoded.
  void waitForAll();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<size_t, DecodedPicture>> finished;  // decoded, not yet taken
    size_t decoded = 0;                                       // files decoded so far, in order
    size_t total = 0;
  };
  static void run(std::shared_ptr<State> state, std::vector<std::string> paths, bool bgra);
  std::shared_ptr<State> state_;
};
