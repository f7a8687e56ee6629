// The allocator over large blocks and the heap, on both sides of the line between them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/large_blocks.h"

namespace {

bool allBytesAre(const void* block, size_t size, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  // Bytes are compared unsigned, so values above 0x7f such as 0xab match as written. A size of 0
  // gives true.
  for (size_t i = 0; i < size; i++) {
    if (bytes[i] != value) {
      return false;
    }
  }
  return true;
}

TEST(LargeBlocks, BlocksAreAlignedWritableAndZeroedWhenAskedFor) {
  // The sizes run from one byte, through both sides of kLargeBlockMin, to 1920 * 1080 * 4 + 3 =
  // 8294403, which is no multiple of the alignment. The size_t casts keep the products out of int.
  for (size_t size : {size_t(1), size_t(4096), platform::kLargeBlockMin - 64, platform::kLargeBlockMin,
                      size_t(1280) * 720 * 4, size_t(1920) * 1080 * 4 + 3}) {
    void* zeroed = platform::allocateZeroedBlock(size, 1);
    ASSERT_NE(zeroed, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % alignof(std::max_align_t), 0u) << size;
    EXPECT_TRUE(allBytesAre(zeroed, size, 0)) << size;
    // Dirtying the block before it is freed means a later zeroed allocation that reuses this
    // memory without clearing it would show up above.
    std::memset(zeroed, 0xab, size);
    platform::freeBlock(zeroed);
    void* plain = platform::allocateBlock(size);
    ASSERT_NE(plain, nullptr) << size;
    std::memset(plain, 0x5c, size);
    EXPECT_TRUE(allBytesAre(plain, size, 0x5c)) << size;
    platform::freeBlock(plain);
  }
}

TEST(LargeBlocks, ReallocationKeepsTheContentAcrossTheLine) {
  // Small to large to larger to small again: the bytes that fit survive every move.
  size_t sizes[] = {100, platform::kLargeBlockMin * 2, platform::kLargeBlockMin * 3 + 5, 1000, 10};
  // Starting from null makes the first reallocation a plain allocation; held is 0 then, so no old
  // bytes are checked.
  void* block = nullptr;
  size_t held = 0;
  for (size_t size : sizes) {
    void* moved = platform::reallocateBlock(block, size);
    ASSERT_NE(moved, nullptr) << size;
    size_t kept = std::min(held, size);
    const auto* bytes = static_cast<const unsigned char*>(moved);
    for (size_t i = 0; i < kept; i++) {
      // The pattern repeats only every 256 bytes, so content shifted by a smaller distance is
      // noticed. Byte 40, for example, holds 280 - 256 = 24.
      ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << "byte " << i << " after growing to " << size;
    }
    auto* writable = static_cast<unsigned char*>(moved);
    // The whole block is filled again at its new size, so the part added by growing is checked in
    // the next round too.
    for (size_t i = 0; i < size; i++) {
      writable[i] = static_cast<unsigned char>(i * 7);
    }
    block = moved;
    held = size;
  }
  platform::freeBlock(block);
  platform::freeBlock(nullptr);  // like free(nullptr): nothing happens
}

TEST(LargeBlocks, ImpossibleSizesFailCleanly) {
  EXPECT_EQ(platform::allocateBlock(SIZE_MAX), nullptr);
  // Adding more than 8 bytes for bookkeeping or rounding would wrap this size round to a tiny one,
  // so the overflow has to be caught before allocating.
  EXPECT_EQ(platform::allocateBlock(SIZE_MAX - 8), nullptr);
  // Both factors fit in size_t, but their product is about one and a half times SIZE_MAX.
  EXPECT_EQ(platform::allocateZeroedBlock(SIZE_MAX / 2, 3), nullptr);
  void* block = platform::allocateBlock(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(platform::reallocateBlock(block, SIZE_MAX), nullptr);
  platform::freeBlock(block);  // still the caller's after the failed reallocation
}

}  // namespace
