#include "app/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/platform.h"

namespace {

struct Mark {
  const char* step;
  std::chrono::steady_clock::time_point at;
};

std::vector<Mark>& marks() {
  static std::vector<Mark> list;
  return list;
}

}  // namespace

bool startupTraceWanted() {
  static const bool wanted = [] {
    bool isSet = false;
    (void)platform::getEnv("QM_LAUNCHER_TRACE", &isSet);
    return isSet;
  }();
  return wanted;
}

void traceStartup(const char* step) {
  if (startupTraceWanted()) {
    marks().push_back(Mark{step, std::chrono::steady_clock::now()});
  }
}

void printStartupTrace() {
  const std::vector<Mark>& list = marks();
  if (list.empty()) {
    return;
  }
  auto ms = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (size_t i = 1; i < list.size(); i++) {
    std::fprintf(stderr, "startup %-32s %8.1f ms  (at %8.1f ms)\n", list[i].step, ms(list[i].at - list[i - 1].at),
                 ms(list[i].at - list[0].at));
  }
}
