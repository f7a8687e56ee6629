// What the update check believes of what it kept from earlier answers and of the
// folders it reads: validators read back from the site memory, a refused answer
// told apart from a site that couldn't be reached, and an update cut off half way.
#include <nlohmann/json.hpp>

#include "upd/install_state.h"
#include "upd/site_memory.h"
#include "upd_fixture.h"

namespace {

using upd::CheckState;
using upd::CheckStatus;

const Files kGame = {{"MinecraftQuillmark.exe", "game program v1"}, {"data/a.pak", "pack a"}};
const char kMemory[] = "prefs/update-site.json";

class CheckTrustTest : public UpdTest {
 protected:
  CheckStatus checkNow() {
    upd::Checker checker(setup());
    return check(checker);
  }
  nlohmann::json memoryFile() { return nlohmann::json::parse(readFileText(prefsDir() + "update-site.json")); }
  nlohmann::json payload() {
    nlohmann::json envelope = nlohmann::json::parse(readFileText(siteFolder() + "latest.json"));
    return nlohmann::json::parse(envelope["body"].get<std::string>());
  }
  // Every If-None-Match / If-Modified-Since the site was sent for its manifest.
  std::vector<std::string> validatorsSent() {
    std::vector<std::string> sent;
    for (const HttpRequest& r : server.requests()) {
      if (r.path == "/pc/latest.json") {
        for (const char* name : {"If-None-Match", "If-Modified-Since"}) {
          if (r.hasHeader(name)) {
            sent.push_back(r.header(name));
          }
        }
      }
    }
    return sent;
  }
};

// A validator an older launcher stored from a hostile mirror's answer: a lone CR
// (the request was refused before it was sent, at every check) or 12,000 bytes (the
// site answered 400 to every check). The player never saw another release.
TEST_F(CheckTrustTest, PoisonedValidatorsInTheMemoryAreNeverSentBack) {
  struct Case {
    const char* what;
    const char* field;
    std::string value;
  } cases[] = {
      {"an entity tag with a lone CR", "etag", "\"abc\rdef\""},
      {"an entity tag of 12,000 bytes", "etag", "\"" + std::string(11998, 'a') + "\""},
      {"an entity tag with a header after it", "etag", "\"x\"\r\nX-Evil: 1"},
      {"a date with a lone CR", "lastModified", "Wed, 21 Oct 2015 07:28:00 GMT\r"},
      {"a date of 12,000 bytes", "lastModified", std::string(12000, '1')},
  };
  for (const Case& c : cases) {
    (void)platform::removeFile(prefsDir() + "update-site.json");
    publish("game", "1.0.0", kGame);
    ASSERT_EQ(checkNow().state, CheckState::Finished) << c.what;
    nlohmann::json memory = memoryFile();
    ASSERT_FALSE(memory["manifest"].get<std::string>().empty()) << "a remembered answer: the next check asks with its validators";
    memory[c.field] = c.value;
    dir.write(kMemory, memory.dump());

    // A new release: the check must see it.
    std::string list = publish("game", "1.1.0", {{"MinecraftQuillmark.exe", "game program v2"}});
    server.resetCounts();
    upd::Checker checker(setup());
    CheckStatus s = check(checker);
    EXPECT_EQ(s.state, CheckState::Finished) << c.what << ": " << s.message;
    EXPECT_EQ(s.gameVersion, "1.1.0") << c.what;
    EXPECT_TRUE(s.freshInstall) << c.what;
    EXPECT_EQ(checker.gameList(), list) << c.what;
    EXPECT_EQ(server.requestCount("/pc/latest.json"), 1) << c.what;
    for (const std::string& sent : validatorsSent()) {
      EXPECT_NE(sent, c.value) << c.what;
      EXPECT_LE(sent.size(), kMaxValidatorBytes) << c.what;
      EXPECT_EQ(sent.find_first_of("\r\n"), std::string::npos) << c.what;
    }
    nlohmann::json after = memoryFile();
    EXPECT_NE(after[c.field], c.value) << c.what << ": the poison isn't written back either";
  }
}

// A site (or a proxy before it) that answers 400 or 431 to the stored validators
// would do so at every check: the check asks once more without them and forgets them.
TEST_F(CheckTrustTest, ValidatorsTheSiteRefusesAreDroppedAndTheManifestAskedForWhole) {
  for (int refusal : {400, 431}) {
    (void)platform::removeFile(prefsDir() + "update-site.json");
    publish("game", "1.0.0", kGame);
    ASSERT_EQ(checkNow().state, CheckState::Finished);
    ASSERT_FALSE(upd::loadSiteMemory(prefsDir(), key.publicHex).etag.empty());

    // The site refuses the conditional request, and then fails the plain one: the
    // check fails, but the validators are forgotten, so the next one asks plainly.
    server.resetCounts();
    server.scriptStatuses("/pc/latest.json", {refusal, 503});
    CheckStatus s = checkNow();
    EXPECT_EQ(s.state, CheckState::Failed) << refusal;
    EXPECT_EQ(s.message, "The update site answered 503.") << refusal;
    std::vector<HttpRequest> asked = server.requests();
    ASSERT_EQ(asked.size(), 2u) << refusal;
    EXPECT_TRUE(asked[0].hasHeader("If-None-Match")) << refusal;
    EXPECT_FALSE(asked[1].hasHeader("If-None-Match")) << refusal << ": asked again without";
    upd::SiteMemory memory = upd::loadSiteMemory(prefsDir(), key.publicHex);
    EXPECT_EQ(memory.etag, "") << refusal << ": forgotten";
    EXPECT_TRUE(memory.hasSerial) << refusal << ": the serial stays";

    // Refused once more with the validators of a new answer: the plain request gets the release.
    publish("game", "1.1.0", {{"MinecraftQuillmark.exe", "game program v2"}});
    ASSERT_EQ(checkNow().state, CheckState::Finished);
    server.scriptStatuses("/pc/latest.json", {refusal});
    publish("game", "1.2.0", {{"MinecraftQuillmark.exe", "game program v3"}});
    s = checkNow();
    EXPECT_EQ(s.state, CheckState::Finished) << refusal << ": " << s.message;
    EXPECT_EQ(s.gameVersion, "1.2.0") << refusal;
  }
}

// Home must not show an answer it refused as "offline": the site answered. Neither
// a refused answer nor a failed one offers anything.
TEST_F(CheckTrustTest, ARefusedAnswerIsToldApartFromASiteThatWasntReached) {
  std::string v1 = publish("game", "1.0.0", kGame);
  const std::string replay = readFileText(siteFolder() + "latest.json");
  dir.write("game/qm-installed.json", v1);
  publish("game", "1.1.0", {{"MinecraftQuillmark.exe", "game program v2"}});
  ASSERT_EQ(checkNow().state, CheckState::Finished);  // 1.1.0's serial is the one seen
  const std::string current = readFileText(siteFolder() + "latest.json");
  nlohmann::json body = payload();
  nlohmann::json expired = body;
  expired["serial"] = body["serial"].get<uint64_t>() + 1;
  expired["expires"] = int64_t(std::time(nullptr)) - 60;
  nlohmann::json changed = body;
  changed["windows"]["game"]["version"] = "6.6.6";  // the same serial, other content
  upd::SigningKey other = upd::newSigningKey();

  struct Case {
    const char* what;
    std::string manifest;  // "" leaves the site as it is
    int status;            // answered instead of the manifest; 0 for none
    bool stopped;          // the site can't be reached
    bool refused;
    std::string refusal;
  } cases[] = {
      {"not signed by the key", upd::makeEnvelope(body.dump(), other), 0, false, true,
       "The update site's answer wasn't signed by Quillmark."},
      {"not JSON", "<html>", 0, false, true, "The update site's answer couldn't be read."},
      {"an older manifest replayed", replay, 0, false, true, "The update site offered an older release."},
      {"expired", upd::makeEnvelope(expired.dump(), key), 0, false, true,
       "The update site's answer has expired. Check the PC's date and time."},
      {"the same serial with other content", upd::makeEnvelope(changed.dump(), key), 0, false, true,
       "The update site's answer differs from the one it gave before."},
      {"the site's own trouble", current, 503, false, false, ""},
      {"no site at all", current, 0, true, false, ""},
  };
  for (const Case& c : cases) {
    dir.write("site/latest.json", c.manifest);
    if (c.status != 0) {
      server.scriptStatuses("/pc/latest.json", {c.status});
    }
    if (c.stopped) {
      server.stop();
    }
    CheckStatus s = checkNow();
    EXPECT_EQ(s.state, CheckState::Failed) << c.what;
    EXPECT_FALSE(s.message.empty()) << c.what;
    EXPECT_EQ(s.refused, c.refused) << c.what;
    EXPECT_EQ(s.refusal, c.refusal) << c.what;
    EXPECT_FALSE(s.gameUpdate) << c.what << ": nothing of it is offered";
    EXPECT_FALSE(s.freshInstall) << c.what;
    EXPECT_EQ(s.gameVersion, "") << c.what;
    EXPECT_TRUE(s.gameInstalled) << c.what;
    EXPECT_EQ(s.installedVersion, "1.0.0") << c.what;
  }
}

// The installer marks a folder before it replaces its first file and removes the
// mark after the new record is flushed. A mark found by the check means the record
// may vouch for files that hold the next release already: the list is offered again.
TEST_F(CheckTrustTest, AnUpdateCutOffHalfWayIsOfferedToBeFinished) {
  std::string v1 = publish("game", "1.0.0", kGame);
  std::string l1 = publish("launcher", "2.0.0", {{"quillmark-launcher", "launcher 2.0"}});
  dir.write("game/qm-installed.json", v1);
  dir.write("game/MinecraftQuillmark.exe", "game program v1");
  dir.write("launcher/launcher-installed.json", l1);
  CheckStatus s = checkNow();
  ASSERT_EQ(s.state, CheckState::Finished);
  ASSERT_FALSE(s.gameUpdate) << "the record is the manifest's list";
  ASSERT_FALSE(s.launcherUpdate);
  EXPECT_FALSE(s.updateInterrupted);
  EXPECT_FALSE(s.launcherInterrupted);

  ASSERT_TRUE(upd::writeUpdateMark(gameDir(), "qm-installed.json", v1));
  ASSERT_TRUE(upd::writeUpdateMark(launcherDir(), "launcher-installed.json", l1));
  upd::Checker checker(setup());
  s = check(checker);
  EXPECT_EQ(s.state, CheckState::Finished) << s.message;
  EXPECT_TRUE(s.updateInterrupted);
  EXPECT_EQ(s.interruptedVersion, "1.0.0");
  EXPECT_TRUE(s.gameUpdate) << "offered, though the record's SHA-1 is the manifest's";
  EXPECT_EQ(checker.gameList(), v1);
  EXPECT_TRUE(s.launcherInterrupted);
  EXPECT_EQ(s.launcherInterruptedVersion, "2.0.0");
  EXPECT_TRUE(s.launcherUpdate);
  EXPECT_EQ(checker.launcherList(), l1);

  // A launcher record that claims a later version than the one offered is no
  // reason to leave a cut-off self-update unfinished either.
  std::string l9 = publish("launcher", "9.0.0", {{"quillmark-launcher", "launcher 9"}});
  publish("launcher", "2.0.0", {{"quillmark-launcher", "launcher 2.0"}});
  dir.write("launcher/launcher-installed.json", l9);
  s = checkNow();
  EXPECT_TRUE(s.launcherUpdate);

  // The check couldn't finish: the mark is still told of, nothing is offered.
  server.scriptStatuses("/pc/latest.json", {503});
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_TRUE(s.updateInterrupted);
  EXPECT_FALSE(s.gameUpdate);

  // A first install cut off after the game program was placed: offered again.
  (void)platform::removeFile(gameDir() + "qm-installed.json");
  s = checkNow();
  EXPECT_TRUE(s.freshInstall);
  EXPECT_FALSE(s.gameInstalled);

  // Once the mark is gone the record counts again.
  dir.write("game/qm-installed.json", v1);
  ASSERT_TRUE(upd::removeUpdateMark(gameDir(), "qm-installed.json"));
  s = checkNow();
  EXPECT_FALSE(s.updateInterrupted);
  EXPECT_FALSE(s.gameUpdate);
}

// Versions read from the disk reach the window and the terminal as they are, so a
// record, a note or a mark holding something else than a version shows none.
TEST_F(CheckTrustTest, VersionsFromTheDiskAreShownOnlyWhenTheyAreVersions) {
  std::string v1 = publish("game", "1.0.0", kGame);
  dir.write("game/qm-installed.json", v1);
  ASSERT_EQ(checkNow().installedVersion, "1.0.0");
  const std::string sha1 = sha1Hex(v1);
  struct Case {
    const char* what;
    std::string version;
  } cases[] = {
      {"a terminal's escape", "1.0\x1b[2J"},
      {"a line break", "1.0.0\nInstalled by someone"},
      {"a very long one", std::string(200, '9')},
      {"an empty one", ""},
  };
  for (const Case& c : cases) {
    dir.write("prefs/installed-record.json", nlohmann::json{{"record", sha1}, {"version", c.version}}.dump());
    CheckStatus s = checkNow();
    EXPECT_EQ(s.installedVersion, "1.0.0") << c.what << ": the note is passed over, the record read";

    nlohmann::json record = nlohmann::json::parse(v1);
    record["version"] = c.version;
    std::string edited = record.dump();
    dir.write("game/qm-installed.json", edited);
    s = checkNow();
    EXPECT_EQ(s.installedVersion, "") << c.what;
    ASSERT_TRUE(upd::writeUpdateMark(gameDir(), "qm-installed.json", edited));
    s = checkNow();
    EXPECT_TRUE(s.updateInterrupted) << c.what;
    EXPECT_EQ(s.interruptedVersion, "") << c.what;
    ASSERT_TRUE(upd::removeUpdateMark(gameDir(), "qm-installed.json"));
    dir.write("game/qm-installed.json", v1);
  }
}

}  // namespace
