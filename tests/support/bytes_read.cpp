/*
 * Scans the kernel's name and number pairs for one counter; `out` stays untouched on failure.
 */
#include "support/bytes_read.h"

#include <fstream>
#include <string>

bool bytesRead(uint64_t& out) {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      out = value;
      return true;
    }
  }
  return false;
}
