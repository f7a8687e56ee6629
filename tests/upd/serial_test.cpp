// The manifest's serial and expiry, and asking the site whether it changed: an
// old manifest replayed, or one past its time, is refused with the installed
// game left as it was; an unchanged site costs a 304 with no body.
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "upd/install_state.h"
#include "upd/site_memory.h"
#include "upd_fixture.h"

namespace {

using upd::CheckState;
using upd::InstallPhase;

const char kOlder[] = "The update site offered an older release than the one already seen, so it was ignored.";
const char kExpired[] = "The update site's answer has expired (check the PC's date and time), so it was ignored.";
const char kChanged[] =
    "The update site's answer differs from the one it gave before for the same release, so it was ignored.";

const Files kFirst = {{"MinecraftQuillmark.exe", "game v1"}, {"data/world.pak", noiseContent(100000, 1)}};
const Files kSecond = {{"MinecraftQuillmark.exe", "game v2"}, {"data/world.pak", noiseContent(100000, 2)}};

class SerialTest : public UpdTest {
 protected:
  // The payload of the site's manifest as it is now.
  nlohmann::json payload() {
    nlohmann::json envelope = nlohmann::json::parse(readFileText(siteFolder() + "latest.json"));
    return nlohmann::json::parse(envelope["body"].get<std::string>());
  }
  // Signs a payload as the site's manifest (what a mirror replaying or a maker would put there).
  void signPayload(const nlohmann::json& body) { dir.write("site/latest.json", upd::makeEnvelope(body.dump(), key)); }

  upd::CheckStatus checkNow() {
    upd::Checker checker(setup());
    return check(checker);
  }

  Files gameFiles() { return releaseFilesIn(gameDir()); }
};

TEST_F(SerialTest, PublishingCountsTheSerialUpAndSetsAnExpiry) {
  upd::ReleaseResult first;
  upd::ReleaseResult second;
  publishWith("game", "1.0.0", kFirst, upd::ReleaseOptions(), &first);
  publishWith("launcher", "0.1.0", {{"quillmark-launcher", "l"}}, upd::ReleaseOptions(), &second);
  EXPECT_EQ(first.serial, 1u);
  EXPECT_EQ(second.serial, 2u);
  nlohmann::json body = payload();
  EXPECT_EQ(body["serial"], 2);
  int64_t now = int64_t(std::time(nullptr));
  EXPECT_NEAR(double(body["expires"].get<int64_t>()), double(now + 30 * 86400), 120.0);
  EXPECT_TRUE(body["windows"].contains("game")) << "the other channel's release is kept";

  // A serial chosen by hand must be above the current one (a rollback is a new serial).
  upd::ReleaseOptions lower;
  lower.serial = 2;
  upd::ReleaseOptions o = lower;
  o.site = siteFolder();
  o.from = dir.path() + "from-1/";
  o.channel = "game";
  o.version = "0.9.0";
  upd::ReleaseResult refused;
  std::string error;
  EXPECT_FALSE(upd::publishRelease(o, key, refused, error));
  EXPECT_NE(error.find("above the site's current one (2)"), std::string::npos) << error;
  EXPECT_EQ(payload()["serial"], 2) << "the manifest stands";

  upd::ReleaseResult refreshed;
  ASSERT_TRUE(upd::refreshManifest(siteFolder(), key, 7, refreshed, error)) << error;
  EXPECT_EQ(refreshed.serial, 3u);
  EXPECT_NEAR(double(payload()["expires"].get<int64_t>()), double(now + 7 * 86400), 120.0);
  EXPECT_EQ(payload()["windows"], body["windows"]) << "a refresh changes nothing else";
}

TEST_F(SerialTest, AReplayedOlderManifestIsRefusedAndTheGameStaysAsItWas) {
  publish("game", "1.0.0", kFirst);
  std::string old = readFileText(siteFolder() + "latest.json");
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  publish("game", "1.1.0", kSecond);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  std::string record = readFileText(gameDir() + "qm-installed.json");

  // A mirror or a cache hands out the first release's manifest again.
  dir.write("site/latest.json", old);
  upd::CheckStatus s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_EQ(s.message, kOlder);
  EXPECT_TRUE(s.gameInstalled) << "the installed game is still there to play";
  EXPECT_EQ(s.installedVersion, "1.1.0");
  EXPECT_FALSE(s.gameUpdate);
  EXPECT_EQ(readFileText(gameDir() + "qm-installed.json"), record);
  EXPECT_EQ(gameFiles(), kSecond);

  // Removing and reinstalling the game doesn't open the door: the serial is the player's.
  std::error_code removed;
  std::filesystem::remove_all(gameDir(), removed);
  ASSERT_FALSE(removed);
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_EQ(s.message, kOlder);

  // A machine that never saw the site takes it.
  ScopedEnv otherPrefs("QM_LAUNCHER_PREFS", (dir.path() + "other-prefs/").c_str());
  upd::UpdateSetup fresh = setup();
  fresh.stateFolder = dir.path() + "other-prefs/";
  upd::Checker checker(fresh);
  s = check(checker);
  EXPECT_EQ(s.state, CheckState::Finished) << s.message;
  EXPECT_EQ(s.gameVersion, "1.0.0");
}

TEST_F(SerialTest, AnExpiredManifestIsRefused) {
  publish("game", "1.0.0", kFirst);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  nlohmann::json body = payload();
  body["serial"] = body["serial"].get<uint64_t>() + 1;
  body["expires"] = int64_t(std::time(nullptr)) - 60;
  body["windows"]["game"]["sha1"] = std::string(40, 'a');  // would be an update, were it believed
  signPayload(body);
  upd::CheckStatus s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_EQ(s.message, kExpired);
  EXPECT_TRUE(s.gameInstalled);
  EXPECT_EQ(gameFiles(), kFirst);
  EXPECT_EQ(upd::loadSiteMemory(prefsDir(), key.publicHex).serial, body["serial"].get<uint64_t>() - 1)
      << "nothing of a refused manifest is remembered";
}

TEST_F(SerialTest, AManifestWithoutASerialCountsOnlyUntilOneWithASerialWasSeen) {
  publish("game", "1.0.0", kFirst);
  nlohmann::json withSerial = payload();
  nlohmann::json without = withSerial;
  without.erase("serial");
  without.erase("expires");

  signPayload(without);
  EXPECT_EQ(checkNow().state, CheckState::Finished) << "read as before serials";
  EXPECT_FALSE(upd::loadSiteMemory(prefsDir(), key.publicHex).hasSerial);

  signPayload(withSerial);
  EXPECT_EQ(checkNow().state, CheckState::Finished);
  EXPECT_TRUE(upd::loadSiteMemory(prefsDir(), key.publicHex).hasSerial);

  signPayload(without);
  upd::CheckStatus s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_EQ(s.message, kOlder);
}

TEST_F(SerialTest, ASerialOrExpiryOfTheWrongTypeMakesTheAnswerUnreadable) {
  publish("game", "1.0.0", kFirst);
  nlohmann::json base = payload();
  for (nlohmann::json bad : {nlohmann::json("7"), nlohmann::json(-3), nlohmann::json(1.5), nlohmann::json::array()}) {
    for (const char* key : {"serial", "expires"}) {
      nlohmann::json body = base;
      body[key] = bad;
      if (std::string(key) == "expires" && bad.is_number_integer()) {
        continue;  // a negative time is a time (long past): refused as expired, tested above
      }
      signPayload(body);
      upd::CheckStatus s = checkNow();
      EXPECT_EQ(s.state, CheckState::Failed) << key << " = " << bad.dump();
      EXPECT_EQ(s.message, "The update site's answer couldn't be read.") << key << " = " << bad.dump();
    }
  }
}

TEST_F(SerialTest, AnUnchangedSiteAnswers304WithNoBody) {
  publish("game", "1.0.0", kFirst);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  server.resetCounts();
  upd::CheckStatus s = checkNow();
  EXPECT_EQ(s.state, CheckState::Finished) << s.message;
  EXPECT_FALSE(s.gameUpdate);
  HttpRequest asked = server.lastRequest("/pc/latest.json");
  EXPECT_FALSE(asked.header("If-None-Match").empty()) << "asked with the last answer's validator";
  EXPECT_EQ(asked.query, "") << "no changing query: caches may keep it, and revalidate";
  EXPECT_EQ(server.requestCount(), 1) << "nothing but the manifest was asked for";

  // Still 304 when the remembered manifest itself has expired since: refused.
  nlohmann::json body = payload();
  body["expires"] = int64_t(std::time(nullptr)) - 1;
  upd::SiteMemory memory = upd::loadSiteMemory(prefsDir(), key.publicHex);
  nlohmann::json envelope = nlohmann::json::parse(memory.manifest);
  envelope["body"] = body.dump();
  envelope["sig"] = upd::signBody(body.dump(), key);
  memory.manifest = envelope.dump();
  ASSERT_TRUE(upd::saveSiteMemory(prefsDir(), memory));
  std::string etag = memory.etag;
  server.handle("/pc/latest.json", [etag](const HttpRequest& request) {
    HttpReply reply;
    EXPECT_EQ(request.header("If-None-Match"), etag);
    reply.status = 304;
    return reply;
  });
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_EQ(s.message, kExpired);

  // A new release: a whole answer again, and the update is seen.
  server.handle("/pc/latest.json", [this](const HttpRequest& request) {
    return siteFileReply(request, readFileText(siteFolder() + "latest.json"));
  });
  publish("game", "1.1.0", kSecond);
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Finished) << s.message;
  EXPECT_TRUE(s.gameUpdate);
}

// A memory cut short (a power cut while it was written, a disk that lost it) must
// not read as "never saw the site": the installed records keep the serial their
// release came from, and the check takes the highest floor it has.
TEST_F(SerialTest, ADamagedMemoryIsSetAsideAndTheFloorsBesideTheRecordsStillHold) {
  upd::ReleaseResult first;
  upd::ReleaseResult second;
  publishWith("game", "1.0.0", kFirst, upd::ReleaseOptions(), &first);
  const std::string old = readFileText(siteFolder() + "latest.json");
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  publishWith("game", "1.1.0", kSecond, upd::ReleaseOptions(), &second);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  const std::string memoryPath = prefsDir() + "update-site.json";
  const std::string whole = readFileText(memoryPath);
  ASSERT_FALSE(whole.empty());

  struct Case {
    const char* what;
    std::string damaged;  // the memory as it is found
    const char* floorAt;  // where the installed release's serial is kept: "game" or "launcher"
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() / 2), "game"},
      {"empty", "", "game"},
      {"not JSON", "\x01\x02 not a memory", "launcher"},
      {"a serial of the wrong type", R"({"serials":{")" + key.publicHex + R"(":"9"}})", "game"},
      {"serials of the wrong type", R"({"serials":[9]})", "launcher"},
      {"a validator of the wrong type", R"({"serials":{},"etag":7})", "game"},
      {"a body hash that isn't one", R"({"serials":{},"bodies":{"k":"zz"}})", "game"},
  };
  for (const Case& c : cases) {
    (void)platform::removeFile(gameDir() + upd::serialFloorName("qm-installed.json"));
    (void)platform::removeFile(launcherDir() + upd::serialFloorName("launcher-installed.json"));
    if (std::string(c.floorAt) == "game") {
      ASSERT_TRUE(upd::writeSerialFloor(gameDir(), "qm-installed.json", key.publicHex, second.serial));
    } else {
      ASSERT_TRUE(makeFolders(launcherDir()));
      ASSERT_TRUE(upd::writeSerialFloor(launcherDir(), "launcher-installed.json", key.publicHex, second.serial));
    }
    upd::MemoryFile found = upd::MemoryFile::Missing;
    dir.write("prefs/update-site.json", c.damaged);
    (void)upd::loadSiteMemory(prefsDir(), key.publicHex, &found);
    EXPECT_EQ(found, upd::MemoryFile::Damaged) << c.what;

    // A mirror hands out 1.0.0's manifest again.
    dir.write("site/latest.json", old);
    upd::CheckStatus s = checkNow();
    EXPECT_EQ(s.state, CheckState::Failed) << c.what;
    EXPECT_EQ(s.message, kOlder) << c.what;
    EXPECT_TRUE(s.refused) << c.what;
    EXPECT_NE(s.note.find("was damaged"), std::string::npos) << c.what << ": " << s.note;
    EXPECT_EQ(readFileText(memoryPath + ".damaged"), c.damaged) << c.what << ": kept, not lost";
    (void)upd::loadSiteMemory(prefsDir(), key.publicHex, &found);
    EXPECT_EQ(found, upd::MemoryFile::Read) << c.what << ": a new one was started";
    EXPECT_EQ(gameFiles(), kSecond) << c.what;

    // The next check has nothing more to say of it.
    s = checkNow();
    EXPECT_EQ(s.message, kOlder) << c.what;
    EXPECT_EQ(s.note, "") << c.what;
  }

  // A missing memory is no damage: nothing to say, and the floor still holds.
  ASSERT_TRUE(platform::removeFile(memoryPath));
  upd::CheckStatus s = checkNow();
  EXPECT_EQ(s.message, kOlder);
  EXPECT_EQ(s.note, "");
  EXPECT_EQ(readFileText(siteFolder() + "latest.json"), old);
}

// Taking players back to an older version is a new release under a higher serial.
TEST_F(SerialTest, AMakerTakesPlayersBackUnderAHigherSerial) {
  upd::ReleaseResult second;
  publish("game", "1.0.0", kFirst);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  publishWith("game", "1.1.0", kSecond, upd::ReleaseOptions(), &second);
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  ASSERT_TRUE(upd::writeSerialFloor(gameDir(), "qm-installed.json", key.publicHex, second.serial));
  (void)platform::removeFile(prefsDir() + "update-site.json");  // the floor alone holds the serial

  publish("game", "1.0.0", kFirst);
  upd::CheckStatus s = checkNow();
  EXPECT_EQ(s.state, CheckState::Finished) << s.message;
  EXPECT_TRUE(s.gameUpdate);
  EXPECT_EQ(s.gameVersion, "1.0.0");
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  EXPECT_EQ(gameFiles(), kFirst);
}

// A serial names one manifest. Another body under the serial accepted last is not
// the maker's release (only a stolen key, or a publisher gone wrong, makes one).
TEST_F(SerialTest, TheSameSerialWithAnotherBodyIsRefused) {
  publish("game", "1.0.0", kFirst);
  const std::string published = readFileText(siteFolder() + "latest.json");
  ASSERT_EQ(installGame().phase, InstallPhase::Done);
  nlohmann::json other = payload();
  other["windows"]["game"]["sha1"] = std::string(40, 'a');  // would be an update, were it believed
  signPayload(other);
  upd::CheckStatus s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_EQ(s.message, kChanged);
  EXPECT_TRUE(s.refused);
  EXPECT_FALSE(s.gameUpdate);
  EXPECT_EQ(gameFiles(), kFirst);

  // The remembered manifest again: a 304, fine.
  dir.write("site/latest.json", published);
  server.resetCounts();
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Finished) << s.message;
  EXPECT_EQ(server.lastRequest("/pc/latest.json").method, "GET");
  // The same body in another envelope (another ETag): fetched whole, fine.
  nlohmann::json envelope = nlohmann::json::parse(published);
  dir.write("site/latest.json", envelope.dump(4));
  ASSERT_NE(readFileText(siteFolder() + "latest.json"), published);
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Finished) << s.message;
  EXPECT_FALSE(s.gameUpdate);
  // And once more with no memory of validators at all.
  upd::SiteMemory memory = upd::loadSiteMemory(prefsDir(), key.publicHex);
  EXPECT_EQ(memory.bodySha1, sha1Hex(envelope["body"].get<std::string>()));
  memory.etag.clear();
  memory.manifest.clear();
  ASSERT_TRUE(upd::saveSiteMemory(prefsDir(), memory));
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Finished) << s.message;
}

TEST(SiteMemory, KeepsTheHigherSerialOfTwoWritersForEachKey) {
  TempDir dir("qm-memory");
  const std::string keyA(64, 'a');
  const std::string keyB(64, 'b');
  upd::SiteMemory a;
  a.key = keyA;
  a.hasSerial = true;
  a.serial = 9;
  ASSERT_TRUE(upd::saveSiteMemory(dir.path(), a));
  upd::SiteMemory lower = a;
  lower.serial = 4;
  lower.site = "http://x/pc/";
  ASSERT_TRUE(upd::saveSiteMemory(dir.path(), lower));
  upd::SiteMemory read = upd::loadSiteMemory(dir.path(), keyA);
  EXPECT_EQ(read.serial, 9u);
  EXPECT_EQ(read.site, "http://x/pc/");

  upd::SiteMemory other;
  other.key = keyB;
  other.hasSerial = true;
  other.serial = 2;
  other.site = "http://y/pc/";
  ASSERT_TRUE(upd::saveSiteMemory(dir.path(), other));
  EXPECT_EQ(upd::loadSiteMemory(dir.path(), keyA).serial, 9u) << "another key's serial doesn't touch this one";
  EXPECT_EQ(upd::loadSiteMemory(dir.path(), keyA).site, "") << "the cached answer is the other key's";
  EXPECT_EQ(upd::loadSiteMemory(dir.path(), keyB).serial, 2u);
  EXPECT_FALSE(upd::loadSiteMemory(dir.path(), std::string(64, 'c')).hasSerial);

  upd::MemoryFile found = upd::MemoryFile::Damaged;
  (void)upd::loadSiteMemory(dir.path(), keyA, &found);
  EXPECT_EQ(found, upd::MemoryFile::Read);
  dir.write("update-site.json", "{not json");
  EXPECT_FALSE(upd::loadSiteMemory(dir.path(), keyA, &found).hasSerial) << "a damaged memory is none";
  EXPECT_EQ(found, upd::MemoryFile::Damaged);
  (void)upd::loadSiteMemory(dir.path() + "nothing/", keyA, &found);
  EXPECT_EQ(found, upd::MemoryFile::Missing);

  // A save over a damaged memory keeps it aside rather than losing it.
  ASSERT_TRUE(upd::saveSiteMemory(dir.path(), a));
  EXPECT_EQ(readFileText(dir.path() + "update-site.json.damaged"), "{not json");
  EXPECT_EQ(upd::loadSiteMemory(dir.path(), keyA, &found).serial, 9u);
  EXPECT_EQ(found, upd::MemoryFile::Read);
}

}  // namespace
