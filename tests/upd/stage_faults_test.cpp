// The download phase where the site, the files it left behind or the disk turn
// against it: validators kept beside a cut download, requests refused before
// they are sent, a disk that fills up or may not be written, list fields that
// would name a file or a request, and patch frames that ask for a larger window
// than the publisher ever makes.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, as packing.cpp reads it
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "support/scratch_mount.h"
#include "upd/chunker.h"
#include "upd/install_state.h"
#include "upd/packing.h"
#include "upd/stager.h"
#include "upd_fixture.h"

namespace {

using upd::Installer;
using upd::InstallPhase;
using upd::InstallStatus;

// A large file, and the same with a few bytes changed in place: a patch away.
const std::string kWorld = noiseContent(2u << 20, 41);
std::string edited(const std::string& bytes) { return flipped(bytes, {bytes.size() / 5, bytes.size() / 2}, 40, 0x33); }

class StageFaultsTest : public UpdTest {
 protected:
  StageFaultsTest() { releaseDefaults.patchLevel = 3; }  // small patches, made quickly

  // A game folder that holds a release as an earlier run installed it.
  void installedAs(const std::string& game, const Files& files, const std::string& listText) {
    ASSERT_TRUE(makeFolders(game));
    for (const auto& [path, content] : files) {
      std::string full = game + path;
      ASSERT_TRUE(makeFolders(full.substr(0, full.rfind('/') + 1)));
      ASSERT_TRUE(writeFileAtomic(full, content)) << full;
    }
    ASSERT_TRUE(writeFileAtomic(game + "qm-installed.json", listText));
  }

  // Requests for site paths of one kind ("objects", "patches", "chunks").
  int requestsFor(const std::string& kind) {
    int n = 0;
    for (const HttpRequest& request : server.requests()) {
      n += request.path.rfind("/pc/" + kind + "/", 0) == 0 ? 1 : 0;
    }
    return n;
  }
};

// ---------------------------------------------------------------------------
// Validators kept beside a cut download

// A .part.tag is read back from the disk: only a validator in HTTP's form may go
// out as If-Range. Anything else (a lone CR that the web client refuses to send,
// a tag past any limit, a header line slipped in) throws the part away and the
// file comes whole at once, on both roads that resume: no request refused here,
// no retry wait, and the server never sees the value.
TEST_F(StageFaultsTest, APoisonedValidatorBesideACutDownloadIsNeverSentAndTheFileComesWhole) {
  const std::string fresh = noiseContent(1u << 20, 43);  // new in the second release: the object road
  Files first = {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", kWorld}};
  std::string firstList = publish("game", "1.0.0", first);
  Files second = {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", edited(kWorld)}, {"data/fresh.pak", fresh}};
  std::string secondList = publish("game", "1.1.0", second);
  upd::FileEntry world = entryOf(secondList, "data/world.pak");
  upd::FileEntry added = entryOf(secondList, "data/fresh.pak");
  ASSERT_EQ(world.patches.size(), 1u);
  const std::string patchUrl = "/pc/" + upd::patchPath(world.patches[0].sha256);
  const std::string objectUrl = "/pc/" + upd::objectPath(added.sha1);
  const std::string patch = readFileText(siteFolder() + upd::patchPath(world.patches[0].sha256));
  const std::string object = readFileText(siteFolder() + upd::objectPath(added.sha1));
  ASSERT_GT(patch.size(), 64u);
  ASSERT_GE(object.size(), 128u << 10) << "large enough to download into a .part file";

  struct Case {
    const char* name;
    std::string tag;
  };
  const Case cases[] = {
      {"a lone CR", "\"a\rb\""},
      {"a 12,000-byte tag", "\"" + std::string(12000, 'e') + "\""},
      {"a header line slipped in", "\"v1\"\r\nX-Extra: 1"},
      {"a weak tag", "W/\"v1\""},
      {"not a validator at all", "<html>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string game = dir.path() + "game-" + std::to_string(++n) + "/";
    ScopedEnv gameEnv("QM_GAME_RUN", game.c_str());
    ASSERT_NO_FATAL_FAILURE(installedAs(game, first, firstList));
    const std::string staging = game + ".qm-update/";
    dir.write("game-" + std::to_string(n) + "/.qm-update/" + added.sha1 + ".part", object.substr(0, object.size() / 2));
    dir.write("game-" + std::to_string(n) + "/.qm-update/" + added.sha1 + ".part.tag", c.tag);
    const std::string patchPart = "patch-" + world.patches[0].sha256 + ".part";
    dir.write("game-" + std::to_string(n) + "/.qm-update/" + patchPart, patch.substr(0, patch.size() / 2));
    dir.write("game-" + std::to_string(n) + "/.qm-update/" + patchPart + ".tag", c.tag);
    server.resetCounts();

    int mostRetrying = 0;
    InstallStatus s = installWatchingRetries(mostRetrying);
    ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
    EXPECT_TRUE(placedFilesIn(game) == second);
    EXPECT_EQ(mostRetrying, 0) << "no download waited to try again";
    EXPECT_EQ(server.requestCount(patchUrl), 1);
    EXPECT_EQ(server.requestCount(objectUrl), 1);
    for (const HttpRequest& request : server.requests()) {
      EXPECT_FALSE(request.hasHeader("If-Range")) << request.path;
      EXPECT_FALSE(request.hasHeader("Range")) << request.path;
      EXPECT_FALSE(request.hasHeader("X-Extra")) << request.path;
    }
  }
}

// A request the web client refuses before sending it (here: the site's address)
// can't go better by waiting: the run ends at once on every road, without the
// retry rule's waits, and says why.
TEST_F(StageFaultsTest, ARequestRefusedBeforeItIsSentEndsTheRunWithoutWaiting) {
  Files first = {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", kWorld}};
  struct Case {
    const char* name;
    bool patches;      // the second release lists a patch (else chunks)
    bool addsNew;      // and adds a file only its object brings
    bool partWithTag;  // a cut download of that object is in the staging folder
  };
  const Case cases[] = {
      {"the patch road", true, false, false},
      {"the chunk road", false, false, false},
      {"the object road", false, true, false},
      {"the object road, resuming a part", false, true, true},
  };
  // A space in the address: both transports refuse it before any connection.
  const std::string refused = server.url("/pc site/");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    upd::ReleaseOptions options = releaseDefaults;
    options.patchReleases = c.patches ? 3 : 0;
    std::string firstList = publishWith("game", "2." + std::to_string(n) + ".0", first, options);
    Files second = first;
    if (c.addsNew) {
      second["data/fresh.pak"] = noiseContent(300000, 50 + unsigned(n));
    } else {
      second["data/world.pak"] = edited(kWorld) + std::to_string(n);
    }
    std::string secondList = publishWith("game", "2." + std::to_string(n) + ".1", second, options);
    const std::string game = dir.path() + "game-" + std::to_string(n) + "/";
    ScopedEnv gameEnv("QM_GAME_RUN", game.c_str());
    ASSERT_NO_FATAL_FAILURE(installedAs(game, first, firstList));
    if (c.partWithTag) {
      upd::FileEntry added = entryOf(secondList, "data/fresh.pak");
      std::string object = readFileText(siteFolder() + upd::objectPath(added.sha1));
      dir.write("game-" + std::to_string(n) + "/.qm-update/" + added.sha1 + ".part",
                object.substr(0, object.size() / 2));
      dir.write("game-" + std::to_string(n) + "/.qm-update/" + added.sha1 + ".part.tag", "\"v1\"");
    }
    server.resetCounts();
    int mostRetrying = 0;
    InstallStatus s = installWatchingRetries(mostRetrying, refused.c_str());
    EXPECT_EQ(s.phase, InstallPhase::Failed);
    EXPECT_EQ(s.message, "Couldn't download the update. Bad web address.");
    EXPECT_EQ(mostRetrying, 0) << "no download waited to try again";
    EXPECT_EQ(requestsFor("objects") + requestsFor("patches") + requestsFor("chunks"), 0);
    EXPECT_TRUE(placedFilesIn(game) == first) << "nothing was placed";
    if (c.partWithTag) {
      EXPECT_FALSE(fileExists(game + ".qm-update/" + entryOf(secondList, "data/fresh.pak").sha1 + ".part"))
          << "what the refused request was made from is dropped";
    }
  }
}

// ---------------------------------------------------------------------------
// A disk that fills up, a folder that may not be written

// Writing failed here: the disk, not the download. The run ends at once with the
// sentence for its cause; what was downloaded and verified stays (a patch is
// not thrown away for a disk that was full), and no other road is tried, for
// every road writes to the same disk. Once there is room, the next run finishes
// from what was kept.
TEST_F(StageFaultsTest, AFullDiskOrAReadOnlyFolderEndsTheRunAtOnceAndKeepsWhatWasVerified) {
  const std::string fresh = noiseContent(1u << 20, 47);
  const Files first = {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", kWorld}};
  enum class Disk { Full, ReadOnly };
  struct Case {
    const char* name;
    bool patches;  // the second release lists patches
    Files second;
    Disk disk;
    const char* road;  // the only kind of site file the run may ask for; "" for none
  };
  const Case cases[] = {
      {"disk full while applying a patch",
       true,
       {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", edited(kWorld)}},
       Disk::Full,
       "patches"},
      {"disk full while writing chunks",
       false,
       {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", edited(kWorld) + "x"}},
       Disk::Full,
       "chunks"},
      {"disk full while inflating an object",
       false,
       {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", kWorld}, {"data/fresh.pak", fresh}},
       Disk::Full,
       "objects"},
      {"disk full while copying a file the folder has",
       false,
       {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", kWorld}, {"data/copy.pak", kWorld}},
       Disk::Full,
       ""},
      {"a read-only folder with a staging folder left by a cut run",
       true,
       {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", edited(kWorld) + "y"}, {"data/fresh.pak", fresh}},
       Disk::ReadOnly,
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    upd::ReleaseOptions options = releaseDefaults;
    options.patchReleases = c.patches ? 3 : 0;
    std::string firstList = publishWith("game", "3." + std::to_string(n) + ".0", first, options);
    std::string secondList = publishWith("game", "3." + std::to_string(n) + ".1", c.second, options);
    upd::FileEntry world = entryOf(secondList, "data/world.pak");
    if (c.patches) {
      ASSERT_EQ(world.patches.size(), 1u);
    }

    ScratchMount disk(dir.path() + "disk-" + std::to_string(n) + "/", 12u << 20);
    if (!disk.ok()) {
      GTEST_SKIP() << disk.why();
    }
    const std::string game = disk.folder() + "game/";
    ScopedEnv gameEnv("QM_GAME_RUN", game.c_str());
    ASSERT_NO_FATAL_FAILURE(installedAs(game, first, firstList));
    const std::string staging = game + ".qm-update/";
    if (c.disk == Disk::Full) {
      ASSERT_TRUE(disk.fillLeaving(256u << 10)) << "free: " << disk.freeBytes();
    } else {
      // What a cut run left: half of an object.
      upd::FileEntry added = entryOf(secondList, "data/fresh.pak");
      std::string object = readFileText(siteFolder() + upd::objectPath(added.sha1));
      ASSERT_TRUE(makeFolders(staging));
      ASSERT_TRUE(writeFileAtomic(staging + added.sha1 + ".part", object.substr(0, object.size() / 2)));
      ASSERT_TRUE(writeFileAtomic(staging + added.sha1 + ".part.tag", "\"v1\""));
      ASSERT_TRUE(disk.makeReadOnly());
    }
    server.resetCounts();

    int mostRetrying = 0;
    InstallStatus s = installWatchingRetries(mostRetrying);
    EXPECT_EQ(s.phase, InstallPhase::Failed);
    EXPECT_EQ(s.message, c.disk == Disk::Full ? upd::diskFullSentence(game) : upd::readOnlySentence(game));
    EXPECT_EQ(mostRetrying, 0) << "no download waited to try again";
    for (const std::string kind : {"objects", "patches", "chunks"}) {
      if (kind != c.road) {
        EXPECT_EQ(requestsFor(kind), 0) << "no other road after a write failed: " << kind;
      } else if (kind != "chunks") {
        EXPECT_EQ(requestsFor(kind), 1) << "asked for once, not again: " << kind;
      }
    }
    EXPECT_TRUE(placedFilesIn(game).at("data/world.pak") == kWorld) << "nothing was placed";
    if (c.patches && c.disk == Disk::Full) {
      std::string kept = readFileText(staging + "patch-" + world.patches[0].sha256 + ".part");
      EXPECT_EQ(upd::hexOf(upd::sha256Of(kept.data(), kept.size())), world.patches[0].sha256)
          << "the verified patch was kept";
    }

    // Room again: the run finishes, from what was kept.
    if (c.disk == Disk::Full) {
      ASSERT_TRUE(platform::removeFile(disk.folder() + ".filler"));
    } else {
      ASSERT_TRUE(disk.makeWritable());
    }
    server.resetCounts();
    s = installWatchingRetries(mostRetrying);
    ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
    EXPECT_TRUE(placedFilesIn(game) == c.second);
    if (c.patches && c.disk == Disk::Full) {
      EXPECT_EQ(requestsFor("patches"), 0) << "the kept patch was used, not downloaded again";
    }
  }
}

// ---------------------------------------------------------------------------
// List fields that name a file or a request

// The stager is handed entries; a hash that isn't in its own form (lower-case
// hex of its length) names no staged file and no request, whoever parsed it: an
// entry's SHA-1 ends the run before anything is written or asked for, a patch's
// hash is no road (the file comes by another).
TEST_F(StageFaultsTest, AHashNotInItsOwnFormNamesNoFileAndNoRequest) {
  const std::string old = textContent(200000, 3);
  const std::string content = textContent(200000, 4);
  storeObject(content);
  struct Case {
    const char* name;
    std::string sha1;         // the entry's
    std::string patchSha256;  // its one patch's ("" for none)
    bool staged;              // the content is staged (by the object) rather than the run failing
  };
  const std::string escape = "../" + std::string(37, 'a');  // 40 characters, out of the staging folder
  std::string upperSha1 = sha1Hex(content);
  std::transform(upperSha1.begin(), upperSha1.end(), upperSha1.begin(), [](char ch) { return char(std::toupper(ch)); });
  const Case cases[] = {
      {"an entry's SHA-1 climbing out of the staging folder", escape, "", false},
      {"an entry's SHA-1 in upper case", upperSha1, "", false},
      {"a patch's hash climbing out of the staging folder", sha1Hex(content), "../../" + std::string(58, 'b'), true},
      {"a patch's hash one digit short", sha1Hex(content), std::string(63, 'c'), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.path() + "stage-" + std::to_string(++n) + "/";
    dir.write("stage-" + std::to_string(n) + "/data/file.dat", old);
    ASSERT_TRUE(makeFolders(folder + ".qm-update/"));
    upd::FileList list;
    upd::FileEntry entry;
    entry.path = "data/file.dat";
    entry.sha1 = c.sha1;
    entry.size = content.size();
    if (!c.patchSha256.empty()) {
      entry.patches.push_back(upd::PatchRef{sha1Hex(old), c.patchSha256, 100});
    }
    list.files.push_back(entry);
    std::map<std::string, upd::FileEntry> previous;
    upd::StageJob job;
    job.folder = folder;
    job.staging = folder + ".qm-update/";
    job.base = server.url("/pc/");
    job.list = &list;
    job.previous = &previous;
    job.items = {&list.files[0]};
    job.inPlace = {0};
    std::mutex mutex;
    std::string failure;
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<int32_t> filesDone{0};
    std::atomic<int> retrying{0};
    upd::StageHooks hooks;
    hooks.fail = [&](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      if (failure.empty()) {
        failure = text;
      }
      cancel = true;
    };
    hooks.bytesDone = &bytesDone;
    hooks.filesDone = &filesDone;
    hooks.retrying = &retrying;
    hooks.cancel = &cancel;
    server.resetCounts();
    {
      upd::Stager stager(job, hooks);
      uint64_t bytes = 0;
      bool ran = stager.plan(bytes) && stager.run();
      EXPECT_EQ(ran, c.staged) << failure;
    }
    if (c.staged) {
      EXPECT_EQ(readFileText(job.staging + sha1Hex(content)), content);
      EXPECT_EQ(server.requestCount(), 1);
      EXPECT_EQ(server.requestCount("/pc/" + upd::objectPath(sha1Hex(content))), 1) << "the object, not the patch";
    } else {
      EXPECT_EQ(failure, "The file list couldn't be read.");
      EXPECT_EQ(server.requestCount(), 0);
    }
    Files here = filesIn(folder);
    here.erase("data/file.dat");
    for (const auto& [path, bytes] : here) {
      EXPECT_EQ(path.rfind(".qm-update/", 0), 0u) << path << " was written outside the staging folder";
    }
  }
}

// ---------------------------------------------------------------------------
// The window of a patch frame

// A patch's frames with each frame header written anew: a window of 2^windowLog
// declared (no longer a single segment), the blocks as they were.
std::string withWindow(const std::string& patch, int windowLog) {
  upd::PatchHeader header;
  EXPECT_TRUE(
      upd::readPatchHeader(reinterpret_cast<const unsigned char*>(patch.data()), patch.size(), patch.size(), header));
  std::string frames;
  std::vector<uint64_t> sizes;
  size_t at = size_t(header.headerBytes());
  for (const upd::PatchFrame& frame : header.frames) {
    const unsigned char* f = reinterpret_cast<const unsigned char*>(patch.data()) + at;
    unsigned descriptor = f[4];
    unsigned fcsFlag = descriptor >> 6;
    bool single = ((descriptor >> 5) & 1) != 0;
    EXPECT_EQ(descriptor & 3u, 0u) << "no dictionary id";
    size_t fcsBytes = fcsFlag == 0 ? (single ? 1 : 0) : fcsFlag == 1 ? 2 : fcsFlag == 2 ? 4 : 8;
    size_t headerBytes = 5 + (single ? 0 : 1) + fcsBytes;
    std::string rewritten(reinterpret_cast<const char*>(f), 4);  // the magic number
    rewritten.push_back(char((3u << 6) | (descriptor & 4u)));    // 8-byte content size, not single, checksum as was
    rewritten.push_back(char((windowLog - 10) << 3));            // exponent, no mantissa
    for (int i = 0; i < 8; ++i) {
      rewritten.push_back(char((frame.result >> (8 * i)) & 0xff));
    }
    rewritten.append(reinterpret_cast<const char*>(f) + headerBytes, size_t(frame.packed) - headerBytes);
    frames += rewritten;
    sizes.push_back(rewritten.size());
    at += size_t(frame.packed);
  }
  std::string out = patch.substr(0, 32);
  for (size_t i = 0; i < sizes.size(); ++i) {
    for (uint64_t value : {uint64_t(sizes[i]), header.frames[i].result}) {
      for (int b = 0; b < 8; ++b) {
        out.push_back(char((value >> (8 * b)) & 0xff));
      }
    }
  }
  return out + frames;
}

TEST(PatchWindow, AFrameDeclaringAWindowPastOneSegmentIsRefused) {
  const std::string reference = noiseContent(300000, 61);
  const std::string result = edited(reference) + textContent(100000, 62);
  std::string patch;
  std::string error;
  ASSERT_TRUE(upd::makePatch(reinterpret_cast<const unsigned char*>(reference.data()), reference.size(),
                             reinterpret_cast<const unsigned char*>(result.data()), result.size(), 3, patch, error))
      << error;
  struct Case {
    int windowLog;
    bool accepted;
  };
  const Case cases[] = {
      {20, true}, {upd::kPatchWindowLog, true}, {upd::kPatchWindowLog + 1, false}, {27, false}, {31, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowLog);
    std::string rewritten = withWindow(patch, c.windowLog);
    ZSTD_frameHeader header;
    size_t first = size_t(upd::kPatchFixedHeader + upd::kPatchFrameEntry);
    ASSERT_EQ(ZSTD_getFrameHeader(&header, rewritten.data() + first, rewritten.size() - first), 0u);
    ASSERT_EQ(header.windowSize, uint64_t(1) << c.windowLog) << "the frame declares the window asked for";
    std::string built;
    EXPECT_EQ(upd::applyPatchBytes(rewritten, reference, built), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(built, result);
    }
  }
}

// The publisher's largest frames: a whole segment over a reference. Each declares
// a window of at most one segment, and the installer takes them.
TEST(PatchWindow, ThePublishersLargestFramesAreTaken) {
  const std::string reference = noiseContent(2u << 20, 63);
  std::string result = textContent(size_t(upd::kPatchSegment) + (1u << 20), 64);
  std::memcpy(result.data() + 1000, reference.data(), 1u << 20);  // far matches into the reference
  std::string patch;
  std::string error;
  ASSERT_TRUE(upd::makePatch(reinterpret_cast<const unsigned char*>(reference.data()), reference.size(),
                             reinterpret_cast<const unsigned char*>(result.data()), result.size(), 1, patch, error))
      << error;
  upd::PatchHeader header;
  ASSERT_TRUE(
      upd::readPatchHeader(reinterpret_cast<const unsigned char*>(patch.data()), patch.size(), patch.size(), header));
  ASSERT_EQ(header.frames.size(), 2u);
  uint64_t largest = 0;
  size_t at = size_t(header.headerBytes());
  for (const upd::PatchFrame& frame : header.frames) {
    ZSTD_frameHeader h;
    ASSERT_EQ(ZSTD_getFrameHeader(&h, patch.data() + at, size_t(frame.packed)), 0u);
    EXPECT_LE(h.windowSize, uint64_t(1) << upd::kPatchWindowLog);
    largest = std::max<uint64_t>(largest, h.windowSize);
    at += size_t(frame.packed);
  }
  EXPECT_EQ(largest, upd::kPatchSegment) << "a whole segment's frame declares exactly one segment";
  std::string built;
  ASSERT_TRUE(upd::applyPatchBytes(patch, reference, built));
  EXPECT_TRUE(built == result);
}

}  // namespace
