// Windows implementation of large blocks: committed virtual memory, which Windows
// hands out zeroed. Large pages need a privilege ordinary users don't hold
// (SeLockMemoryPrivilege), so these are normal pages.
#include "platform/large_blocks.h"

#include <windows.h>

namespace platform {

void* allocateLargeBlock(size_t size) {
  return ::VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freeLargeBlock(void* block, size_t) {
  if (block) {
    (void)::VirtualFree(block, 0, MEM_RELEASE);
  }
}

}  // namespace platform
