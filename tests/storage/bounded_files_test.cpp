// readFile takes only regular files up to the caller's limit, and never waits on
// what isn't one; writeFileAtomic gives every writer a temporary file of its own.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "storage/paths.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Runs a read on another thread; a read that would hang fails the test instead.
bool readWithin(const std::string& path, std::string& out, std::uint64_t maxBytes) {
  auto pending = std::async(std::launch::async, [path, maxBytes] {
    std::string text = "untouched";
    bool ok = readFile(path, text, maxBytes);
    return std::make_pair(ok, text);
  });
  if (pending.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << path << " hung";
    std::abort();  // the thread can't be stopped; the test program can't go on
  }
  auto [ok, text] = pending.get();
  out = text;
  return ok;
}

TEST(BoundedRead, TakesRegularFilesUpToTheLimitOnly) {
  TempDir dir;
  const std::string picture = std::string(4096, 'p') + "end";
  dir.write("skin.png", picture);
  ASSERT_TRUE(makeFolders(dir / "folder.txt/"));
#ifdef _WIN32
  // A pipe nobody writes to and a device that never ends, by their Windows names.
  const std::string pipeName = "//./pipe/qm-bounded-read-" + std::to_string(GetCurrentProcessId());
  const std::wstring widePipeName = L"\\\\.\\pipe\\qm-bounded-read-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(widePipeName.c_str(), PIPE_ACCESS_OUTBOUND,
                                 PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string fifo = pipeName;
  const std::string endless = "NUL";
  const std::string linked;  // Windows links need rights a test can't count on
#else
  ASSERT_EQ(::symlink((dir / "skin.png").c_str(), (dir / "linked.png").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.png").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  const std::string fifo = dir / "fifo.txt";
  const std::string endless = dir / "zero.png";
  const std::string linked = dir / "linked.png";
#endif

  struct Case {
    std::string name;
    std::uint64_t maxBytes;
    bool ok;
  } cases[] = {
      {dir / "skin.png", picture.size(), true},       // exactly at the limit
      {dir / "skin.png", picture.size() - 1, false},  // one byte over
      {dir / "skin.png", 0, false},
      {linked, picture.size(), true},                 // a link to a regular file is that file
      {endless, 4 * kFileMiB, false},                 // a device that never ends
      {fifo, kFileMiB, false},                        // would wait for a writer forever
      {dir / "folder.txt", kFileMiB, false},
      {dir / "missing.txt", kFileMiB, false},
  };
  for (const Case& c : cases) {
    if (c.name.empty()) {
      continue;
    }
    std::string out;
    bool ok = readWithin(c.name, out, c.maxBytes);
    EXPECT_EQ(ok, c.ok) << c.name << " limit " << c.maxBytes;
    EXPECT_EQ(out, c.ok ? picture : std::string("untouched")) << c.name << " limit " << c.maxBytes;
  }
  // A look-up of what is there never waits on it either (whether a pipe counts as
  // a file differs between the systems; that it answers at once doesn't).
  auto exists = std::async(std::launch::async, [fifo] { return fileExists(fifo); });
  if (exists.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "fileExists hung on a pipe";
    std::abort();
  }
  EXPECT_TRUE(fileExists(dir / "skin.png"));
  EXPECT_FALSE(fileExists(dir / "folder.txt"));
  EXPECT_FALSE(fileExists(dir / "missing.txt"));
#ifdef _WIN32
  CloseHandle(pipe);
#endif
}

// Many writers of one path at once (two asset entries naming one output, two
// saves of one setting): every write succeeds whole, and no temporary file is left.
TEST(AtomicWrite, WritersOfOnePathNeverShareATemporaryFile) {
  TempDir dir;
  const std::string path = dir / "shared.bin";
  const int kThreads = 8;
  const int kWrites = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each writer's content is its own, and long enough to be written in pieces.
      std::string content(100000 + size_t(t) * 1000, char('a' + t));
      for (int i = 0; i < kWrites; ++i) {
        if (!writeFileAtomic(path, content)) {
          failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
  std::string last = dir.read("shared.bin");
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last, std::string(last.size(), last[0])) << "one writer's content, whole";
  EXPECT_EQ(last.size(), 100000 + size_t(last[0] - 'a') * 1000);
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"shared.bin"}) << "no temporary file is left";
}

TEST(AtomicWrite, TemporaryNamesAreUniqueAndBesideThePath) {
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    std::string name = uniqueTempPath("/x/y/file.cfg");
    EXPECT_EQ(name.compare(0, 14, "/x/y/file.cfg."), 0) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  EXPECT_EQ(parentFolderOf("/x/y/file.cfg"), "/x/y/");
  EXPECT_EQ(parentFolderOf("file.cfg"), "./");
}

}  // namespace
