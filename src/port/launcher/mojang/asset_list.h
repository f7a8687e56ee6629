// The game's list of Minecraft files (mojang-files.json) as the asset builder
// reads it: the entries to produce and the objects to download for them.
//
// Pure functions over bytes and plain structs; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mojang {

// One kept entry of the list: one file to produce in the game folder.
struct AssetEntry {
  std::string kind;   // "pcm", "adpcm", "png", "unpack"; anything else produces nothing
  std::string path;   // output path relative to the game folder (unpack: the pack to read)
  std::string sha1;   // sounds: the Mojang object
  std::string entry;  // png: the entry inside Minecraft's game file
  std::string to;     // unpack: the folder the pack's members go to
  uint64_t size = 0;
  int32_t rate = 0;
  int32_t channels = 1;
  uint64_t frames = 0;
};

// One object to fetch into the cache.
struct Download {
  std::string sha1;
  std::string url;
  uint64_t size = 0;
};

struct AssetList {
  std::vector<AssetEntry> entries;  // kept entries, in list order
  std::vector<Download> downloads;  // sounds first (deduplicated), then the game file
  bool hasPictures = false;         // some entry has the kind png
  bool hasJar = false;              // hasPictures and the list names the game file
  Download jar;                     // valid when hasJar
};

enum class ListStatus { Ok, Damaged };

// Reads the list. Damaged when the text is not JSON or not an object with a
// "files" member. A member of the wrong JSON type throws (an exception the
// job reports with its generic sentence); so does a number out of its field's
// range, a fraction where an integer belongs, or a boolean where a number does.
ListStatus parseAssetList(const std::string& bytes, const std::string& defaultObjectsBase, AssetList& out);

// A path the list may name: non-empty, no leading '/' or '\', no ':' and no
// "..". Refused too: a NUL or other control character (the file calls would
// see a different path, or one nobody can see), and a "." step (a name for
// the folder itself). '/' and '\' both separate folders, as on Windows.
bool isSafeRelativePath(const std::string& path);

// A path that names a file: a safe relative path without a trailing separator.
// The entries' "path" must be one; their "to" is a folder and ends in '/'.
bool isSafeFilePath(const std::string& path);

// A name that may be joined to the cache folder: a safe relative path with no
// folder separators, so reading or deleting it can't leave the cache folder.
bool isSafeCacheName(const std::string& name);

// A pack member's name: one plain file name, like a cache name ("." and any
// '/' or '\' are refused, so a member can't name a folder or another folder).
bool isSafePackMemberName(const std::string& name);

// The unit of setting-up progress: png 4,096; unpack 8 MiB; others max(size, 4,096).
uint64_t entryWeight(const AssetEntry& entry);

// Entries above 2 MiB are converted at most three at a time, largest first.
bool isLargeEntry(const AssetEntry& entry);

bool isSoundKind(const std::string& kind);

}  // namespace mojang
