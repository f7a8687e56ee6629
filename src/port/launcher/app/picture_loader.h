// PictureLoader: decodes picture files on a worker thread so the window can show
// its first frame without waiting for pictures that frame doesn't show (the later
// background slides, the news articles' pictures).
//
// Threads: prepare() makes one detached thread, which decodes the files in order
// once go() lets it; the other calls are the main thread's and only copy results
// out under the mutex. Textures are made by the caller, on the main thread. The
// thread keeps the shared state alive, so the loader may go away while it still
// decodes; a thread never let go ends when the loader goes.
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
  PictureLoader() = default;
  ~PictureLoader();
  PictureLoader(const PictureLoader&) = delete;
  PictureLoader& operator=(const PictureLoader&) = delete;

  // Makes the thread that will decode the files in this order, decoding nothing
  // yet: start-up makes it, since making a thread while the first frames are drawn
  // (and another thread maps the web library) can hold a frame up. The index of a
  // file in this list names its result. Nothing happens for no files.
  void prepare(std::vector<std::string> paths, bool bgra);
  // Lets the prepared thread decode; only the first call counts. Decodes on the
  // calling thread when prepare couldn't make one.
  void go();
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
    bool released = false;  // go() was called
    bool dropped = false;   // the loader went first: decode nothing
    std::vector<std::pair<size_t, DecodedPicture>> finished;  // decoded, not yet taken
    size_t decoded = 0;                                       // files decoded so far, in order
    size_t total = 0;
  };
  static void run(std::shared_ptr<State> state, std::vector<std::string> paths, bool bgra);
  std::shared_ptr<State> state_;
  bool gone_ = false;                   // go() was called
  std::vector<std::string> unthreaded_;  // the files, when prepare couldn't make a thread
  bool bgra_ = false;
};
