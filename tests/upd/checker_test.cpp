// The update check against a loopback site made by the publishing code.
#include <nlohmann/json.hpp>

#include "upd_fixture.h"

namespace {

using upd::CheckState;
using upd::CheckStatus;

const Files kGame = {{"MinecraftQuillmark.exe", "game program v1"}, {"data/a.pak", "pack a"}};

class CheckerTest : public UpdTest {
 protected:
  CheckStatus checkNow() {
    upd::Checker checker(setup());
    return check(checker);
  }
  // Replaces latest.json with an envelope of our own making.
  void writeManifest(const std::string& text) { dir.write("site/latest.json", text); }
  // A payload signed anew is a new release to the launcher, as the publisher makes
  // one: a serial above the site's (another body under the same serial is refused).
  void writeSigned(nlohmann::json payload) {
    if (payload.contains("serial")) {
      nlohmann::json envelope = nlohmann::json::parse(readFileText(siteFolder() + "latest.json"), nullptr, false);
      nlohmann::json current = nlohmann::json::parse(envelope.value("body", std::string()), nullptr, false);
      payload["serial"] = current.value("serial", uint64_t(0)) + 1;
    }
    writeManifest(upd::makeEnvelope(payload.dump(), key));
  }
};

TEST_F(CheckerTest, OffersAFreshInstallWithItsVerifiedList) {
  std::string list = publish("game", "1.0.0", kGame);
  upd::Checker checker(setup());
  CheckStatus s = check(checker);
  EXPECT_EQ(s.state, CheckState::Finished);
  EXPECT_EQ(s.message, "");
  EXPECT_EQ(s.gameVersion, "1.0.0");
  EXPECT_TRUE(s.freshInstall);
  EXPECT_FALSE(s.gameInstalled);
  EXPECT_FALSE(s.gameUpdate);  // a first install, not an update
  EXPECT_FALSE(s.launcherUpdates);
  EXPECT_EQ(checker.gameList(), list);
  EXPECT_EQ(checker.launcherList(), "");
  // The manifest is asked for at its plain address (caches revalidate it), and
  // unconditionally the first time: nothing of the site is remembered yet.
  HttpRequest request = server.lastRequest("/pc/latest.json");
  EXPECT_EQ(request.query, "");
  EXPECT_FALSE(request.hasHeader("If-None-Match"));
}

TEST_F(CheckerTest, InstalledRecordDecidesUpdates) {
  std::string v1 = publish("game", "1.0.0", kGame);
  dir.write("game/qm-installed.json", v1);
  int listRequests = server.requestCount();

  // The record's SHA-1 is the manifest's: current, whatever the versions say, nothing fetched.
  CheckStatus s = checkNow();
  EXPECT_EQ(s.state, CheckState::Finished);
  EXPECT_TRUE(s.gameInstalled);
  EXPECT_EQ(s.installedVersion, "1.0.0");
  EXPECT_FALSE(s.gameUpdate);
  EXPECT_FALSE(s.freshInstall);
  EXPECT_EQ(server.requestCount() - listRequests, 1) << "only the manifest";

  // Same version, different list: still an update (no version test for the game).
  publish("game", "1.0.0", {{"MinecraftQuillmark.exe", "game program v2"}});
  s = checkNow();
  EXPECT_TRUE(s.gameUpdate);
  EXPECT_EQ(s.gameVersion, "1.0.0");

  // An unreadable record still counts as installed, without a version.
  dir.write("game/qm-installed.json", "not a list");
  s = checkNow();
  EXPECT_TRUE(s.gameInstalled);
  EXPECT_EQ(s.installedVersion, "");
  EXPECT_TRUE(s.gameUpdate);
}

// The version of an unchanged record comes from a note kept in the state
// folder under the record's SHA-1; the note never decides whether the game is current.
TEST_F(CheckerTest, RecordVersionNoteNeverDecidesUpdates) {
  std::string v1 = publish("game", "1.0.0", kGame);
  dir.write("game/qm-installed.json", v1);
  const std::string notePath = prefsDir() + "installed-record.json";
  const std::string v1Sha1 = sha1Hex(v1);
  CheckStatus s = checkNow();
  EXPECT_EQ(s.installedVersion, "1.0.0");
  nlohmann::json note = nlohmann::json::parse(readFileText(notePath));
  EXPECT_EQ(note["record"], v1Sha1);
  EXPECT_EQ(note["version"], "1.0.0");

  struct Case {
    const char* name;
    std::string noteText;
    const char* version;  // what the check shows with the v1 record in place
  } cases[] = {
      {"a note of this record is taken as it is", nlohmann::json{{"record", v1Sha1}, {"version", "9.9.9"}}.dump(), "9.9.9"},
      {"a note of another record is not", nlohmann::json{{"record", std::string(40, 'a')}, {"version", "9.9.9"}}.dump(), "1.0.0"},
      {"nor one of the wrong shape", nlohmann::json{{"record", 1}, {"version", "9.9.9"}}.dump(), "1.0.0"},
      {"nor one that isn't JSON", "{\"record\": \"" + v1Sha1, "1.0.0"},
      {"nor one too large to be ours", std::string(8192, ' ') + nlohmann::json{{"record", v1Sha1}, {"version", "9.9.9"}}.dump(), "1.0.0"},
  };
  for (const Case& c : cases) {
    dir.write("prefs/installed-record.json", c.noteText);
    s = checkNow();
    EXPECT_EQ(s.state, CheckState::Finished) << c.name;
    EXPECT_EQ(s.installedVersion, c.version) << c.name;
    EXPECT_FALSE(s.gameUpdate) << c.name;
  }

  // A note that names the record on disk but an old version still can't hold an
  // update back: the record's own hash against the manifest decides.
  dir.write("prefs/installed-record.json", nlohmann::json{{"record", v1Sha1}, {"version", "2.0.0"}}.dump());
  publish("game", "2.0.0", {{"MinecraftQuillmark.exe", "game program v2"}});
  s = checkNow();
  EXPECT_TRUE(s.gameUpdate);
  EXPECT_EQ(s.gameVersion, "2.0.0");

  // A changed record is parsed again and noted afresh.
  std::string v3 = publish("game", "3.0.0", kGame);
  dir.write("game/qm-installed.json", v3);
  s = checkNow();
  EXPECT_EQ(s.installedVersion, "3.0.0");
  EXPECT_FALSE(s.gameUpdate);
  EXPECT_EQ(nlohmann::json::parse(readFileText(notePath))["record"], sha1Hex(v3));
}

TEST_F(CheckerTest, GameProgramWithoutRecordIsLeftAlone) {
  publish("game", "1.0.0", kGame);
  dir.write("game/MinecraftQuillmark.exe", "someone else's game");
  CheckStatus s = checkNow();
  EXPECT_EQ(s.state, CheckState::Finished);
  EXPECT_FALSE(s.gameInstalled);
  EXPECT_FALSE(s.freshInstall);
  EXPECT_FALSE(s.gameUpdate);
  EXPECT_EQ(s.gameVersion, "1.0.0");

  // ... unless the launcher's own first install was cut off there (its staging folder is left).
  makeFolders(gameDir() + ".qm-update");
  s = checkNow();
  EXPECT_TRUE(s.freshInstall);
}

TEST_F(CheckerTest, LauncherSelfUpdateRules) {
  std::string installed = publish("launcher", "1.10.0", {{"quillmark-launcher", "launcher 1.10"}});
  std::string offered = publish("launcher", "1.2.3", {{"quillmark-launcher", "launcher 1.2.3"}});

  // Without launcher-installed.json, never offered.
  CheckStatus s = checkNow();
  EXPECT_FALSE(s.launcherUpdates);
  EXPECT_FALSE(s.launcherUpdate);

  dir.write("launcher/launcher-installed.json", installed);
  s = checkNow();
  EXPECT_TRUE(s.launcherUpdates);
  EXPECT_EQ(s.launcherVersion, "1.2.3");
  EXPECT_FALSE(s.launcherUpdate) << "1.2.3 is lower than 1.10.0";

  // The same version with a different list is offered.
  std::string same = publish("launcher", "1.10.0", {{"quillmark-launcher", "launcher 1.10 rebuilt"}});
  upd::Checker checker(setup());
  s = check(checker);
  EXPECT_TRUE(s.launcherUpdate);
  EXPECT_EQ(checker.launcherList(), same);

  // Installed is exactly what is offered: nothing.
  dir.write("launcher/launcher-installed.json", same);
  s = checkNow();
  EXPECT_FALSE(s.launcherUpdate);
  (void)offered;
}

TEST_F(CheckerTest, NoUpdateVariable) {
  std::string installed = publish("launcher", "1.0.0", {{"quillmark-launcher", "old"}});
  dir.write("launcher/launcher-installed.json", installed);
  publish("launcher", "2.0.0", {{"quillmark-launcher", "new"}});
  struct Case {
    const char* value;
    bool allowed;
  } cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}, {"00", false}};
  for (const Case& c : cases) {
    ScopedEnv noUpdate("QM_LAUNCHER_NOUPDATE", c.value);
    CheckStatus s = checkNow();
    EXPECT_EQ(s.launcherUpdates, c.allowed) << (c.value ? c.value : "unset");
    EXPECT_EQ(s.launcherUpdate, c.allowed) << (c.value ? c.value : "unset");
  }
}

TEST_F(CheckerTest, UnsignedOrUnreadableAnswers) {
  const std::string unsignedText = "The update site's answer isn't signed by Quillmark, so it was ignored.";
  const std::string unreadable = "The update site's answer couldn't be read.";
  publish("game", "1.0.0", kGame);
  std::string body = nlohmann::json::parse(readFileText(siteFolder() + "latest.json"))["body"];
  std::string sig = upd::signBody(body, key);
  upd::SigningKey other = upd::newSigningKey();
  auto envelope = [](const nlohmann::json& body, const nlohmann::json& sig) {
    return nlohmann::json{{"body", body}, {"sig", sig}}.dump();
  };

  struct Case {
    const char* what;
    std::string manifest;
    std::string message;
  } cases[] = {
      {"signed by another key", upd::makeEnvelope(body, other), unsignedText},
      {"tampered body", envelope(body + " ", sig), unsignedText},
      {"127 characters", envelope(body, sig.substr(0, 127)), unsignedText},
      {"129 characters", envelope(body, sig + "a"), unsignedText},
      {"non-hex signature", envelope(body, "x" + sig.substr(1)), unsignedText},
      {"no signature", nlohmann::json{{"body", body}}.dump(), unsignedText},
      {"empty body", envelope("", sig), unsignedText},
      {"no body", nlohmann::json{{"sig", sig}}.dump(), unsignedText},
      {"not JSON", "<html>", unreadable},
      {"not an object", "[1,2]", unreadable},
      {"body of the wrong type", envelope(5, sig), unreadable},
      {"signature of the wrong type", envelope(body, 5), unreadable},
      {"signed payload not JSON", upd::makeEnvelope("{oops", key), unreadable},
      {"signed release not an object", upd::makeEnvelope(R"({"windows":{"game":7}})", key), unreadable},
      {"signed version of the wrong type",
       upd::makeEnvelope(R"({"windows":{"game":{"version":1,"sha1":"","url":""}}})", key), unreadable},
  };
  for (const Case& c : cases) {
    writeManifest(c.manifest);
    upd::Checker checker(setup());
    CheckStatus s = check(checker);
    EXPECT_EQ(s.state, CheckState::Failed) << c.what;
    EXPECT_EQ(s.message, c.message) << c.what;
    EXPECT_EQ(s.gameVersion, "") << c.what << ": nothing of an unsigned answer is used";
    EXPECT_EQ(checker.gameList(), "") << c.what;
  }
}

// An answer that never ends is cut off at a size no real manifest or list comes
// near, and read as the wrong answer it is.
TEST_F(CheckerTest, EndlessAnswersAreCutOffAsWrongAnswers) {
  publish("game", "1.0.0", kGame);
  nlohmann::json payload = nlohmann::json::parse(
      nlohmann::json::parse(readFileText(siteFolder() + "latest.json"))["body"].get<std::string>());
  const std::string listPath = "/pc/" + payload["windows"]["game"]["url"].get<std::string>();
  for (HttpFault fault : {HttpFault::endless, HttpFault::endlessAnnounced}) {
    // Asked for whole each time: a remembered answer would make it a 304.
    (void)platform::removeFile(prefsDir() + "update-site.json");
    server.setFault("/pc/latest.json", fault);
    CheckStatus s = checkNow();
    EXPECT_EQ(s.state, CheckState::Failed);
    EXPECT_EQ(s.message, "The update site's answer couldn't be read.");
    server.setFault("/pc/latest.json", HttpFault::none);

    server.setFault(listPath, fault);
    s = checkNow();
    EXPECT_EQ(s.state, CheckState::Failed);
    EXPECT_EQ(s.message, "A file list on the update site didn't match (try again in a minute).");
    server.setFault(listPath, HttpFault::none);
  }
  EXPECT_EQ(checkNow().state, CheckState::Finished);
}

TEST_F(CheckerTest, PayloadsThatOfferNothing) {
  const char* payloads[] = {R"([1])", R"({"mac":{}})", R"({"windows":5})", R"({"windows":{}})"};
  for (const char* payload : payloads) {
    writeManifest(upd::makeEnvelope(payload, key));
    CheckStatus s = checkNow();
    EXPECT_EQ(s.state, CheckState::Finished) << payload;
    EXPECT_TRUE(s.freshInstall) << payload;
    EXPECT_EQ(s.gameVersion, "") << payload;
  }
}

TEST_F(CheckerTest, SiteFailuresKeepTheLocalFacts) {
  std::string v1 = publish("game", "1.0.0", kGame);
  dir.write("game/qm-installed.json", v1);
  publish("game", "1.1.0", {{"MinecraftQuillmark.exe", "v1.1"}});

  server.scriptStatuses("/pc/latest.json", {503});
  CheckStatus s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_EQ(s.message, "The update site answered 503.");
  EXPECT_TRUE(s.gameInstalled);
  EXPECT_EQ(s.installedVersion, "1.0.0");

  // The game list is missing or doesn't match: the check fails with the fetch's sentence.
  nlohmann::json payload = nlohmann::json::parse(
      nlohmann::json::parse(readFileText(siteFolder() + "latest.json"))["body"].get<std::string>());
  nlohmann::json broken = payload;
  broken["windows"]["game"]["sha1"] = std::string(40, '0');
  writeSigned(broken);
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_EQ(s.message, "A file list on the update site didn't match (try again in a minute).");
  EXPECT_FALSE(s.gameUpdate);

  broken = payload;
  broken["windows"]["game"]["url"] = "lists/none.json";
  writeSigned(broken);
  s = checkNow();
  EXPECT_EQ(s.message, "The update site answered 404.");

  // The launcher's list failing is silent.
  std::string launcherRecord = publish("launcher", "1.0.0", {{"quillmark-launcher", "old"}});
  dir.write("launcher/launcher-installed.json", launcherRecord);
  payload["windows"]["launcher"] = {{"version", "2.0.0"}, {"sha1", std::string(40, '0')}, {"url", "lists/x.json"}};
  writeSigned(payload);
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Finished);
  EXPECT_EQ(s.message, "");
  EXPECT_TRUE(s.gameUpdate);
  EXPECT_FALSE(s.launcherUpdate);
  EXPECT_EQ(s.launcherVersion, "2.0.0");

  // No answer at all: the web client's sentence.
  server.stop();
  s = checkNow();
  EXPECT_EQ(s.state, CheckState::Failed);
  EXPECT_FALSE(s.message.empty());
  EXPECT_TRUE(s.gameInstalled);
}

TEST_F(CheckerTest, ALaterCallOvertakesARunningCheck) {
  publish("game", "1.0.0", kGame);
  server.setDelay("/pc/latest.json", 300);
  upd::Checker checker(setup());
  checker.start();
  checker.markInstalled();  // the running check must not publish over this
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  CheckStatus s = checker.status();
  EXPECT_EQ(s.state, CheckState::Checking);
  EXPECT_TRUE(s.gameInstalled);
  EXPECT_FALSE(s.freshInstall);
  EXPECT_EQ(checker.gameList(), "");

  // A newer start wins over an older one.
  server.setDelay("/pc/latest.json", 0);
  s = check(checker);
  EXPECT_EQ(s.state, CheckState::Finished);
  EXPECT_TRUE(s.freshInstall);
}

TEST_F(CheckerTest, MarkInstalledTakesTheOfferedVersion) {
  std::string v1 = publish("game", "1.0.0", kGame);
  dir.write("game/qm-installed.json", v1);
  publish("game", "1.4.0", {{"MinecraftQuillmark.exe", "v1.4"}});
  upd::Checker checker(setup());
  CheckStatus s = check(checker);
  ASSERT_TRUE(s.gameUpdate);
  checker.markInstalled();
  s = checker.status();
  EXPECT_EQ(s.state, CheckState::Finished);
  EXPECT_TRUE(s.gameInstalled);
  EXPECT_FALSE(s.gameUpdate);
  EXPECT_FALSE(s.freshInstall);
  EXPECT_EQ(s.installedVersion, "1.4.0");
  EXPECT_EQ(checker.gameList(), "");
}

}  // namespace
