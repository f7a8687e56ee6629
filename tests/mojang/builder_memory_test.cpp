// The asset builder's memory with a hostile list: objects of a few kilobytes
// of near-silence that decode to hundreds of megabytes, several files asked of
// each. The run happens in a child process (this test program started again
// with only BuilderMemoryChild.Run selected; it skips itself in a normal run),
// which reports its peak memory; the parent checks the files and the peak.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mojang/builder.h"
#include "mojang/sound.h"
#include "ogg_fixture.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/sha1.h"

namespace {

namespace fs = std::filesystem;

const char kChildFolder[] = "QM_MOJANG_TEST_CHILD_FOLDER";  // read by this test only, never by the launcher
const char kPeakLine[] = "child builder peak memory KiB: ";
const char kMessageLine[] = "child builder message: ";

// The peak of this process since it started (what the system counts for a
// child would include its parent's memory from before the start).
long peakKiB() {
  std::string status;
  if (!readFile("/proc/self/status", status, 1 << 20)) {
    return -1;
  }
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

std::string quote(const std::string& s) { return "\"" + s + "\""; }

// A sine too quiet to hear: the encoder spends almost nothing on it.
std::string nearSilence(int seconds, int channels) {
  return encodeOggVorbis(sineWave(44100 * seconds, channels, 44100, 440.0, 2.0), channels, 44100, 0.0f);
}

// Runs the builder over root's folders in a child process; its peak memory in
// KiB, and its run's failure sentence ("" when it finished).
long runChild(const std::string& root, std::string& message) {
  child::Options o;
  o.program = platform::executablePath();
  o.arguments = {"--gtest_filter=BuilderMemoryChild.Run"};
  o.environment = child::environmentWithout();
  o.environment.push_back(std::string(kChildFolder) + "=" + root);
  o.output = root + "child.log";
  o.errorsToOutput = true;
  child::End end = child::waitFor(child::start(o), 300, "the child builder");
  std::string log;
  (void)readFile(o.output, log, 1 << 20);
  EXPECT_TRUE(end.exited && end.code == 0) << log;
  size_t at = log.find(kPeakLine);
  size_t said = log.find(kMessageLine);
  if (at == std::string::npos || said == std::string::npos) {
    ADD_FAILURE() << log;
    return -1;
  }
  said += sizeof kMessageLine - 1;
  message = log.substr(said, log.find('\n', said) - said);
  long peak = std::strtol(log.c_str() + at + sizeof kPeakLine - 1, nullptr, 10);
  std::printf("child builder peak memory: %ld KiB\n", peak);
  return peak;
}

}  // namespace

// The child: one run of the builder over the folders its parent prepared.
TEST(BuilderMemoryChild, Run) {
  const char* folder = std::getenv(kChildFolder);
  if (folder == nullptr) {
    GTEST_SKIP() << "runs only as the child of BuilderMemory";
  }
  mojang::Builder builder;
  builder.start(std::string(folder) + "game/", std::string(folder) + "cache/");
  ASSERT_TRUE(waitFor([&] { return !builder.running(); }, 240));
  mojang::BuilderStatus s = builder.status();
  EXPECT_TRUE(s.phase == mojang::Done || s.phase == mojang::Failed);
  std::printf("%s%s\n%s%ld\n", kMessageLine, s.message.c_str(), kPeakLine, peakKiB());
}

TEST(BuilderMemory, AHostileListOfSilenceStaysUnderItsBound) {
  TempDir root{"qm-mojang-memory"};
  HttpServer server;  // names the objects' address; everything is in the cache already
  const std::string game = root.path() + "game/";
  const std::string cache = root.path() + "cache/";
  fs::create_directories(game);
  fs::create_directories(cache);

  // A track as long as the game's longest music (six minutes, stereo), and
  // two short sounds whose list asks for 60 million frames each, four times.
  struct Object {
    std::string bytes;
    std::string sha1;
  };
  std::vector<Object> objects = {{nearSilence(360, 2), ""}, {nearSilence(2, 1), ""}, {nearSilence(3, 2), ""}};
  std::string entries;
  auto entry = [&](const Object& o, const std::string& kind, const std::string& path, const std::string& extra) {
    entries += (entries.empty() ? "" : ",") + std::string("{\"kind\":") + quote(kind) + ",\"path\":" + quote(path) +
               ",\"sha1\":" + quote(o.sha1) + ",\"size\":" + std::to_string(o.bytes.size()) + extra + "}";
  };
  for (Object& o : objects) {
    o.sha1 = sha1Hex(o.bytes);
    ASSERT_TRUE(writeFileAtomic(cache + o.sha1, o.bytes));
    ASSERT_LT(o.bytes.size(), 2u << 20);
  }
  entry(objects[0], "pcm", "music/long.lces", ",\"rate\":22050");
  entry(objects[0], "adpcm", "music/long.wav", ",\"rate\":22050,\"channels\":2");
  entry(objects[0], "pcm", "music/long-full.lces", "");
  for (int k = 1; k <= 2; ++k) {
    for (int i = 0; i < 4; ++i) {
      entry(objects[size_t(k)], i % 2 ? "adpcm" : "pcm", "pad/" + std::to_string(k) + "-" + std::to_string(i),
            ",\"frames\":60000000,\"channels\":2");
    }
  }
  ASSERT_TRUE(writeFileAtomic(game + "mojang-files.json",
                              "{\"objects\":" + quote(server.baseUrl() + "/objects/") + ",\"files\":[" + entries + "]}"));

  std::string message;
  long peak = runChild(root.path(), message);
  EXPECT_EQ(message, "");
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 256 * 1024) << "the conversion's memory is bounded";

  // The files are whole: the long track's as the conversion makes it in
  // memory, the padded ones at their listed length (and nothing left beside them).
  mojang::AssetEntry pcm;
  pcm.kind = "pcm";
  pcm.rate = 22050;
  std::string expected;
  ASSERT_TRUE(mojang::convertSoundBytes(objects[0].bytes, pcm, expected));
  std::string made;
  ASSERT_TRUE(readFile(game + "music/long.lces", made, 256 * kFileMiB));
  EXPECT_EQ(made.size(), 12u + 2u * 22050u * 360u);
  EXPECT_TRUE(made == expected);
  EXPECT_EQ(fs::file_size(game + "music/long-full.lces"), 12u + 2u * 44100u * 360u);
  EXPECT_EQ(fs::file_size(game + "pad/1-0"), 12u + 120000000u);
  EXPECT_EQ(fs::file_size(game + "pad/2-1"), 60u + (60000000u + 2040u) / 2041u * 2048u);
  size_t names = 0;
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    names += e.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(names, 2u + 3u + 8u) << "the list, the marker and the files; no temporary file is left";
}

TEST(BuilderMemory, AHugeObjectIsWrittenAsItArrivesNeverHeldWhole) {
  // 300 MiB listed and served: the download passes through a small buffer to
  // the cache. The object is then too large for the conversions' memory, so
  // the run ends there, unreadable, without ever holding it.
  TempDir root{"qm-mojang-memory"};
  HttpServer server;
  const std::string game = root.path() + "game/";
  fs::create_directories(game);
  std::string bytes = nearSilence(1, 1) + std::string(size_t(300) << 20, '\0');
  const std::string sha1 = sha1Hex(bytes);
  const size_t size = bytes.size();
  server.addFile("/objects/" + sha1.substr(0, 2) + "/" + sha1, std::move(bytes));
  ASSERT_TRUE(writeFileAtomic(game + "mojang-files.json",
                              "{\"objects\":" + quote(server.baseUrl() + "/objects/") +
                                  ",\"files\":[{\"kind\":\"pcm\",\"path\":\"big.lces\",\"sha1\":" + quote(sha1) +
                                  ",\"size\":" + std::to_string(size) + "}]}"));
  std::string message;
  long peak = runChild(root.path(), message);
  EXPECT_EQ(message, "A sound from Mojang couldn't be read (big.lces).");
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 128 * 1024) << "the download is never held whole";
  EXPECT_EQ(fs::file_size(root.path() + "cache/" + sha1), size) << "what came is in the cache, checked";
}
