// POSIX implementation of starting and watching programs: posix_spawn and waitpid.
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/posix/fd_posix.h"

extern char** environ;

namespace platform {

namespace {

ProcessEnd endFromStatus(int status) {
  ProcessEnd end;
  end.known = true;
  if (WIFSIGNALED(status)) {
    end.signalled = true;
    end.code = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    end.code = WEXITSTATUS(status);
  }
  return end;
}

// The name part of a "NAME=value" environment entry.
std::string variableName(const char* entry) {
  const char* equals = std::strchr(entry, '=');
  return equals == nullptr ? std::string(entry) : std::string(entry, size_t(equals - entry));
}

// The child's environment: ours, minus the removed and replaced variables, plus
// the set ones. Built as a copy so the launcher's own environment, which other
// threads may be reading, is never written while they run.
std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string name = variableName(*e);
    bool removed = std::find(options.removeVariables.begin(), options.removeVariables.end(), name) !=
                   options.removeVariables.end();
    for (const auto& [setName, value] : options.setVariables) {
      removed = removed || setName == name;
    }
    if (!removed) {
      entries.emplace_back(*e);
    }
  }
  for (const auto& [name, value] : options.setVariables) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// The child changes folder before it runs the program, so a relative program
// path is made absolute against our own folder first (as the path was meant).
std::string absoluteProgram(const std::string& program) {
  if (program.empty() || program[0] == '/') {
    return program;
  }
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    return program;
  }
  cwd.resize(std::strlen(cwd.c_str()));
  if (cwd.empty() || cwd.back() != '/') {
    cwd.push_back('/');
  }
  return cwd + program;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  FileActions() { ready = ::posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ready) {
      (void)::posix_spawn_file_actions_destroy(&actions);  // nothing to do about a failure here
    }
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  bool ready = false;
  SpawnAttributes() { ready = ::posix_spawnattr_init(&attributes) == 0; }
  ~SpawnAttributes() {
    if (ready) {
      (void)::posix_spawnattr_destroy(&attributes);  // nothing to do about a failure here
    }
  }
};

// A child that still runs when its Process lets go is reaped by a small
// waiting thread, so it never lingers as a zombie while the launcher runs.
void reapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void Process::finish(const ProcessEnd& end) {
  end_ = end;
  id_ = 0;
  handle_ = 0;
}

bool Process::running() {
  if (id_ == 0) {
    return false;
  }
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_t(id_), &status, WNOHANG);
    if (r == 0) {
      return true;
    }
    if (r == pid_t(id_)) {
      finish(endFromStatus(status));
      return false;
    }
    if (r < 0 && errno == EINTR) {
      continue;
    }
    // ECHILD: someone else reaped it (or children are ignored): it has ended.
    finish(ProcessEnd{});
    return false;
  }
}

bool Process::wait(int timeoutMs) {
  if (id_ == 0) {
    return true;
  }
  if (timeoutMs < 0) {
    int status = 0;
    pid_t r = 0;
    do {
      r = ::waitpid(pid_t(id_), &status, 0);
    } while (r < 0 && errno == EINTR);
    finish(r == pid_t(id_) ? endFromStatus(status) : ProcessEnd{});
    return true;
  }
  // waitpid has no time-out; polling every few milliseconds is plenty for the
  // callers (a command-line wait and tests).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (!running()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Process::release() {
  if (id_ == 0) {
    return;
  }
  if (running()) {
    reapLater(pid_t(id_));
  }
  id_ = 0;
  handle_ = 0;
}

bool startProcess(const ProcessOptions& options, Process& out, int& error) {
  error = 0;
  if (options.program.empty()) {
    error = ENOENT;
    return false;
  }
  std::string program = absoluteProgram(options.program);
  std::vector<std::string> argTexts;
  argTexts.push_back(program);
  argTexts.insert(argTexts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv = posix::pointersTo(argTexts);
  std::vector<std::string> envTexts = childEnvironment(options);
  std::vector<char*> envp = posix::pointersTo(envTexts);

  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ready || !attributes.ready) {
    error = ENOMEM;
    return false;
  }
  if (!options.folder.empty()) {
    int rc = ::posix_spawn_file_actions_addchdir_np(&actions.actions, options.folder.c_str());
    if (rc != 0) {
      error = rc;
      return false;
    }
  }
  // Like a fresh Windows process, the child inherits none of our open files
  // beyond the three standard streams.
  int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
  if (rc != 0) {
    error = rc;
    return false;
  }
  // Nor our signal handling: ignored signals (SIGPIPE for network code) and the
  // calling thread's blocked signals would otherwise carry over.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  (void)::posix_spawnattr_setsigdefault(&attributes.attributes, &all);  // only fails for bad arguments
  (void)::posix_spawnattr_setsigmask(&attributes.attributes, &none);
  (void)::posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attributes, argv.data(), envp.data());
  if (rc != 0) {
    error = rc;
    return false;
  }
  out.release();
  out.id_ = int64_t(pid);
  out.handle_ = 0;
  out.end_ = ProcessEnd{};
  return true;
}

void onStopRequest(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  (void)sigaction(SIGINT, &action, nullptr);  // fails only for a bad signal number
  (void)sigaction(SIGTERM, &action, nullptr);
}

std::string systemName() {
#if defined(__APPLE__)
  return "macOS";
#elif defined(__linux__)
  return "Linux";
#else
  struct utsname names;
  if (::uname(&names) == 0) {
    return names.sysname;
  }
  return "The system";
#endif
}

std::string systemErrorText(int error) {
  char buffer[256] = {0};
  // The GNU strerror_r may return a static text instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
#else
  if (::strerror_r(error, buffer, sizeof buffer) != 0) {
    return std::string();
  }
  return buffer;
#endif
}

}  // namespace platform
