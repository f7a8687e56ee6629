/*
 * Runs a program as a child through posix_spawn and learns how it ended by polling waitpid against
 * a deadline. The pid from start goes to waitFor, which also reaps the child. Failures are
 * recorded in GoogleTest without throwing or aborting, so a failed start can be passed straight on
 * to waitFor.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace child {

namespace {

// The result points into `texts`, so those strings must outlive it and stay unchanged. The null
// pointer marks the end of argv and envp for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) {
    out.push_back(t.data());
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t start(const Options& options) {
  std::vector<std::string> argText = {options.program};
  argText.insert(argText.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> envText = options.environment;
  std::vector<char*> argv = pointers(argText);
  std::vector<char*> envp = pointers(envText);

  const int outputFlags = O_WRONLY | O_CREAT | (options.appendOutput ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.input.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, options.input.c_str(), O_RDONLY, 0);
  }
  if (!options.output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), outputFlags, mode_t(options.fileMode));
  }
  if (options.errorsToOutput) {
    // File actions run in the order they were added, so descriptor 1 already leads to the output
    // file when 2 is copied from it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (!options.errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.errors.c_str(), outputFlags, mode_t(options.fileMode));
  }
  pid_t pid = -1;
  int rc = options.searchPath
               ? posix_spawnp(&pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data())
               : posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << options.program << " didn't start";
  return rc == 0 ? pid : -1;
}

std::vector<std::string> environmentWithout(const std::function<bool(const std::string& name)>& drop) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (drop && drop(entry.substr(0, entry.find('=')))) {
      continue;
    }
    out.push_back(entry);
  }
  return out;
}

End waitFor(pid_t pid, int seconds, const std::string& what) {
  End end;
  if (pid <= 0) {
    return end;  // the start already failed the test; waitpid(-1) would reap any child
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  end.inTime = true;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // Checked only after a poll found the child still running, so one that ended between polls
    // counts as in time.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << what << " didn't end within " << seconds << " s";
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);  // reaping only: the status is the kill's
      end.inTime = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  end.exited = WIFEXITED(status);
  // exit(3) gives code 3 and signal 0; death by SIGKILL gives code -1 and signal 9.
  end.code = end.exited ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return end;
}

}  // namespace child
