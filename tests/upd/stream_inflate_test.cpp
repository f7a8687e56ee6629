// The streaming inflater an object goes through on its way from the network to
// its staged file: the same streams as the whole-buffer inflater are taken or
// refused, however the bytes are cut into pieces (the two header bytes split
// included), and nothing past the listed size ever reaches the file.
#include "platform/platform.h"
#include "support/scratch_mount.h"
#include "upd/inflate.h"
#include "upd_fixture.h"
#include "util/sha1.h"

namespace {

TEST(StreamInflater, TakesOnlyTheListedContentInPiecesOfAnySize) {
  TempDir dir;
  const std::string content = textContent(300000, 1) + noiseContent(5000, 2);
  const std::string packed = zlibPack(content);
  std::string badHeader = packed;
  badHeader[1] ^= 0x01;  // the header's check bits no longer add up
  std::string withDictionary = zlibPack("x");
  withDictionary[1] = char(0x20 | (31 - (0x78 * 256 + 0x20) % 31));  // FDICT set, check bits right
  const std::string bomb = zlibPack(std::string(1 << 20, '\0'), 9);

  struct Case {
    const char* name;
    std::string stream;
    uint64_t size;
    std::string sha1;
    bool taken;
  };
  const Case cases[] = {
      {"whole", packed, content.size(), sha1Hex(content), true},
      {"bytes after the stream's end", packed + "trailing", content.size(), sha1Hex(content), true},
      {"the empty file", zlibPack(""), 0, sha1Hex(""), true},
      {"listed a byte shorter", packed, content.size() - 1, sha1Hex(content), false},
      {"listed a byte longer", packed, content.size() + 1, sha1Hex(content), false},
      {"another SHA-1", packed, content.size(), sha1Hex("other"), false},
      {"cut short", packed.substr(0, packed.size() - 10), content.size(), sha1Hex(content), false},
      {"bad header", badHeader, content.size(), sha1Hex(content), false},
      {"preset dictionary", withDictionary, 1, sha1Hex("x"), false},
      {"broken codes", packed.substr(0, 2) + std::string(64, '\xff'), content.size(), sha1Hex(content), false},
      {"not zlib at all", content, content.size(), sha1Hex(content), false},
      {"a megabyte of zeros listed as a kilobyte", bomb, 1024, sha1Hex(std::string(1024, '\0')), false},
  };
  const std::string out = dir.path() + "staged.tmp";
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(4093), c.stream.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      upd::StreamInflater inflater;
      ASSERT_TRUE(inflater.start(out, c.size));
      bool fed = true;
      for (size_t at = 0; at < c.stream.size() && fed; at += piece) {
        fed = inflater.take(c.stream.data() + at, std::min(piece, c.stream.size() - at));
      }
      EXPECT_EQ(inflater.finish(c.sha1), c.taken);
      EXPECT_FALSE(inflater.writeFailed());
      platform::FileInfo info;
      ASSERT_TRUE(platform::fileInfo(out, info));
      EXPECT_LE(info.size, c.size) << "never more than the listed size on the disk";
      if (c.taken) {
        EXPECT_EQ(readFileText(out), c.size == content.size() ? content : std::string());
      }
    }
  }
}

// A download that starts over (the site ignored a range, say) starts the same
// inflater again: what the first start wrote is gone.
TEST(StreamInflater, StartingAgainForgetsTheFirstStart) {
  TempDir dir;
  const std::string content = noiseContent(70000, 3);
  const std::string packed = zlibPack(content);
  const std::string out = dir.path() + "staged.tmp";
  upd::StreamInflater inflater;
  ASSERT_TRUE(inflater.start(out, content.size()));
  ASSERT_TRUE(inflater.take(packed.data(), packed.size() / 2));
  ASSERT_GT(inflater.written(), 0u);
  ASSERT_TRUE(inflater.start(out, content.size()));
  ASSERT_TRUE(inflater.take(packed.data(), packed.size()));
  EXPECT_EQ(inflater.written(), content.size());
  EXPECT_TRUE(inflater.finish(sha1Hex(content)));
  EXPECT_EQ(readFileText(out), content);
}

// A write that fails is the disk's trouble, not the stream's: writeFailed() tells
// it apart, and writeError() carries the system's reason, which says whether the
// disk was full.
TEST(StreamInflater, AFailedWriteCarriesTheSystemsReason) {
  TempDir dir;
  const std::string content = noiseContent(1u << 20, 3);
  const std::string packed = zlibPack(content);
  {
    SCOPED_TRACE("a file that can't be made");
    upd::StreamInflater inflater;
    EXPECT_FALSE(inflater.start(dir.path() + "missing/object.tmp", content.size()));
    EXPECT_TRUE(inflater.writeFailed());
    EXPECT_NE(inflater.writeError(), 0);
    EXPECT_FALSE(platform::isDiskFull(inflater.writeError()));
    EXPECT_FALSE(inflater.take(packed.data(), packed.size()));
  }
  {
    SCOPED_TRACE("a disk that fills up");
    ScratchMount disk(dir.path() + "disk/", 4u << 20);
    if (!disk.ok()) {
      GTEST_SKIP() << disk.why();
    }
    ASSERT_TRUE(disk.fillLeaving(256u << 10));
    upd::StreamInflater inflater;
    ASSERT_TRUE(inflater.start(disk.folder() + "object.tmp", content.size()));
    bool taken = inflater.take(packed.data(), packed.size()) && inflater.finish(sha1Hex(content));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(inflater.writeFailed());
    EXPECT_TRUE(platform::isDiskFull(inflater.writeError())) << inflater.writeError();
    (void)inflater.finish(std::string());  // closed before the disk goes
  }
}

}  // namespace
