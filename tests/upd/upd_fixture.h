// A loopback update site made by the publishing code, a game folder and a
// launcher folder in a temporary folder, and helpers to run the checker and
// the installer against them with deadlines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <thread>

#include "net/web.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "upd/checker.h"
#include "upd/installer.h"
#include "upd/site.h"
#include "util/sha1.h"

using Files = std::map<std::string, std::string>;  // path -> content

inline std::string readFileText(const std::string& path) {
  std::string text;
  (void)readFile(path, text, 256 * kFileMiB);  // "" for a missing file is what the tests compare against
  return text;
}

// Content that zlib packs well, and content that it can't: sizes stay exact.
inline std::string textContent(size_t size, unsigned seed) {
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    s += "line " + std::to_string(seed) + " of a game file, number " + std::to_string(s.size()) + "\n";
  }
  s.resize(size);
  return s;
}

inline std::string noiseContent(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = char(x);
  }
  return s;
}

// Waits for a started check to end (a hang fails the test after `seconds`).
inline upd::CheckStatus waitCheck(const upd::Checker& checker, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    upd::CheckStatus s = checker.status();
    if (s.state != upd::CheckState::Checking) {
      return s;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the check didn't finish";
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits for a started run to end (a hang cancels it and fails the test after `seconds`).
inline upd::InstallStatus waitRun(upd::Installer& installer, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (installer.busy()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the installer didn't finish";
      installer.cancel();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return installer.status();
}

class UpdTest : public ::testing::Test {
 protected:
  UpdTest()
      : key(upd::newSigningKey()),
        baseEnv("QM_UPDATE_BASE", server.url("/pc/").c_str()),
        gameEnv("QM_GAME_RUN", (dir.path() + "game").c_str()),
        exeEnv("QM_GAME_EXE", nullptr),
        noUpdateEnv("QM_LAUNCHER_NOUPDATE", nullptr) {
    std::string site = siteFolder();
    server.handlePrefix("/pc/", [site](const HttpRequest& request) {
      HttpReply reply;
      std::string bytes;
      if (!readFile(site + request.path.substr(4), bytes, 256 * kFileMiB)) {
        reply.status = 404;
        reply.body = "no such file";
        return reply;
      }
      reply.body = std::move(bytes);
      return reply;
    });
    setRetryStepForTesting(1);  // the retry rule's waits pass 250 times faster
  }
  ~UpdTest() override { setRetryStepForTesting(250); }

  std::string siteFolder() const { return dir.path() + "site/"; }
  std::string gameDir() const { return dir.path() + "game/"; }
  std::string launcherDir() const { return dir.path() + "launcher/"; }

  // Publishes files as the channel's current release; returns the list text.
  std::string publish(const std::string& channel, const std::string& version, const Files& files, int level = 6) {
    std::string from = dir.path() + "from-" + std::to_string(++published) + "/";
    EXPECT_TRUE(makeFolders(from));
    for (const auto& [path, content] : files) {
      dir.write("from-" + std::to_string(published) + "/" + path, content);
    }
    upd::ReleaseOptions options;
    options.site = siteFolder();
    options.from = from;
    options.channel = channel;
    options.version = version;
    options.level = level;
    upd::ReleaseResult result;
    std::string error;
    EXPECT_TRUE(upd::publishRelease(options, key, result, error)) << error;
    return result.listText;
  }

  // Stores content as an object on the site (for lists written by hand).
  void storeObject(const std::string& content) {
    uint64_t packed = 0;
    std::string error;
    EXPECT_TRUE(upd::storeObject(siteFolder(), content, sha1Hex(content), 6, packed, error)) << error;
  }

  // Puts a hand-written list on the site and signs a manifest that names it as
  // the channel's release (the other channel's entry is kept).
  void offerList(const std::string& channel, const std::string& version, const std::string& listText) {
    std::string url = "lists/custom-" + std::to_string(++published) + ".json";
    dir.write("site/" + url, listText);
    nlohmann::json payload = nlohmann::json::object();
    std::string old = readFileText(siteFolder() + "latest.json");
    if (!old.empty()) {
      payload = nlohmann::json::parse(nlohmann::json::parse(old)["body"].get<std::string>());
    }
    payload["windows"][channel] = {{"version", version}, {"sha1", sha1Hex(listText)}, {"url", url}};
    dir.write("site/latest.json", upd::makeEnvelope(payload.dump(), key));
  }

  upd::UpdateSetup setup() const {
    upd::UpdateSetup s;
    s.publicKeyHex = key.publicHex;
    s.launcherFolder = launcherDir();
    s.launcherExe = launcherDir() + "quillmark-launcher";
    return s;
  }

  // Runs a check to its end (a hang fails the test after 30 s).
  upd::CheckStatus check(upd::Checker& checker) {
    checker.start();
    return waitCheck(checker);
  }

  upd::InstallStatus run(upd::Installer::Kind kind, const upd::Checker& checker) {
    upd::Installer installer;
    installer.start(kind, checker);
    return waitRun(installer);
  }

  // Checks, then runs a game install or update.
  upd::InstallStatus installGame() {
    upd::Checker checker(setup());
    upd::CheckStatus s = check(checker);
    EXPECT_EQ(s.state, upd::CheckState::Finished) << s.message;
    return run(upd::Installer::Game, checker);
  }

  // Every file below a folder, relative path -> content.
  Files filesIn(const std::string& folder) const {
    Files files;
    collect(folder, "", files);
    return files;
  }

  TempDir dir{"qm-upd"};
  HttpServer server;
  upd::SigningKey key;
  ScopedEnv baseEnv;
  ScopedEnv gameEnv;
  ScopedEnv exeEnv;
  ScopedEnv noUpdateEnv;
  int published = 0;

 private:
  static void collect(const std::string& root, const std::string& relative, Files& out) {
    std::vector<std::string> names;
    if (!platform::folderEntries(root + relative, names)) {
      return;
    }
    for (const std::string& name : names) {
      platform::FileInfo info;
      if (!platform::fileInfo(root + relative + name, info)) {
        continue;
      }
      if (info.isFolder) {
        collect(root, relative + name + "/", out);
      } else {
        std::string bytes;
        (void)readFile(root + relative + name, bytes, 256 * kFileMiB);  // "" for what can't be read
        out[relative + name] = bytes;
      }
    }
  }
};
