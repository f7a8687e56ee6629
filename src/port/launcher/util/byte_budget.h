// byte_budget.h: a counting semaphore of bytes (or of slots) shared by a job's
// workers, waited on with the job's stop in view.
//
// A worker takes its whole amount at once and never waits for more while it
// holds some, so no two workers can each hold half of what both wait for. An
// amount larger than the whole budget can never be had and is refused at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace util {

class ByteBudget {
 public:
  explicit ByteBudget(uint64_t total) : total_(total), free_(total) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Waits until `amount` is free and takes it. False when it is more than the
  // whole budget, or when `stopped` says so while waiting: nobody signals a
  // stop here, so the wait looks at it now and then.
  bool take(uint64_t amount, const std::function<bool()>& stopped) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (amount > total_) {
      return false;
    }
    while (free_ < amount) {
      if (stopped()) {
        return false;
      }
      freed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    free_ -= amount;
    return true;
  }

  void give(uint64_t amount) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_ += amount;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const uint64_t total_;
  uint64_t free_;
};

// A part of a ByteBudget, given back when this goes out of scope.
class BudgetShare {
 public:
  explicit BudgetShare(ByteBudget& budget) : budget_(budget) {}
  ~BudgetShare() { release(); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  // As ByteBudget::take; false too when this already holds a part.
  bool take(uint64_t amount, const std::function<bool()>& stopped) {
    if (held_ > 0 || !budget_.take(amount, stopped)) {
      return false;
    }
    held_ = amount;
    return true;
  }

  void release() {
    if (held_ > 0) {
      budget_.give(held_);
      held_ = 0;
    }
  }

 private:
  ByteBudget& budget_;
  uint64_t held_ = 0;
};

}  // namespace util
