// Memory for large pixel buffers (textures, the window's framebuffer, decoded
// pictures): blocks that come straight from the system rather than the heap.
//
// Where the system offers huge pages for a mapping (Linux's transparent huge
// pages) the block asks for them: a window-sized texture is then made present by a
// handful of page faults instead of a thousand, which is most of what creating
// one costs on a machine whose page faults are slow (a virtual machine). Fresh
// blocks read as zero. Every call is safe from any thread and never throws.
#pragma once

#include <cstddef>

namespace platform {

// Blocks smaller than this are better served by the heap. From a mebibyte up (a
// decoded background's planes, a texture) a block is worth whole huge pages: the
// part of one it may leave unused costs less than the faults it saves.
constexpr size_t kLargeBlockMin = size_t(1) << 20;

// A zeroed block of at least `size` bytes, aligned to a page at least; nullptr when
// the system has no memory to give.
void* allocateLargeBlock(size_t size);

// Returns a block from allocateLargeBlock; `size` is the size it was asked for.
void freeLargeBlock(void* block, size_t size);

// malloc, calloc, realloc and free for libraries that take an allocator: sizes from
// kLargeBlockMin up come from the large blocks, smaller ones from the heap. Each
// block remembers where it came from, so only freeBlock may free it.
void* allocateBlock(size_t size);
void* allocateZeroedBlock(size_t count, size_t size);
void* reallocateBlock(void* block, size_t size);
void freeBlock(void* block);

}  // namespace platform
