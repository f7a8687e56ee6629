// BackgroundTask: one function run on a thread of its own, its result picked up
// later. The window starts small pieces of disk work this way (is the game there,
// do Minecraft's files need making, the game's skin pack) and looks for their
// results once a frame, so a slow disk delays an answer, never a frame.
//
// Threads: start, running and take belong to the thread that owns the task (the
// window's main thread); the work runs on the task's thread and must not touch
// anything the owner uses. It gets what it needs by value. The destructor waits
// for work still running, so nothing it writes outlives the task's owner.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

template <typename Result>
class BackgroundTask {
 public:
  BackgroundTask() = default;
  ~BackgroundTask() { join(); }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Starts `work` unless earlier work still runs (false then). A result of earlier
  // work that nobody took is dropped.
  bool start(std::function<Result()> work) {
    if (running()) {
      return false;
    }
    join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_.reset();
      busy_ = true;
    }
    try {
      thread_ = std::thread([this, work] { finish(work); });
    } catch (const std::system_error&) {
      finish(work);  // no thread to be had: done here, late rather than never
    }
    return true;
  }

  // True from start until the work has returned.
  bool running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
  }

  // The result once the work has returned, handed over once; empty before that.
  std::optional<Result> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Result> taken = std::move(result_);
    result_.reset();
    return taken;
  }

 private:
  // Work that throws (out of memory) gives an empty Result rather than ending the program.
  void finish(const std::function<Result()>& work) {
    Result result{};
    try {
      result = work();
    } catch (...) {
      result = Result{};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = std::move(result);
    busy_ = false;
  }

  void join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  mutable std::mutex mutex_;
  std::optional<Result> result_;  // guarded by mutex_
  bool busy_ = false;             // guarded by mutex_
  std::thread thread_;
};
