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

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace upd {

struct FileEntry {
  std::string path;         // relative to the install folder, '/' separators
  std::string sha1;         // 40 lower-case hex digits; also the object's name on the site
  uint64_t size = 0;        // bytes on disk
  uint64_t packedSize = 0;  // bytes of the zlib object on the site; 0 when not stated
  bool xFlag = false;       // a program file (made runnable on systems that care)
};

struct FileList {
  std::string version;
  std::vector<FileEntry> files;  // in list order; duplicate paths are kept
};

// The update site's base address: QM_UPDATE_BASE when set and not empty, else
// the built-in one; always ends in '/'. Read afresh on every call.
std::string updateBase();

// Parses and validates a list. False for anything that isn't a well-formed list,
// and for the whole list when one entry reaches outside its folder or names the
// records, the staging folder or the game's saves (out.files must then not be used).
bool parseFileList(const std::string& text, FileList& out);

// Whether a list may name this path: inside the folder, not a record, not the
// staging folder, not the game's saves.
bool listPathAllowed(const std::string& path);

// The largest file list the launcher takes: a list of a hundred thousand files is
// about 10 MiB of JSON.
constexpr uint64_t kMaxFileListBytes = uint64_t(64) << 20;

// Fetches the list a manifest release ({"url", "sha1", ...}) points to and checks
// its SHA-1 and format (an answer above kMaxFileListBytes is one that didn't match).
// Running out of memory throws std::bad_alloc. On success listText holds the list's text as fetched;
// on failure error holds a sentence for the player and listText is untouched.
// A release field of the wrong type throws nlohmann::json's type_error, which the
// update check reports as an unreadable answer.
bool fetchFileList(const nlohmann::json& release, std::string& listText, std::string& error);

// SHA-1 of a file's content (40 lower-case hex digits), read in 1 MiB chunks;
// "" when the file can't be opened or the cancel flag was seen set.
std::string sha1File(const std::string& path, const std::atomic<bool>* cancel);

// Whether a listed file must be (re)fetched into folder. previous is the previous
// record's entry for the same path (null when there is none); unless repairing, a
// file of the right size whose hash the previous record already names is trusted
// without being read.
bool needsFetch(const FileEntry& entry, const std::string& folder, const FileEntry* previous, bool repairing,
                const std::atomic<bool>* cancel);

}  // namespace upd
