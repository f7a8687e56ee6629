// What a running program's handle does the same on every system; starting,
// waiting and stopping live in posix/ and win32/.
#include "platform/process.h"

namespace platform {

Process::~Process() { release(); }

Process::Process(Process&& other) noexcept : id_(other.id_), handle_(other.handle_), end_(other.end_) {
  other.id_ = 0;
  other.handle_ = 0;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    handle_ = other.handle_;
    end_ = other.end_;
    other.id_ = 0;
    other.handle_ = 0;
  }
  return *this;
}

}  // namespace platform
