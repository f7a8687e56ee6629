/*
 * Reads key documents from JSON and decides which of them may be believed. The readers check only
 * shape and bounds; signatures are judged afterwards, by documentFollows for a document and
 * manifestTrust for a manifest, both through verifyManifest. walkChain begins at the document
 * loadTrustMemory found, or else at the anchor, and checks each version against the roots of the
 * one before. saveTrustMemory then lets a later walk begin further along. Nothing is held in
 * memory between calls: the anchor, the kept document and the time are passed in.
 */
#include "upd/key_document.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "storage/paths.h"
#include "upd/manifest.h"
#include "util/sha1.h"
#include "util/text.h"

namespace upd {

namespace {

using Json = nlohmann::json;

// Appended straight to the folder's name, so callers pass a folder that ends in its separator.
const char kMemoryName[] = "update-keys.json";

// Keys are compared as plain strings throughout, so one spelling per key is required: with upper
// case let in, a key could pass as two.
bool isKey(const Json& value) { return value.is_string() && isLowerHex(value.get_ref<const std::string&>(), 64); }

// A list of distinct keys, at most `most` of them.
bool readKeyList(const Json& list, size_t most, std::vector<std::string>& keys) {
  if (!list.is_array() || list.size() > most) {
    return false;
  }
  keys.clear();
  for (const Json& key : list) {
    if (!isKey(key)) {
      return false;
    }
    keys.push_back(key.get<std::string>());
  }
  // Sorting a copy brings equal keys side by side for the search and leaves `keys` in the
  // document's order.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// Fills doc field by field, so after a false it may be half filled; readKeyDocument passes a local
// for that reason. Members it doesn't look for are ignored.
bool readBody(const std::string& body, KeyDocument& doc) {
  Json payload = Json::parse(body, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) {
    return false;
  }
  auto version = payload.find("version");
  auto roots = payload.find("roots");
  auto keys = payload.find("keys");
  // is_number_unsigned refuses negative numbers and fractions as well as other types, so the get
  // below can't convert a wrong value.
  if (version == payload.end() || !version->is_number_unsigned() || version->get<uint64_t>() == 0 ||
      roots == payload.end() || !roots->is_object() || keys == payload.end() || !keys->is_array() ||
      keys->size() > kMaxManifestKeys) {
    return false;
  }
  doc.version = version->get<uint64_t>();
  auto rootKeys = roots->find("keys");
  auto threshold = roots->find("threshold");
  // The threshold is bounded while still 64 bits wide, since the cast to int below could otherwise
  // turn a huge number into a small one. A threshold of 0 or one above the key count is left to
  // rootSetSound.
  if (rootKeys == roots->end() || !readKeyList(*rootKeys, kMaxRootKeys, doc.roots.keys) ||
      threshold == roots->end() || !threshold->is_number_unsigned() ||
      threshold->get<uint64_t>() > kMaxRootKeys) {
    return false;
  }
  doc.roots.threshold = int(threshold->get<uint64_t>());
  if (!rootSetSound(doc.roots)) {
    return false;
  }
  doc.keys.clear();
  std::set<std::string> seen;
  for (const Json& entry : *keys) {
    if (!entry.is_object()) {
      return false;
    }
    auto key = entry.find("key");
    auto expires = entry.find("expires");
    // insert reports false for a key already seen, so one key can't be listed with two expiry
    // times.
    if (key == entry.end() || !isKey(*key) || expires == entry.end() || !expires->is_number_integer() ||
        !seen.insert(key->get<std::string>()).second) {
      return false;
    }
    doc.keys.push_back({key->get<std::string>(), expires->get<int64_t>()});
  }
  doc.revoked.clear();
  // The revoked list may be absent, which means none; one that is present but malformed fails the
  // whole document.
  auto revoked = payload.find("revoked");
  if (revoked != payload.end() && !readKeyList(*revoked, kMaxRevokedKeys, doc.revoked)) {
    return false;
  }
  return true;
}

}  // namespace

bool readSignatures(const Json& list, std::vector<KeySignature>& sigs) {
  if (!list.is_array() || list.size() > kMaxSignatures) {
    return false;
  }
  sigs.clear();
  for (const Json& entry : list) {
    if (!entry.is_object()) {
      return false;
    }
    auto key = entry.find("key");
    auto sig = entry.find("sig");
    // Only the signature's length is checked here. Characters that aren't hex make decodeHex fail
    // later, and the signature then counts for nothing.
    if (key == entry.end() || !isKey(*key) || sig == entry.end() || !sig->is_string() ||
        sig->get_ref<const std::string&>().size() != 128) {
      return false;
    }
    sigs.push_back({key->get<std::string>(), sig->get<std::string>()});
  }
  return true;
}

bool readKeyDocument(const Json& envelope, KeyDocument& doc) {
  if (!envelope.is_object()) {
    return false;
  }
  auto body = envelope.find("body");
  auto sigs = envelope.find("sigs");
  // The body is bounded here too, because loadTrustMemory comes in with parsed JSON and skips the
  // text overload's limit.
  if (body == envelope.end() || !body->is_string() || body->get_ref<const std::string&>().size() > kMaxKeyDocumentBytes ||
      sigs == envelope.end()) {
    return false;
  }
  // Read into a local and moved out at the end, so a failure leaves the caller's doc as it was.
  KeyDocument read;
  read.body = body->get<std::string>();
  if (!readSignatures(*sigs, read.sigs) || !readBody(read.body, read)) {
    return false;
  }
  doc = std::move(read);
  return true;
}

bool readKeyDocument(const std::string& text, KeyDocument& doc) {
  if (text.size() > kMaxKeyDocumentBytes) {
    return false;
  }
  Json envelope = Json::parse(text, nullptr, false);
  return !envelope.is_discarded() && readKeyDocument(envelope, doc);
}

std::string keyDocumentBody(uint64_t version, const RootSet& roots, const std::vector<ManifestKey>& keys,
                            const std::vector<std::string>& revoked) {
  // Made an array explicitly: a default Json is null, and with no keys the body would hold null,
  // which readBody refuses.
  Json list = Json::array();
  for (const ManifestKey& key : keys) {
    list.push_back({{"key", key.key}, {"expires", key.expires}});
  }
  Json payload = {{"version", version},
                  {"roots", {{"threshold", roots.threshold}, {"keys", roots.keys}}},
                  {"keys", list},
                  {"revoked", revoked}};
  // The indentation is part of the signed bytes. Changing it gives the same fields another body,
  // which old signatures don't cover and walkChain reports as changed for a version already
  // believed.
  return payload.dump(2);
}

Json keyDocumentEnvelope(const KeyDocument& doc) {
  Json sigs = Json::array();
  for (const KeySignature& s : doc.sigs) {
    sigs.push_back({{"key", s.key}, {"sig", s.sig}});
  }
  return {{"body", doc.body}, {"sigs", sigs}};
}

// A key is recorded only once a signature by it verifies, so a bad signature doesn't spoil a good
// one after it. With A and B allowed, the list A (bad), A (good), B (good), A (good) gives 2.
int countSigners(const std::string& body, const std::vector<KeySignature>& sigs, const std::vector<std::string>& allowed) {
  std::set<std::string> signers;
  for (const KeySignature& s : sigs) {
    if (signers.count(s.key) != 0 || std::find(allowed.begin(), allowed.end(), s.key) == allowed.end()) {
      continue;  // a key counts once; a key that isn't allowed counts for nothing
    }
    if (verifyManifest(body, s.sig, s.key)) {
      signers.insert(s.key);
    }
  }
  return int(signers.size());
}

bool rootSetSound(const RootSet& roots) {
  if (roots.keys.empty() || roots.keys.size() > kMaxRootKeys || roots.threshold < 1 ||
      size_t(roots.threshold) > roots.keys.size()) {
    return false;
  }
  std::set<std::string> distinct(roots.keys.begin(), roots.keys.end());
  return distinct.size() == roots.keys.size();
}

// Both sets must be sound first, as a threshold of 0 would be met by no signatures at all. One
// signature can count on both sides: going from roots A, B, C to A, B, D with thresholds of 2,
// signatures by A and B are enough, while C and D give each side only one.
bool documentFollows(const RootSet& trusted, const KeyDocument& doc) {
  return rootSetSound(trusted) && rootSetSound(doc.roots) &&
         countSigners(doc.body, doc.sigs, trusted.keys) >= trusted.threshold &&
         countSigners(doc.body, doc.sigs, doc.roots.keys) >= doc.roots.threshold;
}

ManifestTrust manifestTrust(const std::string& body, const std::vector<KeySignature>& sigs, const KeyDocument& doc,
                            int64_t now) {
  bool distrusted = false;
  for (const KeySignature& s : sigs) {
    // A revoked key needn't be in the document's key list, so `listed` may be the end iterator
    // when `revoked` is true; the expiry test below must therefore ask for !revoked first.
    bool revoked = std::find(doc.revoked.begin(), doc.revoked.end(), s.key) != doc.revoked.end();
    auto listed = std::find_if(doc.keys.begin(), doc.keys.end(), [&](const ManifestKey& k) { return k.key == s.key; });
    if (!revoked && listed == doc.keys.end()) {
      continue;  // a key the document doesn't name: not even worth checking
    }
    if (!verifyManifest(body, s.sig, s.key)) {
      continue;
    }
    // One good signature settles it, whatever distrusted ones came before. A key whose expiry
    // equals `now` has already expired.
    if (!revoked && now < listed->expires) {
      return ManifestTrust::trusted;
    }
    distrusted = true;
  }
  return distrusted ? ManifestTrust::distrusted : ManifestTrust::unsigned_;
}

// Splits the setting at its commas: "AB,cd" gives "ab" and then "cd", and a trailing comma adds no
// empty key. A build without keys gets an empty root set, from which documentFollows accepts
// nothing.
TrustAnchor builtInAnchor() {
  TrustAnchor anchor;
  std::string keys = QM_BUILD_UPDATE_ROOT_KEYS;
  size_t start = 0;
  while (start < keys.size()) {
    size_t comma = keys.find(',', start);
    std::string key = keys.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Lowered because countSigners compares these with the lower-case keys isKey lets through; an
    // upper-case root would never match.
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return char(c >= 'A' && c <= 'F' ? c + 32 : c); });
    anchor.roots.keys.push_back(key);
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  anchor.roots.threshold = QM_BUILD_UPDATE_ROOT_THRESHOLD;
  anchor.version = QM_BUILD_UPDATE_ROOT_VERSION;
  return anchor;
}

std::string anchorName(const TrustAnchor& anchor) {
  std::vector<std::string> keys = anchor.roots.keys;
  // Sorted so that listing the same roots in another order keeps the name, and with it the kept
  // document.
  std::sort(keys.begin(), keys.end());
  std::string text = std::to_string(anchor.version) + "/" + std::to_string(anchor.roots.threshold);
  for (const std::string& key : keys) {
    text += "/" + key;
  }
  return sha1Hex(text);
}

const char* trustMemoryName() { return kMemoryName; }

TrustMemory loadTrustMemory(const std::string& folder, const TrustAnchor& anchor) {
  TrustMemory memory;
  std::string text;
  if (folder.empty() || !readFile(folder + kMemoryName, text, 2 * kMaxKeyDocumentBytes)) {
    return memory;
  }
  Json kept = Json::parse(text, nullptr, false);
  if (kept.is_discarded() || !kept.is_object()) {
    return memory;
  }
  auto name = kept.find("anchor");
  auto doc = kept.find("document");
  KeyDocument read;
  if (name == kept.end() || !name->is_string() || name->get_ref<const std::string&>() != anchorName(anchor) ||
      doc == kept.end() || !readKeyDocument(*doc, read) || read.version < anchor.version ||
      !documentFollows(read.roots, read)) {
    return memory;  // another build's, damaged or edited: the walk starts from the anchor again
  }
  memory.hasDocument = true;
  memory.doc = std::move(read);
  return memory;
}

// Checks no signature of doc, so it should be one walkChain accepted. A file loadTrustMemory
// rejects counts as none and is replaced.
bool saveTrustMemory(const std::string& folder, const TrustAnchor& anchor, const KeyDocument& doc) {
  TrustMemory kept = loadTrustMemory(folder, anchor);
  if (kept.hasDocument && kept.doc.version >= doc.version) {
    return true;  // never goes back
  }
  Json file = {{"anchor", anchorName(anchor)}, {"document", keyDocumentEnvelope(doc)}};
  return makeFolders(folder) && writeFileAtomic(folder + kMemoryName, file.dump(1) + "\n");
}

ChainResult walkChain(const TrustAnchor& anchor, const TrustMemory& memory, const KeyDocument& offered,
                      const std::function<bool(uint64_t, std::string&)>& fetch, KeyDocument& current) {
  // What is trusted now: the kept document, or the anchor's roots for the version
  // below the anchor's (so the anchor's own version is checked like any step).
  RootSet roots = memory.hasDocument ? memory.doc.roots : anchor.roots;
  // With an anchor at version 3 and nothing kept, this is 2. An offered 5 then has 3 and 4
  // fetched, 3 checked against the anchor's roots, 4 against 3's and 5 against 4's.
  uint64_t version = memory.hasDocument ? memory.doc.version : anchor.version - 1;
  if (offered.version < anchor.version || offered.version < version) {
    return ChainResult::older;
  }
  if (memory.hasDocument && offered.version == version) {
    if (offered.body != memory.doc.body) {
      return ChainResult::changed;
    }
    // The kept copy is returned, so the offered signatures, which may differ over the same body,
    // play no part.
    current = memory.doc;
    return ChainResult::accepted;
  }
  // The test for older above keeps this subtraction from wrapping. The offered document counts as
  // a step itself, so a walk fetches at most kMaxChainSteps - 1 others.
  if (offered.version - version > kMaxChainSteps) {
    return ChainResult::unsigned_;
  }
  // Without a kept document the anchor's own version comes first: it must be
  // signed by the anchor's roots, whichever document is offered.
  for (uint64_t next = std::max(version + 1, anchor.version); next < offered.version; ++next) {
    std::string text;
    KeyDocument step;
    // The version inside must be the one asked for, or an answer with another document could skip
    // a step.
    if (!fetch(next, text) || !readKeyDocument(text, step) || step.version != next || !documentFollows(roots, step)) {
      return ChainResult::unsigned_;
    }
    roots = step.roots;
  }
  if (!documentFollows(roots, offered)) {
    return ChainResult::unsigned_;
  }
  current = offered;
  return ChainResult::accepted;
}

}  // namespace upd
