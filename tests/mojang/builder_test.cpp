// The asset builder's job end to end, against a loopback resource server.
#include "mojang/builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "hostile_inputs.h"
#include "mojang/sound.h"
#include "net/web.h"
#include "ogg_fixture.h"
#include "storage/paths.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/sha1.h"

using mojang::Builder;
using mojang::BuilderStatus;

namespace {

namespace fs = std::filesystem;

// Waits (with a deadline, so a hang fails) for the run's thread to end.
bool waitForEnd(const Builder& builder, double seconds = 60) {
  // The lambda holds the builder by reference, so each poll asks the live object. A false result
  // means the time ran out first, and the callers turn that into a test failure.
  return waitFor([&] { return !builder.running(); }, seconds);
}

// Only adds the quotes and escapes nothing, so a caller that wants a backslash in a path must hand
// over the JSON escape. "sounds\\\\voice.wav" in C++ is two backslashes in the list and one after
// parsing.
std::string quote(const std::string& s) { return "\"" + s + "\""; }

// One Mojang object on the server.
struct Object {
  // The body the server gives out; its length becomes the "size" of the list entry.
  std::string bytes;
  // Lower-level tests of the cache rely on this too: a downloaded object lies in the cache under
  // its bare hash as file name.
  std::string sha1;
  std::string path;  // on the server
};

// A resource server, a game folder and a cache folder for one test.
class BuilderTest : public ::testing::Test {
 public:  // the failure cases below prepare the folders through a reference
  void SetUp() override {
    setRetryStepForTesting(1);  // the retry rule's waits in milliseconds instead of seconds
    // Both folder names keep their trailing slash, because the tests append file names to them
    // directly.
    game = root.path() + "game/";
    cache = root.path() + "cache/";
    // Only the game folder is made here. The cache folder is left for the builder to make, except
    // in tests that fill it beforehand.
    fs::create_directories(game);
  }
  // Puts the step back to 250, the value that stands for the real waits, so the shortened ones
  // don't carry over to tests that run afterwards.
  void TearDown() override { setRetryStepForTesting(250); }

  // The hash is taken from the bytes themselves, so a download of this object passes the builder's
  // check unless a test adds a fault. Equal bytes give the same hash and therefore the same server
  // path and request count.
  Object addObject(const std::string& bytes) {
    Object o{bytes, sha1Hex(bytes), ""};
    // A hash beginning "ab12" is served at /objects/ab/ab12... The list carries only the base
    // address and the hash, so a request counted here shows that the builder put the rest together
    // itself.
    o.path = "/objects/" + o.sha1.substr(0, 2) + "/" + o.sha1;
    server.addFile(o.path, bytes);
    return o;
  }

  std::string soundEntry(const std::string& kind, const std::string& path, const Object& o,
                         const std::string& extra = "") const {
    // The path goes in as given, already escaped for JSON. `extra` is pasted before the closing
    // brace and must bring its own leading comma, as in ",\"rate\":22050".
    return "{\"kind\":\"" + kind + "\",\"path\":" + quote(path) + ",\"sha1\":" + quote(o.sha1) +
           ",\"size\":" + std::to_string(o.bytes.size()) + extra + "}";
  }

  // Writes mojang-files.json with these entries (and an optional "jar" member).
  std::string writeList(const std::vector<std::string>& entries, const std::string& jar = "") {
    // The base address comes from the running server, so the list's text differs between runs and
    // tests must hash the returned text rather than a constant.
    std::string text = "{\"objects\":" + quote(server.baseUrl() + "/objects/") + ",\"files\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
      // Entries are pasted in as raw JSON with a comma before all but the first. That lets a test
      // list kinds and paths which soundEntry couldn't express.
      text += (i ? "," : "") + entries[i];
    }
    text += "]";
    if (!jar.empty()) {
      text += ",\"jar\":" + jar;
    }
    text += "}";
    // The text written and the text returned are the same bytes, which matters because the done
    // marker holds the SHA-1 of exactly these bytes.
    writeFileAtomic(game + "mojang-files.json", text);
    return text;
  }

  // Serves the game file `jar` at path; the list's "jar" member that names it.
  std::string offerJar(const std::string& jar, const std::string& path = "/jar") {
    server.addFile(path, jar);
    // Hash and size are taken from the real bytes, so even a `jar` that isn't an archive downloads
    // without complaint, and the failure under test comes when it is opened.
    return R"({"sha1":")" + sha1Hex(jar) + R"(","url":")" + server.url(path) + R"(","size":)" +
           std::to_string(jar.size()) + "}";
  }

  BuilderStatus run() {
    // start() only sets the run going on its own thread, so the status is read after the wait. The
    // check is an EXPECT because GoogleTest's ASSERT macros can't be used in a function that
    // returns a value.
    builder.start(game, cache);
    EXPECT_TRUE(waitForEnd(builder)) << "the run didn't end";
    return builder.status();
  }

  std::string gameFile(const std::string& relative) const {
    // The read's result is dropped, so a missing file shows up only as content that differs from
    // what the test expects. Tests about absence use fs::exists instead.
    std::string bytes;
    (void)readFile(game + relative, bytes, 256 * kFileMiB);
    return bytes;
  }

  // Declared first, so it is destroyed last: the folders outlive the server and the builder that
  // use them.
  TempDir root{"qm-mojang"};
  std::string game;
  std::string cache;
  HttpServer server;
  // Declared last and so destroyed first, before the server it downloads from and the folders it
  // writes to. Keep this order when adding members.
  Builder builder;
};

std::string shortOgg(double frequency, int channels = 1, int rate = 22050, int frames = 4410) {
  // The defaults give 4410 frames at 22050 Hz, a fifth of a second. Tests vary the frequency to
  // get different bytes, and with them separate hashes, paths and request counts.
  return encodeOggVorbis(sineWave(frames, channels, rate, frequency, 6000.0), channels, rate);
}

}  // namespace

// ---------------------------------------------------------------------------

TEST_F(BuilderTest, AWholeRunMakesEveryFileWritesTheMarkerAndEmptiesTheCache) {
  // Two entries below use this one object with different settings, so it has to be downloaded once
  // and converted twice.
  Object voice = addObject(shortOgg(330.0, 2, 44100, 8820));
  Object music = addObject(shortOgg(220.0));
  std::string palette = media::palettePng(3, 2, {0xff000000, 0xffffffff}, {0, 1, 0, 1, 0, 1});
  std::string jar = media::zipArchive({{"assets/stone.png", palette, 8}});
  std::string pack = media::hbpkPack({{"new.txt", "from the pack"}, {"kept.txt", "pack copy"}});
  fs::create_directories(game + "packs");
  writeFileAtomic(game + "packs/base.hbpk", pack);
  fs::create_directories(game + "media");
  // This file exists before the run and the pack holds a member of the same name. The unpacking
  // must leave the player's copy alone and add only new.txt.
  writeFileAtomic(game + "media/kept.txt", "player's copy");

  // Eight entries: three sounds, a picture, a pack that exists, a pack that doesn't, a kind the
  // builder doesn't know, and a path leading out of the game folder. None of the last three may
  // fail the run.
  std::string list = writeList(
      {soundEntry("pcm", "sounds/voice.lces", voice, ",\"rate\":22050"),
       soundEntry("adpcm", "sounds\\\\voice.wav", voice, ",\"channels\":2"),  // a Windows separator; same object
       soundEntry("adpcm", "music/theme.wav", music, ",\"frames\":5000"),
       R"({"kind":"png","path":"textures/stone.png","entry":"assets/stone.png"})",
       R"({"kind":"unpack","path":"packs/base.hbpk","to":"media/"})",
       R"({"kind":"unpack","path":"packs/absent.hbpk","to":"media/"})", R"({"kind":"someday","path":"future.bin"})",
       R"({"kind":"pcm","path":"../outside.lces"})"},
      offerJar(jar, "/client.jar"));
  ASSERT_TRUE(mojang::needsBuild(game));

  BuilderStatus s = run();
  ASSERT_EQ(s.phase, mojang::Done) << s.message;
  EXPECT_EQ(s.message, "");
  // The absent pack and the unknown kind do count, which makes 3 sounds + 1 picture + 2 packs + 1
  // unknown = 7.
  EXPECT_EQ(s.filesTotal, 7) << "the unsafe entry isn't counted";
  EXPECT_EQ(s.filesDone, 7);
  // The voice object is counted once although two entries use it, and the game file counts as a
  // download too. Packs are already in the game folder and add nothing.
  EXPECT_EQ(s.bytesTotal, voice.bytes.size() + music.bytes.size() + jar.size());
  EXPECT_EQ(uint64_t(s.bytesDone), s.bytesTotal);
  // A sound weighs as much as its listed bytes but at least 4096, so a very small one still moves
  // the progress.
  auto soundWeight = [](const Object& o) { return std::max<uint64_t>(o.bytes.size(), 4096); };
  // The terms follow the list's order: two sounds from voice, one from music, the picture, the two
  // packs, the unknown kind. The absent pack weighs as much as the one that exists.
  EXPECT_EQ(s.workTotal, soundWeight(voice) * 2 + soundWeight(music) + 4096 + 8388608 * 2 + 4096);
  EXPECT_EQ(uint64_t(s.workDone), s.workTotal);
  EXPECT_EQ(server.requestCount(voice.path), 1);
  EXPECT_EQ(server.requestCount(music.path), 1);

  // The files, as the converters make them.
  mojang::AssetEntry pcm;
  pcm.kind = "pcm";
  pcm.rate = 22050;
  std::string expected;
  // The expected bytes come from the converter itself, so this checks that the builder hands over
  // the right object and the entry's settings. The sound format has to be tested elsewhere.
  ASSERT_TRUE(mojang::convertSoundBytes(voice.bytes, pcm, expected));
  EXPECT_EQ(gameFile("sounds/voice.lces"), expected);
  mojang::AssetEntry stereo;
  stereo.kind = "adpcm";
  stereo.channels = 2;
  ASSERT_TRUE(mojang::convertSoundBytes(voice.bytes, stereo, expected));
  // The list spelled this path with a backslash, yet the file must lie in the sounds folder under
  // its plain name.
  EXPECT_EQ(gameFile("sounds/voice.wav"), expected);
  // The frame count stored at byte 48 must be the list's 5000, although the sound itself was made
  // with 4410 frames.
  EXPECT_EQ(media::getU32(gameFile("music/theme.wav"), 48), 5000u);
  std::string png = gameFile("textures/stone.png");
  // Stops the test before byte 25, the PNG's colour type, is read from a string too short to have
  // it. The source picture used a palette, so a plain copy would fail the next check.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(uint8_t(png[25]), 6) << "RGBA";
  EXPECT_EQ(gameFile("media/new.txt"), "from the pack");
  EXPECT_EQ(gameFile("media/kept.txt"), "player's copy");
  // "../outside.lces" seen from the game folder would land directly in the root folder, so that is
  // where to look for it.
  EXPECT_FALSE(fs::exists(root.path() + "outside.lces"));

  // The marker is the SHA-1 of the list's exact text and a newline. needsBuild compares against
  // it, which is why it turns false right after.
  EXPECT_EQ(gameFile("mojang-files.done"), sha1Hex(list) + "\n");
  EXPECT_FALSE(mojang::needsBuild(game));
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache)) << "the run's downloads leave the cache";
}

TEST_F(BuilderTest, AnEmptyListEndsDoneWithItsMarker) {
  std::string list = writeList({});
  BuilderStatus s = run();
  EXPECT_EQ(s.phase, mojang::Done);
  EXPECT_EQ(s.filesTotal, 0);
  EXPECT_EQ(s.bytesTotal, 0u);
  EXPECT_EQ(gameFile("mojang-files.done"), sha1Hex(list) + "\n");
  // Without a path the count covers all requests to the server: an empty list needs no network at
  // all.
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(BuilderTest, CachedObjectsAreKeptAndWrongOnesReplaced) {
  Object good = addObject(shortOgg(440.0));
  Object bad = addObject(shortOgg(550.0));
  fs::create_directories(cache);
  // The first object is already in place under its hash, so the run must neither ask the server
  // for it nor count its bytes. The second is there too, but with a length that differs from the
  // listed size.
  writeFileAtomic(cache + good.sha1, good.bytes);
  writeFileAtomic(cache + bad.sha1, "stale bytes of the wrong length");
  // Pictures without a "jar" stop the run after the downloads, so the cache stays to be looked at.
  writeList({soundEntry("pcm", "a.lces", good), soundEntry("pcm", "b.lces", bad),
             R"({"kind":"png","path":"p.png","entry":"p.png"})"});

  BuilderStatus s = run();
  EXPECT_EQ(s.phase, mojang::Failed);
  EXPECT_EQ(s.message, "The Minecraft game file from Mojang couldn't be opened.");
  EXPECT_EQ(server.requestCount(good.path), 0);
  EXPECT_EQ(server.requestCount(bad.path), 1);
  // Only what still has to be fetched is in the total, so the good object's size is left out.
  EXPECT_EQ(s.bytesTotal, bad.bytes.size());
  std::string cached;
  ASSERT_TRUE(readFile(cache + bad.sha1, cached, 256 * kFileMiB));
  EXPECT_EQ(cached, bad.bytes);

  // Same size, wrong hash: fetched again too.
  std::string forged = good.bytes;
  // Flipping bits of one byte in the middle keeps the length, so a comparison of sizes can't
  // notice it and only the hash can.
  forged[forged.size() / 2] ^= 0x55;
  writeFileAtomic(cache + good.sha1, forged);
  s = run();
  // The count was 0 after the first run, so this one request belongs to the second. It fails for
  // want of a game file as well, which keeps the cache for the check below.
  EXPECT_EQ(server.requestCount(good.path), 1);
  ASSERT_TRUE(readFile(cache + good.sha1, cached, 256 * kFileMiB));
  EXPECT_EQ(cached, good.bytes);
}

TEST_F(BuilderTest, FailureSentences) {
  // Each case prepares freshly emptied folders, runs the builder and compares the whole sentence.
  // CACHE and GAME in a message stand for the folder names, which are known only when the test
  // runs.
  struct Case {
    const char* name;
    std::function<void(BuilderTest&)> prepare;
    std::string message;
  };
  // Both objects are served for the whole loop. The first has a correct hash and size, so its
  // download succeeds and the failure comes from reading it as a sound.
  Object notOgg = addObject("this is not an Ogg Vorbis file at all");
  Object ogg = addObject(shortOgg(660.0));
  const std::vector<Case> cases = {
      {"no list", [](BuilderTest&) {}, "The game folder has no list of Minecraft's files."},
      {"not JSON", [](BuilderTest& t) { writeFileAtomic(t.game + "mojang-files.json", "{\"files\": [}"); },
       "The list of Minecraft's files is damaged. Reinstall the game."},
      {"no files member", [](BuilderTest& t) { writeFileAtomic(t.game + "mojang-files.json", "{\"objects\": \"x\"}"); },
       "The list of Minecraft's files is damaged. Reinstall the game."},
      {"wrong type",
       [](BuilderTest& t) { writeFileAtomic(t.game + "mojang-files.json", "{\"files\": [{\"path\": 3}]}"); },
       "Something went wrong while getting Minecraft's files."},
      {"cache can't be made",
       [](BuilderTest& t) {
         // The list itself is valid and empty, so the plain file sitting where the folder belongs
         // is the only thing that can fail.
         t.writeList({});
         writeFileAtomic(t.root.path() + "cache", "a file where the folder should be");
       },
       "Couldn't make a folder for the downloads (CACHE)."},
      {"not an Ogg", [&notOgg](BuilderTest& t) { t.writeList({t.soundEntry("pcm", "sounds/bad.lces", notOgg)}); },
       "A sound from Mojang couldn't be read (sounds/bad.lces)."},
      {"output can't be written",
       [&ogg](BuilderTest& t) {
         // A folder with the output's name can't be replaced by a file, which makes the write fail
         // without needing a full disk.
         fs::create_directories(t.game + "sounds/taken.wav");
         t.writeList({t.soundEntry("adpcm", "sounds/taken.wav", ogg)});
       },
       "Couldn't write sounds/taken.wav in the game folder (is the disk full?)."},
      {"marker can't be written",
       [](BuilderTest& t) {
         t.writeList({});
         // The same trick for the marker. With an empty list there is nothing else to write, so
         // this is the step that fails.
         fs::create_directories(t.game + "mojang-files.done");
       },
       "Couldn't write in the game folder (GAME)."},
      {"picture missing",
       [](BuilderTest& t) {
         // The archive opens and has an entry, just not the one the list names. The sentence gives
         // the entry's name inside the archive, not the output path.
         std::string jar = media::zipArchive({{"other.png", "x", 0}});
         t.writeList({R"({"kind":"png","path":"p.png","entry":"assets/p.png"})"}, t.offerJar(jar));
       },
       "A picture is missing from Minecraft's game file (assets/p.png)."},
      {"picture unreadable",
       [](BuilderTest& t) {
         std::string jar = media::zipArchive({{"assets/p.png", "not a picture", 8}});
         t.writeList({R"({"kind":"png","path":"p.png","entry":"assets/p.png"})"}, t.offerJar(jar));
       },
       "A picture from Minecraft's game file couldn't be read (assets/p.png)."},
      {"game file isn't a ZIP",
       [](BuilderTest& t) {
         // Hash and size match the list, so the download is accepted and the trouble first shows
         // when the archive's directory is looked for.
         std::string jar = "PK but not an archive";
         t.writeList({R"({"kind":"png","path":"p.png","entry":"assets/p.png"})"}, t.offerJar(jar));
       },
       "The Minecraft game file from Mojang couldn't be opened."},
      {"pack directory runs off the end",
       [](BuilderTest& t) {
         // 32 bytes are the 16-byte header, the first member's 11-byte entry and 5 bytes of the
         // second, while the count still says three. Unlike an absent pack, such a pack fails the
         // run.
         std::string pack = media::hbpkPack({{"a", ""}, {"b", ""}, {"c", ""}}).substr(0, 32);
         writeFileAtomic(t.game + "p.hbpk", pack);
         t.writeList({R"({"kind":"unpack","path":"p.hbpk","to":"out/"})"});
       },
       "Something went wrong while getting Minecraft's files."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lists, markers and blocking folders of the previous case must be gone, or they would decide
    // the outcome of this one.
    removeTree(game);
    removeTree(cache);
    fs::create_directories(game);
    c.prepare(*this);
    BuilderStatus s = run();
    std::string message = c.message;
    // The search is case-sensitive, so the words "game folder" in the sentences stay as they are
    // and only the capital placeholders are replaced.
    size_t at = message.find("CACHE");
    if (at != std::string::npos) {
      message.replace(at, 5, cache);
    }
    at = message.find("GAME");
    if (at != std::string::npos) {
      message.replace(at, 4, game);
    }
    EXPECT_EQ(s.phase, mojang::Failed);
    EXPECT_EQ(s.message, message);
    EXPECT_FALSE(builder.running());
    // Written without the trailing slash that `cache` has, because one case leaves a plain file
    // there and a path ending in a slash can only name a folder.
    removeTree(root.path() + "cache");
  }
}

// ---------------------------------------------------------------------------
// Downloads going wrong

TEST_F(BuilderTest, A404FailsAfterFourTries) {
  // Built by hand and not added to the server, so requests for it are answered with 404. The path
  // still follows the rule of addObject, so the requests can be counted.
  Object o{"missing", std::string(40, 'a'), "/objects/aa/" + std::string(40, 'a')};
  writeList({soundEntry("pcm", "x.lces", o)});
  BuilderStatus s = run();
  EXPECT_EQ(s.phase, mojang::Failed);
  EXPECT_EQ(s.message, "Couldn't download Minecraft's files from Mojang. Mojang's server answered 404.");
  // The first try and three more. A 404 is retried like other failures before the run gives up.
  EXPECT_EQ(server.requestCount(o.path), 4);
  EXPECT_EQ(s.bytesDone, 0);
  EXPECT_TRUE(mojang::needsBuild(game));
}

TEST_F(BuilderTest, DroppedConnectionsOverloadAndBadBodiesAreTriedAgain) {
  Object a = addObject(shortOgg(300.0));
  Object b = addObject(shortOgg(310.0));
  Object c = addObject(shortOgg(320.0));
  Object d = addObject(shortOgg(330.0));
  // Scripted answers are used up one per request, and after them the server gives the real file.
  // Two dropped connections therefore make three requests for this object.
  server.script(a.path, {HttpStep{0, "", HttpFault::dropMidBody}, HttpStep{0, "", HttpFault::dropMidBody}});
  // Three error statuses and then the good answer use exactly the four tries an object gets, so
  // one more status here would fail the run.
  server.scriptStatuses(b.path, {503, 429, 500});
  server.script(c.path, {HttpStep{0, "", HttpFault::wrongBody}, HttpStep{0, "", HttpFault::shortBody}});
  // A chunked body carries no length up front but is a correct answer, so it must be taken on the
  // first request.
  server.script(d.path, {HttpStep{0, "", HttpFault::chunked}});
  writeList({soundEntry("pcm", "a.lces", a), soundEntry("pcm", "b.lces", b), soundEntry("pcm", "c.lces", c),
             soundEntry("pcm", "d.lces", d)});
  BuilderStatus s = run();
  ASSERT_EQ(s.phase, mojang::Done) << s.message;
  EXPECT_EQ(server.requestCount(a.path), 3);
  EXPECT_EQ(server.requestCount(b.path), 4);
  EXPECT_EQ(server.requestCount(c.path), 3);
  EXPECT_EQ(server.requestCount(d.path), 1);
  EXPECT_EQ(uint64_t(s.bytesDone), s.bytesTotal) << "a failed attempt's bytes are taken back";
  EXPECT_EQ(s.retrying, 0);
}

TEST_F(BuilderTest, AWrongBodyEveryTimeFailsWithTheMismatchSentence) {
  Object a = addObject(shortOgg(300.0));
  // Unlike a script, a fault set this way stays on for all requests, so the tries run out.
  server.setFault(a.path, HttpFault::wrongBody);
  writeList({soundEntry("pcm", "a.lces", a)});
  BuilderStatus s = run();
  EXPECT_EQ(s.phase, mojang::Failed);
  EXPECT_EQ(s.message,
            "Couldn't download Minecraft's files from Mojang. A file from Mojang didn't match what was expected.");
  EXPECT_EQ(server.requestCount(a.path), 4);
}

TEST_F(BuilderTest, RetryingShowsWhileAWaitIsOnAndStopEndsTheWait) {
  setRetryStepForTesting(250);  // the real waits: 2 s, then 5 s
  Object a = addObject(shortOgg(300.0));
  server.setFault(a.path, HttpFault::none);
  // More refusals than the four tries could use up, so the object can't arrive and end the run
  // before the stop does.
  server.scriptStatuses(a.path, std::vector<int>(20, 503));
  writeList({soundEntry("pcm", "a.lces", a)});
  builder.start(game, cache);
  // The waits must be long for this test: with the step of 1 from SetUp the wait could be over
  // before a poll of the status sees it.
  ASSERT_TRUE(waitFor([&] { return builder.status().retrying > 0; }, 30));
  BuilderStatus s = builder.status();
  EXPECT_EQ(s.phase, mojang::Downloading);
  builder.stop();
  ASSERT_TRUE(waitForEnd(builder, 10));
  s = builder.status();
  // A stopped run isn't a failed one: it goes back to Idle without a sentence to show.
  EXPECT_EQ(s.phase, mojang::Idle);
  EXPECT_EQ(s.message, "");
  EXPECT_EQ(s.retrying, 0);
  // The stop came during the first wait, so a second request would mean that the wait had run out
  // or been cut short into another try.
  EXPECT_EQ(server.requestCount(a.path), 1);
  EXPECT_FALSE(fs::exists(game + "mojang-files.done"));
}

TEST_F(BuilderTest, StartDuringARunDoesNothing) {
  Object a = addObject(shortOgg(300.0));
  // The late answer keeps the first run going long enough for the second start() to fall inside
  // it.
  server.setDelay(a.path, 300);
  writeList({soundEntry("pcm", "a.lces", a)});
  builder.start(game, cache);
  std::string otherGame = root.path() + "other/";
  fs::create_directories(otherGame);
  // An empty list would finish at once and leave a marker, so the marker's absence below shows
  // that the second start() was neither run nor queued.
  writeFileAtomic(otherGame + "mojang-files.json", "{\"files\": []}");
  builder.start(otherGame, cache);
  ASSERT_TRUE(waitForEnd(builder));
  EXPECT_EQ(builder.status().phase, mojang::Done);
  EXPECT_TRUE(fs::exists(game + "mojang-files.done"));
  EXPECT_FALSE(fs::exists(otherGame + "mojang-files.done"));
  EXPECT_EQ(server.requestCount(a.path), 1);
}

TEST_F(BuilderTest, StopWhileConvertingEndsIdleAndARestartFinishes) {
  std::vector<std::string> entries;
  // Enough work that the stop lands in the middle: a rate without a short
  // period makes every output frame compute its own weights.
  Object a = addObject(shortOgg(300.0, 2, 44100, 22050));
  // All 48 entries share one object, which leaves a single short download and puts nearly all the
  // time into the conversions.
  for (int i = 0; i < 48; ++i) {
    entries.push_back(soundEntry("adpcm", "s/" + std::to_string(i) + ".wav", a, ",\"rate\":48000,\"channels\":2"));
  }
  writeList(entries);
  builder.start(game, cache);
  // Waits until the downloads are over, so that the stop falls into the converting phase and the
  // cache already holds the object.
  ASSERT_TRUE(waitFor([&] { return builder.status().phase == mojang::SettingUp; }, 30));
  builder.stop();
  ASSERT_TRUE(waitForEnd(builder));
  EXPECT_EQ(builder.status().phase, mojang::Idle);
  EXPECT_FALSE(fs::exists(game + "mojang-files.done"));
  EXPECT_TRUE(fs::exists(cache + a.sha1)) << "what arrived is kept";

  // Started on the same folders without any cleaning, as a player would do it. The second run must
  // reach the full count whatever the first had already written.
  BuilderStatus s = run();
  EXPECT_EQ(s.phase, mojang::Done) << s.message;
  EXPECT_EQ(s.filesDone, 48);
  EXPECT_EQ(server.requestCount(a.path), 1) << "the second run found it in the cache";
}

TEST_F(BuilderTest, NothingIsWrittenOutsideTheGameFolder) {
  Object a = addObject(shortOgg(300.0));
  // Members that climb out, are absolute, name a drive, contain a slash or hide a NUL, and one
  // good name. The NUL name is given its length of 9, since a plain literal would end at "nul".
  std::string pack = media::hbpkPack({{"../escape.txt", "x"},
                                      {"..", "x"},
                                      {"/abs.txt", "x"},
                                      {"\\back.txt", "x"},
                                      {"c:drive.txt", "x"},
                                      {"sub/dir.txt", "x"},
                                      {std::string("nul\0/../x", 9), "x"},
                                      {"fine.txt", "inside"}});
  writeFileAtomic(game + "p.hbpk", pack);
  // Of these eight entries only the unpack into x/ stays inside the game folder with both its
  // source and its target. "ok/../../d.lces" shows that a path may not climb out from further in
  // either.
  writeList({soundEntry("pcm", "../a.lces", a), soundEntry("pcm", "/tmp/qm-abs.lces", a),
             soundEntry("pcm", "..\\\\b.lces", a), soundEntry("pcm", "c:/c.lces", a),
             soundEntry("pcm", "ok/../../d.lces", a), R"({"kind":"unpack","path":"p.hbpk","to":"../up/"})",
             R"({"kind":"unpack","path":"p.hbpk","to":"x/"})", R"({"kind":"unpack","path":"../p.hbpk","to":"y/"})"});
  BuilderStatus s = run();
  ASSERT_EQ(s.phase, mojang::Done) << s.message;
  // Entries with unsafe paths are left out before counting and don't fail the run.
  EXPECT_EQ(s.filesTotal, 1);
  EXPECT_EQ(gameFile("x/fine.txt"), "inside");

  // Outside the game folder only the (empty) cache exists; inside, only what's expected.
  std::vector<std::string> outside;
  // The root folder is the parent of the game folder, so a file that escaped by one level would be
  // listed here.
  for (const auto& e : fs::directory_iterator(root.path())) {
    outside.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, (std::vector<std::string>{"cache", "game"}));
  std::vector<std::string> inside;
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    inside.push_back(e.path().lexically_relative(game).string());
  }
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{"mojang-files.done", "mojang-files.json", "p.hbpk", "x", "x/fine.txt"}));
  EXPECT_FALSE(fs::exists("/tmp/qm-abs.lces"));
}

TEST_F(BuilderTest, PackMembersNamingAFolderAreSkippedAndLeaveNothingBehind) {
  // A backslash counts as a separator in member names, so the second and third name folders just
  // as "." does. None of them may become a file with a backslash in its name.
  std::string pack = media::hbpkPack({{".", "the folder itself"},
                                      {"trailing\\", "a folder"},
                                      {"in\\side", "another folder"},
                                      {"fine.txt", "inside"}});
  writeFileAtomic(game + "p.hbpk", pack);
  writeList({R"({"kind":"unpack","path":"p.hbpk","to":"x/"})"});
  BuilderStatus s = run();
  ASSERT_EQ(s.phase, mojang::Done) << s.message;
  std::vector<std::string> inside;
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    inside.push_back(e.path().lexically_relative(game).string());
  }
  std::sort(inside.begin(), inside.end());
  // The exact list also rules out an empty folder called "in" or "trailing", and shows that the
  // pack itself stays after unpacking.
  EXPECT_EQ(inside, (std::vector<std::string>{"mojang-files.done", "mojang-files.json", "p.hbpk", "x", "x/fine.txt"}));
}

TEST_F(BuilderTest, EntriesNamingOneOutputTakeTurnsWritingIt) {
  // Many entries, two spellings of one path, converted on several workers at
  // once: each write must replace the file whole. The file is large enough
  // (350 kB) that the writes overlap.
  Object a = addObject(shortOgg(300.0, 1, 44100, 44100 * 4));
  std::vector<std::string> entries;
  for (int i = 0; i < 40; ++i) {
    // Odd entries use a slash and even ones a backslash. Both must be recognised as one output, or
    // their writers wouldn't wait for each other.
    entries.push_back(soundEntry("pcm", i % 2 ? "sounds/same.wav" : "sounds\\\\same.wav", a));
  }
  writeList(entries);
  // Overlapping writes depend on timing, so the run is repeated. The marker of the round before
  // doesn't stop it: start() does the whole work again, as the count of 40 shows.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    BuilderStatus s = run();
    ASSERT_EQ(s.phase, mojang::Done) << s.message;
    EXPECT_EQ(s.filesDone, 40);
    mojang::AssetEntry e;
    e.kind = "pcm";
    std::string expected;
    ASSERT_TRUE(mojang::convertSoundBytes(a.bytes, e, expected));
    // A comparison of the whole file, so a mix of two writers' bytes or a cut end would be
    // noticed.
    EXPECT_EQ(gameFile("sounds/same.wav"), expected);
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(game + "sounds")) {
      names.push_back(f.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"same.wav"}) << "no temporary file is left";
  }
}

TEST_F(BuilderTest, SoundsListedSmallThatDecodeLargeStillFinish) {
  // Each decodes to 2.6 MB while listed at its 30-odd kilobytes: their files
  // pass the size from which they are written to the disk as they grow.
  Object a = addObject(shortOgg(300.0, 2, 44100, 44100 * 15));
  // Guards the test's premise: if the encoder made the object larger than 2 MiB, the entries would
  // no longer be listed small.
  ASSERT_LT(a.bytes.size(), 2097152u);
  std::vector<std::string> entries;
  for (int i = 0; i < 5; ++i) {
    entries.push_back(soundEntry("pcm", "s/" + std::to_string(i) + ".lces", a));
  }
  writeList(entries);
  BuilderStatus s = run();
  ASSERT_EQ(s.phase, mojang::Done) << s.message;
  EXPECT_EQ(s.filesDone, 5);
  // A 12-byte header and 15 s of 44100 frames with 2 bytes each, together 1,323,012 bytes. The
  // stereo source comes out as one channel because the entry asks for no other number.
  EXPECT_EQ(gameFile("s/4.lces").size(), 12u + 44100u * 15u * 2u);
}

TEST_F(BuilderTest, AnObjectLargerThanTheConversionsMemoryIsUnreadable) {
  // A good sound with bytes after its stream: a few more are read past, but
  // an object too large for the memory the conversions share is refused.
  std::string ogg = shortOgg(300.0);
  struct Case {
    size_t extra;
    // 1 MiB of extra bytes is accepted, 200 MiB is not. The sound in front is the same in both, so
    // the size alone makes the difference.
    bool converts;
  } cases[] = {{1 << 20, true}, {size_t(200) << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    // The zeros belong to the object, so hash and listed size are taken after adding them.
    // Otherwise the cached file would be rejected as wrong before any conversion.
    std::string bytes = ogg + std::string(c.extra, '\0');
    std::string sha1 = sha1Hex(bytes);
    fs::create_directories(cache);
    ASSERT_TRUE(writeFileAtomic(cache + sha1, bytes));  // already downloaded
    writeList({"{\"kind\":\"pcm\",\"path\":\"s/big.lces\",\"sha1\":" + quote(sha1) +
               ",\"size\":" + std::to_string(bytes.size()) + "}"});
    BuilderStatus s = run();
    if (c.converts) {
      EXPECT_EQ(s.phase, mojang::Done) << s.message;
      EXPECT_TRUE(fs::exists(game + "s/big.lces"));
    } else {
      EXPECT_EQ(s.phase, mojang::Failed);
      EXPECT_EQ(s.message, "A sound from Mojang couldn't be read (s/big.lces).");
    }
    fs::remove_all(game + "s");
    // A failed run keeps its downloads, so the 200 MiB object would otherwise stay on the disk.
    fs::remove_all(cache);
  }
}

TEST_F(BuilderTest, LargeObjectsGoToTheCacheAsTheyArriveAndOnlyWhenRight) {
  // Objects above a few megabytes are written as they arrive rather than
  // gathered; the same tries and sentences hold, and a failed attempt leaves
  // no temporary file in the cache.
  std::string ogg = shortOgg(300.0);
  struct Case {
    const char* name;
    std::vector<HttpStep> steps;  // answers before the good one
    HttpFault always;             // a fault on every answer
    int requests;
    const char* message;  // "" when the run finishes
  } cases[] = {
      {"whole", {}, HttpFault::none, 1, ""},
      {"chunked", {}, HttpFault::chunked, 1, ""},
      {"dropped, short, then whole",
       {HttpStep{0, "", HttpFault::dropMidBody}, HttpStep{0, "", HttpFault::shortBody}},
       HttpFault::none,
       3,
       ""},
      {"503 then whole", {HttpStep{503, "", HttpFault::none}}, HttpFault::none, 2, ""},
      {"wrong every time",
       {},
       HttpFault::wrongBody,
       4,
       "Couldn't download Minecraft's files from Mojang. A file from Mojang didn't match what was expected."},
      {"cut every time",
       {},
       HttpFault::shortBody,
       4,
       "Couldn't download Minecraft's files from Mojang. A file from Mojang didn't match what was expected."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is 6 MiB, enough to take the path for large objects, and its byte value changes
    // with each case. That gives each case its own hash, so its request count starts at zero.
    Object o = addObject(ogg + std::string(size_t(6) << 20, char(n++)));
    if (!c.steps.empty()) {
      server.script(o.path, c.steps);
    }
    // Applies to the answers after the script. With HttpFault::none the object is then served
    // whole.
    server.setFault(o.path, c.always);
    writeList({soundEntry("pcm", "s/big.lces", o)});
    BuilderStatus s = run();
    // The expected count is the scripted failures plus the good answer, or four when the fault
    // stays on.
    EXPECT_EQ(server.requestCount(o.path), c.requests);
    if (*c.message == '\0') {
      EXPECT_EQ(s.phase, mojang::Done) << s.message;
      EXPECT_EQ(uint64_t(s.bytesDone), s.bytesTotal) << "a failed attempt's bytes are taken back";
      EXPECT_TRUE(fs::exists(game + "s/big.lces"));
    } else {
      EXPECT_EQ(s.phase, mojang::Failed);
      EXPECT_EQ(s.message, c.message);
    }
    size_t left = 0;
    // Iterating a folder that doesn't exist would throw, so its absence is taken as nothing left
    // behind.
    if (fs::exists(cache)) {
      for (const auto& e : fs::directory_iterator(cache)) {
        // Only the object under its own hash may be there, as after a run that failed later. Any
        // other name, such as that of a partly written download, is counted.
        left += e.path().filename().string() != o.sha1 ? 1 : 0;
      }
    }
    EXPECT_EQ(left, 0u) << "nothing but the object itself stays in the cache";
    fs::remove_all(game + "s");
    fs::remove_all(cache);
    // Without this the marker of a finished case would still lie there during the next one.
    fs::remove(game + "mojang-files.done");
  }
}

TEST_F(BuilderTest, HostileListsEndWithTheGenericSentence) {
  for (const std::string& name : hostileNames("asset-list")) {
    SCOPED_TRACE(name);
    writeFileAtomic(game + "mojang-files.json", hostileBytes("asset-list", name));
    BuilderStatus s = run();
    EXPECT_EQ(s.phase, mojang::Failed);
    EXPECT_EQ(s.message, "Something went wrong while getting Minecraft's files.");
  }
}

TEST_F(BuilderTest, DamagedSoundsFromMojangAreUnreadable) {
  for (const std::string& name : hostileNames("ogg")) {
    SCOPED_TRACE(name);
    // The damaged bytes are served with their true hash and size, so they download as correct and
    // it is the sound reader that has to refuse them.
    Object o = addObject(hostileBytes("ogg", name));
    writeList({soundEntry("pcm", "sounds/" + name + ".lces", o)});
    BuilderStatus s = run();
    EXPECT_EQ(s.phase, mojang::Failed);
    EXPECT_EQ(s.message, "A sound from Mojang couldn't be read (sounds/" + name + ".lces).");
    // Not even the output's folder may appear when the sound can't be read.
    EXPECT_FALSE(fs::exists(game + "sounds"));
  }
}

TEST(NeedsBuild, ComparesTheMarkerWithTheList) {
  TempDir dir;
  std::string game = dir.path();
  EXPECT_FALSE(mojang::needsBuild(game)) << "no list, nothing to build";
  std::string list = "{\"files\": []}";
  dir.write("mojang-files.json", list);
  EXPECT_TRUE(mojang::needsBuild(game));
  // Blanks and line ends after the hash are ignored, but a tab there or a space in front makes the
  // marker count as different. The last case is a well-formed hash of another text.
  struct Case {
    std::string marker;
    bool needed;
  } cases[] = {{sha1Hex(list) + "\n", false},
               {sha1Hex(list), false},
               {sha1Hex(list) + "\r\n", false},
               {sha1Hex(list) + "  \n ", false},
               {sha1Hex(list) + "\t", true},
               {" " + sha1Hex(list), true},
               {"", true},
               {sha1Hex(list + " "), true}};
  for (const Case& c : cases) {
    dir.write("mojang-files.done", c.marker);
    EXPECT_EQ(mojang::needsBuild(game), c.needed) << "marker '" << c.marker << "'";
  }
  dir.write("mojang-files.done", sha1Hex(list) + "\n");
  // The added space means nothing in JSON, but the marker covers the bytes of the list and not its
  // meaning, so a new build is due.
  dir.write("mojang-files.json", list + " ");
  EXPECT_TRUE(mojang::needsBuild(game)) << "any change to the list";
}
