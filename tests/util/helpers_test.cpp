/*
 * Holds the text, version, Base64, SHA-1, thread, byte-budget and byte-order helpers against fixed
 * answers or against a second way of getting the same value. The SHA-1 tests build on each other:
 * known digests pin sha1Hex, which is then the reference for streaming and paired engines, while
 * the block functions are compared with the portable one from equal starting states. Random input
 * comes from generators with fixed seeds, so a failing case comes back on the next run. The
 * threaded tests share atomics and the budget between workers, and judge the totals after the
 * workers are done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "util/base64.h"
#include "util/byte_budget.h"
#include "util/bytes.h"
#include "util/sha1.h"
#include "util/text.h"
#include "util/threads.h"

TEST(FormatText, FormatsAndCutsAt511Bytes) {
  EXPECT_EQ(formatText("Render Scale: %d%%", 75), "Render Scale: 75%");
  // 1.25 is exact in binary, so one decimal is a true tie; the expected text takes the even digit,
  // 1.2 and not 1.3.
  EXPECT_EQ(formatText("%.1f MB of %.1f MB", 1.25, 10.0), "1.2 MB of 10.0 MB");
  // Sizes and 64-bit counts read the same on every system (Windows' own printf knows neither).
  EXPECT_EQ(formatText("%zu bytes, %lld left, %llu in all", size_t(5000000000u), -3ll, 18446744073709551615ull),
            "5000000000 bytes, -3 left, 18446744073709551615 in all");
  // With the "!" the full text is 601 bytes, so the cut drops the last 89 x's and the "!". The 511
  // y's further down sit exactly on the limit and lose nothing.
  std::string longText(600, 'x');
  std::string cut = formatText("%s!", longText.c_str());
  EXPECT_EQ(cut.size(), 511u);
  EXPECT_EQ(cut, std::string(511, 'x'));
  EXPECT_EQ(formatText("%s", std::string(511, 'y').c_str()).size(), 511u);
}

TEST(VersionCompare, Table) {
  // Parts compare as numbers, so 1.10.0 is above 1.9.9 although text order says otherwise. A
  // missing part counts as 0 ("2" equals "2.0.0"), a suffix or fourth part is ignored, and text
  // without digits ranks as 0.0.0, below 0.0.1.
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.3", "1.2.3", 0},   {"1.2.3", "1.2.4", -1},  {"1.10.0", "1.9.9", 1}, {"2", "2.0.0", 0},
      {"1.2", "1.2.1", -1},    {"1.2.3-beta", "1.2.3", 0}, {"1.2.3.9", "1.2.3", 0}, {"", "0.0.0", 0},
      {"abc", "0.0.1", -1},    {"0.10.0", "0.9.0", 1},  {"10.0.0", "9.99.99", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(versionCompare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, and equal versions must stay 0 both ways.
    EXPECT_EQ(versionCompare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(Base64, RoundTripsAndMatchesRfc4648) {
  // Lengths 0 to 6 go through each padding form twice: one byte over a multiple of three ends in
  // "==", two bytes over in "=", none over in no padding.
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded), c.plain);
  }
  // Every byte value, the zero byte included, so neither direction may treat the data as a C
  // string.
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(char(i));
  }
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
  // The bits of FB FF split into 62, 63 and 60, which are '+', '/' and '8'. This pins the two
  // symbols in which Base64 alphabets differ.
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
}

TEST(Base64, DecodingSkipsCharactersOutsideTheAlphabet) {
  EXPECT_EQ(base64Decode("Zm9v\r\nYmFy"), "foobar");
  EXPECT_EQ(base64Decode(" Z m 9 v Y g = = "), "foob");
  EXPECT_EQ(base64Decode("Zm=9v"), "foo");  // '=' in the middle is skipped too
  EXPECT_EQ(base64Decode("Zm9vY"), "foo");  // a lone final character carries no whole byte
  EXPECT_EQ(base64Decode("*!?"), "");
}

TEST(Sha1, KnownVectors) {
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // A million bytes is exactly 15625 blocks of 64, so the padding needs a block of its own.
  EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, StreamingMatchesOneShotAtEveryBoundary) {
  std::mt19937 rng(7);
  std::string data(1000, '\0');
  for (char& c : data) {
    c = char(rng());
  }
  // Lengths around the 55/56/64-byte padding edges, fed in awkward pieces.
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 999}) {
    std::string message = data.substr(0, length);
    std::string want = sha1Hex(message);
    // Pieces of 63 and 65 bytes move the block edge by one on each call, 64 stays on it, and 1 and
    // 3 fill a block slowly. For length 0 the inner loop never runs, so an engine that was fed
    // nothing must still finish properly.
    for (size_t piece : {1, 3, 63, 64, 65}) {
      Sha1 engine;
      for (size_t at = 0; at < length; at += piece) {
        engine.update(message.substr(at, piece));
      }
      EXPECT_EQ(engine.finishHex(), want) << "length " << length << " piece " << piece;
    }
  }
}

// Two engines fed side by side give what each gives alone, on the processor's
// path and the portable one, whether or not they start on a block boundary.
TEST(Sha1, PairOfEnginesMatchesEachAlone) {
  std::mt19937 rng(7);
  std::string a(5000, '\0');
  std::string b(5000, '\0');
  for (char& c : a) c = char(rng());
  for (char& c : b) c = char(rng());
  // In {3, 0, 640} only a has a part-filled block when the pair starts; in {0, 70, 640} only b has
  // one, 6 bytes past its first block. {64, 128, 1000} starts both on a boundary after earlier
  // input and leaves a 40-byte tail.
  struct Case {
    size_t firstA;  // fed to a alone first (0: both start on a block boundary)
    size_t firstB;
    size_t both;  // then fed as a pair
  } cases[] = {{0, 0, 0}, {0, 0, 64}, {0, 0, 4096}, {0, 0, 4999}, {3, 0, 640}, {0, 70, 640}, {64, 128, 1000}};
  for (const Case& c : cases) {
    Sha1 pairA, pairB;
    pairA.update(a.data(), c.firstA);
    pairB.update(b.data(), c.firstB);
    // The pointers skip what each engine was fed alone, so the digest must equal that of the first
    // firstA + both (or firstB + both) bytes.
    Sha1::updatePair(pairA, a.data() + c.firstA, pairB, b.data() + c.firstB, c.both);
    EXPECT_EQ(pairA.finishHex(), sha1Hex(a.substr(0, c.firstA + c.both))) << c.firstA << "/" << c.both;
    EXPECT_EQ(pairB.finishHex(), sha1Hex(b.substr(0, c.firstB + c.both))) << c.firstB << "/" << c.both;
  }
  // The known answer of FIPS 180-4's two-block example, through both lanes.
  const std::string abc56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha1 x, y;
  Sha1::updatePair(x, abc56.data(), y, abc56.data(), abc56.size());
  EXPECT_EQ(x.finishHex(), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(y.finishHex(), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Sha1, ProcessorPairMatchesPortablePath) {
  std::mt19937 rng(43);
  for (size_t blocks : {1, 2, 7, 100}) {
    std::string data(2 * blocks * 64, '\0');
    for (char& c : data) {
      c = char(rng());
    }
    // The lanes take the two halves of one random buffer, so mixed-up lanes would show as wrong
    // words.
    const auto* first = reinterpret_cast<const uint8_t*>(data.data());
    const auto* second = first + blocks * 64;
    uint32_t want[2][5] = {{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0},
                           {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}};
    uint32_t got[2][5];
    // The block functions change the state in place, so both paths need their own copy of SHA-1's
    // starting words. No padding is added here: the raw states are compared, not digests.
    std::memcpy(got, want, sizeof got);
    sha1detail::sha1BlocksPortable(want[0], first, blocks);
    sha1detail::sha1BlocksPortable(want[1], second, blocks);
    // On a processor without SHA instructions this is the portable fallback of the pair.
    sha1detail::sha1BlocksCpuPair(got[0], first, got[1], second, blocks);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(got[0][i], want[0][i]) << blocks << " blocks, lane a, word " << i;
      EXPECT_EQ(got[1][i], want[1][i]) << blocks << " blocks, lane b, word " << i;
    }
  }
}

TEST(Sha1, ProcessorPathMatchesPortablePath) {
  // The single-lane processor function is called only once support is confirmed; the pair test
  // above needs no such check because it has a fallback.
  if (!sha1detail::sha1HasCpuSupport()) {
    GTEST_SKIP() << "this processor has no SHA instructions";
  }
  std::mt19937 rng(42);
  for (size_t blocks : {1, 2, 7, 100}) {
    std::string data(blocks * 64, '\0');
    for (char& c : data) {
      c = char(rng());
    }
    uint32_t a[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint32_t b[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    sha1detail::sha1BlocksPortable(a, reinterpret_cast<const uint8_t*>(data.data()), blocks);
    sha1detail::sha1BlocksCpu(b, reinterpret_cast<const uint8_t*>(data.data()), blocks);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(a[i], b[i]) << blocks << " blocks, word " << i;
    }
  }
}

TEST(RunOnThreads, EveryItemIsDoneOnceWhateverTheCount) {
  for (unsigned count : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(count);
    // The atomics are built in place at zero, since they can't be copied.
    std::vector<std::atomic<int>> done(1000);
    std::atomic<size_t> next{0};
    unsigned ran = util::runOnThreads(count, [&] {
      // fetch_add hands each index to one thread only. A thread stops at its first index of 1000
      // or more, so next ends above 1000 but done is never indexed past its end.
      for (size_t i = next.fetch_add(1); i < done.size(); i = next.fetch_add(1)) {
        done[i].fetch_add(1);
      }
    });
    EXPECT_EQ(ran, std::max(count, 1u)) << "the caller always runs; the others start here";
    for (const std::atomic<int>& d : done) {
      ASSERT_EQ(d.load(), 1);
    }
  }
}

// Workers take their whole amount or wait; the budget is never overdrawn, an
// amount above the whole is refused at once, and a stop ends a wait.
TEST(ByteBudget, NeverOverdrawnAndAStopEndsTheWait) {
  util::ByteBudget budget(100);
  std::atomic<uint64_t> inUse{0};
  std::atomic<uint64_t> most{0};
  std::atomic<bool> overdrawn{false};
  util::runOnThreads(8, [&] {
    for (int i = 0; i < 200; ++i) {
      util::BudgetShare share(budget);
      // Amounts run from 10 to 70 in steps of 10. Eight workers may want up to 560 of the 100 at
      // once, so some have to wait.
      uint64_t amount = 10 + uint64_t(i % 7) * 10;
      if (!share.take(amount, [] { return false; })) {
        overdrawn = true;  // never refused: every amount fits the whole
        return;
      }
      uint64_t now = inUse += amount;
      if (now > 100) {
        overdrawn = true;
      }
      // Raises most to now unless another thread got higher first. A failed exchange reloads seen,
      // so the loop ends as soon as the stored peak is at least now.
      uint64_t seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Must come before share goes out of scope and gives its bytes back. The other way round,
      // another worker could take them while they still count here, and the test would report an
      // overdraw that never happened.
      inUse -= amount;
    }
  });
  EXPECT_FALSE(overdrawn);
  EXPECT_LE(most.load(), 100u);

  EXPECT_FALSE(budget.take(101, [] { return false; }));
  // With all 100 bytes held, even the waiter's single byte has to wait.
  util::BudgetShare all(budget);
  ASSERT_TRUE(all.take(100, [] { return false; }));
  // The stop is asked before each wait: not yet the first time, so the waiter
  // waits once, then it is.
  std::atomic<int> asked{0};
  std::thread waiter([&] {
    util::BudgetShare one(budget);
    EXPECT_FALSE(one.take(1, [&] { return ++asked > 1; }));
  });
  // The join comes before the release, so the stop alone can have ended the waiter's take.
  waiter.join();
  EXPECT_EQ(asked.load(), 2);
  all.release();
  // The whole amount is free again only if the refused 101 and the stopped wait left nothing
  // taken.
  EXPECT_TRUE(budget.take(100, [] { return false; }));
}

TEST(Bytes, LittleEndianAndCappedSums) {
  // The low byte goes first: 0x1234 becomes 34 12.
  std::string out;
  util::putU16(out, 0x1234);
  util::putU32(out, 0xA1B2C3D4u);
  EXPECT_EQ(out, std::string("\x34\x12\xD4\xC3\xB2\xA1", 6));
  EXPECT_EQ(util::addCapped(UINT64_MAX - 1, 1), UINT64_MAX);
  // Plain addition would wrap to 3 here; the line above reaches the maximum exactly, without
  // overflow.
  EXPECT_EQ(util::addCapped(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(util::addCapped(2, 3), 5u);
}
