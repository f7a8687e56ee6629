/*
 * Takes options out of an argument list in place, so that what is left for a command is its
 * operands and any words it doesn't know, and picks the command to run by its exact name. Both
 * option functions act on the first match only, so a repeated option stays in the list.
 */
#include "tool_args.h"

#include <cstdio>

namespace tool {

namespace {

// Where "--name" stands in args, or args.size().
size_t find(const Args& args, const std::string& name) {
  size_t i = 0;
  while (i < args.size() && args[i] != name) {
    ++i;
  }
  return i;
}

}  // namespace

bool takeFlag(Args& args, const std::string& name) {
  size_t i = find(args, name);
  if (i == args.size()) {
    return false;
  }
  args.erase(args.begin() + long(i));
  return true;
}

bool takeValue(Args& args, const std::string& name, std::string& value) {
  size_t i = find(args, name);
  if (i == args.size()) {
    return true;
  }
  if (i + 1 >= args.size()) {
    return false;
  }
  // Copied before the erase, which removes name and value together: {--game, X, --cache, Y}
  // becomes {--cache, Y}.
  value = args[i + 1];
  args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
  return true;
}

int runCommand(const Args& args, const char* usage, const std::vector<Command>& commands,
               const std::function<int(const std::string&)>& unknown) {
  if (args.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    std::fputs(usage, stdout);
    return 0;
  }
  for (const Command& command : commands) {
    if (first == command.name) {
      return command.run(Args(args.begin() + 1, args.end()));
    }
  }
  return unknown(first);
}

}  // namespace tool
