// File permissions the updater and the publishing tool need beyond the basic
// file calls: marking a program file runnable, telling whether it is, and
// writing a file that only the current user can read.
//
// On Windows a file's extension makes it runnable and the user's profile is
// already private, so there these calls are no-ops that report success.
// Every call is safe from any thread and never throws.
#pragma once

#include <string>

namespace platform {

// Lets the file be run as a program by whoever may read it. False when the
// file is missing or its permissions can't be changed.
bool setExecutable(const std::string& path);

// True when the file is a program file the system would run.
bool isExecutable(const std::string& path);

// Writes bytes to a new or existing file that only the current user can read
// or write; the permissions hold from the first byte on. The parent folder
// must exist. False on any failure (the file may then be incomplete).
bool writePrivateFile(const std::string& path, const std::string& bytes);

}  // namespace platform
