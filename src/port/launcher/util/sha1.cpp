/*
 * Turns bytes fed in pieces into a SHA-1 digest. Sha1::update cuts the input into 64-byte blocks:
 * a partial one waits in block_, whole ones go straight from the caller's buffer to hashBlocks,
 * which picks the processor's instructions or the portable loop. Both paths advance the same five
 * state words in the same way, so either can continue where the other stopped. finish sends the
 * padding through update too and then reads the digest out of the state, so it comes last and once
 * per engine.
 */
#include "util/sha1.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Set for x86 targets only. Elsewhere the #else branch gives the same function names to the
// portable loop, so callers need no condition of their own.
#define QM_SHA1_X86 1
#endif


namespace sha1detail {

namespace {

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Reads a big-endian word on any host and at any alignment: 61 62 63 80 gives 0x61626380. The
// casts come before the shifts because a plain byte would be promoted to int, and shifting it by
// 24 could reach the sign bit.
inline uint32_t loadBig(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

// Reads exactly blocks * 64 bytes and adds no padding, which is left to finish. Zero blocks leave
// the state as it was.
void sha1BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, data += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = loadBig(data + 4 * i);
    }
    // Each word needs ones up to 16 places back, so they are filled in rising order: w[16] comes
    // from w[13], w[8], w[2] and w[0].
    for (int i = 16; i < 80; ++i) {
      w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = state[0], bb = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f;
      uint32_t k;
      if (i < 20) {
        f = (bb & c) | (~bb & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = bb ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (bb & c) | (bb & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = bb ^ c ^ d;
        k = 0xCA62C1D6;
      }
      uint32_t t = rotl(a, 5) + f + e + k + w[i];
      // The shift runs from e back to a so that each value is copied before it is overwritten; t
      // was taken from all the old ones.
      e = d;
      d = c;
      c = rotl(bb, 30);
      bb = a;
      a = t;
    }
    // The block's result is added to the state it started from, wrapping at 32 bits, and the sum
    // is the next block's start.
    state[0] += a;
    state[1] += bb;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#if QM_SHA1_X86

// Must have returned true before either of the Cpu functions below runs, or the processor may meet
// instructions it lacks. The static is set on the first call, so later calls cost only a check.
bool sha1HasCpuSupport() {
  static const bool supported = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
      return false;
    }
    // Both bits are read out now because the query for leaf 7 overwrites ecx.
    bool ssse3 = (ecx & (1u << 9)) != 0;
    bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
      return false;
    }
    bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
  }();
  return supported;
}

// Four rounds per step with the SHA extensions. Step 0 seeds E from the state;
// every later step carries E forward with sha1nexte. The message schedule is
// kept in four registers that rotate: step g consumes m[g % 4], finishes the
// schedule of m[(g + 1) % 4] and starts those of m[(g + 2) % 4] and m[(g + 3) % 4].
// The last steps compute a few schedule words nobody reads; that costs less
// than special-casing them.
// Steps 3 to 18 (rounds 12-75), the same in both functions below: the step's
// number (its round function is number / 5), which E takes the rounds and which
// keeps ABCD, and the four schedule registers in their turn.
#define QM_SHA1_MIDDLE_STEPS(STEP)   \
  STEP(3, e1, e0, m3, m0, m1, m2)    \
  STEP(4, e0, e1, m0, m1, m2, m3)    \
  STEP(5, e1, e0, m1, m2, m3, m0)    \
  STEP(6, e0, e1, m2, m3, m0, m1)    \
  STEP(7, e1, e0, m3, m0, m1, m2)    \
  STEP(8, e0, e1, m0, m1, m2, m3)    \
  STEP(9, e1, e0, m1, m2, m3, m0)    \
  STEP(10, e0, e1, m2, m3, m0, m1)   \
  STEP(11, e1, e0, m3, m0, m1, m2)   \
  STEP(12, e0, e1, m0, m1, m2, m3)   \
  STEP(13, e1, e0, m1, m2, m3, m0)   \
  STEP(14, e0, e1, m2, m3, m0, m1)   \
  STEP(15, e1, e0, m3, m0, m1, m2)   \
  STEP(16, e0, e1, m0, m1, m2, m3)   \
  STEP(17, e1, e0, m1, m2, m3, m0)   \
  STEP(18, e0, e1, m2, m3, m0, m1)

__attribute__((target("sha,sse4.1,ssse3"))) void sha1BlocksCpu(uint32_t state[5], const uint8_t* data,
                                                               size_t blocks) {
  // Reverses all 16 bytes of a load. That makes each word big-endian and also puts the first word
  // in the top lane, where the SHA instructions expect it.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  // 0x1B reverses the four lanes: state[0] is loaded into the lowest one, but A has to be in the
  // highest.
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  // E sits in the top lane over three zeros, so adding the first four message words to it changes
  // only the first.
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);

#define QM_SHA1_LOAD(i) _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * (i))), mask)
// m0 must be a finished schedule register on entry. eoth takes ABCD before the rounds change it,
// since the next step derives its E from that. (g) / 5 has to be a compile-time constant for the
// instruction: step 14 (rounds 56-59) gives 2 and step 15 (rounds 60-63) gives 3.
#define QM_SHA1_STEP(g, ecur, eoth, m0, m1, m2, m3) \
  ecur = _mm_sha1nexte_epu32(ecur, m0);             \
  eoth = abcd;                                      \
  m1 = _mm_sha1msg2_epu32(m1, m0);                  \
  abcd = _mm_sha1rnds4_epu32(abcd, ecur, (g) / 5);  \
  m3 = _mm_sha1msg1_epu32(m3, m0);                  \
  m2 = _mm_xor_si128(m2, m0);

  for (size_t b = 0; b < blocks; ++b, data += 64) {
    __m128i abcdSave = abcd;
    __m128i e0Save = e0;
    __m128i e1;
    __m128i m0 = QM_SHA1_LOAD(0);
    __m128i m1 = QM_SHA1_LOAD(1);
    __m128i m2 = QM_SHA1_LOAD(2);
    __m128i m3 = QM_SHA1_LOAD(3);

    // Rounds 0-3
    e0 = _mm_add_epi32(e0, m0);
    // A of this saved ABCD, rotated by 30, is E four rounds later. sha1nexte does that rotation
    // and adds the next four schedule words.
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    // Rounds 4-7
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    // Rounds 8-11
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    // m0 now has three of the four terms of its next words. For w[16], sha1msg1 joined w[0] and
    // w[2] and this adds w[8]; step 3 brings in w[13] and rotates.
    m0 = _mm_xor_si128(m0, m2);
    // Rounds 12-79
    QM_SHA1_MIDDLE_STEPS(QM_SHA1_STEP)
    // Rounds 76-79
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

    // Rotates the last saved A into the final E and adds the E the block began with, all in one
    // instruction. The lower lanes come from e0Save and so stay zero, as the plain addition at the
    // next block's start needs.
    e0 = _mm_sha1nexte_epu32(e0, e0Save);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
#undef QM_SHA1_STEP
#undef QM_SHA1_LOAD

  // Back to memory order, A first, undoing the shuffle done before the loop.
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

// The same steps for two messages, each instruction of one next to its twin of
// the other. Each sha1rnds4 waits for the one before it of its own message, so
// one message leaves the SHA unit idle most of the time; the other fills it,
// and two messages take about as long as one. Lane a's names end in a, lane b's in b.
__attribute__((target("sha,sse4.1,ssse3"))) void sha1BlocksCpuPair(uint32_t stateA[5], const uint8_t* pa,
                                                                   uint32_t stateB[5], const uint8_t* pb,
                                                                   size_t blocks) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcda = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stateA)), 0x1B);
  __m128i abcdb = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stateB)), 0x1B);
  __m128i e0a = _mm_set_epi32(int(stateA[4]), 0, 0, 0);
  __m128i e0b = _mm_set_epi32(int(stateB[4]), 0, 0, 0);

#define QM_SHA1_LOAD(p, i) _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + 16 * (i))), mask)
// X is pasted onto each register name, so e1 with lane a becomes e1a. The locals below have to
// keep that spelling.
#define QM_SHA1_LANE(g, X, ecur, eoth, m0, m1, m2, m3)   \
  ecur##X = _mm_sha1nexte_epu32(ecur##X, m0##X);          \
  eoth##X = abcd##X;                                     \
  m1##X = _mm_sha1msg2_epu32(m1##X, m0##X);               \
  abcd##X = _mm_sha1rnds4_epu32(abcd##X, ecur##X, (g) / 5); \
  m3##X = _mm_sha1msg1_epu32(m3##X, m0##X);               \
  m2##X = _mm_xor_si128(m2##X, m0##X);
#define QM_SHA1_STEP(g, ecur, eoth, m0, m1, m2, m3) \
  QM_SHA1_LANE(g, a, ecur, eoth, m0, m1, m2, m3)    \
  QM_SHA1_LANE(g, b, ecur, eoth, m0, m1, m2, m3)

  // One count serves both messages, so each buffer must hold blocks * 64 bytes.
  for (size_t block = 0; block < blocks; ++block, pa += 64, pb += 64) {
    __m128i abcdSavea = abcda, abcdSaveb = abcdb;
    __m128i e0Savea = e0a, e0Saveb = e0b;
    __m128i e1a, e1b;
    __m128i m0a = QM_SHA1_LOAD(pa, 0), m1a = QM_SHA1_LOAD(pa, 1), m2a = QM_SHA1_LOAD(pa, 2), m3a = QM_SHA1_LOAD(pa, 3);
    __m128i m0b = QM_SHA1_LOAD(pb, 0), m1b = QM_SHA1_LOAD(pb, 1), m2b = QM_SHA1_LOAD(pb, 2), m3b = QM_SHA1_LOAD(pb, 3);

    // Rounds 0-3
    e0a = _mm_add_epi32(e0a, m0a);
    e0b = _mm_add_epi32(e0b, m0b);
    e1a = abcda;
    e1b = abcdb;
    abcda = _mm_sha1rnds4_epu32(abcda, e0a, 0);
    abcdb = _mm_sha1rnds4_epu32(abcdb, e0b, 0);
    // Rounds 4-7
    e1a = _mm_sha1nexte_epu32(e1a, m1a);
    e1b = _mm_sha1nexte_epu32(e1b, m1b);
    e0a = abcda;
    e0b = abcdb;
    abcda = _mm_sha1rnds4_epu32(abcda, e1a, 0);
    abcdb = _mm_sha1rnds4_epu32(abcdb, e1b, 0);
    m0a = _mm_sha1msg1_epu32(m0a, m1a);
    m0b = _mm_sha1msg1_epu32(m0b, m1b);
    // Rounds 8-11
    e0a = _mm_sha1nexte_epu32(e0a, m2a);
    e0b = _mm_sha1nexte_epu32(e0b, m2b);
    e1a = abcda;
    e1b = abcdb;
    abcda = _mm_sha1rnds4_epu32(abcda, e0a, 0);
    abcdb = _mm_sha1rnds4_epu32(abcdb, e0b, 0);
    m1a = _mm_sha1msg1_epu32(m1a, m2a);
    m1b = _mm_sha1msg1_epu32(m1b, m2b);
    m0a = _mm_xor_si128(m0a, m2a);
    m0b = _mm_xor_si128(m0b, m2b);
    // Rounds 12-79
    QM_SHA1_MIDDLE_STEPS(QM_SHA1_STEP)
    // Rounds 76-79
    e1a = _mm_sha1nexte_epu32(e1a, m3a);
    e1b = _mm_sha1nexte_epu32(e1b, m3b);
    e0a = abcda;
    e0b = abcdb;
    abcda = _mm_sha1rnds4_epu32(abcda, e1a, 3);
    abcdb = _mm_sha1rnds4_epu32(abcdb, e1b, 3);

    e0a = _mm_sha1nexte_epu32(e0a, e0Savea);
    e0b = _mm_sha1nexte_epu32(e0b, e0Saveb);
    abcda = _mm_add_epi32(abcda, abcdSavea);
    abcdb = _mm_add_epi32(abcdb, abcdSaveb);
  }
#undef QM_SHA1_STEP
#undef QM_SHA1_LANE
#undef QM_SHA1_LOAD
#undef QM_SHA1_MIDDLE_STEPS

  // Both states were read before the loop and are written only here, so they must be separate
  // arrays: with a shared one, b's result would replace a's.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(stateA), _mm_shuffle_epi32(abcda, 0x1B));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(stateB), _mm_shuffle_epi32(abcdb, 0x1B));
  stateA[4] = uint32_t(_mm_extract_epi32(e0a, 3));
  stateB[4] = uint32_t(_mm_extract_epi32(e0b, 3));
}

#else

// The answer false sends hashBlocks to the portable loop; the two functions below still work when
// called directly.
bool sha1HasCpuSupport() { return false; }
void sha1BlocksCpu(uint32_t state[5], const uint8_t* data, size_t blocks) { sha1BlocksPortable(state, data, blocks); }
void sha1BlocksCpuPair(uint32_t a[5], const uint8_t* pa, uint32_t b[5], const uint8_t* pb, size_t blocks) {
  sha1BlocksPortable(a, pa, blocks);
  sha1BlocksPortable(b, pb, blocks);
}

#endif

}  // namespace sha1detail

namespace {

void hashBlocks(uint32_t state[5], const uint8_t* data, size_t blocks) {
  if (sha1detail::sha1HasCpuSupport()) {
    sha1detail::sha1BlocksCpu(state, data, blocks);
  } else {
    sha1detail::sha1BlocksPortable(state, data, blocks);
  }
}

}  // namespace

// The standard's starting values. block_ stays unset because blockUsed_ tells how many of its
// bytes count.
Sha1::Sha1() : state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

// Feeding 100 bytes hashes 64 and keeps 36. Feeding 50 more takes 28 to fill that block, hashes it
// and keeps 22.
void Sha1::update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  length_ += size;
  if (blockUsed_ > 0) {
    size_t take = 64 - blockUsed_;
    if (take > size) {
      take = size;
    }
    std::memcpy(block_ + blockUsed_, p, take);
    blockUsed_ += take;
    p += take;
    size -= take;
    // The input ran out before the block was full, so there is nothing left to hash or store.
    if (blockUsed_ < 64) {
      return;
    }
    hashBlocks(state_, block_, 1);
    blockUsed_ = 0;
  }
  size_t whole = size / 64;
  if (whole > 0) {
    hashBlocks(state_, p, whole);
    p += whole * 64;
    size -= whole * 64;
  }
  // block_ is empty by now, either from the start or because it was just hashed, so the rest goes
  // to its beginning.
  if (size > 0) {
    std::memcpy(block_, p, size);
    blockUsed_ = size;
  }
}

void Sha1::updatePair(Sha1& a, const void* pa, Sha1& b, const void* pb, size_t size) {
  const auto* bytesA = static_cast<const uint8_t*>(pa);
  const auto* bytesB = static_cast<const uint8_t*>(pb);
  size_t whole = size / 64;
  // The lanes read whole blocks straight from the buffers, so neither engine may have bytes
  // waiting. One engine passed twice must hash pa and then pb in sequence, which two lanes
  // starting from the same state can't do.
  if (whole > 0 && a.blockUsed_ == 0 && b.blockUsed_ == 0 && &a != &b && sha1detail::sha1HasCpuSupport()) {
    sha1detail::sha1BlocksCpuPair(a.state_, bytesA, b.state_, bytesB, whole);
    a.length_ += whole * 64;
    b.length_ += whole * 64;
    bytesA += whole * 64;
    bytesB += whole * 64;
    size -= whole * 64;
  }
  // Takes what the lanes left, or everything when they weren't used. Of 200 bytes each, the lanes
  // hash 192 and 8 go here.
  a.update(bytesA, size);
  b.update(bytesB, size);
}

void Sha1::finish(uint8_t digest[20]) {
  // Taken before the padding is fed, because update counts those bytes too.
  uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  // Fills up to 8 bytes short of a block's end, where the length goes. With 3 bytes waiting it is
  // 53 (3 + 53 + 8 = 64). With 56 waiting the length no longer fits, so it is 64 and the padding
  // ends a second block; those 64 + 8 bytes are the most pad has to hold.
  size_t padLength = (blockUsed_ < 56) ? 56 - blockUsed_ : 120 - blockUsed_;
  for (int i = 0; i < 8; ++i) {
    pad[padLength + i] = uint8_t(bits >> (56 - 8 * i));
  }
  uint64_t keep = length_;
  update(pad, padLength + 8);
  // Padding isn't part of the message, so the count goes back to the message's own bytes.
  length_ = keep;
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = uint8_t(state_[i] >> 24);
    digest[4 * i + 1] = uint8_t(state_[i] >> 16);
    digest[4 * i + 2] = uint8_t(state_[i] >> 8);
    digest[4 * i + 3] = uint8_t(state_[i]);
  }
}

std::string Sha1::finishHex() {
  uint8_t digest[20];
  finish(digest);
  return hexText(digest, sizeof digest);
}

// High half of each byte first, so 0x0f becomes "0f"; a size of 0 gives an empty text.
std::string hexText(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::string sha1Hex(const std::string& bytes) {
  Sha1 engine;
  engine.update(bytes);
  return engine.finishHex();
}

