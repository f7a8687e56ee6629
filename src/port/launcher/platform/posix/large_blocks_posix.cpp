// POSIX implementation of large blocks: private anonymous mappings, aligned and
// sized to whole huge pages and advised to use them where the system has them.
#include "platform/large_blocks.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t mappedSize(size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocateLargeBlock(size_t size) {
  size_t length = mappedSize(size == 0 ? 1 : size);
  if (length < size) {
    return nullptr;  // the size wrapped around
  }
  // Map a huge page more than needed, then give back the ends so that what stays
  // starts on a huge-page boundary: only aligned ranges can be backed by huge pages.
  size_t reserved = length + kHugePage;
  void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  auto start = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  size_t head = aligned - start;
  size_t tail = reserved - head - length;
  if (head > 0) {
    (void)::munmap(mapped, head);
  }
  if (tail > 0) {
    (void)::munmap(reinterpret_cast<void*>(aligned + length), tail);
  }
  auto* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  (void)::madvise(block, length, MADV_HUGEPAGE);  // only advice: without huge pages the block still works
#endif
  return block;
}

void freeLargeBlock(void* block, size_t size) {
  if (block) {
    (void)::munmap(block, mappedSize(size == 0 ? 1 : size));
  }
}

}  // namespace platform
