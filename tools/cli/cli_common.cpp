/*
 * Holds what the commands share: option checks, the Ctrl-C flag and progress output. A command
 * takes its known options out of its argument copy first and then lets the leftovers be checked,
 * since whatever dashed word is still there counts as unknown. Long jobs poll the flag behind
 * interrupted() and feed their figures to one ProgressLine, which writes to stderr and so leaves
 * stdout to results.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstdio>

#include "cli.h"
#include "platform/process.h"
#include "util/text.h"

int usageError(const std::string& message) {
  std::fprintf(stderr, "quillmark: %s\n%s\n", message.c_str(), tr("Try 'quillmark --help'."));
  return 2;
}

bool takeValue(Args& args, const std::string& name, std::string& value, std::string& error) {
  if (!tool::takeValue(args, name, value)) {
    error = formatText(trf("option %s needs a value"), name.c_str());
    return false;
  }
  return true;
}

bool rejectUnknownOptions(const Args& args, std::string& error) {
  for (const std::string& a : args) {
    // A lone "-" passes as an ordinary argument, while a file named "-a.png" is rejected unless
    // written "./-a.png".
    if (a.size() > 1 && a[0] == '-') {
      error = formatText(trf("unknown option %s"), a.c_str());
      return false;
    }
  }
  return true;
}

namespace {

std::atomic<bool> gInterrupted{false};

void onInterrupt(int) {
  // exchange returns the old value: the first press finds false and only sets the flag, the second
  // finds true and exits at once, without destructors or flushing.
  if (gInterrupted.exchange(true)) {
    std::_Exit(130);
  }
}

}  // namespace

void catchInterrupt() { platform::onStopRequest(onInterrupt); }

std::atomic<bool>& interrupted() { return gInterrupted; }

std::string megabytes(uint64_t bytes) { return formatText("%.1f MB", double(bytes) / (1024.0 * 1024.0)); }

ProgressLine::ProgressLine() : terminal_(isatty(STDERR_FILENO) != 0) {}

void ProgressLine::update(const std::string& phase, uint64_t done, uint64_t total, const std::string& unit,
                          const std::string& note) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point now = Clock::now();
  bool newPhase = phase != lastPhase_;
  if (newPhase) {
    if (open_ && terminal_) {
      std::fputc('\n', stderr);
    }
    lastPhase_ = phase;
    phaseStart_ = now;
    phaseStartDone_ = done;
  }
  double elapsed = std::chrono::duration<double>(now - phaseStart_).count();
  // A phase change skips this limit, so even a very short phase gets its line.
  if (!newPhase && now - lastPrint_ < std::chrono::milliseconds(terminal_ ? 100 : 1000)) {
    return;
  }
  lastPrint_ = now;

  bool bytes = unit == "MB";
  std::string figures;
  if (bytes) {
    figures = total > 0 ? formatText(trf("%s of %s"), megabytes(done).c_str(), megabytes(total).c_str()) : megabytes(done);
  } else {
    figures = total > 0 ? formatText(trf("%llu of %llu %s"), (unsigned long long)done, (unsigned long long)total,
                                     unit.c_str())
                        : formatText("%llu %s", (unsigned long long)done, unit.c_str());
  }
  // The rate counts only what this phase added, and waits half a second for a steadier figure.
  // From 10 MB to 60 MB in 10 s gives 5.0 MB/s; with a total of 160 MB, "0:20 left" follows.
  double rate = elapsed > 0.5 ? double(done - phaseStartDone_) / elapsed : 0.0;
  if (rate > 0.0) {
    figures += bytes ? formatText(", %.1f MB/s", rate / (1024.0 * 1024.0)) : formatText(", %.0f/s", rate);
    if (total > done) {
      double left = double(total - done) / rate;
      figures += formatText(trf(", %d:%02d left"), int(left) / 60, int(left) % 60);
    }
  }
  if (!note.empty()) {
    figures += " - " + note;
  }

  if (terminal_) {
    const int width = 24;
    int filled = total > 0 ? int(double(done) / double(total) * width) : 0;
    // If done passes total, an unclamped value would make width - filled negative, and so a huge
    // size_t.
    if (filled > width) {
      filled = width;
    }
    std::string bar = std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-');
    std::fprintf(stderr, "\r\033[K%s [%s] %s", phase.c_str(), bar.c_str(), figures.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", phase.c_str(), figures.c_str());
  }
  std::fflush(stderr);
  open_ = true;
}

void ProgressLine::finish() {
  if (open_ && terminal_) {
    std::fputc('\n', stderr);
  }
  open_ = false;
  // Forgetting the phase makes the next update start afresh, even under the same name.
  lastPhase_.clear();
}
