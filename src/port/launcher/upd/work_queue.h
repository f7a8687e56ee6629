// The stager's work queue: tasks waiting and being done, shared by its workers.
// A task being done may add more (a road that fails queues the next), so a
// worker with nothing to take waits while another is still busy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace upd {

template <typename Task>
class WorkQueue {
 public:
  void push(Task task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(task);
    }
    wake_.notify_one();
  }

  // Takes the next task, counted as being done until done() is called. False
  // once nothing is waiting and nothing is being done, or the run stopped:
  // nobody signals a stop here, so a wait looks at it now and then.
  bool pop(Task& task, const std::function<bool()>& stopped) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!tasks_.empty()) {
        task = tasks_.front();
        tasks_.pop_front();
        ++busy_;
        return true;
      }
      if (busy_ == 0) {
        wake_.notify_all();
        return false;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      if (stopped()) {
        return false;
      }
    }
  }

  void done() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  int busy_ = 0;
};

}  // namespace upd
