// End to end: the stand-in game reading what the launcher hands the game, and
// the quillmark commands that write the skin pack and start the game.
#include <gtest/gtest.h>

#include "game/game_launch.h"
#include "game_test_support.h"
#include "platform/file_mode.h"
#include "platform/process.h"
#include "skins/test_pictures.h"
#include "support/media.h"
#include "util/bytes.h"
#include "util/sha1.h"

using gametest::World;

namespace {

// Builds a 12-byte header (tag, rate, data length in bytes) followed by 16-bit samples. With 300
// samples the length field says 600 and the whole file has 612 bytes.
std::string lces(uint32_t rate, size_t samples) {
  std::string s = "LCES";
  util::putU32(s, rate);
  util::putU32(s, uint32_t(samples * 2));
  s += std::string(samples * 2, '\x01');
  return s;
}

// A mono IMA ADPCM WAVE of one block, laid out as the game expects.
std::string imaWave(uint32_t rate, uint32_t frames) {
  // A mono block of 2048 bytes starts with a 4-byte header that holds one sample; the other 2044
  // bytes hold two 4-bit samples each, so 1 + 2044 * 2 = 4089. Changing the block size means
  // changing this too.
  const uint32_t samplesPerBlock = 4089;
  std::string s = "RIFF";
  // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 28 for the fmt chunk, 12 for fact and
  // 8 for the data header make 52, plus the block itself.
  util::putU32(s, 2048 + 52);
  s += "WAVEfmt ";
  util::putU32(s, 20);
  util::putU16(s, 0x11);
  util::putU16(s, 1);
  util::putU32(s, rate);
  // Average bytes per second, rounded down: 44100 * 2048 / 4089 gives 22087. The product is taken
  // in 64 bits so that a large rate can't overflow before the division.
  util::putU32(s, uint32_t(uint64_t(rate) * 2048 / samplesPerBlock));
  util::putU16(s, 2048);
  util::putU16(s, 4);
  util::putU16(s, 2);
  util::putU16(s, uint16_t(samplesPerBlock));
  s += "fact";
  util::putU32(s, 4);
  // The real length in samples. It may be below 4089, as with the 100 used below, and the rest of
  // the block is then padding.
  util::putU32(s, frames);
  s += "data";
  util::putU32(s, 2048);
  s += std::string(2048, '\0');
  return s;
}

// The value of a key in a key=value text.
std::string valueOf(const std::string& text, const std::string& key) {
  // Including the equals sign in the key keeps "id" from matching a longer key such as "idle=". A
  // missing key gives an empty string, the same as a key with an empty value.
  std::string line = gametest::logLine(text, key + "=");
  return line.empty() ? line : line.substr(key.size() + 1);
}

// Runs a program to its end with its output in a file; returns the exit code (-1 when it didn't run).
int run(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
        const std::string& outputFile) {
  platform::ProcessOptions o;
  o.program = "/bin/sh";
  // The shell takes the program as $0 and the rest as "$@", so a path with spaces, such as "my
  // skin.png", needs no quoting. exec replaces the shell, so the exit code or signal seen is the
  // program's own. The redirection empties the output file on each run, so a test reads only the
  // latest output.
  o.arguments = {"-c", "exec \"$0\" \"$@\" > \"$QM_TEST_OUTPUT\" 2>&1", program};
  o.arguments.insert(o.arguments.end(), args.begin(), args.end());
  o.folder = folder;
  o.setVariables = {{"QM_TEST_OUTPUT", outputFile}, {"LC_ALL", "C"}};  // English sentences
  platform::Process p;
  int error = 0;
  // A failed start skips the wait. A program still running at the deadline also gives -1, as does
  // one ended by a signal, so -1 never passes for an expected exit code.
  if (!platform::startProcess(o, p, error) || !p.wait(gametest::kDeadlineMs)) {
    return -1;
  }
  return p.lastEnd().signalled ? -1 : p.lastEnd().code;
}

}  // namespace

TEST(StandInGame, ChecksTheConvertedFilesTheListNames) {
  ASSERT_NO_FATAL_FAILURE(gametest::requirePrograms());
  World world;
  const std::string& g = world.game();
  // Beside sound entries the list names a damaged file, a missing one, a path that leaves the game
  // folder and an unknown kind. The last two are never written to disk, yet they must not be
  // reported as missing.
  std::string list = R"({"files": [
    {"kind": "pcm", "path": "sounds/a.lces", "sha1": "x"},
    {"kind": "adpcm", "path": "music/b.wav", "channels": 1},
    {"kind": "png", "path": "textures/c.png", "entry": "c.png"},
    {"kind": "pcm", "path": "sounds/bad.lces"},
    {"kind": "adpcm", "path": "music/missing.wav"},
    {"kind": "unpack", "path": "packs/p.hbpk", "to": "unpacked/"},
    {"kind": "pcm", "path": "../outside.lces"},
    {"kind": "something", "path": "other.bin"}
  ]})";
  ASSERT_TRUE(makeFolders(g + "sounds") && makeFolders(g + "music") && makeFolders(g + "textures") &&
              makeFolders(g + "packs") && makeFolders(g + "unpacked"));
  ASSERT_TRUE(writeFileAtomic(g + "mojang-files.json", list));
  // The marker holds the SHA-1 of the list's exact bytes, so it must be computed from the same
  // string that was written.
  ASSERT_TRUE(writeFileAtomic(g + "mojang-files.done", sha1Hex(list) + "\n"));
  ASSERT_TRUE(writeFileAtomic(g + "sounds/a.lces", lces(22050, 300)));
  ASSERT_TRUE(writeFileAtomic(g + "music/b.wav", imaWave(44100, 100)));
  ASSERT_TRUE(writeFileAtomic(g + "textures/c.png", testpics::solidPng(16, 8)));
  // Cut to 100 bytes, the file keeps its header, which still promises 600 bytes of data. That
  // mismatch is what the log reports below.
  ASSERT_TRUE(writeFileAtomic(g + "sounds/bad.lces", lces(22050, 300).substr(0, 100)));
  ASSERT_TRUE(writeFileAtomic(g + "packs/p.hbpk", media::hbpkPack({{"member.txt", "hello"}})));
  ASSERT_TRUE(writeFileAtomic(g + "unpacked/member.txt", "hello"));

  std::string log;
  ASSERT_NO_FATAL_FAILURE(gametest::launchAndWait(world, "", log));
  // The results add up to the listed total, 5 + 1 + 1 = 7, although the JSON has eight entries.
  EXPECT_EQ(gametest::logLine(log, "mojang-files:"), "mojang-files: 7 listed, 5 well formed, 1 missing, 1 damaged");
  EXPECT_EQ(gametest::logLine(log, "mojang-files.done:"), "mojang-files.done: matches the list");
  EXPECT_NE(log.find("  missing: music/missing.wav\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  damaged: sounds/bad.lces (data length 600 for a file of 100 bytes)\n"), std::string::npos)
      << log;
  EXPECT_EQ(gametest::logLine(log, "skin pack:"), "skin pack: none");

  // Any change to the list makes the marker stale.
  ASSERT_TRUE(writeFileAtomic(g + "mojang-files.json", list + " "));
  ASSERT_NO_FATAL_FAILURE(gametest::launchAndWait(world, "", log));
  EXPECT_EQ(gametest::logLine(log, "mojang-files.done:"), "mojang-files.done: stale");
}

TEST(StandInGame, ChangesPathTracingOnClosingWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(gametest::requirePrograms());
  World world;
  ScopedEnv enable("QM_STAND_IN_ENABLED", "1");
  ASSERT_TRUE(writeFileAtomic(world.game() + "pathtracing.ini", "# kept\nenabled=0\nscale=0.5\n"));
  std::string error;
  ASSERT_TRUE(launchGame("", error)) << error;
  ASSERT_TRUE(waitForGame(gametest::kDeadlineMs));
  // Just the enabled line may change; the comment and the scale must survive.
  EXPECT_EQ(world.read(world.game() + "pathtracing.ini"), "# kept\nenabled=1\nscale=0.5\n");
}

// The command line: a pack written by "quillmark skin pack" is read back by the
// stand-in game that "quillmark launch --wait" starts with the chosen display mode.
TEST(StandInGame, CommandLineSkinPackAndLaunch) {
  ASSERT_NO_FATAL_FAILURE(gametest::requirePrograms());
  const std::string quillmark = gametest::program("quillmark");
  ASSERT_TRUE(platform::isExecutable(quillmark)) << "build the quillmark target first";
  World world;
  TempDir work("qm-cli");
  SkinPicture slim = testpics::coordinates(64, 64);
  std::string skinPath = work.write("my skin.png", testpics::png(slim));
  std::string out = work / "out.txt";

  EXPECT_EQ(run(quillmark, {"skin", "pack", skinPath, "--slim"}, work.path(), out), 0) << work.read("out.txt");
  std::string said = work.read("out.txt");
  EXPECT_EQ(said.rfind("Wrote dlcskin", 0), 0u) << said;
  EXPECT_NE(said.find("(slim arms)"), std::string::npos) << said;

  // The same skin and options a second time: the command must notice that the pack is already up
  // to date, and still succeed.
  EXPECT_EQ(run(quillmark, {"skin", "pack", skinPath, "--slim"}, work.path(), out), 0);
  EXPECT_NE(work.read("out.txt").find("nothing was written"), std::string::npos) << work.read("out.txt");
  // Exit codes separate the two kinds of failure: 1 when the work itself fails, here on an
  // unreadable picture, and 2 when the command line is wrong, as with the missing path and the
  // unknown option below.
  EXPECT_EQ(run(quillmark, {"skin", "pack", work / "missing.png"}, work.path(), out), 1);
  EXPECT_EQ(work.read("out.txt"), "quillmark: The launcher couldn't read " + work / "missing.png" + "\n");
  EXPECT_EQ(run(quillmark, {"skin", "pack"}, work.path(), out), 2);
  EXPECT_EQ(run(quillmark, {"skin", "pack", skinPath, "--thin"}, work.path(), out), 2);

  // The commands run as separate processes, so the display choice reaches them through
  // launcher.cfg in the World's preferences folder.
  ASSERT_TRUE(writeFileAtomic(world.prefs() + "launcher.cfg", "display=2\n"));
  ScopedEnv code("QM_STAND_IN_EXIT", "0");
  EXPECT_EQ(run(quillmark, {"launch", "--wait"}, work.path(), out), 0) << work.read("out.txt");
  said = work.read("out.txt");
  EXPECT_EQ(said.rfind("Starting the game (window 1920x1080, process ", 0), 0u) << said;
  EXPECT_NE(said.find("The Game Closed: The game stopped straight after starting."), std::string::npos) << said;
  EXPECT_NE(said.find("The game ended with exit code 0 after "), std::string::npos) << said;

  std::string log = world.waitForLog("exit code");
  EXPECT_EQ(gametest::logLine(log, "display:"), "display: window 1920x1080");
  std::string id = valueOf(world.read(world.game() + "java-skin.txt"), "id");
  ASSERT_EQ(id.rfind("dlcskin", 0), 0u);
  EXPECT_EQ(gametest::logLine(log, "skin pack:"), "skin pack: ok, " + id + ", 64 x 64, slim arms, ANIM 0x80000");
  EXPECT_EQ(gametest::logLine(log, "skin select:"), "skin select: new=" + id + " old= force=0");

  // A damaged pack is reported as such.
  std::string packPath = world.game() + "Windows64Media/DLC/Java Skin/JavaSkin.pck";
  std::string pack = world.read(packPath);
  ASSERT_TRUE(writeFileAtomic(packPath, pack.substr(0, pack.size() - 10)));
  // Without this, waitForLog could accept the earlier run's log, which already holds an exit code.
  std::remove((world.prefs() + "game.log").c_str());
  EXPECT_EQ(run(quillmark, {"launch", "--wait"}, work.path(), out), 0) << work.read("out.txt");
  log = world.waitForLog("exit code");
  EXPECT_EQ(gametest::logLine(log, "skin pack:"), "skin pack: damaged, file data cut short");

  // A game that fails its start is reported with a non-zero exit.
  ScopedEnv failing("QM_STAND_IN_EXIT", "3");
  // The command doesn't pass the game's code on: 3 becomes 1, and the real number appears in the
  // text.
  EXPECT_EQ(run(quillmark, {"launch", "--wait"}, work.path(), out), 1);
  EXPECT_NE(work.read("out.txt").find("The game ended with exit code 3"), std::string::npos) << work.read("out.txt");

  ScopedEnv noGame("QM_GAME_EXE", (world.game() + "nothing.exe").c_str());
  EXPECT_EQ(run(quillmark, {"launch"}, work.path(), out), 1);
  EXPECT_EQ(work.read("out.txt"), "quillmark: Can't Start the Game\nThe game isn't installed yet.\nIt should be at " +
                                      world.game() + "nothing.exe\n");
}
