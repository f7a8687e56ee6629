// Release file lists and the installed records made from them.
//
// A file list names every file of a release by path, size and SHA-1; the
// manifest carries the list's own SHA-1, so a fetched list is trusted once its
// hash matches. After an install the list's exact text is kept in the folder as
// its installed record ("qm-installed.json" for the game, "launcher-installed.json"
// beside the launcher); the record lets later runs skip reading files whose size
// is right and whose hash it already vouches for.
//
// Every function here is safe from any thread and never throws. The cancel
// flags belong to the caller and are only read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace upd {

// One chunk of a file (upd/chunker.h): its bytes' SHA-256, which also names its
// object on the site (chunks/<2 hex>/<64 hex>), their length, and the object's size.
struct ChunkRef {
  std::array<unsigned char, 32> sha256{};
  uint32_t length = 0;  // 1 to kChunkMax
  uint32_t packed = 0;  // bytes of the chunk object (a zstd frame)
};

// A patch (upd/packing.h) that makes this entry's content from the file with
// SHA-1 `from`; its object is patches/<2 hex>/<sha256> and `size` bytes long.
struct PatchRef {
  std::string from;  // 40 lower-case hex digits
  std::string sha256;  // 64 lower-case hex digits
  uint64_t size = 0;
};

struct FileEntry {
  std::string path;         // relative to the install folder, '/' separators
  std::string sha1;         // 40 lower-case hex digits; also the object's name on the site
  uint64_t size = 0;        // bytes on disk
  uint64_t packedSize = 0;  // bytes of the zlib object on the site; 0 when not stated
  bool xFlag = false;       // a program file (made runnable on systems that care)
  // The file's chunks in order ("c"), empty when the list names none or names
  // them wrongly (their lengths must add up to `size`): then the whole object it is.
  std::vector<ChunkRef> chunks{};
  // Patches to this content from earlier ones ("d"); empty when none or malformed.
  std::vector<PatchRef> patches{};
};

struct FileList {
  std::string version;
  std::vector<FileEntry> files;  // in list order; duplicate paths are kept
};

// The update site's base address: QM_UPDATE_BASE when set and not empty, else
// the built-in one; always ends in '/'. Read afresh on every call.
std::string updateBase();

// Mirrors: other addresses the signed manifest ("mirrors") names for the site's
// content (file lists, objects, chunks, patches), and for the manifest and the
// key documents only when the update base gives no answer (the check keeps the
// last accepted manifest's mirrors for that); what they send decides nothing
// the signatures don't. Each is read in one plain
// form: https, or plain http to this computer only (127.0.0.1, [::1] or
// localhost), ending in '/', printable ASCII without spaces, backslashes, a query,
// a fragment or a "." or ".." step, at most kMaxMirrorLength characters. At most
// kMaxMirrors are taken; an address that isn't in that form is left out. A
// "mirrors" that isn't an array of strings throws nlohmann::json's type_error
// (the check's unreadable answer).
constexpr size_t kMaxMirrors = 8;
constexpr size_t kMaxMirrorLength = 256;
bool mirrorAllowed(const std::string& address);
std::vector<std::string> readMirrors(const nlohmann::json& payload);

// Parses and validates a list. False for anything that isn't a well-formed list,
// and for the whole list when one entry reaches outside its folder or names the
// records, the staging folder or the game's saves (out.files must then not be used).
// An entry's chunk list ("c") and patch list ("d") are only ever extra ways to
// the same content: one that doesn't check out is left out, the entry kept.
bool parseFileList(const std::string& text, FileList& out);
// The same answer and version, but every entry's chunk and patch lists are left
// out unread (they never decide whether a list is taken): what the update check
// needs of a large record, for a fraction of the work.
bool parseFileListSkippingDeltas(const std::string& text, FileList& out);

// The readers of "c" and "d" on their own, for an entry of `size` bytes. False
// (out emptied) when the value isn't exactly the format the publisher writes:
// "c" an array of [sha256 hex, length, packed size] whose lengths add up to size,
// "d" an array of {"f": sha1 hex, "h": sha256 hex, "z": size}.
bool readChunkList(const nlohmann::json& value, uint64_t size, std::vector<ChunkRef>& out);
bool readPatchList(const nlohmann::json& value, std::vector<PatchRef>& out);

// Whether a list may name this path: inside the folder, not a record, not the
// staging folder, not the game's saves.
bool listPathAllowed(const std::string& path);

// The largest file list the launcher takes: a list of a hundred thousand files is
// about 10 MiB of JSON.
constexpr uint64_t kMaxFileListBytes = uint64_t(64) << 20;

// What one request costs beside its body (the request and the answer's head), as
// the installer weighs the ways to bring a file (a road of many small requests is
// chosen only when it saves more than that) and the publisher weighs a patch.
constexpr uint64_t kRequestCost = 512;

// Fetches the list a manifest release ({"url", "sha1", ...}) points to and checks
// its SHA-1 and format (an answer above kMaxFileListBytes is one that didn't match).
// Running out of memory throws std::bad_alloc. On success listText holds the list's text as fetched;
// on failure error holds a sentence for the player and listText is untouched.
// A release field of the wrong type throws nlohmann::json's type_error, which the
// update check reports as an unreadable answer.
bool fetchFileList(const nlohmann::json& release, std::string& listText, std::string& error);
// The same from the update base, then, when its answer isn't the list, from each
// mirror in turn; the error is the update base's when none has it.
bool fetchFileList(const nlohmann::json& release, const std::vector<std::string>& mirrors, std::string& listText,
                   std::string& error);

// SHA-1 of a file's content (40 lower-case hex digits), read in 1 MiB chunks;
// "" when the file can't be opened or the cancel flag was seen set.
std::string sha1File(const std::string& path, const std::atomic<bool>* cancel);

// SHA-1 of two files' contents, read side by side and hashed as a pair
// (Sha1::updatePair): on one core about as fast as one file alone. Each result as
// sha1File would give it ("" for a file that can't be opened or read, or when
// the cancel flag was seen set).
void sha1FilePair(const std::string& pathA, const std::string& pathB, std::string& sha1A, std::string& sha1B,
                  const std::atomic<bool>* cancel);

// What needsFetch decides without reading the file: it must be fetched (missing,
// a folder or the wrong size), it is trusted (the previous record vouches for it),
// or its content decides (fetched unless its SHA-1 is the entry's).
enum class FetchCheck { Fetch, Keep, Hash };
FetchCheck checkWithoutReading(const FileEntry& entry, const std::string& folder, const FileEntry* previous,
                               bool repairing);

// Whether a listed file must be (re)fetched into folder. previous is the previous
// record's entry for the same path (null when there is none); unless repairing, a
// file of the right size whose hash the previous record already names is trusted
// without being read.
bool needsFetch(const FileEntry& entry, const std::string& folder, const FileEntry* previous, bool repairing,
                const std::atomic<bool>* cancel);

}  // namespace upd
