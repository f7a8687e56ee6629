// The update site's chain of trust: root keys, kept offline by the maker, sign a
// small key document that names the keys allowed to sign manifests.
//
// A key document is an envelope like the manifest's, {"body": text, "sigs":
// [{"key": 64 hex, "sig": 128 hex}, ...]}; the signed bytes are exactly the
// body string. The body is JSON:
//   {"version": n (1 and up, grows by one with every document),
//    "roots": {"threshold": t, "keys": [64 hex, ...]},    the roots of this version
//    "keys": [{"key": 64 hex, "expires": seconds since 1970}, ...],   may sign manifests
//    "revoked": [64 hex, ...]}                            never again
// A document counts only when signed by at least `threshold` distinct root keys
// (a second signature by one key counts once; a signature by a key that isn't a
// root is ignored). Version n+1 is believed after version n only when it is
// signed by the threshold of version n's roots and by the threshold of its own,
// so a root can be rotated (or a lost one dropped) while the others still vouch;
// a launcher walks that chain from the roots it was built with. The highest
// version believed is kept (TrustMemory) and never goes back.
//
// The manifest carries, besides the single-key "sig" older launchers read, the
// key document ("keys") and its own signatures by manifest keys ("sigs", the same
// form as the document's). A manifest is believed when one of them is by a key
// the document lists, that hasn't expired and isn't revoked.
//
// Everything here is outside input until verified: readers are bounded (sizes,
// counts, exact hex lengths) and never throw. Pure functions, safe from any
// thread, apart from the memory's file (written whole).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace upd {

// The largest key document envelope read (a few hundred bytes in practice).
constexpr uint64_t kMaxKeyDocumentBytes = 64 * 1024;
constexpr size_t kMaxRootKeys = 16;
constexpr size_t kMaxManifestKeys = 64;
constexpr size_t kMaxRevokedKeys = 256;
constexpr size_t kMaxSignatures = 32;
// The most documents one check walks through (each one is a request).
constexpr uint64_t kMaxChainSteps = 256;

struct KeySignature {
  std::string key;  // 64 hex digits, lower case
  std::string sig;  // 128 hex digits
};

struct RootSet {
  std::vector<std::string> keys;  // 64 lower-case hex digits each, distinct
  int threshold = 1;

  bool operator==(const RootSet&) const = default;
};

struct ManifestKey {
  std::string key;
  int64_t expires = 0;  // seconds since 1970: the key signs nothing from then on
};

struct KeyDocument {
  uint64_t version = 0;
  RootSet roots;
  std::vector<ManifestKey> keys;
  std::vector<std::string> revoked;
  std::string body;  // the signed text
  std::vector<KeySignature> sigs;
};

// Reads signatures in their list form; false for anything else (too many, a
// key or signature that isn't hex of its length, another type).
bool readSignatures(const nlohmann::json& list, std::vector<KeySignature>& sigs);
// Reads a key document envelope (a JSON object) and its body; false when any
// part isn't of the form above or is beyond the bounds. Nothing is verified.
bool readKeyDocument(const nlohmann::json& envelope, KeyDocument& doc);
// The same from text at most kMaxKeyDocumentBytes long.
bool readKeyDocument(const std::string& text, KeyDocument& doc);
// The body of a document with these fields, as the maker signs it.
std::string keyDocumentBody(uint64_t version, const RootSet& roots, const std::vector<ManifestKey>& keys,
                            const std::vector<std::string>& revoked);
// The envelope {"body", "sigs"} of a document.
nlohmann::json keyDocumentEnvelope(const KeyDocument& doc);

// How many distinct keys of `allowed` signed body validly among sigs.
int countSigners(const std::string& body, const std::vector<KeySignature>& sigs, const std::vector<std::string>& allowed);
// A root set as it must be: 1 to kMaxRootKeys distinct keys, 1 <= threshold <= their count.
bool rootSetSound(const RootSet& roots);
// Signed by the threshold of `trusted` and by the threshold of the document's own roots.
bool documentFollows(const RootSet& trusted, const KeyDocument& doc);

// What a manifest's signatures are worth under a document.
enum class ManifestTrust : int {
  trusted = 0,    // a listed, unexpired, unrevoked key signed it
  unsigned_ = 1,  // no valid signature by any key the document names
  distrusted = 2, // signed only by a key the document has revoked or let expire
};
ManifestTrust manifestTrust(const std::string& body, const std::vector<KeySignature>& sigs, const KeyDocument& doc,
                            int64_t now);

// What the launcher trusts: the built-in roots and the version they are the roots of.
struct TrustAnchor {
  RootSet roots;
  uint64_t version = 1;
};
// The build's anchor (QM_UPDATE_ROOT_KEYS, QM_UPDATE_ROOT_THRESHOLD,
// QM_UPDATE_ROOT_VERSION); no keys when the build has none.
TrustAnchor builtInAnchor();
// A short fixed name for an anchor (the SHA-1 of its keys, threshold and version):
// what the kept memory belongs to.
std::string anchorName(const TrustAnchor& anchor);

// The highest document believed, kept in the state folder ("update-keys.json").
struct TrustMemory {
  bool hasDocument = false;
  KeyDocument doc;  // valid when hasDocument
};
const char* trustMemoryName();
// The kept document for this anchor: one for another anchor, below the anchor's
// version, not signed by its own roots' threshold or unreadable is no memory.
TrustMemory loadTrustMemory(const std::string& folder, const TrustAnchor& anchor);
// Keeps doc unless the file already holds a higher version for this anchor.
bool saveTrustMemory(const std::string& folder, const TrustAnchor& anchor, const KeyDocument& doc);

// The walk from what is trusted to the document a manifest carries.
enum class ChainResult : int {
  accepted = 0,
  older = 1,     // the document is below the version already believed
  changed = 2,   // the version already believed, but another body
  unsigned_ = 3, // a step isn't signed by the thresholds it needs, or can't be read or fetched
};
// Walks from the anchor (or the memory's document) to `offered`, fetching the
// versions between with fetch(version, text) (false when it can't be had). On
// accepted, `current` is the offered document, verified.
ChainResult walkChain(const TrustAnchor& anchor, const TrustMemory& memory, const KeyDocument& offered,
                      const std::function<bool(uint64_t, std::string&)>& fetch, KeyDocument& current);

}  // namespace upd
