// Test support: waiting for a condition with a deadline, so that a hang fails
// the test instead of stalling the suite.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls condition every millisecond for up to `seconds`; true once it holds,
// false when the time ran out first.
inline bool waitFor(const std::function<bool()>& condition, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
