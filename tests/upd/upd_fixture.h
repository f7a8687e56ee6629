// A loopback update site made by the publishing code, a game folder and a
// launcher folder in a temporary folder, and helpers to run the checker and
// the installer against them with deadlines.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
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
#include "upd/install_state.h"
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

// `bytes` with `length` bytes turned into others (XOR `mask`) at each offset of
// `at`, in place: the same size, a patch away.
inline std::string flipped(const std::string& bytes, std::initializer_list<size_t> at, size_t length,
                           unsigned char mask) {
  std::string out = bytes;
  for (size_t from : at) {
    for (size_t i = 0; i < length && from + i < out.size(); ++i) {
      out[from + i] = char(out[from + i] ^ mask);
    }
  }
  return out;
}

// The content as one zlib stream, the way the site's objects are packed.
inline std::string zlibPack(const std::string& content, int level = 6) {
  uLongf length = compressBound(uLong(content.size()));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(content.data()),
            uLong(content.size()), level);
  out.resize(length);
  return out;
}

// A file of the site as a static server gives it: with an ETag, a 304 for a
// request that already has it, and the asked-for range when the request has a
// Range header whose If-Range (if any) still names it. cpp-httplib cuts a body
// to the request's range by itself (whatever the status), so a whole answer to a
// request with a range goes out chunked, which it can't cut.
inline HttpReply siteFileReply(const HttpRequest& request, std::string bytes) {
  HttpReply reply;
  std::string etag = "\"" + sha1Hex(bytes).substr(0, 16) + "\"";
  reply.headers.push_back({"ETag", etag});
  if (request.header("If-None-Match") == etag) {
    reply.status = 304;
    return reply;
  }
  if (request.hasHeader("Range")) {
    std::string ifRange = request.header("If-Range");
    if (ifRange.empty() || ifRange == etag) {
      reply.status = 206;
    } else {
      reply.fault = HttpFault::chunked;
    }
  }
  reply.body = std::move(bytes);
  return reply;
}

// The site folder's file a "/pc/..." request names, answered as siteFileReply
// answers; 404 when the site has no such file.
inline HttpReply siteAnswer(const std::string& site, const HttpRequest& request) {
  std::string bytes;
  if (!readFile(site + request.path.substr(4), bytes, 256 * kFileMiB)) {
    HttpReply reply;
    reply.status = 404;
    reply.body = "no such file";
    return reply;
  }
  return siteFileReply(request, std::move(bytes));
}

// The first byte a request's "Range: bytes=N-" asks for; 0 without one.
inline uint64_t rangeStart(const HttpRequest& request) {
  std::string range = request.header("Range");
  return range.rfind("bytes=", 0) == 0 ? std::strtoull(range.c_str() + 6, nullptr, 10) : 0;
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

// What a child process does for the tests that cut, kill or trace an install:
// a check of the parent's site signed with `keyHex`, then, when `wanted` takes
// the check (none: always), an install of `kind` that must end Done.
inline void checkThenInstall(upd::UpdateSetup setup, const char* keyHex, upd::Installer::Kind kind,
                             const std::function<bool(const upd::CheckStatus&)>& wanted = nullptr) {
  setup.publicKeyHex = keyHex;
  upd::Checker checker(setup);
  checker.start();
  upd::CheckStatus c = waitCheck(checker);
  ASSERT_EQ(c.state, upd::CheckState::Finished) << c.message;
  if (wanted && !wanted(c)) {
    return;
  }
  upd::Installer installer;
  installer.start(kind, checker);
  upd::InstallStatus s = waitRun(installer);
  ASSERT_EQ(s.phase, upd::InstallPhase::Done) << s.message;
}

class UpdTest : public ::testing::Test {
 protected:
  UpdTest()
      : key(upd::newSigningKey()),
        baseEnv("QM_UPDATE_BASE", server.url("/pc/").c_str()),
        gameEnv("QM_GAME_RUN", (dir.path() + "game").c_str()),
        exeEnv("QM_GAME_EXE", nullptr),
        noUpdateEnv("QM_LAUNCHER_NOUPDATE", nullptr),
        prefsEnv("QM_LAUNCHER_PREFS", (dir.path() + "prefs/").c_str()) {
    std::string site = siteFolder();
    server.handlePrefix("/pc/", [site](const HttpRequest& request) { return siteAnswer(site, request); });
    setRetryStepForTesting(1);  // the retry rule's waits pass 250 times faster
  }
  ~UpdTest() override { setRetryStepForTesting(250); }

  std::string siteFolder() const { return dir.path() + "site/"; }
  std::string prefsDir() const { return dir.path() + "prefs/"; }
  std::string gameDir() const { return dir.path() + "game/"; }
  std::string launcherDir() const { return dir.path() + "launcher/"; }

  // Publishes files as the channel's current release; returns the list text.
  std::string publish(const std::string& channel, const std::string& version, const Files& files, int level = 6) {
    upd::ReleaseOptions options = releaseDefaults;
    options.level = level;
    return publishWith(channel, version, files, options);
  }

  // The same with the publisher's other options (chunks, patches, serial...).
  std::string publishWith(const std::string& channel, const std::string& version, const Files& files,
                          upd::ReleaseOptions options, upd::ReleaseResult* out = nullptr) {
    std::string from = dir.path() + "from-" + std::to_string(++published) + "/";
    EXPECT_TRUE(makeFolders(from));
    for (const auto& [path, content] : files) {
      dir.write("from-" + std::to_string(published) + "/" + path, content);
    }
    options.site = siteFolder();
    options.from = from;
    options.channel = channel;
    options.version = version;
    upd::ReleaseResult result;
    std::string error;
    EXPECT_TRUE(upd::publishRelease(options, key, result, error)) << error;
    if (out != nullptr) {
      *out = result;
    }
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

  // The entry a list gives for `path` (a missing one fails the test).
  upd::FileEntry entryOf(const std::string& listText, const std::string& path) {
    upd::FileList list;
    EXPECT_TRUE(upd::parseFileList(listText, list));
    for (const upd::FileEntry& e : list.files) {
      if (e.path == path) {
        return e;
      }
    }
    ADD_FAILURE() << path << " isn't listed";
    return upd::FileEntry();
  }

  upd::UpdateSetup setup() const {
    upd::UpdateSetup s;
    s.publicKeyHex = key.publicHex;
    s.launcherFolder = launcherDir();
    s.launcherExe = launcherDir() + "quillmark-launcher";
    s.stateFolder = prefsDir();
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

  // The files a release put in a folder: everything but the record and the serial
  // floor the installer keeps beside it. A staging folder left behind shows.
  Files releaseFilesIn(const std::string& folder) const {
    Files files = filesIn(folder);
    files.erase("qm-installed.json");
    files.erase(upd::serialFloorName("qm-installed.json"));
    return files;
  }

  // The same without the staging folder, for runs that keep what they staged.
  Files placedFilesIn(const std::string& folder) const {
    Files files = releaseFilesIn(folder);
    for (auto it = files.begin(); it != files.end();) {
      it = it->first.rfind(".qm-update/", 0) == 0 ? files.erase(it) : std::next(it);
    }
    return files;
  }

  // Checks and runs a game install or update, watching the most downloads that
  // ever waited to try again at once. baseForTheRun (may be null): the update
  // site's address for the run, after the check used the usual one.
  upd::InstallStatus installWatchingRetries(int& mostRetrying, const char* baseForTheRun = nullptr) {
    upd::Checker checker(setup());
    upd::CheckStatus c = check(checker);
    EXPECT_EQ(c.state, upd::CheckState::Finished) << c.message;
    std::unique_ptr<ScopedEnv> base;
    if (baseForTheRun != nullptr) {
      base = std::make_unique<ScopedEnv>("QM_UPDATE_BASE", baseForTheRun);
    }
    upd::Installer installer;
    installer.start(upd::Installer::Game, checker);
    mostRetrying = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (installer.busy() && std::chrono::steady_clock::now() < deadline) {
      mostRetrying = std::max(mostRetrying, int(installer.status().retrying));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return waitRun(installer);
  }

  TempDir dir{"qm-upd"};
  HttpServer server;
  upd::SigningKey key;
  ScopedEnv baseEnv;
  ScopedEnv gameEnv;
  ScopedEnv exeEnv;
  ScopedEnv noUpdateEnv;
  ScopedEnv prefsEnv;  // for the quillmark program the CLI tests start
  int published = 0;
  upd::ReleaseOptions releaseDefaults;  // what publish() publishes with (besides its level)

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
