// The key document: its reader's bounds, the threshold of distinct root keys,
// the walk from the built-in roots, what a manifest's signatures are worth under
// it, and the kept highest version.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "storage/paths.h"
#include "support/temp_dir.h"
#include "upd/key_document.h"
#include "upd/site.h"

namespace {

using upd::ChainResult;
using upd::KeyDocument;
using upd::ManifestTrust;
using upd::SigningKey;

// Keys made once: the table's names stand for them.
const std::map<std::string, SigningKey>& keys() {
  // Built once, on the first call, and shared by the whole run, so a name gives the same key in
  // every document, anchor and signature. The tests compare documents made by separate makeDoc
  // calls and rely on that.
  static const std::map<std::string, SigningKey> made = [] {
    std::map<std::string, SigningKey> k;
    for (const char* name : {"r1", "r2", "r3", "r4", "m1", "m2", "x"}) {
      k[name] = upd::newSigningKey();
    }
    return k;
  }();
  return made;
}
// at() throws for a name missing from the table, so a mistyped name fails the test instead of
// yielding an empty key.
std::string pub(const std::string& name) { return keys().at(name).publicHex; }

// The cases fill this by position, so the order of the fields matters: {2, {"r2"}, 1, {"r1",
// "r2"}} is version 2 with root r2, threshold 1, signed by r1 and r2, and the fields left out keep
// their defaults (manifest key m1, nothing revoked).
struct DocShape {
  uint64_t version = 1;
  std::vector<std::string> roots = {"r1"};
  int threshold = 1;
  std::vector<std::string> signers = {"r1"};  // "!name": a signature by name over another body
  std::vector<std::string> manifestKeys = {"m1"};
  std::vector<std::string> revoked;
  // In seconds, an hour ahead of when the shape is made, so keys are unexpired unless a case
  // passes its own time.
  int64_t expires = std::time(nullptr) + 3600;
};

KeyDocument makeDoc(const DocShape& shape) {
  KeyDocument doc;
  doc.version = shape.version;
  for (const std::string& r : shape.roots) doc.roots.keys.push_back(pub(r));
  doc.roots.threshold = shape.threshold;
  for (const std::string& m : shape.manifestKeys) doc.keys.push_back({pub(m), shape.expires});
  for (const std::string& r : shape.revoked) doc.revoked.push_back(pub(r));
  // The body is built once every field is set, because the signatures below cover exactly these
  // bytes; a field changed later would no longer match them.
  doc.body = upd::keyDocumentBody(doc.version, doc.roots, doc.keys, doc.revoked);
  for (const std::string& s : shape.signers) {
    bool wrong = s[0] == '!';
    const SigningKey& key = keys().at(wrong ? s.substr(1) : s);
    // A wrong signature is a real one by the named key, made over the body plus one space. Only
    // the check against doc.body can tell it from a good one.
    doc.sigs.push_back({key.publicHex, upd::signBody(wrong ? doc.body + " " : doc.body, key)});
  }
  return doc;
}

std::string text(const KeyDocument& doc) { return upd::keyDocumentEnvelope(doc).dump(); }

upd::TrustAnchor anchor(const std::vector<std::string>& roots, int threshold, uint64_t version = 1) {
  upd::TrustAnchor a;
  for (const std::string& r : roots) a.roots.keys.push_back(pub(r));
  a.roots.threshold = threshold;
  a.version = version;
  return a;
}

// One walk: what the launcher trusts (anchor, kept document), the versions the
// site serves for the walk, the document the manifest carries, and the verdict.
struct WalkCase {
  const char* name;
  std::vector<std::string> anchorRoots;
  int anchorThreshold;
  std::vector<DocShape> served;  // by version
  bool keptFirst;               // the first served document is already kept
  DocShape offered;
  ChainResult expected;
};

TEST(KeyDocumentTest, WalksTheChainFromTheBuiltInRoots) {
  DocShape v1;  // one root, one manifest key
  DocShape v2rot = {2, {"r2"}, 1, {"r1", "r2"}};  // r1 rotated out for r2, signed by both
  // Signed by r2 alone, so an anchor that knows only r1 can reach it only through a version 2 that
  // both roots signed.
  DocShape v3 = {3, {"r2"}, 1, {"r2"}};
  // Threshold 2 is met by r1 and r3; r2 is a root that left no signature.
  DocShape three = {1, {"r1", "r2", "r3"}, 2, {"r1", "r3"}};
  // Each step has to satisfy the roots before it and its own. In the lost-root case version 2
  // carries r1 and r2, which is two of the old r1, r2, r3 and two of the new r1, r2, r4. Version 3
  // then passes with r2 and r4, though the anchor never named r4.
  const std::vector<WalkCase> cases = {
      {"one root signs its first document", {"r1"}, 1, {}, false, v1, ChainResult::accepted},
      {"a key that isn't a root signs for nothing", {"r1"}, 1, {}, false, {1, {"r1"}, 1, {"x"}}, ChainResult::unsigned_},
      {"a signature over other bytes counts for nothing", {"r1"}, 1, {}, false, {1, {"r1"}, 1, {"!r1"}},
       ChainResult::unsigned_},
      {"two of three", {"r1", "r2", "r3"}, 2, {}, false, three, ChainResult::accepted},
      {"one root signing twice is one signature", {"r1", "r2", "r3"}, 2, {}, false,
       {1, {"r1", "r2", "r3"}, 2, {"r1", "r1"}}, ChainResult::unsigned_},
      {"an unknown key beside one root is one signature", {"r1", "r2", "r3"}, 2, {}, false,
       {1, {"r1", "r2", "r3"}, 2, {"r1", "x"}}, ChainResult::unsigned_},
      {"a first document the built-in root didn't sign", {"r1"}, 1, {}, false,
       {1, {"r2"}, 1, {"r2"}}, ChainResult::unsigned_},
      {"a rotated root across two versions", {"r1"}, 1, {v1, v2rot}, false, v3, ChainResult::accepted},
      {"a rotation the old root didn't sign", {"r1"}, 1, {v1, {2, {"r2"}, 1, {"r2"}}}, false, v3,
       ChainResult::unsigned_},
      {"a rotation the new root didn't sign", {"r1"}, 1, {v1, {2, {"r2"}, 1, {"r1"}}}, false, v3,
       ChainResult::unsigned_},
      {"a step the site doesn't have", {"r1"}, 1, {v1}, false, v3, ChainResult::unsigned_},
      {"a step served under the wrong version", {"r1"}, 1, {v1, {3, {"r2"}, 1, {"r1", "r2"}}}, false, v3,
       ChainResult::unsigned_},
      {"a lost root of three: the other two move on", {"r1", "r2", "r3"}, 2,
       {three, {2, {"r1", "r2", "r4"}, 2, {"r1", "r2"}}}, false, {3, {"r1", "r2", "r4"}, 2, {"r2", "r4"}},
       ChainResult::accepted},
      {"the kept version again", {"r1"}, 1, {v1}, true, v1, ChainResult::accepted},
      {"the kept version with another body", {"r1"}, 1, {v1}, true, {1, {"r1"}, 1, {"r1"}, {"m2"}},
       ChainResult::changed},
      {"a version below the kept one", {"r1"}, 1, {v1, v2rot}, true, v1, ChainResult::older},
      {"a version below the built-in one", {"r1"}, 1, {}, false, {1, {"r1"}, 1, {"r1"}}, ChainResult::older},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<uint64_t, std::string> site;
    for (const DocShape& shape : c.served) site[shape.version] = text(makeDoc(shape));
    upd::TrustMemory memory;
    if (c.keptFirst) {
      memory.hasDocument = true;
      // The last served document is the kept one: with v1 and v2rot served, version 2 is kept,
      // which makes an offered v1 older. A case that sets keptFirst must serve at least one
      // document, since back() needs one.
      memory.doc = makeDoc(c.served.back());
    }
    // Stands in for the site: a version it doesn't hold returns false and leaves out untouched.
    auto fetch = [&](uint64_t version, std::string& out) {
      auto it = site.find(version);
      if (it == site.end()) return false;
      out = it->second;
      return true;
    };
    KeyDocument current;
    // The anchor's version is picked by the case's name, so the two strings must stay the same.
    // With the anchor at 1 this would be the first case again, whose document is accepted.
    uint64_t builtIn = std::string(c.name) == "a version below the built-in one" ? 2 : 1;
    ChainResult got =
        upd::walkChain(anchor(c.anchorRoots, c.anchorThreshold, builtIn), memory, makeDoc(c.offered), fetch, current);
    EXPECT_EQ(got, c.expected);
    // The walk's result is looked at only on acceptance, where it must be the offered document and
    // not a step on the way, such as 3 and not 2 after the rotation.
    if (got == ChainResult::accepted) {
      EXPECT_EQ(current.version, c.offered.version);
    }
  }
}

TEST(KeyDocumentTest, AManifestCountsOnlyByAListedUnexpiredUnrevokedKey) {
  const int64_t now = std::time(nullptr);
  struct Case {
    const char* name;
    DocShape doc;
    std::string signer;  // "!name": over other bytes
    ManifestTrust expected;
  };
  // Two refusals are kept apart: unsigned_ when no good signature by a key the document names is
  // there, distrusted when the signature is good but its key has expired or is revoked. The last
  // case shows that a bad signature doesn't count as distrusted even when its key is revoked.
  const std::vector<Case> cases = {
      {"a listed key", {}, "m1", ManifestTrust::trusted},
      {"a key the document doesn't name", {}, "m2", ManifestTrust::unsigned_},
      {"a root is no manifest key", {}, "r1", ManifestTrust::unsigned_},
      {"a listed key's bad signature", {}, "!m1", ManifestTrust::unsigned_},
      {"an expired key", {1, {"r1"}, 1, {"r1"}, {"m1"}, {}, now - 1}, "m1", ManifestTrust::distrusted},
      {"a revoked key", {1, {"r1"}, 1, {"r1"}, {"m2"}, {"m1"}}, "m1", ManifestTrust::distrusted},
      {"a revoked key's bad signature", {1, {"r1"}, 1, {"r1"}, {"m2"}, {"m1"}}, "!m1", ManifestTrust::unsigned_},
  };
  const std::string body = "{\"serial\": 4}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool wrong = c.signer[0] == '!';
    const SigningKey& key = keys().at(wrong ? c.signer.substr(1) : c.signer);
    std::vector<upd::KeySignature> sigs = {{key.publicHex, upd::signBody(wrong ? body + " " : body, key)}};
    EXPECT_EQ(upd::manifestTrust(body, sigs, makeDoc(c.doc), now), c.expected);
  }
  // A revoked key beside a listed one: the listed one's signature is enough.
  KeyDocument doc = makeDoc({1, {"r1"}, 1, {"r1"}, {"m2"}, {"m1"}});
  // The revoked key comes first, so a verdict taken from the first signature alone would fail
  // here.
  std::vector<upd::KeySignature> both = {{pub("m1"), upd::signBody(body, keys().at("m1"))},
                                         {pub("m2"), upd::signBody(body, keys().at("m2"))}};
  EXPECT_EQ(upd::manifestTrust(body, both, doc, now), ManifestTrust::trusted);
}

TEST(KeyDocumentTest, TheReaderRefusesWhatIsntOfTheForm) {
  using nlohmann::json;
  KeyDocument good = makeDoc({});
  json body = json::parse(good.body);
  // Changes a fresh copy of the good body, so no case sees another's edit, and wraps it as a
  // string inside the envelope.
  auto withBody = [&](const std::function<void(json&)>& change) {
    json b = body;
    change(b);
    return json({{"body", b.dump()}, {"sigs", json::array()}}).dump();
  };
  std::string upper = pub("r1");
  // Only the letters of the hex change, so this is the same key in another spelling. The cast is
  // needed because toupper is undefined for negative char values.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // One entry over the limit, each with a signature of the full 128 digits, so the count is what
  // is wrong.
  std::vector<json> manySigs(upd::kMaxSignatures + 1, json({{"key", pub("r1")}, {"sig", std::string(128, '0')}}));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"body\": "},
      {"no signatures", json({{"body", good.body}}).dump()},
      {"too many signatures", json({{"body", good.body}, {"sigs", manySigs}}).dump()},
      {"a signature of 127 digits",
       json({{"body", good.body}, {"sigs", {{{"key", pub("r1")}, {"sig", std::string(127, '0')}}}}}).dump()},
      {"an upper-case root", withBody([&](json& b) { b["roots"]["keys"][0] = upper; })},
      {"a root twice", withBody([&](json& b) { b["roots"]["keys"] = {pub("r1"), pub("r1")}; })},
      {"threshold 0", withBody([&](json& b) { b["roots"]["threshold"] = 0; })},
      {"a threshold above the roots", withBody([&](json& b) { b["roots"]["threshold"] = 2; })},
      {"version 0", withBody([&](json& b) { b["version"] = 0; })},
      {"a negative version", withBody([&](json& b) { b["version"] = -1; })},
      {"an expiry as text", withBody([&](json& b) { b["keys"][0]["expires"] = "soon"; })},
      {"a manifest key twice", withBody([&](json& b) { b["keys"].push_back(b["keys"][0]); })},
      {"revoked as text", withBody([&](json& b) { b["revoked"] = "all"; })},
      {"too large", json({{"body", good.body + std::string(upd::kMaxKeyDocumentBytes, ' ')}, {"sigs", json::array()}})
                        .dump()},
  };
  KeyDocument read;
  // The untouched document must be read first; otherwise the refusals below could come from a
  // fault common to all the inputs.
  EXPECT_TRUE(upd::readKeyDocument(text(good), read));
  // The body has to come back byte for byte, since the signatures are over its text and not over
  // its parsed values.
  EXPECT_EQ(read.body, good.body);
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(upd::readKeyDocument(input, read));
  }
}

TEST(KeyDocumentTest, TheKeptVersionNeverGoesBack) {
  TempDir dir;
  const std::string folder = dir.path() + "prefs/";
  upd::TrustAnchor a = anchor({"r1"}, 1);
  KeyDocument v1 = makeDoc({});
  // Version 2 revokes m1, the key version 1 lists, so falling back to version 1 would make m1
  // count again.
  KeyDocument v2 = makeDoc({2, {"r1"}, 1, {"r1"}, {"m2"}, {"m1"}});
  ASSERT_TRUE(upd::saveTrustMemory(folder, a, v2));
  // Saving the older document still reports success, but the load below must find version 2.
  ASSERT_TRUE(upd::saveTrustMemory(folder, a, v1));
  upd::TrustMemory kept = upd::loadTrustMemory(folder, a);
  ASSERT_TRUE(kept.hasDocument);
  EXPECT_EQ(kept.doc.version, 2u);
  // Another build's roots start from their own anchor.
  EXPECT_FALSE(upd::loadTrustMemory(folder, anchor({"r2"}, 1)).hasDocument);
  // A kept document that no longer checks out (edited, cut short) is no memory.
  std::string file;
  ASSERT_TRUE(readFile(folder + upd::trustMemoryName(), file, 1 << 20));
  // The body is a JSON string inside the file's JSON, so its quotes are stored with backslashes,
  // and the text replaced is 14 characters long. If it weren't found, replace would throw, so the
  // test can't pass on an unedited file. The edit leaves valid JSON whose body no longer matches
  // the root's signature.
  file.replace(file.find("\\\"version\\\": 2"), 14, "\\\"version\\\": 9");
  dir.write("prefs/" + std::string(upd::trustMemoryName()), file);
  EXPECT_FALSE(upd::loadTrustMemory(folder, a).hasDocument);
}

}  // namespace
