// The allocator calls over large blocks and the heap, the same on every system.
#include "platform/large_blocks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Every block starts with this header, which keeps the block aligned as malloc's are
// and says where it came from.
struct alignas(alignof(std::max_align_t)) Header {
  size_t size;  // what the caller asked for
  bool large;   // from the large blocks, else from the heap
};

void* userPart(Header* header) { return header + 1; }
Header* headerOf(void* block) { return static_cast<Header*>(block) - 1; }

void* allocate(size_t size, bool zeroed) {
  if (size > SIZE_MAX - sizeof(Header)) {
    return nullptr;
  }
  size_t total = size + sizeof(Header);
  bool large = total >= kLargeBlockMin;
  Header* header = nullptr;
  if (large) {
    header = static_cast<Header*>(allocateLargeBlock(total));  // zeroed already
  } else {
    header = static_cast<Header*>(zeroed ? std::calloc(1, total) : std::malloc(total));
  }
  if (!header) {
    return nullptr;
  }
  header->size = size;
  header->large = large;
  return userPart(header);
}

}  // namespace

void* allocateBlock(size_t size) { return allocate(size, false); }

void* allocateZeroedBlock(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    return nullptr;
  }
  return allocate(count * size, true);
}

void* reallocateBlock(void* block, size_t size) {
  if (!block) {
    return allocate(size, false);
  }
  Header* header = headerOf(block);
  if (!header->large && size <= SIZE_MAX - sizeof(Header) && size + sizeof(Header) < kLargeBlockMin) {
    auto* moved = static_cast<Header*>(std::realloc(header, size + sizeof(Header)));
    if (!moved) {
      return nullptr;  // the old block stays, as realloc promises
    }
    moved->size = size;
    return userPart(moved);
  }
  void* moved = allocate(size, false);
  if (!moved) {
    return nullptr;
  }
  std::memcpy(moved, block, header->size < size ? header->size : size);
  freeBlock(block);
  return moved;
}

void freeBlock(void* block) {
  if (!block) {
    return;
  }
  Header* header = headerOf(block);
  if (header->large) {
    freeLargeBlock(header, header->size + sizeof(Header));
  } else {
    std::free(header);
  }
}

}  // namespace platform
