// SHA-1 (FIPS 180-4), used to name and verify downloaded files.
//
// Sha1 is a streaming engine: feed it bytes in pieces of any size, then take
// the digest once. sha1Hex hashes a whole byte string. Both use the processor's
// SHA instructions when it has them and a portable path otherwise; the results
// are identical. An engine belongs to one thread; the functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>


class Sha1 {
 public:
  Sha1();
  void update(const void* data, size_t size);
  void update(const std::string& bytes) { update(bytes.data(), bytes.size()); }
  // Ends the message; the engine must not be fed afterwards.
  void finish(uint8_t digest[20]);
  // Ends the message and writes the digest as 40 lower-case hexadecimal characters.
  std::string finishHex();

  // Feeds `size` bytes to each of two engines, a from pa and b from pb. The same
  // as a.update(pa, size) and b.update(pb, size); with the SHA instructions it
  // hashes the two side by side, which on one core takes little longer than one
  // alone (a single message is held up by each round waiting for the last).
  // Both engines must be fed whole blocks so far for the speed-up; otherwise
  // they are simply fed one after the other.
  static void updatePair(Sha1& a, const void* pa, Sha1& b, const void* pb, size_t size);

 private:
  uint32_t state_[5];
  uint64_t length_ = 0;  // bytes fed so far
  uint8_t block_[64];
  size_t blockUsed_ = 0;
};

// SHA-1 of a byte string as 40 lower-case hexadecimal characters.
std::string sha1Hex(const std::string& bytes);

// Lower-case hexadecimal text of a byte buffer.
std::string hexText(const uint8_t* bytes, size_t size);

namespace sha1detail {
// Exposed for tests and benchmarks: hash whole 64-byte blocks with one path.
void sha1BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks);
bool sha1HasCpuSupport();
void sha1BlocksCpu(uint32_t state[5], const uint8_t* data, size_t blocks);
// Two messages' blocks side by side: the same as sha1BlocksCpu on each.
void sha1BlocksCpuPair(uint32_t a[5], const uint8_t* pa, uint32_t b[5], const uint8_t* pb, size_t blocks);
}  // namespace sha1detail

