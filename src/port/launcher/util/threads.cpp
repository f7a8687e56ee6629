/*
 * Runs one job on the calling thread and up to count - 1 others, and joins them all before
 * returning.
 */
#include "util/threads.h"

#include <system_error>
#include <thread>
#include <vector>

namespace util {

unsigned runOnThreads(unsigned count, const std::function<void()>& body) {
  std::vector<std::thread> started;
  // With a count of 0, count - 1 would wrap to a huge number.
  if (count > 1) {
    started.reserve(count - 1);
  }
  for (unsigned t = 1; t < count; ++t) {
    try {
      started.emplace_back(body);
    } catch (const std::system_error&) {
      break;  // the threads already running share the work
    }
  }
  body();
  for (std::thread& thread : started) {
    thread.join();
  }
  return unsigned(started.size()) + 1;
}

}  // namespace util
