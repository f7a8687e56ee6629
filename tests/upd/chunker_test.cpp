// Content-defined chunks, chunk objects and patches: the pure pieces of the
// update site's newer format, without a site.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "upd/chunker.h"
#include "upd/packing.h"
#include "upd_fixture.h"

namespace {

using upd::kChunkAvg;
using upd::kChunkMax;
using upd::kChunkMin;

// Cuts the bytes with chunkLengths and hashes each piece in order. The lengths carry no offsets,
// so `at` adds them up to find where each piece starts; this holds only while the lengths sum to
// the size of the input, which the size test below checks.
std::vector<upd::Sha256> hashesOf(const std::string& bytes) {
  std::vector<upd::Sha256> hashes;
  size_t at = 0;
  for (uint32_t length : upd::chunkLengths(bytes)) {
    hashes.push_back(upd::sha256Of(bytes.data() + at, length));
    at += length;
  }
  return hashes;
}

TEST(Sha256, MatchesTheStandardsVectors) {
  EXPECT_EQ(upd::hexOf(upd::sha256Of("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(upd::hexOf(upd::sha256Of("", 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The message is fed in two uneven pieces, so the digest must depend on the bytes alone and not
  // on how the caller splits them.
  upd::Sha256Stream stream;
  stream.update("a", 1);
  stream.update("bc", 2);
  EXPECT_EQ(upd::hexOf(stream.finish()), upd::hexOf(upd::sha256Of("abc", 3)));
  upd::Sha256 back;
  EXPECT_TRUE(upd::sha256FromHex(upd::hexOf(upd::sha256Of("abc", 3)), back));
  EXPECT_EQ(back, upd::sha256Of("abc", 3));
  EXPECT_FALSE(upd::sha256FromHex(std::string(64, 'A'), back)) << "upper case is not how a publisher writes it";
  // A digest is 32 bytes, so its hex form has exactly 64 digits; 63 valid digits are still
  // refused.
  EXPECT_FALSE(upd::sha256FromHex(std::string(63, 'a'), back));
}

TEST(Chunker, RespectsItsSizesAndCutsTheSameBytesTheSameWay) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"just under the minimum", noiseContent(kChunkMin - 1, 1)},
      {"exactly the minimum", noiseContent(kChunkMin, 2)},
      {"noise, 9 MiB and a bit", noiseContent((9u << 20) + 12345, 3)},
      {"text, 3 MiB", textContent(3u << 20, 4)},
      {"zeros, 1 MiB: no cut point, so every chunk is the longest", std::string(1u << 20, '\0')},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> lengths = upd::chunkLengths(c.bytes);
    uint64_t sum = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      sum += lengths[i];
      EXPECT_LE(lengths[i], kChunkMax) << c.name;
      // Written as i + 1 < size because size() is unsigned: size() - 1 would wrap around for an
      // empty list.
      if (i + 1 < lengths.size()) {
        EXPECT_GE(lengths[i], kChunkMin) << c.name << ": only the last chunk may be short";
      }
    }
    EXPECT_EQ(sum, c.bytes.size()) << c.name;
    EXPECT_EQ(upd::chunkLengths(c.bytes), lengths) << c.name << ": the same bytes, the same cuts";
    // Input up to and including kChunkMin stays whole, and empty input gives an empty list, not
    // one chunk of length zero.
    if (c.bytes.size() <= kChunkMin) {
      EXPECT_EQ(lengths.size(), c.bytes.empty() ? 0u : 1u) << c.name;
    }
  }
  std::vector<uint32_t> zeros = upd::chunkLengths(std::string(1u << 20, '\0'));
  // Four chunks of kChunkMax must cover the 1 MiB exactly, so this also ties kChunkMax to 256 KiB;
  // changing that constant means changing this count.
  EXPECT_EQ(zeros, std::vector<uint32_t>(4, kChunkMax));
}

TEST(Chunker, AveragesNearItsTargetOnNoise) {
  std::string bytes = noiseContent(32u << 20, 11);
  // The short last chunk counts in the average too. Over 32 MiB it weighs little, and the band is
  // even as a ratio, since 1 / 1.25 is 0.8.
  double average = double(bytes.size()) / double(upd::chunkLengths(bytes).size());
  EXPECT_GT(average, 0.8 * kChunkAvg);
  EXPECT_LT(average, 1.25 * kChunkAvg);
}

// An edit moves the cut points only near it: every chunk away from it is found
// again, at its place shifted by what was inserted.
TEST(Chunker, AnInsertionChangesOnlyTheChunksNearIt) {
  const std::string original = noiseContent(8u << 20, 21);
  struct Case {
    size_t at;
    size_t inserted;
  };
  // The edits fall at the very start, on a round offset, at an uneven offset with a long
  // insertion, and at the very end, where the old last chunk may grow or be cut anew.
  for (Case c : {Case{0, 1}, Case{3u << 20, 7}, Case{(5u << 20) + 333, 100000}, Case{original.size(), 4096}}) {
    std::string edited = original.substr(0, c.at) + noiseContent(c.inserted, 99) + original.substr(c.at);
    std::vector<upd::Sha256> before = hashesOf(original);
    std::vector<upd::Sha256> after = hashesOf(edited);
    // Chunks are compared by hash and not by index, so a chunk that merely moved because of the
    // insertion still counts as found.
    std::set<upd::Sha256> old(before.begin(), before.end());
    size_t fresh = 0;
    for (const upd::Sha256& h : after) {
      fresh += old.count(h) == 0 ? 1 : 0;
    }
    // The chunk holding the edit, the one after it, and the inserted bytes' own.
    size_t allowed = 2 + c.inserted / kChunkMin;
    // The division rounds down: an insertion shorter than kChunkMin adds nothing and leaves a
    // limit of 2, while a longer one earns one more chunk for each whole kChunkMin it holds.
    EXPECT_LE(fresh, allowed) << "inserting " << c.inserted << " bytes at " << c.at << " changed " << fresh << " of "
                              << after.size() << " chunks";
  }
}

TEST(Chunker, ReadingAFileCutsItAsTheWholeBufferWouldBeCut) {
  TempDir dir("qm-chunk");
  // Covers no chunk at all, a single short one, a file of exactly the longest chunk, and one of
  // many chunks with an uneven tail. The size also seeds the noise, so each file has its own
  // content.
  for (size_t size : {size_t(0), size_t(100), size_t(kChunkMax), size_t(3u << 20) + 7}) {
    std::string bytes = noiseContent(size, unsigned(size));
    dir.write("f.bin", bytes);
    std::vector<upd::ChunkInfo> chunks;
    ASSERT_TRUE(upd::chunkFile(dir.path() + "f.bin", chunks));
    std::vector<uint32_t> lengths = upd::chunkLengths(bytes);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(chunks.size(), lengths.size()) << size;
    uint64_t offset = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Offsets have to be the running sum of the lengths, so the chunks lie end to end without
      // gaps or overlaps.
      EXPECT_EQ(chunks[i].offset, offset);
      EXPECT_EQ(chunks[i].length, lengths[i]);
      EXPECT_EQ(chunks[i].hash, upd::sha256Of(bytes.data() + offset, lengths[i]));
      offset += lengths[i];
    }
  }
  std::vector<upd::ChunkInfo> none;
  // A missing file is a failure, unlike the empty file above, which succeeds with an empty list.
  EXPECT_FALSE(upd::chunkFile(dir.path() + "missing", none));
}

TEST(ChunkObject, RoundTripsAndRefusesWhatIsNotExactlyTheChunk) {
  std::string chunk = textContent(50000, 5);
  std::string packed;
  ASSERT_TRUE(upd::packChunk(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size(), 9, packed));
  EXPECT_LT(packed.size(), chunk.size() / 4);
  std::string out;
  // The caller states the unpacked length, and it must match exactly: the table below shows 49999
  // refused for this 50000-byte chunk.
  ASSERT_TRUE(upd::unpackChunk(packed, uint32_t(chunk.size()), out));
  EXPECT_EQ(out, chunk);

  std::string flipped = packed;
  flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
  std::string other;
  // A complete frame in its own right, so the "two frames" row appends valid data and not just
  // stray bytes.
  ASSERT_TRUE(upd::packChunk(reinterpret_cast<const unsigned char*>("abc"), 3, 1, other));
  const struct {
    const char* name;
    std::string packed;
    uint32_t length;
  } refused[] = {
      {"another length", packed, uint32_t(chunk.size() - 1)},
      {"a byte after the frame", packed + "x", uint32_t(chunk.size())},
      {"cut short", packed.substr(0, packed.size() - 3), uint32_t(chunk.size())},
      {"two frames", packed + other, uint32_t(chunk.size())},
      {"not zstd", std::string(100, 'z'), 100},
      {"empty", "", 0},
      {"longer than a chunk may be", packed, kChunkMax + 1},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(upd::unpackChunk(r.packed, r.length, out)) << r.name;
  }
  // A damaged frame either fails or gives other bytes (the SHA-256 check catches those).
  bool unpacked = upd::unpackChunk(flipped, uint32_t(chunk.size()), out);
  EXPECT_TRUE(!unpacked || out != chunk);
}

// Uses EXPECT because gtest's ASSERT macros return without a value and can't be used in a function
// that returns one. After a failure the caller therefore carries on with whatever is in `patch`.
std::string makePatchOf(const std::string& from, const std::string& to, int level = 3) {
  std::string patch;
  std::string error;
  EXPECT_TRUE(upd::makePatch(reinterpret_cast<const unsigned char*>(from.data()), from.size(),
                             reinterpret_cast<const unsigned char*>(to.data()), to.size(), level, patch, error))
      << error;
  return patch;
}

TEST(Patch, GivesTheNewFileFromTheOldOne) {
  const std::string old = noiseContent(3u << 20, 31);
  std::string edited = old;
  // Overwrites exactly the text's 21 characters without its terminating zero, so the size stays
  // the same. The insertion after it shifts the rest by 24 bytes, so the patch must also match old
  // data at a moved position.
  std::memcpy(edited.data() + 1000000, "an edit in the middle", 21);
  edited.insert(2000000, "and a few inserted bytes");
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    size_t atMost;  // patch bytes
  };
  const Case cases[] = {
      {"a small edit of a large file", old, edited, 2000},
      {"the same file", old, old, 1000},
      {"to an empty file", old, "", 40},
      {"from an empty file", "", textContent(100000, 2), 100000},
      {"both empty", "", "", 40},
      {"a result of two segments and a bit", noiseContent(1u << 20, 3),
       noiseContent(1u << 20, 3) + std::string(size_t(upd::kPatchSegment), 'q') + "tail", 40000},
  };
  for (const Case& c : cases) {
    // Level 3 matches far with long-distance matching, the publisher's level 19
    // with its optimal parser: both must give the same readable format.
    std::string patch = makePatchOf(c.from, c.to);
    EXPECT_LE(patch.size(), c.atMost) << c.name;
    std::string result;
    ASSERT_TRUE(upd::applyPatchBytes(patch, c.from, result)) << c.name;
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of content, as
    // EXPECT_EQ would try to.
    EXPECT_TRUE(result == c.to) << c.name;
    // A result of a segment or more is tried at level 3 only.
    if (c.to.size() < upd::kPatchSegment) {
      std::string best = makePatchOf(c.from, c.to, upd::ReleaseOptions().patchLevel);
      EXPECT_LE(best.size(), c.atMost) << c.name << " at the publisher's level";
      ASSERT_TRUE(upd::applyPatchBytes(best, c.from, result)) << c.name << " at the publisher's level";
      EXPECT_TRUE(result == c.to) << c.name << " at the publisher's level";
    }
    upd::PatchHeader header;
    // The size is passed twice: first the bytes at hand, then the length of the whole patch. Here
    // they are equal; the last check of the header test passes fewer bytes than the patch has.
    ASSERT_TRUE(upd::readPatchHeader(reinterpret_cast<const unsigned char*>(patch.data()), patch.size(), patch.size(),
                                     header))
        << c.name;
    EXPECT_EQ(header.referenceSize, c.from.size());
    EXPECT_EQ(header.resultSize, c.to.size());
  }
}

TEST(Patch, IsRefusedForAnotherReferenceOrWhenDamaged) {
  const std::string old = noiseContent(1u << 20, 41);
  std::string edited = old;
  edited[500000] = char(edited[500000] + 1);
  std::string patch = makePatchOf(old, edited);
  std::string result;
  // The header records the reference's size, so one extra byte is enough for a refusal.
  EXPECT_FALSE(upd::applyPatchBytes(patch, old + "x", result)) << "a reference of another size";
  EXPECT_FALSE(upd::applyPatchBytes(patch.substr(0, patch.size() - 1), old, result)) << "cut short";
  EXPECT_FALSE(upd::applyPatchBytes(patch + "x", old, result)) << "a byte too many";
  std::string magic = patch;
  magic[0] = 'X';
  EXPECT_FALSE(upd::applyPatchBytes(magic, old, result));
  // Every flipped byte of the frames either fails or gives something else (the
  // installer's SHA-1 check); never a crash or a result longer than listed.
  for (size_t at = upd::kPatchFixedHeader + upd::kPatchFrameEntry; at < patch.size(); at += 7) {
    // A fresh copy each time, so only one byte is ever wrong. The loop starts behind the fixed
    // header and one table entry, 32 + 16 bytes, and takes every seventh byte.
    std::string damaged = patch;
    damaged[at] = char(damaged[at] ^ 0x40);
    if (upd::applyPatchBytes(damaged, old, result)) {
      EXPECT_EQ(result.size(), edited.size());
    }
  }
}

TEST(PatchHeader, RefusesHeadersThatDontAddUp) {
  // Builds a header by hand, including ones a real patch would not have: 8 bytes of magic, two
  // 8-byte sizes, a 4-byte frame count and a 4-byte reserved field make 32 bytes, then each frame
  // adds 16. One frame thus gives 48 and two give 64, the sums used in the table.
  auto header = [](uint64_t reference, uint64_t result, std::vector<upd::PatchFrame> frames, int zero = 0) {
    std::string h = "QMPATCH1";
    // Writes the lowest byte first whatever the machine's byte order: put(100, 4) gives 0x64 and
    // three zero bytes.
    auto put = [&h](uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) {
        h.push_back(char((v >> (8 * i)) & 0xff));
      }
    };
    put(reference, 8);
    put(result, 8);
    put(frames.size(), 4);
    put(uint64_t(zero), 4);
    for (const upd::PatchFrame& f : frames) {
      put(f.packed, 8);
      put(f.result, 8);
    }
    return h;
  };
  const uint64_t seg = upd::kPatchSegment;
  struct Case {
    const char* name;
    std::string bytes;
    // The claimed length of the whole patch, header plus packed frames, as in 48 + 50 = 98. No
    // frame data is needed to check it.
    uint64_t patchSize;
    bool ok;
  };
  // Each refused row breaks one rule. Frames of seg - 1 and 2 do sum to seg + 1, yet every frame
  // before the last must give a full segment. In the wrapping row, 48 plus the largest 64-bit
  // number comes round to 47, so a plain sum can't be relied on.
  const Case cases[] = {
      {"one frame", header(10, 100, {{50, 100}}), 48 + 50, true},
      {"two frames", header(10, seg + 1, {{50, seg}, {9, 1}}), 64 + 59, true},
      {"no frames for an empty result", header(10, 0, {}), 32, true},
      {"the patch's length disagrees", header(10, 100, {{50, 100}}), 48 + 51, false},
      {"a frame giving too little", header(10, seg + 1, {{50, seg - 1}, {9, 2}}), 64 + 59, false},
      {"a frame count the result doesn't need", header(10, 100, {{50, 100}, {1, 0}}), 64 + 51, false},
      {"an empty frame", header(10, 100, {{0, 100}}), 48, false},
      {"a frame whose length wraps", header(10, 100, {{~uint64_t(0), 100}}), 48 + 50, false},
      {"a reference over the limit", header(upd::kMaxPatchReference + 1, 100, {{50, 100}}), 48 + 50, false},
      {"the reserved field set", header(10, 100, {{50, 100}}, 1), 48 + 50, false},
      {"cut inside the fixed part", header(10, 100, {{50, 100}}).substr(0, 20), 48 + 50, false},
      {"cut inside the frame table", header(10, 100, {{50, 100}}).substr(0, 40), 48 + 50, false},
  };
  for (const Case& c : cases) {
    upd::PatchHeader out;
    EXPECT_EQ(upd::readPatchHeader(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), c.patchSize,
                                   out),
              c.ok)
        << c.name;
  }
  size_t needed = 0;
  std::string whole = header(10, seg + 1, {{50, seg}, {9, 1}});
  upd::PatchHeader out;
  // Only the fixed 32 bytes are offered. They already hold the frame count of 2, so the call fails
  // but can still report 32 + 2 * 16 = 64.
  EXPECT_FALSE(upd::readPatchHeader(reinterpret_cast<const unsigned char*>(whole.data()), 32, 64 + 59, out, &needed));
  EXPECT_EQ(needed, 64u) << "a reader learns how much more the header takes";
}

}  // namespace
