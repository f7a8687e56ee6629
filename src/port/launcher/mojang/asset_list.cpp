#include "mojang/asset_list.h"

#include <nlohmann/json.hpp>
#include <cstdint>
#include <stdexcept>
#include <unordered_set>

#include "util/text.h"

namespace mojang {

namespace {

const uint64_t kSmallestWeight = 4096;
const uint64_t kPictureWeight = 4096;
const uint64_t kPackWeight = 8388608;
const uint64_t kLargeAbove = 2097152;

// The list's members are read strictly: nlohmann's own conversions would turn
// true into 1, cut 100.9 to 100 and convert a number beyond the field's range
// with undefined behaviour. A member of the wrong type or range throws, which
// ends the run with the generic sentence. A JSON integer the parser couldn't
// hold (above 2^64 - 1) arrives as a float and is refused as one.
std::string stringMember(const nlohmann::json& object, const char* name, const std::string& fallback) {
  auto found = object.find(name);
  if (found == object.end()) {
    return fallback;
  }
  if (!found->is_string()) {
    throw std::runtime_error(std::string("\"") + name + "\" is not a string");
  }
  return found->get<std::string>();
}

uint64_t unsignedMember(const nlohmann::json& object, const char* name, uint64_t fallback) {
  auto found = object.find(name);
  if (found == object.end()) {
    return fallback;
  }
  if (found->is_number_unsigned()) {
    return found->get<uint64_t>();
  }
  if (found->is_number_integer() && found->get<int64_t>() >= 0) {
    return uint64_t(found->get<int64_t>());
  }
  throw std::runtime_error(std::string("\"") + name + "\" is not an unsigned 64-bit integer");
}

int32_t int32Member(const nlohmann::json& object, const char* name, int32_t fallback) {
  auto found = object.find(name);
  if (found == object.end()) {
    return fallback;
  }
  if (found->is_number_integer()) {  // true for unsigned numbers as well
    if (found->is_number_unsigned()) {
      uint64_t v = found->get<uint64_t>();
      if (v <= uint64_t(INT32_MAX)) {
        return int32_t(v);
      }
    } else {
      int64_t v = found->get<int64_t>();
      if (v >= INT32_MIN && v <= INT32_MAX) {
        return int32_t(v);
      }
    }
  }
  throw std::runtime_error(std::string("\"") + name + "\" is not a signed 32-bit integer");
}

AssetEntry readEntry(const nlohmann::json& item) {
  AssetEntry e;
  e.kind = stringMember(item, "kind", std::string());
  e.path = stringMember(item, "path", std::string());
  e.sha1 = stringMember(item, "sha1", std::string());
  e.entry = stringMember(item, "entry", std::string());
  e.to = stringMember(item, "to", std::string());
  e.size = unsignedMember(item, "size", 0);
  e.rate = int32Member(item, "rate", 0);
  e.channels = int32Member(item, "channels", 1);
  e.frames = unsignedMember(item, "frames", 0);
  return e;
}

void keepEntry(const nlohmann::json& item, std::vector<AssetEntry>& entries) {
  if (!item.is_object()) {
    throw std::runtime_error("an entry of \"files\" is not an object");
  }
  AssetEntry e = readEntry(item);
  if (!isSafeFilePath(e.path)) {
    return;
  }
  if (!e.to.empty() && !isSafeRelativePath(e.to)) {
    return;
  }
  entries.push_back(std::move(e));
}

}  // namespace

bool isSafeRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') {
    return false;
  }
  if (path.find(':') != std::string::npos || path.find("..") != std::string::npos) {
    return false;
  }
  // A NUL would hand the file calls a shorter path than the one checked; other
  // control characters make names no player can see or delete.
  for (char c : path) {
    if (uint8_t(c) < 0x20 || c == 0x7f) {
      return false;
    }
  }
  // A "." step names the folder itself: "a/./b" and "a/." aren't one plain form.
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of("/\\", start);
    std::string step = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (step == ".") {
      return false;
    }
    if (end == std::string::npos) {
      return true;
    }
    start = end + 1;
  }
}

bool isSafeFilePath(const std::string& path) {
  return isSafeRelativePath(path) && path.back() != '/' && path.back() != '\\';
}

bool isSafeCacheName(const std::string& name) {
  return isSafeRelativePath(name) && name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

bool isSafePackMemberName(const std::string& name) { return isSafeCacheName(name); }

uint64_t entryWeight(const AssetEntry& entry) {
  if (entry.kind == "png") {
    return kPictureWeight;
  }
  if (entry.kind == "unpack") {
    return kPackWeight;
  }
  return entry.size > kSmallestWeight ? entry.size : kSmallestWeight;
}

bool isLargeEntry(const AssetEntry& entry) { return entry.size > kLargeAbove; }

bool isSoundKind(const std::string& kind) { return kind == "pcm" || kind == "adpcm"; }

ListStatus parseAssetList(const std::string& bytes, const std::string& defaultObjectsBase, AssetList& out) {
  out = AssetList();
  nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("files")) {
    return ListStatus::Damaged;
  }
  std::string base = stringMember(doc, "objects", defaultObjectsBase);

  const nlohmann::json& files = doc["files"];
  if (files.is_array() || files.is_object()) {
    // An object's member values come in key order (nlohmann keeps objects sorted).
    for (const nlohmann::json& item : files) {
      keepEntry(item, out.entries);
    }
  } else if (!files.is_null()) {
    throw std::runtime_error("\"files\" is neither an array nor an object");
  }

  std::unordered_set<std::string> seen;
  for (const AssetEntry& e : out.entries) {
    if (e.kind == "png") {
      out.hasPictures = true;
    }
    // The hash names the cached object and the address asked for: only a hash's
    // own form may (an entry without one has nothing to download).
    if (!isSoundKind(e.kind) || !isLowerHex(e.sha1, 40)) {
      continue;
    }
    if (!seen.insert(e.sha1).second) {
      continue;
    }
    out.downloads.push_back(Download{e.sha1, base + e.sha1.substr(0, 2) + "/" + e.sha1, e.size});
  }

  if (out.hasPictures && doc.contains("jar")) {
    const nlohmann::json& jar = doc["jar"];
    if (!jar.is_object()) {
      throw std::runtime_error("\"jar\" is not an object");
    }
    out.jar.sha1 = stringMember(jar, "sha1", std::string());
    out.jar.url = stringMember(jar, "url", std::string());
    out.jar.size = unsignedMember(jar, "size", 0);
    if (!isLowerHex(out.jar.sha1, 40)) {
      return ListStatus::Damaged;  // its hash would name the file it is downloaded to
    }
    out.hasJar = true;
    out.downloads.push_back(out.jar);
  }
  return ListStatus::Ok;
}

}  // namespace mojang
