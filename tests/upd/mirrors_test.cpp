// Mirrors of the site's content named by the signed manifest: an install spread
// over the update base and its mirrors ends byte-exact whatever the bad ones do
// (refuse connections, serve the previous release, corrupt bytes), and one whose
// update base dies half way finishes from the mirrors. Mirrors that are nginx
// serve a copy of the site as a maker would host it; the ones with a fault are
// cpp-httplib servers.
#include <ctime>

#include "nginx_site.h"
#include "upd/file_list.h"
#include "upd/site_memory.h"
#include "upd_fixture.h"

namespace {

// The site's files in a folder of their own: a mirror that stays at this release.
void copySite(const Files& files, TempDir& dir, const std::string& into) {
  for (const auto& [path, bytes] : files) {
    dir.write(into + path, bytes);
  }
}

// Every 100th byte of the body turned into another.
HttpReply corrupted(HttpReply reply) {
  for (size_t i = 99; i < reply.body.size(); i += 100) {
    reply.body[i] = char(reply.body[i] ^ 0x5A);
  }
  return reply;
}

int objectRequests(const HttpServer& s) {
  int n = 0;
  for (const HttpRequest& r : s.requests()) {
    n += r.path.rfind("/pc/objects/", 0) == 0 ? 1 : 0;
  }
  return n;
}

class MirrorsTest : public UpdTest {};

TEST_F(MirrorsTest, AnInstallSpreadOverMirrorsEndsByteExact) {
  struct Case {
    const char* name;
    bool badMirrors;   // one refuses connections, one serves the previous release, one corrupts bytes
    bool primaryDies;  // the update base stops half way through the objects
  };
  const Case cases[] = {
      {"three bad mirrors beside the update base", true, false},
      {"the update base dies half way", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir{"qm-mirrors"};
    ScopedEnv game("QM_GAME_RUN", (caseDir.path() + "game").c_str());
    ScopedEnv prefs("QM_LAUNCHER_PREFS", (caseDir.path() + "prefs/").c_str());
    upd::UpdateSetup s = setup();
    s.stateFolder = caseDir.path() + "prefs/";
    // Ten files, some large enough to be kept in .part files while they come.
    Files first;
    Files second;
    for (unsigned i = 0; i < 10; ++i) {
      std::string path = "data/file" + std::to_string(i) + ".pak";
      first[path] = noiseContent((i % 3 == 0 ? 300u : 20u) << 10, 100 * published + i);
      second[path] = noiseContent((i % 3 == 0 ? 300u : 20u) << 10, 100 * published + 50 + i);
    }
    first["MinecraftQuillmark.exe"] = second["MinecraftQuillmark.exe"] = "game";
    (void)publish("game", "1.0." + std::to_string(published), first);

    const std::string oldSite = "old-site-" + std::to_string(published) + "/";
    copySite(filesIn(siteFolder()), dir, oldSite);
    NginxSite previous(dir.path() + oldSite, dir.path() + "nginx-old-" + std::to_string(published) + "/");
    NginxSite current(siteFolder(), dir.path() + "nginx-cur-" + std::to_string(published) + "/");
    if (!previous.started() || !current.started()) {
      GTEST_SKIP() << "nginx isn't installed (scripts/deps.sh installs it)";
    }
    HttpServer corrupting;
    const std::string site = siteFolder();
    corrupting.handlePrefix("/pc/", [site](const HttpRequest& r) { return corrupted(siteAnswer(site, r)); });
    upd::ReleaseOptions options = releaseDefaults;
    options.patchReleases = 0;  // a fresh install takes objects
    if (c.badMirrors) {
      options.mirrors = {"http://127.0.0.1:" + std::to_string(NginxSite::freePort()) + "/pc/", previous.base(),
                         corrupting.url("/pc/")};
    } else {
      options.mirrors = {current.base()};
    }
    std::string listText = publishWith("game", "1.1." + std::to_string(published), second, options);

    upd::Checker checker(s);
    upd::CheckStatus checked = check(checker);
    ASSERT_EQ(checked.state, upd::CheckState::Finished) << checked.message;
    ASSERT_TRUE(checked.freshInstall);
    EXPECT_EQ(checker.mirrors(), options.mirrors);

    // The update base for the run: the test's server, or one whose every object
    // answer stalls half way until it is stopped.
    HttpServer dying;
    dying.handlePrefix("/pc/", [site](const HttpRequest& r) { return siteAnswer(site, r); });
    dying.setFault("*", HttpFault::stall);
    std::unique_ptr<ScopedEnv> base;
    if (c.primaryDies) {
      base = std::make_unique<ScopedEnv>("QM_UPDATE_BASE", dying.url("/pc/").c_str());
    }
    upd::Installer installer;
    installer.start(upd::Installer::Game, checker);
    if (c.primaryDies) {
      ASSERT_TRUE(waitFor([&] { return objectRequests(dying) > 0; }, 30)) << "no object asked of the update base";
      dying.stop();
    }
    upd::InstallStatus done = waitRun(installer);
    ASSERT_EQ(done.phase, upd::InstallPhase::Done) << done.message;
    // Byte-exact: nothing a bad mirror sent was placed.
    Files placed = releaseFilesIn(caseDir.path() + "game/");
    EXPECT_EQ(placed, second);
    EXPECT_EQ(readFileText(caseDir.path() + "game/qm-installed.json"), listText);
    EXPECT_LE(done.bytesDone, done.bytesTotal);
    if (c.badMirrors) {
      EXPECT_GT(objectRequests(corrupting), 0) << "the corrupting mirror was never asked";
    }
  }
}

// The update base silent: the manifest is asked of the mirrors the last accepted
// manifest named, in turn, and each answer is checked as the base's would be.
TEST_F(MirrorsTest, TheManifestComesFromAMirrorWhenTheUpdateBaseIsSilent) {
  const char kOlder[] = "The update site offered an older release than the one already seen, so it was ignored.";
  const char kExpired[] = "The update site's answer has expired (check the PC's date and time), so it was ignored.";
  const Files files = {{"MinecraftQuillmark.exe", "game"}, {"data/a.pak", textContent(5000, 1)}};
  const std::string site = siteFolder();
  // A mirror that serves the site as it is but for latest.json, which stays the given text.
  auto servingManifest = [site](HttpServer& mirror, const std::string& manifest) {
    mirror.handlePrefix("/pc/", [site, manifest](const HttpRequest& r) {
      if (r.path != "/pc/latest.json") {
        return siteAnswer(site, r);
      }
      HttpReply reply;
      reply.body = manifest;
      reply.contentType = "application/json";
      return reply;
    });
  };
  const std::string refusing = "http://127.0.0.1:" + std::to_string(NginxSite::freePort()) + "/pc/";
  HttpServer previous;
  HttpServer current;
  HttpServer frozen;
  upd::ReleaseOptions options = releaseDefaults;
  options.mirrors = {refusing, previous.url("/pc/"), current.url("/pc/")};
  (void)publishWith("game", "1.0.0", files, options);
  const std::string older = readFileText(site + "latest.json");
  (void)publishWith("game", "1.1.0", files, options);

  // With the base answering, the accepted manifest's mirrors are kept.
  {
    upd::Checker checker(setup());
    upd::CheckStatus s = check(checker);
    ASSERT_EQ(s.state, upd::CheckState::Finished) << s.message;
    EXPECT_EQ(s.gameVersion, "1.1.0");
    EXPECT_EQ(upd::loadSiteMemory(prefsDir(), key.publicHex).mirrors, options.mirrors);
  }
  (void)publishWith("game", "1.2.0", files, options);
  const std::string latest = readFileText(site + "latest.json");
  // The newest release re-signed with an expiry already past: a site frozen on it.
  nlohmann::json payload = nlohmann::json::parse(nlohmann::json::parse(latest)["body"].get<std::string>());
  payload["serial"] = payload["serial"].get<uint64_t>() + 1;
  payload["expires"] = int64_t(std::time(nullptr)) - 60;
  servingManifest(previous, older);
  servingManifest(current, latest);
  servingManifest(frozen, upd::makeEnvelope(payload.dump(), key));

  ScopedEnv silent("QM_UPDATE_BASE", ("http://127.0.0.1:" + std::to_string(NginxSite::freePort()) + "/pc/").c_str());
  struct Case {
    const char* name;
    std::vector<std::string> mirrors;  // kept from the last accepted manifest
    const char* message;               // nullptr: accepted
  };
  const Case cases[] = {
      {"refusing, rolled back, current", {refusing, previous.url("/pc/"), current.url("/pc/")}, nullptr},
      {"rolled back alone", {previous.url("/pc/")}, kOlder},
      {"frozen alone", {frozen.url("/pc/")}, kExpired},
      {"refusing, then rolled back", {refusing, previous.url("/pc/")}, kOlder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upd::SiteMemory memory = upd::loadSiteMemory(prefsDir(), key.publicHex);
    memory.mirrors = c.mirrors;
    ASSERT_TRUE(upd::saveSiteMemory(prefsDir(), memory));
    upd::Checker checker(setup());
    upd::CheckStatus s = check(checker);
    if (c.message == nullptr) {
      ASSERT_EQ(s.state, upd::CheckState::Finished) << s.message;
      EXPECT_EQ(s.gameVersion, "1.2.0");
      EXPECT_TRUE(s.freshInstall);
      EXPECT_FALSE(checker.gameList().empty()) << "the list comes from a mirror too";
      EXPECT_EQ(upd::loadSiteMemory(prefsDir(), key.publicHex).serial,
                nlohmann::json::parse(nlohmann::json::parse(latest)["body"].get<std::string>())["serial"].get<uint64_t>());
    } else {
      EXPECT_EQ(s.state, upd::CheckState::Failed);
      EXPECT_EQ(s.message, c.message);
      EXPECT_TRUE(s.refused);
      EXPECT_TRUE(checker.gameList().empty());
    }
  }

  // No mirror answers: the base's own sentence, not a refusal.
  upd::SiteMemory memory = upd::loadSiteMemory(prefsDir(), key.publicHex);
  memory.mirrors = {refusing};
  ASSERT_TRUE(upd::saveSiteMemory(prefsDir(), memory));
  upd::Checker checker(setup());
  upd::CheckStatus s = check(checker);
  EXPECT_EQ(s.state, upd::CheckState::Failed);
  EXPECT_FALSE(s.refused);
  EXPECT_FALSE(s.message.empty());
}

// Only addresses in the one plain form are taken from a manifest.
TEST(MirrorAddresses, OnlyHttpsOrLoopbackHttpInPlainForm) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://cdn.example.com/pc/", true},
      {"http://127.0.0.1:8080/pc/", true},
      {"http://localhost/pc/", true},
      {"http://[::1]:99/", true},
      {"http://cdn.example.com/pc/", false},  // plain http off this computer
      {"https://cdn.example.com/pc", false},  // not a folder
      {"ftp://cdn.example.com/pc/", false},
      {"https://user@cdn.example.com/pc/", false},
      {"https://cdn.example.com/pc/../x/", false},
      {"https://cdn.example.com/pc/?a=1/", false},
      {"https://cdn.example.com/p c/", false},
      {"https://cdn.example.com\\pc/", false},
      {"http://127.0.0.1.example.com/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upd::mirrorAllowed(c.address), c.allowed) << c.address;
  }
  nlohmann::json payload = {{"mirrors", nlohmann::json::array()}};
  for (int i = 0; i < 12; ++i) {
    payload["mirrors"].push_back("https://m" + std::to_string(i) + ".example.com/");
  }
  EXPECT_EQ(upd::readMirrors(payload).size(), upd::kMaxMirrors);
  EXPECT_THROW(upd::readMirrors(nlohmann::json{{"mirrors", "https://m.example.com/"}}), nlohmann::json::exception);
}

}  // namespace
