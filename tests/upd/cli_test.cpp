// The quillmark check, install and repair commands, run as a separate program
// against the loopback site. The program trusts only the build's update key, so
// here (a build without one, unless configured otherwise) the check reports an
// unsigned answer, while a repair, which needs no manifest, runs to the end.
#include <signal.h>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "upd/install_state.h"
#include "upd/manifest.h"
#include "upd_fixture.h"

namespace {

struct Ran {
  int exit = -1;
  std::string out;
  std::string err;
};

class UpdCliTest : public UpdTest {
 protected:
  pid_t start(const std::vector<std::string>& args) {
    child::Options o;
    o.program = std::string(QM_BINARY_DIR) + "/quillmark";
    EXPECT_TRUE(fileExists(o.program)) << o.program << " is built with the tests";
    o.arguments = args;
    // The environment is the fixture's: QM_UPDATE_BASE and QM_GAME_RUN point at this test's site and folder.
    // and its sentences are the English ones whatever language the machine speaks.
    o.environment = child::environmentWithout([](const std::string& name) { return name == "LC_ALL"; });
    o.environment.push_back("LC_ALL=C");
    o.input = "/dev/null";
    o.output = dir / "out.txt";
    o.errors = dir / "err.txt";
    return child::start(o);
  }

  Ran finish(pid_t pid) {
    Ran ran;
    child::End end = child::waitFor(pid, 60, "quillmark");
    ran.exit = end.exited ? end.code : -1;
    ran.out = readFileText(dir / "out.txt");
    ran.err = readFileText(dir / "err.txt");
    return ran;
  }

  Ran quillmark(const std::vector<std::string>& args) { return finish(start(args)); }
};

const Files kRelease = {{"MinecraftQuillmark.exe", "game"}, {"data/world.pak", noiseContent(200000, 3)}};

TEST_F(UpdCliTest, CheckReportsWithTheBuildsKey) {
  publish("game", "1.0.0", kRelease);
  Ran ran = quillmark({"check", "--json"});
  nlohmann::json status = nlohmann::json::parse(ran.out, nullptr, false);
  ASSERT_TRUE(status.is_object()) << ran.out << ran.err;
  if (upd::builtInUpdateKey().empty()) {
    EXPECT_EQ(ran.exit, 1);
    EXPECT_EQ(status["state"], "Failed");
    EXPECT_EQ(status["message"], "The update site's answer isn't signed by Quillmark, so it was ignored.");
  } else {
    EXPECT_EQ(status["state"], "Finished");  // a build with a key: this test's site isn't signed by it either
  }
  EXPECT_EQ(status["freshInstall"], true);
  EXPECT_EQ(status["gameInstalled"], false);
  for (const char* key : {"gameVersion", "installedVersion", "gameUpdate", "launcherUpdates", "launcherUpdate",
                          "launcherVersion"}) {
    EXPECT_TRUE(status.contains(key)) << key;
  }

  ran = quillmark({"install"});
  EXPECT_EQ(ran.exit, 1);
  EXPECT_NE(ran.err.find("isn't signed by Quillmark"), std::string::npos) << ran.err;
  EXPECT_FALSE(folderExists(gameDir() + ".qm-update")) << "nothing is written for an unsigned answer";

  EXPECT_EQ(quillmark({"check", "--bogus"}).exit, 2);
  EXPECT_EQ(quillmark({"install", "extra"}).exit, 2);
}

TEST_F(UpdCliTest, RepairReplacesDamagedFiles) {
  publish("game", "1.0.0", kRelease);
  ASSERT_EQ(installGame().phase, upd::InstallPhase::Done);
  dir.write("game/data/world.pak", "damaged");
  Ran ran = quillmark({"repair"});
  EXPECT_EQ(ran.exit, 0) << ran.err;
  EXPECT_EQ(ran.out, "1 file was replaced. Your worlds and settings weren't touched.\n");
  EXPECT_EQ(readFileText(gameDir() + "data/world.pak"), kRelease.at("data/world.pak"));
  EXPECT_NE(ran.err.find("Checking every file"), std::string::npos) << "progress lines go to stderr";

  ran = quillmark({"repair"});
  EXPECT_EQ(ran.exit, 0);
  EXPECT_EQ(ran.out, "Every file was fine.\n");

  removeTree(gameDir());
  ran = quillmark({"repair"});
  EXPECT_EQ(ran.exit, 1);
  EXPECT_NE(ran.err.find("This game folder wasn't installed by the launcher.\n"), std::string::npos) << ran.err;
}

TEST_F(UpdCliTest, InterruptStopsCleanlyAndKeepsWhatArrived) {
  publish("game", "1.0.0", kRelease);
  ASSERT_EQ(installGame().phase, upd::InstallPhase::Done);
  dir.write("game/data/world.pak", "damaged");
  std::string sha1 = sha1Hex(kRelease.at("data/world.pak"));
  std::string object = "/pc/objects/" + sha1.substr(0, 2) + "/" + sha1;
  server.setFault(object, HttpFault::stall);
  server.resetCounts();

  pid_t pid = start({"repair"});
  (void)waitFor([&] { return server.requestCount(object) != 0; }, 30);  // the next line says what came instead
  ASSERT_EQ(server.requestCount(object), 1);
  kill(pid, SIGINT);
  Ran ran = finish(pid);
  server.releaseStalls();
  EXPECT_EQ(ran.exit, 1);
  EXPECT_NE(ran.err.find("Stopped.\n"), std::string::npos) << ran.err;
  EXPECT_TRUE(folderExists(gameDir() + ".qm-update")) << "the staging folder is kept";
  EXPECT_EQ(readFileText(gameDir() + "data/world.pak"), "damaged");
}

// What `check` tells besides the offer: the refused answer's sentence, a damaged
// memory of the site (set aside), and an update cut off half way, which is never
// "up to date" whatever the record says.
TEST_F(UpdCliTest, CheckSaysWhatItRefusedWhatWasDamagedAndWhatNeedsFinishing) {
  std::string list = publish("game", "1.0.0", kRelease);
  dir.write("game/qm-installed.json", list);
  dir.write("game/MinecraftQuillmark.exe", "game");
  ASSERT_TRUE(upd::writeUpdateMark(gameDir(), "qm-installed.json", list));
  const std::string damaged = "{\"serials\":{";  // cut short
  dir.write("prefs/update-site.json", damaged);

  // This build's key doesn't sign the test's site (see above): the answer is refused.
  Ran ran = quillmark({"check"});
  EXPECT_EQ(ran.exit, 1);
  EXPECT_NE(ran.out.find("message:            The update site's answer isn't signed by Quillmark, so it was ignored.\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("game:               an interrupted update to 1.0.0 needs finishing"), std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.out.find("up to date"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("note:               What the launcher remembered of the update site"), std::string::npos)
      << ran.out;
  EXPECT_EQ(readFileText(prefsDir() + "update-site.json.damaged"), damaged);

  ran = quillmark({"check", "--json"});
  nlohmann::json status = nlohmann::json::parse(ran.out, nullptr, false);
  ASSERT_TRUE(status.is_object()) << ran.out << ran.err;
  EXPECT_EQ(status["refused"], true);
  EXPECT_EQ(status["refusal"], "The update site's answer wasn't signed by Quillmark.");
  EXPECT_EQ(status["updateInterrupted"], true);
  EXPECT_EQ(status["interruptedVersion"], "1.0.0");
  EXPECT_EQ(status["note"], "") << "set aside once, and said once";

  ran = quillmark({"install"});
  EXPECT_EQ(ran.exit, 1);
  EXPECT_EQ(readFileText(gameDir() + "qm-installed.json"), list) << "nothing is done on a refused answer";
}

}  // namespace
