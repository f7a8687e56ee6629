// The maker's side of the key document (upd/site.h): drafting a version, signing
// it with one root key at a time, publishing it, and signing manifests under it.
#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/manifest.h"
#include "upd/site.h"
#include "util/text.h"

namespace upd {

namespace {

using Json = nlohmann::json;

// The live document. Publishing writes it last and signing manifests reads it, while drafting only
// reads it to build the next version.
const char kKeys[] = "keys.json";
const char kDraft[] = "keys-draft.json";

bool has(const std::vector<std::string>& list, const std::string& key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Takes out every copy of the key, and leaves the list alone when the key isn't in it.
void drop(std::vector<std::string>& list, const std::string& key) {
  list.erase(std::remove(list.begin(), list.end(), key), list.end());
}

// Lower case is required because keys are compared as plain strings here: the same key in upper
// case would pass for a different one and slip past the root, listed and revoked checks. The
// message quotes at most 80 characters of a bad key.
bool checkKeys(const std::vector<std::string>& keys, std::string& error) {
  for (const std::string& key : keys) {
    if (!isLowerHex(key, 64)) {
      error = "A public key must be 64 lower-case hex digits: " + key.substr(0, 80);
      return false;
    }
  }
  return true;
}

bool readDraft(const std::string& site, KeyDocument& draft, std::string& error) {
  std::string text;
  if (!readFile(site + kDraft, text, kMaxKeyDocumentBytes) || !readKeyDocument(text, draft)) {
    error = "There's no readable draft at " + site + kDraft + " (make one with keys-draft).";
    return false;
  }
  return true;
}

// Drafts, numbered versions and keys.json all go through here, so they share one format and
// readKeyDocument can read each of them back.
bool writeDocument(const std::string& path, const KeyDocument& doc, std::string& error) {
  if (!writeFileAtomic(path, keyDocumentEnvelope(doc).dump(1) + "\n")) {
    error = "Couldn't write " + path + ".";
    return false;
  }
  return true;
}

}  // namespace

bool readSiteKeys(const std::string& siteFolder, KeyDocument& doc) {
  std::string text;
  return readFile(normalizeFolder(siteFolder) + kKeys, text, kMaxKeyDocumentBytes) && readKeyDocument(text, doc);
}

// Builds the next version in memory from a copy of the current one and writes only after every
// check has passed, so a refused change leaves an earlier draft as it was. A successful one
// replaces that draft, along with the signatures it had gathered.
bool draftKeyDocument(const std::string& siteFolder, const KeyChange& change, KeyDocument& draft, std::string& error) {
  const std::string site = normalizeFolder(siteFolder);
  if (!checkKeys(change.addRoots, error) || !checkKeys(change.dropRoots, error) ||
      !checkKeys(change.addKeys, error) || !checkKeys(change.revokeKeys, error)) {
    return false;
  }
  if (change.validDays < 1 || change.validDays > 3650) {
    error = "A manifest key must be valid for 1 to 3650 days.";
    return false;
  }
  KeyDocument current;
  bool hasCurrent = readSiteKeys(site, current);
  // An unreadable document must not count as a missing one: the draft would then restart at
  // version 1 and lose the site's roots and revocations.
  if (!hasCurrent && fileExists(site + kKeys)) {
    error = "The site's keys.json can't be read; it was left as it is.";
    return false;
  }
  KeyDocument next;
  next.version = hasCurrent ? current.version + 1 : 1;
  next.roots = hasCurrent ? current.roots : RootSet();
  next.keys = hasCurrent ? current.keys : std::vector<ManifestKey>();
  next.revoked = hasCurrent ? current.revoked : std::vector<std::string>();
  // Drops come before additions, so a key named in both stays a root. Dropping a key that isn't a
  // root is an error, while adding one that already is changes nothing.
  for (const std::string& key : change.dropRoots) {
    if (!has(next.roots.keys, key)) {
      error = "The key " + key + " isn't a root of the site.";
      return false;
    }
    drop(next.roots.keys, key);
  }
  for (const std::string& key : change.addRoots) {
    if (!has(next.roots.keys, key)) {
      next.roots.keys.push_back(key);
    }
  }
  if (change.threshold != 0) {
    next.roots.threshold = change.threshold;
  }
  // Checked after both root changes and the threshold, since only the end result has to hold. With
  // 3 roots and a threshold of 2, dropping two roots fails unless the same change lowers the
  // threshold to 1.
  if (!rootSetSound(next.roots)) {
    error = "The roots must be 1 to " + std::to_string(kMaxRootKeys) +
            " keys, and the threshold at least 1 and at most their number.";
    return false;
  }
  // Counted from drafting, not from publishing, so time spent collecting signatures uses up
  // validity. 365 days add 31,536,000 seconds.
  const int64_t expires = int64_t(std::time(nullptr)) + int64_t(change.validDays) * 86400;
  for (const std::string& key : change.addKeys) {
    if (has(next.revoked, key)) {
      error = "The key " + key + " was revoked; a revoked key is never listed again.";
      return false;
    }
    // A key that is already listed gets the new expiry in place, which keeps it from appearing
    // twice.
    auto listed = std::find_if(next.keys.begin(), next.keys.end(), [&](const ManifestKey& k) { return k.key == key; });
    if (listed != next.keys.end()) {
      listed->expires = expires;
    } else {
      next.keys.push_back({key, expires});
    }
  }
  // Runs after the additions, so a key both added and revoked in one change ends up revoked and
  // unlisted. A key that was never listed can be revoked too.
  for (const std::string& key : change.revokeKeys) {
    next.keys.erase(std::remove_if(next.keys.begin(), next.keys.end(), [&](const ManifestKey& k) { return k.key == key; }),
                    next.keys.end());
    if (!has(next.revoked, key)) {
      next.revoked.push_back(key);
    }
  }
  if (next.keys.size() > kMaxManifestKeys || next.revoked.size() > kMaxRevokedKeys) {
    error = "The key document would list too many keys.";
    return false;
  }
  // This text is what the root keys sign. Later steps carry it along as it is, because a changed
  // body would no longer match its signatures.
  next.body = keyDocumentBody(next.version, next.roots, next.keys, next.revoked);
  if (!makeFolders(site) || !writeDocument(site + kDraft, next, error)) {
    // Only writeDocument fills in error, so an empty one here means that the folder couldn't be
    // made. This relies on the caller passing error in empty.
    if (error.empty()) error = "Couldn't make the folder " + site + ".";
    return false;
  }
  draft = next;
  return true;
}

bool signKeyDraft(const std::string& siteFolder, const SigningKey& root, KeyDocument& draft, std::string& error) {
  const std::string site = normalizeFolder(siteFolder);
  KeyDocument doc;
  if (!readDraft(site, doc, error)) {
    return false;
  }
  KeyDocument current;
  bool hasCurrent = readSiteKeys(site, current);
  // Roots of the current document count as well as the draft's, so a root being dropped can still
  // approve its own removal and a root being added can sign before it is published.
  if (!has(doc.roots.keys, root.publicHex) && !(hasCurrent && has(current.roots.keys, root.publicHex))) {
    error = "The key " + root.publicHex + " is no root of the site or of the draft, so it didn't sign.";
    return false;
  }
  // Signing again replaces the key's earlier signature. It goes before the limit is checked, so a
  // full draft can still be signed again by a key already on it.
  doc.sigs.erase(std::remove_if(doc.sigs.begin(), doc.sigs.end(),
                                [&](const KeySignature& s) { return s.key == root.publicHex; }),
                 doc.sigs.end());
  if (doc.sigs.size() >= kMaxSignatures) {
    error = "The draft already carries as many signatures as a document may.";
    return false;
  }
  doc.sigs.push_back({root.publicHex, signBody(doc.body, root)});
  if (!writeDocument(site + kDraft, doc, error)) {
    return false;
  }
  draft = doc;
  return true;
}

bool publishKeyDraft(const std::string& siteFolder, KeyDocument& published, std::string& error) {
  const std::string site = normalizeFolder(siteFolder);
  KeyDocument doc;
  if (!readDraft(site, doc, error)) {
    return false;
  }
  KeyDocument current;
  bool hasCurrent = readSiteKeys(site, current);
  // Versions must follow without gaps: with version 4 current, only a draft of version 5 passes.
  // This also stops a draft made before another version was published, or one left behind after
  // its own publication.
  if (hasCurrent ? doc.version != current.version + 1 : doc.version != 1) {
    error = "The draft is version " + std::to_string(doc.version) + ", but the site needs version " +
            std::to_string(hasCurrent ? current.version + 1 : 1) + " next; draft it again.";
    return false;
  }
  // A first document has no predecessor, so its own roots stand in and both counts below come out
  // the same. The counts serve only the message; documentFollows decides.
  const RootSet& before = hasCurrent ? current.roots : doc.roots;
  int old = countSigners(doc.body, doc.sigs, before.keys);
  int own = countSigners(doc.body, doc.sigs, doc.roots.keys);
  if (!documentFollows(before, doc)) {
    error = "The draft is signed by " + std::to_string(old) + " of the current roots (" +
            std::to_string(before.threshold) + " needed) and " + std::to_string(own) + " of its own (" +
            std::to_string(doc.roots.threshold) + " needed); sign it with more root keys first.";
    return false;
  }
  // The numbered copy goes first, so keys.json never names a version missing from the chain. If
  // the second write fails, the current version hasn't moved and the draft is still there, so
  // publishing can simply be run again.
  if (!makeFolders(site + "keys/") ||
      !writeDocument(site + "keys/" + std::to_string(doc.version) + ".json", doc, error) ||
      !writeDocument(site + kKeys, doc, error)) {
    if (error.empty()) error = "Couldn't make the folder " + site + "keys/.";
    return false;
  }
  (void)platform::removeFile(site + kDraft);  // a draft left behind is only an unsigned copy
  published = doc;
  return true;
}

bool siteEnvelope(const std::string& siteFolder, const std::string& body, const SigningKey& key,
                  const SigningKey& legacyKey, std::string& envelope, std::string& error) {
  const std::string site = normalizeFolder(siteFolder);
  KeyDocument doc;
  if (!readSiteKeys(site, doc)) {
    // Falling back to the single-key form is only right when keys.json doesn't exist; a damaged
    // one stops the signing instead.
    if (fileExists(site + kKeys)) {
      error = "The site's keys.json can't be read, so no manifest was signed.";
      return false;
    }
    envelope = makeEnvelope(body, key);
    return true;
  }
  if (has(doc.revoked, key.publicHex)) {
    error = "The key " + key.publicHex + " has been revoked; sign with a key the site's keys.json lists.";
    return false;
  }
  auto listed = std::find_if(doc.keys.begin(), doc.keys.end(), [&](const ManifestKey& k) { return k.key == key.publicHex; });
  if (listed == doc.keys.end()) {
    error = "The key " + key.publicHex + " isn't listed in the site's keys.json, so launchers wouldn't believe it.";
    return false;
  }
  // A key counts as expired from the very second of its expiry time.
  if (listed->expires <= int64_t(std::time(nullptr))) {
    error = "The key " + key.publicHex + " has expired in the site's keys.json; list it again (keys-draft --add-key).";
    return false;
  }
  // Json::array keeps "sigs" a list even with its single entry. The signature covers the body text
  // alone, not the key document beside it.
  Json out = {{"body", body},
              {"keys", keyDocumentEnvelope(doc)},
              {"sigs", Json::array({{{"key", key.publicHex}, {"sig", signBody(body, key)}}})}};
  if (!legacyKey.secret.empty()) {
    out["sig"] = signBody(body, legacyKey);  // what launchers built before the roots read
  }
  envelope = out.dump(1);
  return true;
}

bool envelopeOurs(const std::string& siteFolder, const Json& envelope, const SigningKey& key,
                  const SigningKey& legacyKey) {
  auto body = envelope.find("body");
  if (!envelope.is_object() || body == envelope.end() || !body->is_string()) {
    return false;
  }
  const std::string& text = body->get_ref<const std::string&>();
  auto sig = envelope.find("sig");
  // A "sig" that matches neither key isn't final: the "sigs" entries below can still show that the
  // envelope is ours.
  if (sig != envelope.end() && sig->is_string() &&
      (verifyManifest(text, sig->get<std::string>(), key.publicHex) ||
       (!legacyKey.secret.empty() && verifyManifest(text, sig->get<std::string>(), legacyKey.publicHex)))) {
    return true;
  }
  std::vector<KeySignature> sigs;
  auto list = envelope.find("sigs");
  if (list == envelope.end() || !readSignatures(*list, sigs)) {
    return false;
  }
  KeyDocument doc;
  bool hasDoc = readSiteKeys(siteFolder, doc);
  for (const KeySignature& s : sigs) {
    // The entry's key comes from the envelope itself, so a valid signature proves nothing until
    // the key is known from elsewhere: the caller's key or the document in the site folder, not
    // the copy inside the envelope. Expiry isn't looked at, so a manifest signed by a key that has
    // since expired still counts as ours.
    bool named = s.key == key.publicHex ||
                 (hasDoc && (has(doc.revoked, s.key) || std::any_of(doc.keys.begin(), doc.keys.end(), [&](const ManifestKey& k) {
                               return k.key == s.key;
                             })));
    if (named && verifyManifest(text, s.sig, s.key)) {
      return true;
    }
  }
  return false;
}

}  // namespace upd
