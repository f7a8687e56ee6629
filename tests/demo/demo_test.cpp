// The local demo world end to end: the scripted tour through the real launcher
// window (offscreen), and a game install from the nginx-served demo site that
// must end byte for byte equal to the release it was published from.
//
// Both run the real programs of this build: quillmark-demo (which starts nginx,
// the resource files and the account stand-ins on 127.0.0.1) and the demo build
// of the launcher (build/demo-launcher/, configured with the demo key).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "upd/checker.h"
#include "upd/installer.h"
#include "upd/site.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = QM_BINARY_DIR;
const std::string kSource = QM_SOURCE_DIR;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string demoLauncher() { return kBin + "/demo-launcher/quillmark-launcher"; }

// The demo's command line for a world in `world`.
std::vector<std::string> demoCommand(const std::string& world) {
  return {kBin + "/quillmark-demo", "--world",    world,
          "--key",                  kBin + "/demo/update.key",
          "--launcher",             demoLauncher(),
          "--game",                 kBin + "/stand-in-game",
          "--publish",              kBin + "/quillmark-publish",
          "--data",                 kSource + "/launcher-data/"};
}

// Starts argv with stdout and stderr into logPath; returns the process id. The
// child's environment is ours with `env` applied ({name, value}; a null value unsets).
pid_t spawn(const std::vector<std::string>& command, const std::string& logPath,
            const std::vector<std::pair<const char*, const char*>>& env = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* log = std::freopen(logPath.c_str(), "w", stdout);
    (void)log;
    dup2(1, 2);
    for (const auto& [name, value] : env) {
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    std::vector<char*> argv;
    for (const std::string& a : command) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Every file and folder below folder, as paths relative to it.
std::vector<std::string> everythingIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    found.push_back(fs::relative(entry.path(), folder).string());
  }
  return found;
}

// Waits for the process up to the deadline; its exit code, or -1 after killing it.
int waitFor(pid_t pid, std::chrono::seconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(demoLauncher()) || !fs::exists(kBin + "/quillmark-demo")) {
      GTEST_SKIP() << "no demo build of the launcher in this build (sanitizer builds leave it out)";
    }
  }
  TempDir dir{"qm-demo"};
};

TEST_F(DemoTest, TourReachesEveryStepWithoutUnexpectedRequests) {
  std::vector<std::string> command = demoCommand(dir / "world");
  // The demo build trusts the authority at this path; only this test writes it.
  command.insert(command.end(), {"--ca-bundle", kBin + "/demo/demo-ca.pem", "--auto-approve", "1", "--tour",
                                 dir / "tour"});
  std::string log = dir / "demo.log";
  // A home folder of its own, and no XDG folders: anything the demo or a program
  // it starts keeps per user would land in this home folder unless the demo
  // points it into its world.
  std::string home = dir / "home/";
  fs::create_directories(home);
  int code = waitFor(spawn(command, log,
                           {{"HOME", home.c_str()},
                            {"XDG_CONFIG_HOME", nullptr},
                            {"XDG_DATA_HOME", nullptr},
                            {"XDG_CACHE_HOME", nullptr}}),
                     std::chrono::seconds(240));
  std::string output = readText(log);
  ASSERT_EQ(code, 0) << output;
  for (const std::string& path : everythingIn(home)) {
    ADD_FAILURE() << "the demo wrote " << home << path << " outside its world";
  }
  // The stored account's sealing key is made in the world, where the tour's home
  // folder check would have found it otherwise.
  EXPECT_TRUE(fs::exists(dir / "world/xdg/config/Quillmark/seal.key")) << output;
  EXPECT_TRUE(everythingIn(dir / "world/home/").empty()) << output;

  // Every step has its picture; the contact sheet gathers them.
  for (const char* step : {"home-install", "account-code", "signed-in", "progress", "files", "launch",
                           "game-closed", "skin", "home-update", "update-progress", "updated"}) {
    EXPECT_NE(output.find(std::string("  ") + step), std::string::npos) << step << "\n" << output;
  }
  // The second release came as chunks and a patch: far less than its whole files.
  EXPECT_NE(output.find("the update downloaded"), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(dir / "tour/contact-sheet.png")) << output;
  EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
  EXPECT_NE(output.find("(nginx,"), std::string::npos) << "the site wasn't served by nginx\n" << output;

  // The stand-in game found every converted file well formed and the skin pack.
  std::string gameLog = readText(dir / "world/prefs/game.log");
  EXPECT_NE(gameLog.find(", 0 missing, 0 damaged"), std::string::npos) << gameLog;
  EXPECT_NE(gameLog.find("mojang-files.done: matches the list"), std::string::npos) << gameLog;
  EXPECT_NE(gameLog.find("skin pack: ok"), std::string::npos) << gameLog;
}

// The tour in each of the other languages: every step reached, every picture
// taken, and no text of the launcher cut to fit (the tour's CUT lines fail it).
class DemoLanguageTest : public DemoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DemoLanguageTest, TourReachesEveryStepWithNothingCut) {
  std::vector<std::string> command = demoCommand(dir / "world");
  command.insert(command.end(), {"--ca-bundle", kBin + "/demo/demo-ca.pem", "--auto-approve", "1", "--tour",
                                 dir / "tour", "--language", GetParam()});
  std::string log = dir / "demo.log";
  std::string home = dir / "home/";
  fs::create_directories(home);
  int code = waitFor(spawn(command, log, {{"HOME", home.c_str()}}), std::chrono::seconds(240));
  std::string output = readText(log);
  ASSERT_EQ(code, 0) << output;
  for (const char* step : {"home-install", "account-code", "signed-in", "progress", "files", "launch",
                           "game-closed", "skin", "home-update", "update-progress", "updated"}) {
    EXPECT_NE(output.find(std::string("  ") + step), std::string::npos) << step << "\n" << output;
  }
  EXPECT_TRUE(fs::exists(dir / "tour/contact-sheet.png")) << output;
  EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Languages, DemoLanguageTest,
                         ::testing::Values("de", "fr", "es", "pt_BR", "pl", "ru", "ja", "zh_CN"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Every regular file below folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = readText(entry.path().string());
    }
  }
  return files;
}

// Every line of nginx's access log ("METHOD URI STATUS ...") with its status.
std::vector<std::pair<int, std::string>> accessStatuses(const std::string& accessLog) {
  std::vector<std::pair<int, std::string>> answers;
  std::istringstream lines(readText(accessLog));
  for (std::string line; std::getline(lines, line);) {
    std::string method, target;
    int status = 0;
    std::istringstream(line) >> method >> target >> status;
    answers.emplace_back(status, line);
  }
  return answers;
}

// Installs the demo's first game release from the site nginx serves, with the
// launcher's own checker and installer, and compares every file with the folder
// the release was published from.
TEST_F(DemoTest, InstallFromTheNginxSiteEqualsTheRelease) {
  std::string world = dir / "world";
  std::vector<std::string> command = demoCommand(world);
  command.push_back("--serve-only");
  std::string log = dir / "serve.log";
  pid_t demo = spawn(command, log);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (readText(log).find("Serving until Ctrl-C") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << readText(log);
    int status = 0;
    ASSERT_NE(waitpid(demo, &status, WNOHANG), demo) << readText(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(readText(log).find("(nginx,"), std::string::npos) << readText(log);

  nlohmann::json state = nlohmann::json::parse(readText(world + "/world.json"));
  std::string site = "http://127.0.0.1:" + std::to_string(state.value("sitePort", 0)) + "/pc/";
  std::string game = dir / "installed/";
  fs::create_directories(game);
  ScopedEnv base("QM_UPDATE_BASE", site.c_str());
  ScopedEnv gameFolder("QM_GAME_RUN", game.c_str());
  ScopedEnv exe("QM_GAME_EXE", nullptr);

  upd::SigningKey key;
  std::string error;
  ASSERT_TRUE(upd::readSigningKey(readText(kBin + "/demo/update.key"), key, error)) << error;
  upd::UpdateSetup setup;
  setup.publicKeyHex = key.publicHex;
  setup.launcherFolder = dir / "launcher/";
  setup.stateFolder = dir / "prefs/";  // the site's memory stays in the test's folder
  upd::Checker checker(setup);
  checker.start();
  end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (checker.status().state == upd::CheckState::Checking) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  upd::CheckStatus check = checker.status();
  ASSERT_EQ(check.state, upd::CheckState::Finished) << check.message;
  ASSERT_TRUE(check.freshInstall);
  EXPECT_EQ(check.gameVersion, "1.0.0");

  upd::Installer installer;
  installer.start(upd::Installer::Game, checker);
  while (installer.busy()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  upd::InstallStatus done = installer.status();
  ASSERT_EQ(done.phase, upd::InstallPhase::Done) << done.message;

  kill(demo, SIGTERM);
  EXPECT_EQ(waitFor(demo, std::chrono::seconds(30)), 0) << readText(log);

  // Every file of the release, byte for byte; nothing else but the installed record.
  std::map<std::string, std::string> expected = filesBelow(world + "/releases/game-1.0.0/");
  ASSERT_GE(expected.size(), 5u);
  std::map<std::string, std::string> installed = filesBelow(game);
  installed.erase("qm-installed.json");
  installed.erase("qm-serial.json");
  EXPECT_EQ(installed.size(), expected.size());
  for (const auto& [path, bytes] : expected) {
    auto it = installed.find(path);
    ASSERT_NE(it, installed.end()) << path;
    EXPECT_TRUE(it->second == bytes) << path << " differs";
  }
  EXPECT_TRUE(fs::status(game + "MinecraftQuillmark.exe").permissions() != fs::perms::none);
  EXPECT_NE(fs::status(game + "MinecraftQuillmark.exe").permissions() & fs::perms::owner_exec, fs::perms::none);

  // nginx answered every request of the install with success.
  std::vector<std::pair<int, std::string>> answers = accessStatuses(world + "/logs/site-access.log");
  EXPECT_FALSE(answers.empty());
  for (const auto& [status, line] : answers) {
    EXPECT_EQ(status, 200) << line;
  }
}

}  // namespace
