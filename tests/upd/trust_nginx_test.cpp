// The chain of trust against a site served by nginx: a manifest key rotated and
// the old one revoked, a root rotated across two versions, two of three roots
// moving on without a lost one, and a manifest by a revoked key refused.
#include <ctime>

#include "nginx_site.h"
#include "upd_fixture.h"

namespace {

using upd::KeyChange;
using upd::KeyDocument;
using upd::SigningKey;

class TrustTest : public UpdTest {
 protected:
  TrustTest() : nginx(siteFolder(), dir.path()), nginxBase("QM_UPDATE_BASE", nginx.base().c_str()) {
    EXPECT_TRUE(makeFolders(siteFolder()));
  }

  void SetUp() override {
    if (!nginx.started()) {
      GTEST_SKIP() << "nginx isn't installed (scripts/deps.sh installs it)";
    }
  }

  // A launcher built with these roots (version 1), remembering in `prefs` (under the test folder).
  upd::UpdateSetup rooted(const std::vector<const SigningKey*>& roots, int threshold,
                          const std::string& prefs = "prefs/") const {
    upd::UpdateSetup s = setup();
    s.anchor.roots.keys.clear();
    for (const SigningKey* r : roots) s.anchor.roots.keys.push_back(r->publicHex);
    s.anchor.roots.threshold = threshold;
    s.anchor.version = 1;
    s.stateFolder = dir.path() + prefs;
    return s;
  }

  // Drafts, signs with each of `signers` in turn (as separate runs would) and
  // publishes the next key document; false (with the tool's sentence) when refused.
  bool keyVersion(const KeyChange& change, const std::vector<const SigningKey*>& signers, std::string* why = nullptr) {
    KeyDocument doc;
    std::string error;
    EXPECT_TRUE(upd::draftKeyDocument(siteFolder(), change, doc, error)) << error;
    for (const SigningKey* s : signers) {
      EXPECT_TRUE(upd::signKeyDraft(siteFolder(), *s, doc, error)) << error;
    }
    bool published = upd::publishKeyDraft(siteFolder(), doc, error);
    if (why != nullptr) *why = error;
    return published;
  }

  // Publishes a game release signed by a manifest key (and the single key when given).
  void release(const std::string& version, const SigningKey& manifestKey, const SigningKey& legacy = SigningKey()) {
    std::string from = dir.path() + "from-" + version + "/";
    dir.write("from-" + version + "/game.txt", "game " + version);
    upd::ReleaseOptions options;
    options.site = siteFolder();
    options.from = from;
    options.channel = "game";
    options.version = version;
    options.legacyKey = legacy;
    upd::ReleaseResult result;
    std::string error;
    ASSERT_TRUE(upd::publishRelease(options, manifestKey, result, error)) << error;
  }

  upd::CheckStatus checkWith(const upd::UpdateSetup& s) {
    upd::Checker checker(s);
    return check(checker);
  }

  // The site's manifest signed again by `signer`, whoever that is, with the next
  // serial: what someone holding a leaked key could put on a mirror.
  void forgeManifest(const SigningKey& signer, const KeyDocument* carried = nullptr) {
    nlohmann::json envelope = nlohmann::json::parse(readFileText(siteFolder() + "latest.json"));
    nlohmann::json payload = nlohmann::json::parse(envelope["body"].get<std::string>());
    payload["serial"] = payload["serial"].get<uint64_t>() + 1;
    std::string body = payload.dump();
    envelope["body"] = body;
    envelope["sigs"] = {{{"key", signer.publicHex}, {"sig", upd::signBody(body, signer)}}};
    if (carried != nullptr) envelope["keys"] = upd::keyDocumentEnvelope(*carried);
    dir.write("site/latest.json", envelope.dump());
  }

  NginxSite nginx;
  ScopedEnv nginxBase;
  SigningKey r1 = upd::newSigningKey(), r2 = upd::newSigningKey(), r3 = upd::newSigningKey(),
             r4 = upd::newSigningKey(), m1 = upd::newSigningKey(), m2 = upd::newSigningKey();
};

TEST_F(TrustTest, AKeyRotatedAndTheOldOneRevoked) {
  ASSERT_TRUE(keyVersion({.addRoots = {r1.publicHex}, .addKeys = {m1.publicHex}}, {&r1}));
  release("1.0.0", m1);
  upd::UpdateSetup s = rooted({&r1}, 1);
  upd::CheckStatus c = checkWith(s);
  ASSERT_EQ(c.state, upd::CheckState::Finished) << c.message;
  EXPECT_EQ(c.gameVersion, "1.0.0");
  KeyDocument v1;
  ASSERT_TRUE(upd::readSiteKeys(siteFolder(), v1));

  // m1 leaked: m2 is listed, m1 revoked, and the next release is signed by m2.
  ASSERT_TRUE(keyVersion({.addKeys = {m2.publicHex}, .revokeKeys = {m1.publicHex}}, {&r1}));
  std::string error;
  upd::ReleaseResult unused;
  EXPECT_FALSE(upd::refreshManifest(siteFolder(), m1, 30, unused, error)) << "the tool won't sign with a revoked key";
  release("2.0.0", m2);
  c = checkWith(s);
  ASSERT_EQ(c.state, upd::CheckState::Finished) << c.message;
  EXPECT_EQ(c.gameVersion, "2.0.0");

  // Whoever holds m1 signs a manifest with a higher serial: refused, carrying the
  // current document or the older one that still listed m1.
  KeyDocument v2;
  ASSERT_TRUE(upd::readSiteKeys(siteFolder(), v2));
  forgeManifest(m1, &v2);
  c = checkWith(s);
  EXPECT_EQ(c.state, upd::CheckState::Failed);
  EXPECT_TRUE(c.refused);
  EXPECT_EQ(c.message, "The update site's signature isn't trusted any more, so its answer was ignored.");
  forgeManifest(m1, &v1);
  c = checkWith(s);
  EXPECT_TRUE(c.refused);
  EXPECT_EQ(c.message,
            "The update site offered an older list of its signing keys than the one already seen, so it was ignored.");
}

TEST_F(TrustTest, ARootRotatedAcrossTwoVersions) {
  ASSERT_TRUE(keyVersion({.addRoots = {r1.publicHex}, .addKeys = {m1.publicHex}}, {&r1}));
  release("1.0.0", m1);
  upd::UpdateSetup saw1 = rooted({&r1}, 1);
  ASSERT_EQ(checkWith(saw1).state, upd::CheckState::Finished);

  // r1 -> r2 -> r3, each signed by the root before and the root after.
  std::string why;
  EXPECT_FALSE(keyVersion({.addRoots = {r2.publicHex}, .dropRoots = {r1.publicHex}}, {&r2}, &why))
      << "the old root must sign";
  EXPECT_NE(why.find("0 of the current roots"), std::string::npos) << why;
  ASSERT_TRUE(keyVersion({.addRoots = {r2.publicHex}, .dropRoots = {r1.publicHex}}, {&r2, &r1}));
  ASSERT_TRUE(keyVersion({.addRoots = {r3.publicHex}, .dropRoots = {r2.publicHex}}, {&r2, &r3}));
  release("1.1.0", m1);

  // Both the launcher that kept version 1 and one that knows only its built-in
  // root walk keys/2.json to the version 3 the manifest carries.
  for (const std::string& prefs : {"prefs/", "fresh-prefs/"}) {
    SCOPED_TRACE(prefs);
    upd::UpdateSetup s = rooted({&r1}, 1, prefs);
    upd::CheckStatus c = checkWith(s);
    ASSERT_EQ(c.state, upd::CheckState::Finished) << c.message;
    EXPECT_EQ(c.gameVersion, "1.1.0");
    upd::TrustMemory kept = upd::loadTrustMemory(s.stateFolder, s.anchor);
    ASSERT_TRUE(kept.hasDocument);
    EXPECT_EQ(kept.doc.version, 3u);
  }
  // A version 2 that only the new root signed, served to a launcher at version 1: refused.
  KeyDocument forged;
  forged.version = 2;
  forged.roots.keys = {r2.publicHex};
  forged.keys = {{m1.publicHex, int64_t(std::time(nullptr)) + 3600}};
  forged.body = upd::keyDocumentBody(2, forged.roots, forged.keys, {});
  forged.sigs = {{r2.publicHex, upd::signBody(forged.body, r2)}};
  dir.write("site/keys/2.json", upd::keyDocumentEnvelope(forged).dump());
  upd::CheckStatus c = checkWith(rooted({&r1}, 1, "third-prefs/"));
  EXPECT_TRUE(c.refused);
  EXPECT_EQ(c.message, "The update site's answer isn't signed by Quillmark, so it was ignored.");
}

TEST_F(TrustTest, TwoOfThreeRootsWithOneLost) {
  ASSERT_TRUE(keyVersion({.addRoots = {r1.publicHex, r2.publicHex, r3.publicHex}, .threshold = 2,
                          .addKeys = {m1.publicHex}},
                         {&r1, &r3}));
  release("1.0.0", m1);
  upd::UpdateSetup s = rooted({&r1, &r2, &r3}, 2);
  ASSERT_EQ(checkWith(s).state, upd::CheckState::Finished);

  // r3 is lost: r1 and r2 replace it with r4; one root alone can't.
  KeyChange replace = {.addRoots = {r4.publicHex}, .dropRoots = {r3.publicHex}, .addKeys = {m2.publicHex}};
  std::string why;
  EXPECT_FALSE(keyVersion(replace, {&r1}, &why));
  EXPECT_NE(why.find("1 of the current roots (2 needed)"), std::string::npos) << why;
  ASSERT_TRUE(keyVersion(replace, {&r1, &r2}));
  release("1.1.0", m2);
  upd::CheckStatus c = checkWith(s);
  ASSERT_EQ(c.state, upd::CheckState::Finished) << c.message;
  EXPECT_EQ(c.gameVersion, "1.1.0");
  c = checkWith(rooted({&r1, &r2, &r3}, 2, "fresh-prefs/"));
  ASSERT_EQ(c.state, upd::CheckState::Finished) << c.message;
}

}  // namespace

namespace {

// A launcher built before the roots knows only the single key and reads only
// "sig": while the maker keeps that key, a site under roots still updates it.
TEST_F(TrustTest, ALauncherWithTheSingleKeyStillReadsARootedSite) {
  ASSERT_TRUE(keyVersion({.addRoots = {r1.publicHex}, .addKeys = {m1.publicHex}}, {&r1}));
  release("1.0.0", m1, key);
  upd::CheckStatus c = checkWith(setup());
  ASSERT_EQ(c.state, upd::CheckState::Finished) << c.message;
  EXPECT_EQ(c.gameVersion, "1.0.0");
  EXPECT_EQ(checkWith(rooted({&r1}, 1)).state, upd::CheckState::Finished);
  // Without the single key's signature the older launcher refuses it, and a
  // launcher with roots never takes the single key's word alone.
  release("1.1.0", m1);
  EXPECT_TRUE(checkWith(setup()).refused);
  nlohmann::json envelope = {{"body", nlohmann::json::parse(readFileText(siteFolder() + "latest.json"))["body"]}};
  envelope["sig"] = upd::signBody(envelope["body"].get<std::string>(), key);
  dir.write("site/latest.json", envelope.dump());
  c = checkWith(rooted({&r1}, 1));
  EXPECT_TRUE(c.refused);
  EXPECT_EQ(c.message, "The update site's answer isn't signed by Quillmark, so it was ignored.");
}

}  // namespace
