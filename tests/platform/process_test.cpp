/*
 * Starts real child programs and checks what reaches them, how their end is reported and what they
 * must not inherit. Tests that need a script build the options with shell(), start the child
 * through startProcess and wait on the Process handle. The child's own view comes back through
 * files it writes in the test's temporary folder, so those are read only after the child has
 * ended, or polled for when the handle has been released. A failed start reports an errno value
 * through the error argument.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

constexpr int kDeadlineMs = 20000;

// Runs a small shell script as the program; the script's text is ours, the
// values it prints come through arguments and the environment.
platform::ProcessOptions shell(const std::string& script, const std::vector<std::string>& args = {}) {
  platform::ProcessOptions o;
  o.program = "/bin/sh";
  // With sh -c, the word after the script becomes $0. The extra "sh" fills that place, so the
  // caller's first argument arrives as $1.
  o.arguments = {"-c", script, "sh"};
  o.arguments.insert(o.arguments.end(), args.begin(), args.end());
  return o;
}

}  // namespace

TEST(Process, ArgumentsFolderAndEnvironmentReachTheChild) {
  TempDir dir("qm-proc");
  ScopedEnv kept("QM_TEST_KEPT", "kept value");
  ScopedEnv removed("QM_TEST_REMOVED", "should be gone");
  ScopedEnv replaced("QM_TEST_REPLACED", "old");
  // ${QM_TEST_REMOVED-unset} prints "unset" only when the variable doesn't exist; one merely
  // emptied would print nothing. The second argument must come out literally, since the shell
  // doesn't run the result of an expanded "$2".
  platform::ProcessOptions o = shell(
      "printf '%s|%s|%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$QM_TEST_KEPT\" \"${QM_TEST_REMOVED-unset}\" "
      "\"$QM_TEST_REPLACED\" \"$(pwd)\" > out.txt",
      {"two words", "$HOME;rm -rf /"});
  o.folder = dir.path();
  o.setVariables = {{"QM_TEST_REPLACED", "new"}, {"QM_TEST_ADDED", "x"}};
  o.removeVariables = {"QM_TEST_REMOVED"};
  platform::Process p;
  // Starts at -1 so the check for 0 shows that a successful start writes the error too.
  int error = -1;
  ASSERT_TRUE(platform::startProcess(o, p, error)) << error;
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(p.valid());
  EXPECT_GT(p.id(), 0);
  ASSERT_TRUE(p.wait(kDeadlineMs));
  // A successful wait releases the handle, while lastEnd() still holds the result.
  EXPECT_FALSE(p.valid());
  EXPECT_TRUE(p.lastEnd().known);
  EXPECT_EQ(p.lastEnd().code, 0);
  // The temporary folder's path ends in a slash, which pwd doesn't print.
  std::string cwd = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_EQ(dir.read("out.txt"), "two words|$HOME;rm -rf /|kept value|unset|new|" + cwd + "\n");
  // Our own environment is left as it was.
  EXPECT_STREQ(std::getenv("QM_TEST_REMOVED"), "should be gone");
  EXPECT_STREQ(std::getenv("QM_TEST_REPLACED"), "old");
  EXPECT_EQ(std::getenv("QM_TEST_ADDED"), nullptr);
}

TEST(Process, ExitCodesSignalsAndPolling) {
  platform::Process p;
  int error = 0;
  ASSERT_TRUE(platform::startProcess(shell("exit 7"), p, error));
  ASSERT_TRUE(p.wait(kDeadlineMs));
  EXPECT_EQ(p.lastEnd().code, 7);
  EXPECT_FALSE(p.lastEnd().signalled);
  EXPECT_FALSE(p.running()) << "a released handle stays not running";

  // $$ is the shell's own process id, so it ends by signal; code then holds the signal's number
  // instead of an exit code.
  ASSERT_TRUE(platform::startProcess(shell("kill -TERM $$"), p, error));
  ASSERT_TRUE(p.wait(kDeadlineMs));
  EXPECT_TRUE(p.lastEnd().signalled);
  EXPECT_EQ(p.lastEnd().code, SIGTERM);

  // A running program polls as running until it is ended from outside.
  ASSERT_TRUE(platform::startProcess(shell("exec sleep 30"), p, error));
  // exec puts sleep in the shell's place under the same process id, so the kill below ends sleep
  // itself and leaves no orphan.
  EXPECT_TRUE(p.running());
  // Running out of time only returns false: the handle stays valid and can be waited on again.
  EXPECT_FALSE(p.wait(20));
  int64_t id = p.id();
  ASSERT_EQ(::kill(pid_t(id), SIGKILL), 0);
  ASSERT_TRUE(p.wait(kDeadlineMs));
  EXPECT_EQ(p.lastEnd().code, SIGKILL);
}

TEST(Process, StartFailuresCarryTheSystemsError) {
  TempDir dir("qm-proc");
  std::string notExecutable = dir.write("game.exe", "#!/bin/sh\n");
  struct Case {
    const char* what;
    std::string program;
    std::string folder;
    int error;
  };
  // The script has a proper #! line, so it is the permission that stops it. In the missing folder
  // case /bin/sh exists, so ENOENT can only come from the folder.
  const Case cases[] = {
      {"missing program", dir / "nothing-here", "", ENOENT},
      {"not executable", notExecutable, "", EACCES},
      {"missing folder", "/bin/sh", dir / "no-such-folder/", ENOENT},
      {"no program at all", "", "", ENOENT},
  };
  for (const Case& c : cases) {
    platform::ProcessOptions o;
    o.program = c.program;
    o.folder = c.folder;
    platform::Process p;
    // Reset for each case, so an error left from the case before can't pass the check.
    int error = 0;
    EXPECT_FALSE(platform::startProcess(o, p, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_FALSE(p.valid());
  }
  EXPECT_FALSE(platform::systemName().empty());
  EXPECT_FALSE(platform::systemErrorText(EACCES).empty());
}

TEST(Process, ChildInheritsNoOpenFilesAndNoIgnoredSignals) {
  TempDir dir("qm-proc");
  // A high number, well clear of what the child's own tools open; no O_CLOEXEC on purpose.
  int opened = ::open((dir.path() + "secret").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(opened, 3);
  // dup2 leaves close-on-exec off on the copy, so 57 would reach the child unless startProcess
  // prevents it.
  int leaked = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  struct sigaction ignore {};
  struct sigaction before {};
  // An ignored signal stays ignored across exec, whereas a handler is reset to the default, so
  // SIG_IGN is the setting that could leak.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);

  platform::ProcessOptions o = shell("ls /proc/self/fd > fds.txt; grep SigIgn /proc/self/status > sig.txt");
  o.folder = dir.path();
  platform::Process p;
  int error = 0;
  // The result is only kept here: asserting at once could leave the test with descriptor 57 open
  // and SIGPIPE still ignored.
  bool started = platform::startProcess(o, p, error);
  ::close(leaked);
  ASSERT_EQ(::sigaction(SIGPIPE, &before, nullptr), 0);
  ASSERT_TRUE(started);
  ASSERT_TRUE(p.wait(kDeadlineMs));
  std::string fds = dir.read("fds.txt");
  EXPECT_EQ(fds.find(std::to_string(leaked) + "\n"), std::string::npos) << fds;
  // SigIgn is a hexadecimal mask; SIGPIPE (13) is bit 12.
  std::string sig = dir.read("sig.txt");
  ASSERT_NE(sig.find(':'), std::string::npos);
  // stoull skips the tab after the colon. An inherited SIGPIPE setting would show as 0x1000 in the
  // mask.
  unsigned long long mask = std::stoull(sig.substr(sig.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << sig;
}

TEST(Process, ReleasingLeavesTheProgramRunning) {
  TempDir dir("qm-proc");
  // The pause keeps the script running past the end of the scope that holds its handle.
  platform::ProcessOptions o = shell("sleep 0.3; echo done > done.txt");
  o.folder = dir.path();
  int error = 0;
  {
    platform::Process p;
    ASSERT_TRUE(platform::startProcess(o, p, error));
  }  // let go while it runs
  // With the handle gone there is nothing to wait on, so the file is polled, for up to 2000 rounds
  // of 10 ms. Testing for content also covers the moment when the shell has created the file but
  // not yet written to it.
  for (int i = 0; i < kDeadlineMs / 10 && dir.read("done.txt").empty(); ++i) {
    ::usleep(10000);
  }
  EXPECT_EQ(dir.read("done.txt"), "done\n");
}
