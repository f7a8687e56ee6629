// The maker's side of the update site: signing keys, zlib file objects,
// release file lists and the signed manifest "latest.json". Used by the
// quillmark-publish tool and by tests that build a site to install from; the
// launcher itself only reads sites.
//
// A site folder holds:
//   latest.json                    {"body": payload text, "sig": Ed25519 signature in hex}; the
//                                  payload carries a "serial" that grows with every
//                                  publication and an "expires" time (seconds since 1970).
//                                  On a site with keys.json: {"body", "keys": the key document,
//                                  "sigs": [{"key", "sig"}] by a manifest key it lists, and
//                                  "sig" by the single key while the maker keeps it, for
//                                  launchers built before the roots}
//   keys.json                      the current key document (upd/key_document.h)
//   keys/<version>.json            every version of it, the chain a launcher walks
//   keys-draft.json                the next version while root keys sign it, one at a time
//   lists/<channel>-<version>-<12 hex>.json   release file lists
//   objects/<2 hex>/<sha1>         zlib streams of file contents, one per distinct content
//   chunks/<2 hex>/<sha256>        zstd frames of content-defined chunks (upd/chunker.h)
//   patches/<2 hex>/<sha256>       patches from earlier releases' files (upd/packing.h)
//   history.json                   the publisher's own record of each channel's lists, newest
//                                  last (launchers never read it)
// Everything is written whole (a ".tmp" file moved into place), objects, chunks,
// patches and the list before the manifest that names them, so a site being
// published to is consistent at every moment; everything but latest.json and
// history.json is named by its content and never changes (cacheRulesNginx). Functions
// are safe from any thread and never throw; two publishers must not write to one site at once.
#pragma once

#include <cstdint>
#include <string>

#include "upd/file_list.h"
#include "upd/key_document.h"

namespace upd {

struct SigningKey {
  std::string secret;     // libsodium's 64-byte Ed25519 secret key (seed, then public key)
  std::string publicHex;  // the public key, 64 hex digits: what the launcher is built with
};

// A fresh random key.
SigningKey newSigningKey();
// The secret key file's text: 128 hex digits and a line end.
std::string signingKeyText(const SigningKey& key);
// Reads a key file's text; false with a sentence when it isn't a whole, consistent key.
bool readSigningKey(const std::string& text, SigningKey& key, std::string& error);

// The detached Ed25519 signature of body, 128 lower-case hex digits.
std::string signBody(const std::string& body, const SigningKey& key);
// The manifest envelope for a payload text: {"body": ..., "sig": ...}.
std::string makeEnvelope(const std::string& body, const SigningKey& key);

// Packs content as a zlib stream into site/objects/ (kept as it is when the object
// is already there); packedSize receives the object's size.
bool storeObject(const std::string& site, const std::string& content, const std::string& sha1, int level,
                 uint64_t& packedSize, std::string& error);

// The text of a file list: one entry per line, in the given order.
std::string fileListText(const FileList& list);

struct ReleaseOptions {
  std::string site;     // the site folder (made when missing)
  std::string from;     // the folder whose every file makes the release
  std::string channel;  // "game" or "launcher"
  std::string version;  // "X.Y.Z"
  int level = 6;        // zlib level, 0 to 9
  unsigned threads = 0; // packing threads; 0: one per core
  bool chunks = true;   // cut files into chunks and list them
  int chunkLevel = 9;   // zstd level of chunk objects, 1 to 19
  // Patches from the files of this many earlier releases of the channel (0: none),
  // for files of at least patchMinSize bytes whose reference is at most
  // kMaxPatchReference; a patch no smaller than the file's object is left out, and
  // so is one that costs more than the file's chunks the earlier file lacks (with
  // a request for each), which an installer holding that file would fetch instead.
  // Level 19 (the optimal parser) makes patches of rebuilt programs a fifth to a
  // third smaller than level 12, at several times the time; below 64 KiB a
  // file's chunks are about as small as a patch.
  int patchReleases = 3;
  int patchLevel = 19;
  uint64_t patchMinSize = uint64_t(64) << 10;
  uint64_t serial = 0;  // the manifest's serial; 0: one more than the site's current one
  int validDays = 30;   // the manifest expires this many days after publishing
  // On a site with a key document: the single key launchers built before the roots
  // know, which also signs the manifest ("sig") while the maker keeps it. Empty: none.
  SigningKey legacyKey;
  // Mirrors of the site's content for the manifest to name (upd/file_list.h says
  // which addresses launchers take). Empty: the site's current list stays as it is.
  std::vector<std::string> mirrors;
};

struct ReleaseResult {
  std::string listUrl;   // relative to the site: "lists/..."
  std::string listSha1;
  std::string listText;
  size_t files = 0;
  size_t newObjects = 0;     // objects that weren't on the site yet
  uint64_t bytes = 0;        // the release's size on disk
  uint64_t packedBytes = 0;  // the sum of its files' object sizes
  size_t chunks = 0;         // chunks listed (with repeats)
  size_t newChunks = 0;      // chunk objects that weren't on the site yet
  size_t patches = 0;        // patches listed
  uint64_t patchBytes = 0;   // their sizes together
  uint64_t serial = 0;       // the signed manifest's
  int64_t expires = 0;
};

// Publishes the from folder as the channel's current release: objects, the file
// list, then a freshly signed latest.json that keeps every other entry of the
// previous manifest (the other channel's release among them). A previous manifest
// must be signed by the same key. False with a sentence on any failure; the old
// manifest then still stands.
bool publishRelease(const ReleaseOptions& options, const SigningKey& key, ReleaseResult& result, std::string& error);

// Signs the site's manifest again, unchanged but for a new serial (one more) and
// a new expiry validDays from now: what a publisher runs (daily, say) so that
// launchers keep trusting a site between releases. False with a sentence.
bool refreshManifest(const std::string& site, const SigningKey& key, int validDays, ReleaseResult& result,
                     std::string& error, const SigningKey& legacyKey = SigningKey());

// The key document's maker side. Root keys are key files like any other, meant
// to be kept offline, each on its own; a new version is drafted, signed by one
// root key per call (the draft carries the signatures from one machine to the
// next), then published. Each is false with a sentence on failure.
struct KeyChange {
  std::vector<std::string> addRoots;   // public keys (64 hex digits)
  std::vector<std::string> dropRoots;
  int threshold = 0;                   // 0: as before (1 for a first document)
  std::vector<std::string> addKeys;    // manifest keys to list (or list again with a new expiry)
  int validDays = 365;                 // how long the added keys may sign
  std::vector<std::string> revokeKeys; // manifest keys never to be believed again
};
// Writes keys-draft.json: the next version of the site's keys.json (version 1
// when there is none) with the change made, and no signatures yet.
bool draftKeyDocument(const std::string& site, const KeyChange& change, KeyDocument& draft, std::string& error);
// Adds root's signature to the draft; root must be a root of the draft or of the
// current document.
bool signKeyDraft(const std::string& site, const SigningKey& root, KeyDocument& draft, std::string& error);
// Publishes the draft as keys/<version>.json and keys.json once it is signed by the
// threshold of the current roots and of its own. The manifest carries it from
// the next release or refresh on.
bool publishKeyDraft(const std::string& site, KeyDocument& published, std::string& error);
// The current key document of a site; false when it has none (or it can't be read).
bool readSiteKeys(const std::string& site, KeyDocument& doc);
// The manifest envelope for body on this site: without keys.json the single-key
// form (signed by key); with it, key must be listed there, unexpired and not
// revoked, and legacyKey (when given) adds the single-key "sig".
bool siteEnvelope(const std::string& site, const std::string& body, const SigningKey& key,
                  const SigningKey& legacyKey, std::string& envelope, std::string& error);
// Whether an envelope read from the site was signed by us: "sig" by key or
// legacyKey, or a "sigs" entry by key or by a key the site's document names
// (listed or revoked, so a manifest by a rotated-out key can still be replaced).
bool envelopeOurs(const std::string& site, const nlohmann::json& envelope, const SigningKey& key,
                  const SigningKey& legacyKey);

// The cache rules a static server needs for a site served at `location` (which
// ends in '/', e.g. "/pc/"), as an nginx snippet for a server block: latest.json
// revalidated on every request (ETag and Last-Modified answer 304 when it hasn't
// changed), lists, objects, chunks and patches cached for good. `extra` (may be
// empty) is put in every location as it is (the demo slows its downloads with it).
std::string cacheRulesNginx(const std::string& location, const std::string& extra);

// The site paths of a file object, a chunk object and a patch.
std::string objectPath(const std::string& sha1);
std::string chunkPath(const std::string& sha256Hex);
std::string patchPath(const std::string& sha256Hex);

}  // namespace upd
