// An install killed with SIGKILL at ten moments and started again each time:
// it ends Done, the folder matches the list byte for byte, nothing outside the
// listed paths and the staging folder is ever written, and what all the runs
// downloaded together stays below 1.3 times the release's packed size.
//
// The install runs in a child process: this test program started again with
// only KillResumeChild.Install selected (it skips itself in a normal run). The
// same child shows the install's peak memory with a file larger than its bound.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "support/child_process.h"
#include "upd_fixture.h"

namespace {

const char kChildKey[] = "QM_UPD_TEST_CHILD_KEY";  // read by this test only, never by the launcher
const char kPeakLine[] = "child install peak memory KiB: ";  // the child's last words in child.log

// The child: a check and a game install, like `quillmark install`.
TEST(KillResumeChild, Install) {
  const char* keyHex = std::getenv(kChildKey);
  if (keyHex == nullptr) {
    GTEST_SKIP() << "runs only as the child of KillResumeTest";
  }
  bool installed = false;
  checkThenInstall(upd::UpdateSetup(), keyHex, upd::Installer::Game, [&installed](const upd::CheckStatus& c) {
    // Already installed by a run that was killed after writing its record: nothing to do.
    installed = !c.freshInstall && !c.gameUpdate;
    EXPECT_TRUE(!installed || c.gameInstalled);
    return !installed;
  });
  if (HasFatalFailure() || installed) {
    return;
  }
  // The peak of this process since it was started (what the system counts for
  // a child would include its parent's memory from before the start).
  std::string status;
  ASSERT_TRUE(readFile("/proc/self/status", status, 1 << 20));
  size_t at = status.find("VmHWM:");
  ASSERT_NE(at, std::string::npos);
  std::printf("%s%ld\n", kPeakLine, std::strtol(status.c_str() + at + 6, nullptr, 10));
}

class KillResumeTest : public UpdTest {
 protected:
  pid_t startChild() {
    child::Options o;
    o.program = platform::executablePath();
    o.arguments = {"--gtest_filter=KillResumeChild.Install"};
    o.environment = child::environmentWithout();
    o.environment.push_back(std::string(kChildKey) + "=" + key.publicHex);
    o.output = dir.path() + "child.log";
    o.appendOutput = true;
    o.errorsToOutput = true;
    pid_t pid = child::start(o);
    childPid.store(pid);
    return pid;
  }

  // Waits for the child to end; its exit code, or -signal when a signal ended it.
  int waitChild(pid_t pid) {
    child::End end = child::waitFor(pid, 90, "the child install");
    childPid.store(0);
    return end.exited ? end.code : -end.signal;
  }

  // Only listed paths, the record, the update mark and serial floor beside it, and
  // the staging folder may be in the game folder.
  void expectOnlyListedPaths(const upd::FileList& list, const std::string& when) {
    std::set<std::string> allowed = {"qm-installed.json", "qm-updating.json", "qm-serial.json"};
    for (const upd::FileEntry& entry : list.files) {
      allowed.insert(entry.path);
    }
    for (const auto& [path, content] : filesIn(gameDir())) {
      if (path.rfind(".qm-update/", 0) == 0) {
        continue;
      }
      EXPECT_EQ(allowed.count(path), 1u) << when << ": " << path << " isn't in the list";
    }
  }

  std::atomic<pid_t> childPid{0};
  std::atomic<int> objectRequests{0};
  std::atomic<int> killAtObject{0};  // kill the child when this many objects were asked for; 0: never
  std::atomic<bool> killAtManifest{false};
  std::atomic<uint64_t> bytesServed{0};
};

TEST_F(KillResumeTest, SigkillAtTenMomentsThenResumes) {
  // 500 files of 1 to 64 KiB, half of them text that packs well; the program sorts first.
  Files release;
  for (int i = 0; i < 500; ++i) {
    size_t size = size_t(1024) << (i % 7);
    char name[64];
    std::snprintf(name, sizeof name, "data/%02d/file%03d.%s", i % 13, i, i % 2 ? "bin" : "txt");
    release[name] = i % 2 ? noiseContent(size, unsigned(i)) : textContent(size, unsigned(i));
  }
  release["MinecraftQuillmark.exe"] = "the game";
  std::string listText = publish("game", "1.0.0", release);
  upd::FileList list;
  ASSERT_TRUE(upd::parseFileList(listText, list));
  uint64_t packedTotal = 0;
  std::set<std::string> seen;
  for (const upd::FileEntry& entry : list.files) {
    if (seen.insert(entry.sha1).second) {
      packedTotal += entry.packedSize;
    }
  }

  std::string site = siteFolder();
  server.handlePrefix("/pc/", [this, site](const HttpRequest& request) {
    HttpReply reply = siteAnswer(site, request);
    if (reply.status == 404) {
      return reply;
    }
    bool object = request.path.rfind("/pc/objects/", 0) == 0 || request.path.rfind("/pc/chunks/", 0) == 0;
    pid_t pid = childPid.load();
    if (object) {
      uint64_t size = reply.body.size();
      uint64_t from = reply.status == 206 ? std::min(size, rangeStart(request)) : 0;
      bytesServed.fetch_add(size - from);  // counted whole even when the client is gone
      int n = objectRequests.fetch_add(1) + 1;
      if (pid > 0 && killAtObject.load() == n) {
        kill(pid, SIGKILL);
      }
    } else if (pid > 0 && killAtManifest.load() && request.path == "/pc/latest.json") {
      kill(pid, SIGKILL);
    }
    return reply;
  });

  // The moments: in the check, after 1, 15, 30, ... new object requests, and while placing.
  const int killsAfterObjects[] = {1, 15, 30, 45, 60, 75, 90, 105};
  int moment = 0;
  {
    killAtManifest = true;
    pid_t pid = startChild();
    EXPECT_EQ(waitChild(pid), -SIGKILL) << "killed in the check";
    killAtManifest = false;
    expectOnlyListedPaths(list, "in the check");
    ++moment;
  }
  for (int after : killsAfterObjects) {
    objectRequests = 0;
    killAtObject = after;
    pid_t pid = startChild();
    int result = waitChild(pid);
    killAtObject = 0;
    EXPECT_EQ(result, -SIGKILL) << "killed after " << after << " objects";
    expectOnlyListedPaths(list, "after " + std::to_string(after) + " objects");
    ++moment;
  }
  {
    // While placing: as soon as the first file of the list is in place.
    objectRequests = 0;
    pid_t pid = startChild();
    std::string first = gameDir() + list.files.front().path;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!fileExists(first) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    kill(pid, SIGKILL);
    waitChild(pid);
    size_t placed = 0;
    for (const auto& [path, content] : filesIn(gameDir())) {
      placed += path.rfind(".qm-update/", 0) == 0 ? 0 : 1;
    }
    std::printf("killed while placing with %zu of the files in place, record %s\n", placed,
                fileExists(gameDir() + "qm-installed.json") ? "written" : "not written yet");
    expectOnlyListedPaths(list, "while placing");
    ++moment;
  }
  EXPECT_EQ(moment, 10);

  // The last run goes to the end.
  pid_t pid = startChild();
  EXPECT_EQ(waitChild(pid), 0) << readFileText(dir.path() + "child.log");
  Files installed = filesIn(gameDir());
  installed.erase("qm-installed.json");
  installed.erase("qm-serial.json");
  EXPECT_EQ(installed.size(), release.size());
  EXPECT_FALSE(fileExists(gameDir() + "qm-updating.json")) << "the update mark goes with the run that ends";
  EXPECT_TRUE(installed == release) << "the folder matches the list byte for byte";
  EXPECT_EQ(readFileText(gameDir() + "qm-installed.json"), listText);
  EXPECT_FALSE(folderExists(gameDir() + ".qm-update"));
  double ratio = double(bytesServed.load()) / double(packedTotal);
  EXPECT_LT(ratio, 1.3) << bytesServed.load() << " bytes served for " << packedTotal << " packed";
  std::printf("downloaded %.2f times the packed size over 11 runs\n", ratio);
}

// Large objects cut off half-way: the child is killed with half of each in its
// staging folder, and the next run asks only for the rest (range requests), so
// all the runs together download each object's bytes about once.
TEST_F(KillResumeTest, SigkillMidObjectThenResumesWithRanges) {
  Files release = {{"MinecraftQuillmark.exe", "the game"}};
  for (int i = 0; i < 3; ++i) {
    release["data/pak" + std::to_string(i) + ".bin"] = noiseContent(3u << 20, unsigned(40 + i));
  }
  upd::ReleaseOptions wholeFiles;
  wholeFiles.chunks = false;
  std::string listText = publishWith("game", "1.0.0", release, wholeFiles);
  upd::FileList list;
  ASSERT_TRUE(upd::parseFileList(listText, list));
  uint64_t packedTotal = 0;
  std::vector<std::string> parts;
  for (const upd::FileEntry& entry : list.files) {
    packedTotal += entry.packedSize;
    if (entry.size > 1000) {
      parts.push_back(gameDir() + ".qm-update/" + entry.sha1 + ".part");
    }
  }

  std::string site = siteFolder();
  std::atomic<bool> stallFirst{true};
  server.handlePrefix("/pc/", [this, site, &stallFirst](const HttpRequest& request) {
    HttpReply reply = siteAnswer(site, request);
    if (reply.status == 404) {
      return reply;
    }
    if (request.path.rfind("/pc/objects/", 0) == 0) {
      uint64_t size = reply.body.size();
      if (stallFirst.load() && size > 1000) {
        reply.fault = HttpFault::stall;  // half, then nothing until the child is gone
        bytesServed.fetch_add(size / 2);
      } else {
        bytesServed.fetch_add(size - (reply.status == 206 ? std::min(size, rangeStart(request)) : 0));
      }
    }
    return reply;
  });

  pid_t pid = startChild();
  bool halves = waitFor([&] {
    for (const std::string& part : parts) {
      platform::FileInfo info;
      if (!platform::fileInfo(part, info) || info.size < (3u << 20) / 2) {
        return false;
      }
    }
    return true;
  }, 60);
  EXPECT_TRUE(halves) << "half of every object arrived";
  kill(pid, SIGKILL);
  stallFirst = false;
  server.releaseStalls();
  EXPECT_EQ(waitChild(pid), -SIGKILL);

  pid = startChild();
  EXPECT_EQ(waitChild(pid), 0) << readFileText(dir.path() + "child.log");
  Files installed = filesIn(gameDir());
  installed.erase("qm-installed.json");
  installed.erase("qm-serial.json");
  EXPECT_TRUE(installed == release) << "the folder matches the list byte for byte";
  // Half of each object, then the rest; one in-flight piece per object at most more.
  EXPECT_LE(bytesServed.load(), packedTotal + 3 * 65536) << bytesServed.load() << " served for " << packedTotal;
  std::printf("served %llu bytes for %llu packed over a killed run and its resumption\n",
              (unsigned long long)bytesServed.load(), (unsigned long long)packedTotal);
}

// A file far larger than the install's memory bound (128 MiB, whatever the
// release's largest file) comes as a stream: from the network to the disk, then
// inflated and hashed to the disk, never held whole. A run that held it, or its
// inflated content, would pass the bound on this one file alone.
TEST_F(KillResumeTest, AFileLargerThanTheMemoryBoundIsNeverHeldWhole) {
  constexpr size_t kBig = size_t(144) << 20;
  constexpr long kBoundKiB = 128 * 1024;
  upd::FileList list;
  {
    // A 4 KiB block of noise over and over: zlib finds the repeats, so the object
    // is about a megabyte and publishing and serving it stay quick.
    std::string block = noiseContent(4096, 7);
    Files release = {{"MinecraftQuillmark.exe", "the game"}};
    std::string& big = release["data/world.pak"];
    big.reserve(kBig);
    while (big.size() < kBig) {
      big += block;
    }
    upd::ReleaseOptions wholeFiles;
    wholeFiles.chunks = false;  // the whole object's road
    ASSERT_TRUE(upd::parseFileList(publishWith("game", "1.0.0", release, wholeFiles), list));
  }

  pid_t pid = startChild();
  ASSERT_EQ(waitChild(pid), 0) << readFileText(dir.path() + "child.log");
  std::string log = readFileText(dir.path() + "child.log");
  size_t at = log.rfind(kPeakLine);
  ASSERT_NE(at, std::string::npos) << log;
  long peakKiB = std::strtol(log.c_str() + at + std::strlen(kPeakLine), nullptr, 10);
  for (const upd::FileEntry& entry : list.files) {
    platform::FileInfo info;
    ASSERT_TRUE(platform::fileInfo(gameDir() + entry.path, info)) << entry.path;
    EXPECT_EQ(info.size, entry.size) << entry.path;
    EXPECT_EQ(upd::sha1File(gameDir() + entry.path, nullptr), entry.sha1) << entry.path;
  }
  std::printf("installing a %zu MiB file took at most %ld KiB of memory\n", kBig >> 20, peakKiB);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow and quarantine count as the child's; the bound is the plain build's.
  (void)kBoundKiB;
#else
  EXPECT_GT(peakKiB, 0);
  EXPECT_LT(peakKiB, kBoundKiB) << "the install's peak memory, KiB";
#endif
}

}  // namespace
