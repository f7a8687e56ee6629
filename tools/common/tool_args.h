// What the command-line tools share: taking options out of the argument list,
// and the start of main (usage, help, the command table).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tool {

using Args = std::vector<std::string>;

// Takes "--name" (a flag without value) out of args; true when it was there.
bool takeFlag(Args& args, const std::string& name);

// Takes "--name VALUE" out of args. True when the option is absent (value is
// left as it was) or was taken; false when it is there without a value.
bool takeValue(Args& args, const std::string& name, std::string& value);

struct Command {
  const char* name;
  std::function<int(const Args&)> run;  // given the arguments after the command's name
};

// Runs the command args[0] names with the rest, and returns its exit code. No
// arguments: the usage to stderr, 2. "--help", "-h" or "help": the usage to
// stdout, 0. Anything else: `unknown(args[0])`.
int runCommand(const Args& args, const char* usage, const std::vector<Command>& commands,
               const std::function<int(const std::string&)>& unknown);

}  // namespace tool
