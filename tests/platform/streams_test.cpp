// The stdio stream calls the updater's staged files go through: a seek past
// the 32-bit offsets, a flush that lasts, and a flush that only starts the
// disk. Each leaves the stream's bytes where a separate reader sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "support/temp_dir.h"

TEST(Streams, FlushesLeaveTheBytesForAnyReaderAndSeeksPassFourGigabytes) {
  TempDir root{"qm-streams"};
  struct Case {
    const char* name;
    bool (*flush)(std::FILE*);
  } cases[] = {{"syncStream", platform::syncStream}, {"startWriteback", platform::startWriteback}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root.path() + c.name;
    std::FILE* file = platform::openFile(path, "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite("header--body", 1, 12, file), 12u);
    ASSERT_TRUE(platform::seekFile(file, 0));
    ASSERT_EQ(std::fwrite("HEADER", 1, 6, file), 6u);
    ASSERT_TRUE(c.flush(file)) << "the stream is still open";
    std::string seen;
    ASSERT_TRUE(readFile(path, seen, 64));
    EXPECT_EQ(seen, "HEADER--body");
    // A sparse write past 4 GiB: the offset isn't cut to 32 bits.
    ASSERT_TRUE(platform::seekFile(file, (uint64_t(1) << 32) + 5));
    ASSERT_EQ(std::fwrite("x", 1, 1, file), 1u);
    ASSERT_TRUE(c.flush(file));
    ASSERT_EQ(std::fclose(file), 0);
    platform::FileInfo info;
    ASSERT_TRUE(platform::fileInfo(path, info));
    EXPECT_EQ(info.size, (uint64_t(1) << 32) + 6);
    (void)platform::removeFile(path);
  }
}
