// Starting other programs and watching them end: the game, the launcher's own
// relaunch after a self-update, and small desktop helpers.
//
// A Process owns the system's handle of one child. It is polled, never waited
// on from the frame loop: running() asks the system without blocking. A
// Process is used from one thread at a time (the game's from the main thread).
// Destroying or releasing a Process never stops the program it started; the
// system's record of it is cleaned up in the background once it ends.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ProcessOptions {
  std::string program;                 // path of the executable, used as given (no search)
  std::vector<std::string> arguments;  // handed after the program's own path; none for the game
  std::string folder;                  // working folder; "" keeps the caller's
  // Changes to the caller's environment for the child only; the caller's own
  // environment is left as it is.
  std::vector<std::pair<std::string, std::string>> setVariables;
  std::vector<std::string> removeVariables;
};

// How a program ended.
struct ProcessEnd {
  bool known = false;      // false when the system could not say (the child was reaped elsewhere)
  bool signalled = false;  // ended by a signal rather than by exiting (POSIX only)
  int code = 0;            // the exit code, or the signal number when signalled
};

class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // True while a started program is held (also after it ended, until polled).
  bool valid() const { return id_ != 0; }
  // The system's process id; 0 when none is held.
  int64_t id() const { return id_; }
  // Asks without waiting whether the program still runs. Once it has ended,
  // the handle is released (valid() becomes false) and lastEnd() tells how.
  bool running();
  // Waits up to timeoutMs (negative: without limit) for the end; true when it
  // has ended (the handle is then released as by running()).
  bool wait(int timeoutMs);
  // How the last program held here ended.
  const ProcessEnd& lastEnd() const { return end_; }
  // Lets go of the program without stopping it.
  void release();

 private:
  friend bool startProcess(const ProcessOptions& options, Process& out, int& error);
  void finish(const ProcessEnd& end);

  int64_t id_ = 0;
  intptr_t handle_ = 0;  // the system's own handle where it has one beside the id
  ProcessEnd end_;
};

// Starts the program. On success any program out held is released first and
// out holds the new one. On failure false, with the system's error number in error.
bool startProcess(const ProcessOptions& options, Process& out, int& error);

// Calls handler (a plain signal handler: it may only set a flag or end the
// process) when this process is asked to stop: Ctrl-C (SIGINT) or a polite stop
// (SIGTERM). Without it either ends the program at once. For the command-line
// tools; the launcher window has SDL's quit event instead.
void onStopRequest(void (*handler)(int));

// The operating system's name as players know it ("Linux", "Windows", "macOS"),
// for sentences such as "Linux couldn't start the game (error 13).".
std::string systemName();

// The system's short description of an error number.
std::string systemErrorText(int error);

}  // namespace platform
