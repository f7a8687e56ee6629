#include "mojang/asset_list.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

namespace mojang {

namespace {

const uint64_t kSmallestWeight = 4096;
const uint64_t kPictureWeight = 4096;
const uint64_t kPackWeight = 8388608;
const uint64_t kLargeAbove = 2097152;

AssetEntry readEntry(const nlohmann::json& item) {
  // value() throws for a member of the wrong type, which is the documented
  // outcome for a damaged entry (the run ends with the generic sentence).
  AssetEntry e;
  e.kind = item.value("kind", std::string());
  e.path = item.value("path", std::string());
  e.sha1 = item.value("sha1", std::string());
  e.entry = item.value("entry", std::string());
  e.to = item.value("to", std::string());
  e.size = item.value("size", uint64_t(0));
  e.rate = item.value("rate", int32_t(0));
  e.channels = item.value("channels", int32_t(1));
  e.frames = item.value("frames", uint64_t(0));
  return e;
}

void keepEntry(const nlohmann::json& item, std::vector<AssetEntry>& entries) {
  if (!item.is_object()) {
    throw std::runtime_error("an entry of \"files\" is not an object");
  }
  AssetEntry e = readEntry(item);
  if (!isSafeRelativePath(e.path)) {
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
  return path.find('\0') == std::string::npos;
}

bool isSafeCacheName(const std::string& name) {
  return isSafeRelativePath(name) && name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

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
  std::string base = doc.value("objects", defaultObjectsBase);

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
    if (!isSoundKind(e.kind) || e.sha1.size() != 40) {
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
    out.jar.sha1 = jar.value("sha1", std::string());
    out.jar.url = jar.value("url", std::string());
    out.jar.size = jar.value("size", uint64_t(0));
    out.hasJar = true;
    out.downloads.push_back(out.jar);
  }
  return ListStatus::Ok;
}

}  // namespace mojang
