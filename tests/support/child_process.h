// Test support (POSIX only): a program started as a child process the way the
// tests need it (its own arguments, a whole environment, standard streams on
// files) and waited for with a deadline. The Windows build of the tests leaves
// this file out, together with the tests that start children.
//
//   child::Options o;
//   o.program = exe;
//   o.arguments = {"repair"};
//   o.environment = child::environmentWithout([](const std::string& name) { return name == "HOME"; });
//   o.output = dir / "out.txt";
//   pid_t pid = child::start(o);
//   child::End end = child::waitFor(pid, 60, "quillmark");
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace child {

struct Options {
  std::string program;                   // a path; with searchPath, a name looked up in PATH
  bool searchPath = false;
  std::vector<std::string> arguments;    // after argv[0], which is `program`
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value" each
  std::string input;                     // file read as standard input; "" keeps this process's
  std::string output;                    // file standard output goes to; "" keeps this process's
  std::string errors;                    // file standard error goes to; "" keeps this process's
  bool errorsToOutput = false;           // standard error goes where standard output goes
  bool appendOutput = false;             // output and errors are added to, not emptied first
  int fileMode = 0644;                   // of output files made here
};

// Starts the child; its process id, or -1 (a failure of the test) when it can't start.
pid_t start(const Options& options);

// This process's environment, "NAME=value" each, without the variables `drop` names.
std::vector<std::string> environmentWithout(const std::function<bool(const std::string& name)>& drop = nullptr);

struct End {
  bool inTime = false;  // it ended before the deadline; else it was killed (SIGKILL)
  bool exited = false;  // it called exit; else a signal ended it
  int code = -1;        // the exit code, when it exited
  int signal = 0;       // the signal that ended it, when it didn't
};

// Waits up to `seconds` for the child to end. A child still running then is
// killed with SIGKILL and reaped, and the test fails ("<what> didn't end ...").
// A pid of -1 (a start that failed) ends at once, neither in time nor exited.
End waitFor(pid_t pid, int seconds, const std::string& what);

}  // namespace child
