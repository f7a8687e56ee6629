// bytes.h: little-endian writers for the binary formats we make, and a sum
// that saturates instead of wrapping (sizes from outside can be anything).
#pragma once

#include <cstdint>
#include <string>

namespace util {

inline void putU16(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char((v >> 8) & 0xff));
}

inline void putU32(std::string& out, uint32_t v) {
  putU16(out, v & 0xffff);
  putU16(out, v >> 16);
}

inline uint64_t addCapped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace util
