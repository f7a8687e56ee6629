// Updates that download only what changed: chunks, patches and their fall-backs,
// resumed downloads, byte-exact trees after every kind of change, against a
// loopback site made by the publishing code (which counts what it serves).
#include <algorithm>
#include <mutex>
#include <set>

#include "upd/chunker.h"
#include "upd/inflate.h"
#include "upd/packing.h"
#include "upd_fixture.h"

namespace {

using upd::InstallPhase;
using upd::InstallStatus;
using upd::Installer;

// A large file and a copy with a few edits in place and a few bytes inserted.
const std::string kBig = noiseContent(3u << 20, 17);
// Two kinds of edit on purpose. The changes in place keep the length; the 20 inserted bytes shift
// all that follows. For kBig (3145728 bytes) the places are 786432, 1572864 and 3040871, with the
// insertion at 2097152. So the last third of the file no longer lines up with the old one, and
// only chunk borders found from content can match there again.
std::string edited(const std::string& bytes) {
  std::string out = flipped(bytes, {bytes.size() / 4, bytes.size() / 2, bytes.size() - bytes.size() / 30}, 50, 0x5a);
  out.insert(out.size() * 2 / 3, "a few inserted bytes");
  return out;
}

// Serves the published site from disk through one handler that can spoil chosen files and adds up
// the bytes by kind. A test publishes, installs, resets the counts, publishes a change, updates,
// then reads the counts to see which route the data took. Handler and test share `served` and
// `damaged`, so both are touched only under the mutex.
class DeltaTest : public UpdTest {
 protected:
  DeltaTest() {
    std::string site = siteFolder();
    // The folder name is captured by value because the local string is gone once the constructor
    // returns. `substr(4)` cuts the four characters of "/pc/", which leaves the path inside the
    // site folder, the same form that `damage` takes.
    server.handlePrefix("/pc/", [this, site](const HttpRequest& request) {
      std::string bytes;
      if (!readFile(site + request.path.substr(4), bytes, 256 * kFileMiB)) {
        HttpReply reply;
        reply.status = 404;
        return reply;
      }
      {
        // The inner block ends this lock before the second one further down. A std::mutex can't be
        // taken twice by one thread, so one lock running into the other would hang the answer.
        std::lock_guard<std::mutex> lock(mutex);
        if (damaged.count(request.path.substr(4)) != 0) {
          // One bit in the middle changes and the length stays, so a size check can't notice it;
          // only a check of the content can.
          bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        }
      }
      HttpReply reply = siteFileReply(request, std::move(bytes));
      uint64_t size = reply.body.size();
      // A 206 counts only the part from the range's start on: a body of 1000 bytes asked for from
      // 400 adds 600. The `min` keeps a start beyond the end from wrapping the unsigned
      // subtraction; it then adds 0. A 304 adds nothing.
      uint64_t sent = reply.status == 304 ? 0 : reply.status == 206 ? size - std::min(size, rangeStart(request)) : size;
      std::lock_guard<std::mutex> lock(mutex);
      served[kindOf(request.path)] += sent;
      return reply;
    });
  }

  // `rfind(prefix, 0) == 0` is a starts-with test. A path in one of the four folders counts under
  // the folder's name, whatever the file; another path counts under its own name without "/pc/".
  static std::string kindOf(const std::string& path) {
    for (const char* kind : {"objects", "chunks", "patches", "lists"}) {
      if (path.rfind(std::string("/pc/") + kind + "/", 0) == 0) {
        return kind;
      }
    }
    return path.substr(4);
  }

  // The index operator makes a zero entry for a kind not served yet, so a test can compare with 0u
  // without asking first whether the kind exists.
  uint64_t servedOf(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex);
    return served[kind];
  }
  // Clears the counts alone. Paths marked by `damage` stay spoiled for the rest of the test.
  void resetServed() {
    std::lock_guard<std::mutex> lock(mutex);
    served.clear();
  }
  // Takes effect at the next request, since the handler spoils its own copy of the bytes and
  // leaves the file on disk as published. The path must come without "/pc/", or the handler's
  // lookup won't match it.
  void damage(const std::string& sitePath) {
    std::lock_guard<std::mutex> lock(mutex);
    damaged.insert(sitePath);
  }

  // Game folder content without the record.
  Files gameFiles() { return releaseFilesIn(gameDir()); }

  // Installs a release holding the big file, then publishes one that edits it in
  // place: `second` is the new release's files, `world` the big file's entry.
  void installThenEditWorld(Files& second, upd::FileEntry& world) {
    Files first = {{"MinecraftQuillmark.exe", "game v1"}, {"data/world.pak", kBig}};
    publish("game", "1.0.0", first);
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop there too. Otherwise they would go on with an empty `world`
    // and index its patches.
    ASSERT_EQ(installGame().phase, InstallPhase::Done);
    second = first;
    second["data/world.pak"] = edited(kBig);
    world = entryOf(publish("game", "1.1.0", second), "data/world.pak");
  }

  // Runs an install or update while watching the Downloading phase's totals.
  InstallStatus runWatching(Installer::Kind kind, uint64_t& bytesTotal, uint64_t& bytesDone) {
    upd::Checker checker(setup());
    // A repair starts without a check for updates. The other kinds need the checker to have
    // finished first, as the installer is started from it.
    if (kind != Installer::Repair) {
      upd::CheckStatus c = check(checker);
      EXPECT_EQ(c.state, upd::CheckState::Finished) << c.message;
    }
    Installer installer;
    installer.start(kind, checker);
    bytesTotal = 0;
    bytesDone = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Keeps the highest value seen, so a sample that reads lower can't undo an earlier one. The 60
    // seconds limit only the watching; the outcome comes from `waitRun`.
    while (installer.busy() && std::chrono::steady_clock::now() < deadline) {
      InstallStatus s = installer.status();
      if (s.phase == InstallPhase::Downloading) {
        bytesTotal = std::max(bytesTotal, s.bytesTotal);
        bytesDone = std::max(bytesDone, s.bytesDone);
      }
      // The pause is short because only samples that fall inside the Downloading phase count, and
      // over loopback that phase passes quickly.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return waitRun(installer);
  }

  // With no patches on offer an update must choose between chunks and whole objects, which keeps
  // the chunk tests from passing by way of a patch.
  upd::ReleaseOptions noPatches() {
    upd::ReleaseOptions o;
    o.patchReleases = 0;
    return o;
  }

  std::mutex mutex;  // guards the two fields below
  std::map<std::string, uint64_t> served;  // bytes served by kind of site file
  std::set<std::string> damaged;          // site paths answered with one byte flipped
};

TEST_F(DeltaTest, AnEditedLargeFileComesAsTheChunksItLacks) {
  Files first = {{"MinecraftQuillmark.exe", "game v1"}, {"data/world.pak", kBig}, {"small.txt", "one"}};
  publishWith("game", "1.0.0", first, noPatches());
  ASSERT_EQ(installGame().phase, InstallPhase::Done);

  Files second = first;
  second["data/world.pak"] = edited(kBig);
  second["small.txt"] = "two";
  std::string list = publishWith("game", "1.1.0", second, noPatches());
  upd::FileEntry world = entryOf(list, "data/world.pak");
  // More than 20 chunks in 3 MiB means an average below 150 KiB. With only a handful of chunks,
  // four edits could touch nearly all of them and the limits below would show nothing.
  ASSERT_GT(world.chunks.size(), 20u);
  EXPECT_TRUE(world.patches.empty());
  // The first install fetched everything, so its bytes must go before the update is measured.
  resetServed();
  uint64_t total = 0;
  uint64_t done = 0;
  InstallStatus s = runWatching(Installer::Game, total, done);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(gameFiles(), second);

  uint64_t chunks = servedOf("chunks");
  uint64_t objects = servedOf("objects");
  EXPECT_EQ(objects, entryOf(list, "small.txt").packedSize) << "only the small file comes whole";
  EXPECT_GT(chunks, 0u);
  // Four edits: at most two chunks each, at most 256 KiB a chunk.
  EXPECT_LE(chunks, 8u * upd::kChunkMax);
  // The tighter of the two limits. Eight chunks of 256 KiB are 2 MiB, which is still two thirds of
  // the unpacked file.
  EXPECT_LT(chunks, world.packedSize / 3);
  EXPECT_EQ(servedOf("patches"), 0u);
  // Progress counted what came, and nothing the folder already had.
  EXPECT_EQ(total, chunks + objects);
  // The highest `bytesDone` must reach the total, so progress neither stops short nor runs past
  // what was announced.
  EXPECT_EQ(done, total);
}

TEST_F(DeltaTest, APatchFromTheInstalledFileIsTakenWhenItIsSmallest) {
  Files second;
  upd::FileEntry world;
  ASSERT_NO_FATAL_FAILURE(installThenEditWorld(second, world));
  ASSERT_EQ(world.patches.size(), 1u);
  // A patch is tied to the content it starts from by that content's SHA-1. It can be used only
  // because the installed file is still exactly kBig.
  EXPECT_EQ(world.patches[0].from, sha1Hex(kBig));
  EXPECT_LT(world.patches[0].size, 4000u);

  resetServed();
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  EXPECT_EQ(gameFiles(), second);
  // An exact match means the patch came whole and once. The zeros after it show that neither
  // fall-back was tried as well.
  EXPECT_EQ(servedOf("patches"), world.patches[0].size);
  EXPECT_EQ(servedOf("chunks"), 0u);
  EXPECT_EQ(servedOf("objects"), 0u);
}

TEST_F(DeltaTest, ADamagedPatchFallsBackToChunksAndADamagedChunkToTheObject) {
  Files second;
  upd::FileEntry world;
  ASSERT_NO_FATAL_FAILURE(installThenEditWorld(second, world));
  ASSERT_EQ(world.patches.size(), 1u);

  // The patch is damaged: chunks instead.
  damage(upd::patchPath(world.patches[0].sha256));
  // Counts are cleared after the damage is set and before the update, so each number below belongs
  // to the fall-back alone.
  resetServed();
  InstallStatus s = installGame();
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(gameFiles(), second);
  EXPECT_EQ(servedOf("patches"), world.patches[0].size) << "fetched once, refused, not asked for again";
  EXPECT_GT(servedOf("chunks"), 0u);
  EXPECT_EQ(servedOf("objects"), 0u);

  // The next release's patch and one of its chunks are damaged: the whole object.
  Files third = second;
  // Edits the already edited file, so the installed copy again differs in several places, and the
  // added "more" changes its end too.
  third["data/world.pak"] = edited(second["data/world.pak"]) + "more";
  world = entryOf(publish("game", "1.2.0", third), "data/world.pak");
  // All patches on offer are spoiled, not just the first, so that no route by patch is left.
  // `patchPath` takes the patch's hash as it stands, while a chunk's hash must go through `hexOf`
  // first.
  for (const upd::PatchRef& patch : world.patches) {
    damage(upd::patchPath(patch.sha256));
  }
  std::set<std::string> before;
  // The record in the game folder lists the chunks of the installed file. A chunk named there can
  // be taken from disk, so spoiling it on the site might never be noticed; the loop below looks
  // for one that isn't there.
  for (const upd::ChunkRef& chunk : entryOf(readFileText(gameDir() + "qm-installed.json"), "data/world.pak").chunks) {
    before.insert(upd::hexOf(chunk.sha256));
  }
  for (const upd::ChunkRef& chunk : world.chunks) {
    if (before.count(upd::hexOf(chunk.sha256)) == 0) {
      damage(upd::chunkPath(upd::hexOf(chunk.sha256)));  // a chunk the update must download
      // One bad chunk is enough to make the installer give up on chunks for this file.
      break;
    }
  }
  resetServed();
  s = installGame();
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(gameFiles(), third);
  // Exactly one packed object: it is fetched whole and once, however many good chunks came before
  // it.
  EXPECT_EQ(servedOf("objects"), world.packedSize);
}

// Every kind of change between two releases leaves exactly the second release.
TEST_F(DeltaTest, EveryKindOfChangeEndsInExactlyTheNewTree) {
  const std::string moved = noiseContent(1u << 20, 5);
  const std::string shared = textContent(400000, 6);
  struct Case {
    const char* name;
    Files first;
    Files second;
  };
  // Each case ends in a full comparison of trees. Where a file and a folder swap places under one
  // name, the old one must be gone before the new one can exist, although its content may still be
  // wanted to build the new file.
  const Case cases[] = {
      {"a large file moved beside its old folder, a little edited",
       {{"MinecraftQuillmark.exe", "g"}, {"levels/one.dat", moved}, {"levels/keep.txt", "k"}},
       {{"MinecraftQuillmark.exe", "g"}, {"levels.dat", edited(moved)}, {"levels/keep.txt", "k"}}},
      {"a file becomes a folder",
       {{"MinecraftQuillmark.exe", "g"}, {"maps", moved}},
       {{"MinecraftQuillmark.exe", "g"}, {"maps/first.dat", edited(moved)}, {"maps/second.dat", "2"}}},
      {"a folder becomes a file",
       {{"MinecraftQuillmark.exe", "g"}, {"maps/first.dat", moved}, {"maps/second.dat", "2"}},
       {{"MinecraftQuillmark.exe", "g"}, {"maps", edited(moved)}}},
      {"duplicate content, new and old",
       {{"MinecraftQuillmark.exe", "g"}, {"a/shared.txt", shared}},
       {{"MinecraftQuillmark.exe", "g"}, {"a/shared.txt", shared}, {"b/copy1.txt", shared + "x"},
        {"b/copy2.txt", shared + "x"}, {"c/again.txt", shared}}},
      {"empty files appear and a file empties",
       {{"MinecraftQuillmark.exe", "g"}, {"notes.txt", "text"}},
       {{"MinecraftQuillmark.exe", "g"}, {"notes.txt", ""}, {"empty/marker", ""}}},
      {"everything removed but the program",
       {{"MinecraftQuillmark.exe", "g"}, {"big.dat", moved}, {"x/y/z.txt", "z"}},
       {{"MinecraftQuillmark.exe", "g2"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh game folder and site memory for each case; the site keeps growing.
    std::string game = dir.path() + "game-" + std::to_string(++n) + "/";
    // Lives for one pass of the loop, so each case installs into its own folder and finds nothing
    // left by the case before.
    ScopedEnv gameEnv("QM_GAME_RUN", game.c_str());
    // The site is shared by all cases, so versions must keep rising: the first case uses 1.0.2 and
    // 1.0.3, the second 1.0.4 and 1.0.5.
    publish("game", "1.0." + std::to_string(2 * n), c.first);
    ASSERT_EQ(installGame().phase, InstallPhase::Done);
    publish("game", "1.0." + std::to_string(2 * n + 1), c.second);
    InstallStatus s = installGame();
    ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
    // Comparing whole maps catches both sides: a file that is missing or wrong, and an old one
    // left behind.
    EXPECT_EQ(releaseFilesIn(game), c.second);
    EXPECT_FALSE(folderExists(game + ".qm-update"));
  }
}

TEST_F(DeltaTest, ARepairDownloadsOnlyTheDamagedChunks) {
  Files release = {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", kBig}};
  std::string list = publish("game", "1.0.0", release);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  std::string damagedFile = kBig;
  // Zeroes 40 bytes and keeps the length. The size still agrees and the record still names the
  // right hash, so it takes a repair, which reads the content, to find the damage.
  for (size_t i = 1000000; i < 1000040; ++i) {
    damagedFile[i] = 0;
  }
  dir.write("game/data/world.pak", damagedFile);
  resetServed();
  upd::Checker checker(setup());
  InstallStatus s = run(Installer::Repair, checker);
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(s.neededFiles, 1);
  EXPECT_EQ(gameFiles(), release);
  EXPECT_EQ(servedOf("objects"), 0u);
  EXPECT_GT(servedOf("chunks"), 0u);
  // A run of 40 bytes can lie across one chunk border, hence two chunks at most rather than one.
  EXPECT_LE(servedOf("chunks"), 2u * upd::kChunkMax);
}

// A whole-file object cut off midway is resumed with a range request; a site
// that ignores ranges, or whose object changed meanwhile, sends it whole.
TEST_F(DeltaTest, ACutOffObjectResumesWhereItStopped) {
  const std::string pak = noiseContent(4u << 20, 23);
  upd::ReleaseOptions wholeFiles;
  // Without chunks the pak can only come as one object, which gives a single long download to cut.
  wholeFiles.chunks = false;
  std::string list = publishWith("game", "1.0.0", {{"MinecraftQuillmark.exe", "g"}, {"data/world.pak", pak}},
                                 wholeFiles);
  const upd::FileEntry world = entryOf(list, "data/world.pak");
  const std::string objectUrl = "/pc/" + upd::objectPath(world.sha1);
  const std::string part = gameDir() + ".qm-update/" + world.sha1 + ".part";

  struct Case {
    const char* name;
    bool honoursRanges;
    bool objectChanges;
    // Half an object is counted for the cut answer, then the second run adds its own.
    uint64_t servedAtMost;  // in all, after the cut
  };
  // With ranges the second run fetches the other half and at most the 256 KiB held back. That is
  // about a sixteenth of 4 MiB and fits in the extra tenth. Without them half and a whole make one
  // and a half, under the limit of two; the first limit would fail there.
  const Case cases[] = {
      {"a site that honours ranges", true, false, world.packedSize + world.packedSize / 10},
      {"a site that ignores them", false, false, 2 * world.packedSize},
      {"an object that changed since", true, true, 2 * world.packedSize},
  };
  const uint64_t kHeldBack = 256 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string game = dir.path() + "game-" + std::string(c.honoursRanges ? "r" : "n") + (c.objectChanges ? "c" : "") + "/";
    ScopedEnv gameEnv("QM_GAME_RUN", game.c_str());
    std::string partHere = game + ".qm-update/" + world.sha1 + ".part";
    std::atomic<int> generation{0};
    std::string site = siteFolder();
    // Holds references to this pass's `c` and `generation`, so it serves this pass only; the next
    // one puts its own handler on the same address before asking for it.
    server.handle(objectUrl, [&, site](const HttpRequest& request) {
      std::string bytes;
      EXPECT_TRUE(readFile(site + request.path.substr(4), bytes, 256 * kFileMiB));
      HttpReply reply;
      std::string etag = "\"v" + std::to_string(generation.load()) + "\"";
      reply.headers.push_back({"ETag", etag});
      // Follows the HTTP rule for If-Range: the rest is sent only if the tag the client kept is
      // still the current one. Otherwise the answer is a 200 with the whole body, and the client
      // must start the file again.
      bool ranged = request.hasHeader("Range") && c.honoursRanges && request.header("If-Range") == etag;
      uint64_t from = ranged ? rangeStart(request) : 0;
      reply.status = ranged ? 206 : 200;
      reply.fault = request.hasHeader("Range") && !ranged ? HttpFault::chunked : HttpFault::none;
      reply.body = bytes;
      std::lock_guard<std::mutex> lock(mutex);
      served["objects"] += bytes.size() - from;
      return reply;
    });
    // The first answer stops half-way and stays stalled: the run is cancelled then.
    server.script(objectUrl, {HttpStep{0, "", HttpFault::stall, 0}});
    resetServed();
    upd::Checker checker(setup());
    ASSERT_EQ(check(checker).state, upd::CheckState::Finished);
    {
      Installer installer;
      installer.start(Installer::Game, checker);
      // The server sends half the object; a transport may keep its last partial read
      // (WinHTTP under Wine hands a read over only when its buffer is full).
      ASSERT_TRUE(waitFor([&] {
        // The size is added to, not subtracted from, so the unsigned comparison can't wrap while
        // the part file is still small.
        platform::FileInfo info;
        return platform::fileInfo(partHere, info) && info.size + kHeldBack >= world.packedSize / 2;
      }, 30)) << "half the object arrives";
      // Cancel comes before the stall is released. The other way round, the run could carry on
      // with the download and not end as "Stopped."
      installer.cancel();
      server.releaseStalls();
      EXPECT_EQ(waitRun(installer).message, "Stopped.");
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The handler counted the full body when it made the answer, so the count is put right by
      // hand before the second run adds to it.
      served["objects"] = world.packedSize / 2;  // the stalled answer sent its first half only
    }
    if (c.objectChanges) {
      // Only the tag changes, from "v0" to "v1"; the bytes stay the same. The whole object is sent
      // again because of the tag alone.
      generation = 1;
    }
    InstallStatus s = run(Installer::Game, checker);
    ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
    Files files = filesIn(game);
    EXPECT_EQ(files["data/world.pak"], pak);
    HttpRequest last = server.lastRequest(objectUrl);
    EXPECT_TRUE(last.hasHeader("Range")) << "the second run asked for the rest";
    // Still the first run's tag, even where the site has moved on: the client sends what it kept
    // with the partial file, and the site decides.
    EXPECT_EQ(last.header("If-Range"), "\"v0\"");
    EXPECT_LE(servedOf("objects"), c.servedAtMost);
    server.resetCounts();
  }
}

// A connection dropped mid-body within one run: the retry asks only for the rest.
TEST_F(DeltaTest, ARetryAfterADroppedConnectionResumesToo) {
  const std::string pak = noiseContent(2u << 20, 29);
  upd::ReleaseOptions wholeFiles;
  wholeFiles.chunks = false;
  std::string list = publishWith("game", "1.0.0", {{"MinecraftQuillmark.exe", "g"}, {"data/world.pak", pak}},
                                 wholeFiles);
  const upd::FileEntry world = entryOf(list, "data/world.pak");
  // Only the first request meets the scripted drop; the retry gets the ordinary answer from the
  // "/pc/" handler.
  server.script("/pc/" + upd::objectPath(world.sha1), {HttpStep{0, "", HttpFault::dropMidBody, 0}});
  resetServed();
  InstallStatus s = installGame();
  ASSERT_EQ(s.phase, InstallPhase::Done) << s.message;
  EXPECT_EQ(gameFiles()["data/world.pak"], pak);
  EXPECT_EQ(server.requestCount("/pc/" + upd::objectPath(world.sha1)), 2);
  EXPECT_TRUE(server.lastRequest("/pc/" + upd::objectPath(world.sha1)).hasHeader("Range"));
  // Leaves room for one whole object, half of another and 64 KiB lost in transit. Two whole ones
  // would go over: for 2 MiB the limit is a little above 3 MiB, against 4 MiB.
  EXPECT_LE(servedOf("objects"), world.packedSize + world.packedSize / 2 + 65536)
      << "half (dropped), then the rest, not the whole again";
}

// What older launchers read is still all there: every entry's object, whole.
TEST_F(DeltaTest, EveryEntryStillHasItsWholeObjectForOlderLaunchers) {
  Files first = {{"MinecraftQuillmark.exe", "game v1"}, {"data/world.pak", kBig}, {"e", ""}};
  publish("game", "1.0.0", first);
  Files second = first;
  second["data/world.pak"] = edited(kBig);
  upd::ReleaseResult result;
  std::string list = publishWith("game", "1.1.0", second, upd::ReleaseOptions(), &result);
  // Of the three files only data/world.pak differs between the releases, so one patch is all there
  // is to make.
  EXPECT_EQ(result.patches, 1u);
  EXPECT_GT(result.chunks, 0u);
  upd::FileList parsed;
  ASSERT_TRUE(upd::parseFileList(list, parsed));
  for (const upd::FileEntry& entry : parsed.files) {
    std::string packed = readFileText(siteFolder() + upd::objectPath(entry.sha1));
    EXPECT_EQ(packed.size(), entry.packedSize) << entry.path;
    // The buffer has the listed size, so unpacking also proves that size right. An empty file
    // skips the unpacking and compares as two empty strings.
    std::string content(entry.size, '\0');
    EXPECT_TRUE(entry.size == 0 || upd::inflateExact(packed.data(), packed.size(), content.data(), content.size()));
    EXPECT_EQ(content, second[entry.path]);
    for (const upd::ChunkRef& chunk : entry.chunks) {
      EXPECT_TRUE(fileExists(siteFolder() + upd::chunkPath(upd::hexOf(chunk.sha256))));
    }
  }
}

}  // namespace
