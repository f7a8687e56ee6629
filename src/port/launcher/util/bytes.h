// bytes.h: little-endian writers for the binary formats we make, and a sum
// that saturates instead of wrapping (sizes from outside can be anything).
#pragma once

#include <cstdint>
#include <string>

namespace util {

// The low `bytes` bytes of value, least significant first.
inline void putLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(char((value >> (8 * i)) & 0xff));
  }
}

inline void putU16(std::string& out, uint32_t v) { putLe(out, v, 2); }

inline void putU32(std::string& out, uint32_t v) { putLe(out, v, 4); }

inline uint64_t addCapped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace util
