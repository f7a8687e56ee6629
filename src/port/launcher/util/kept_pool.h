// kept_pool.h: things worth keeping between one job's calls (compression contexts,
// the sound decoder's memory blocks), shared by the job's workers behind a mutex.
//
// thread_local storage would be simpler, but in the Windows build a thread_local
// object's destructor crashes its thread as the thread exits; a pool has no such
// destructor, and its size stays bounded whatever the number of threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace util {

template <class T, std::size_t MaxKept>
class KeptPool {
 public:
  // A kept one, or a default-made T when none is left.
  T take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.empty()) {
      return T();
    }
    T item = std::move(kept_.back());
    kept_.pop_back();
    return item;
  }

  // Keeps `item` for a later take(), unless MaxKept are kept already.
  void give(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() < MaxKept) {
      kept_.push_back(std::move(item));
    }
  }

 private:
  std::mutex mutex_;
  std::vector<T> kept_;
};

}  // namespace util
