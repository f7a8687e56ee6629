/*
 * Collects timestamped marks in one list until the table is printed; the printed flag then stops
 * further marks and printing.
 */
#include "app/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/platform.h"

namespace {

struct Mark {
  std::string step;
  std::chrono::steady_clock::time_point at;
};

std::vector<Mark>& marks() {
  static std::vector<Mark> list;
  return list;
}

bool& printed() {
  static bool done = false;
  return done;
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

void traceStartup(const std::string& step) {
  if (startupTraceWanted() && !printed()) {
    marks().push_back(Mark{step, std::chrono::steady_clock::now()});
  }
}

void printStartupTrace() {
  std::vector<Mark>& list = marks();
  // With no marks the flag stays unset, so an early call doesn't use up the one printing.
  if (list.empty() || printed()) {
    return;
  }
  printed() = true;
  auto ms = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // The first mark is only the zero point: marks at 0, 5 and 12 ms print 5 (at 5) and 7 (at 12).
  for (size_t i = 1; i < list.size(); i++) {
    std::fprintf(stderr, "startup %-32s %8.1f ms  (at %8.1f ms)\n", list[i].step.c_str(), ms(list[i].at - list[i - 1].at),
                 ms(list[i].at - list[0].at));
  }
}
