#include "upd/site_memory.h"

#include <nlohmann/json.hpp>

#include "net/web.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/file_list.h"
#include "util/text.h"

namespace upd {

namespace {

using Json = nlohmann::json;

const char kFileName[] = "update-site.json";
const char kDamagedSuffix[] = ".damaged";
// A manifest is a few kilobytes; the memory holds one and a few short fields.
constexpr uint64_t kMaxMemoryBytes = 4 * kFileMiB;

bool isSha1Hex(const std::string& text) { return isLowerHex(text, 40); }

// Whether every field the memory has is of its type: strings, a map of serials
// (whole numbers), a map of body hashes (SHA-1 in hex).
bool wellFormed(const Json& doc) {
  if (!doc.is_object()) {
    return false;
  }
  for (const char* key : {"key", "site", "etag", "lastModified", "manifest"}) {
    auto it = doc.find(key);
    if (it != doc.end() && !it->is_string()) {
      return false;
    }
  }
  auto serials = doc.find("serials");
  if (serials != doc.end()) {
    if (!serials->is_object()) {
      return false;
    }
    for (const Json& serial : *serials) {
      if (!serial.is_number_unsigned()) {
        return false;
      }
    }
  }
  auto mirrors = doc.find("mirrors");
  if (mirrors != doc.end()) {
    if (!mirrors->is_array()) {
      return false;
    }
    for (const Json& address : *mirrors) {
      if (!address.is_string()) {
        return false;
      }
    }
  }
  auto bodies = doc.find("bodies");
  if (bodies != doc.end()) {
    if (!bodies->is_object()) {
      return false;
    }
    for (const Json& sha1 : *bodies) {
      if (!sha1.is_string() || !isSha1Hex(sha1.get_ref<const std::string&>())) {
        return false;
      }
    }
  }
  return true;
}

// The file's document; an empty object when it is missing or damaged (*file says which).
Json readDocument(const std::string& folder, MemoryFile& file) {
  file = MemoryFile::Missing;
  if (folder.empty()) {
    return Json::object();
  }
  const std::string path = folder + kFileName;
  platform::FileInfo info;
  if (!platform::fileInfo(path, info)) {
    return Json::object();
  }
  std::string text;
  if (!readFile(path, text, kMaxMemoryBytes)) {
    file = MemoryFile::Damaged;  // there, but not a readable file of a size ours has
    return Json::object();
  }
  Json doc = Json::parse(text, nullptr, false);
  if (!wellFormed(doc)) {
    file = MemoryFile::Damaged;
    return Json::object();
  }
  file = MemoryFile::Read;
  return doc;
}

std::string textOf(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const char* siteMemoryName() { return kFileName; }

SiteMemory loadSiteMemory(const std::string& folder, const std::string& key, MemoryFile* file) {
  SiteMemory memory;
  memory.key = key;
  MemoryFile found = MemoryFile::Missing;
  Json doc = readDocument(folder, found);
  if (file != nullptr) {
    *file = found;
  }
  auto serials = doc.find("serials");
  if (serials != doc.end()) {
    auto serial = serials->find(key);
    if (serial != serials->end()) {
      memory.hasSerial = true;
      memory.serial = serial->get<uint64_t>();
      auto bodies = doc.find("bodies");
      if (bodies != doc.end()) {
        memory.bodySha1 = textOf(*bodies, key.c_str());
      }
    }
  }
  if (textOf(doc, "key") == key) {
    memory.site = textOf(doc, "site");
    // Written by some launcher from what some server said: kept only in HTTP's form,
    // so a poisoned file can't make every later request fail (or be refused) for good.
    memory.etag = cleanEntityTag(textOf(doc, "etag"));
    memory.lastModified = cleanHttpDate(textOf(doc, "lastModified"));
    memory.manifest = textOf(doc, "manifest");
    if (doc.contains("mirrors")) {
      // Any file may have been put there: the manifest's rules, again.
      memory.mirrors = readMirrors(doc);
    }
  }
  return memory;
}

bool setAsideDamaged(const std::string& folder) {
  if (folder.empty()) {
    return false;
  }
  const std::string path = folder + kFileName;
  return platform::moveReplace(path, path + kDamagedSuffix);
}

bool saveSiteMemory(const std::string& folder, const SiteMemory& memory) {
  if (folder.empty() || !makeFolders(folder)) {
    return false;
  }
  MemoryFile found = MemoryFile::Missing;
  Json stored = readDocument(folder, found);
  if (found == MemoryFile::Damaged) {
    (void)setAsideDamaged(folder);  // kept for a person to look at; the write below replaces it anyway
  }
  Json serials = stored.contains("serials") ? stored["serials"] : Json::object();
  Json bodies = stored.contains("bodies") ? stored["bodies"] : Json::object();
  if (memory.hasSerial) {
    auto old = serials.find(memory.key);
    bool higher = old == serials.end() || old->get<uint64_t>() < memory.serial;
    bool same = old != serials.end() && old->get<uint64_t>() == memory.serial;
    if (higher) {
      serials[memory.key] = memory.serial;
      bodies.erase(memory.key);
    }
    // The body of a serial is the first one accepted for it: a second program
    // that took another body under the same serial doesn't replace it.
    if ((higher || (same && !bodies.contains(memory.key))) && isSha1Hex(memory.bodySha1)) {
      bodies[memory.key] = memory.bodySha1;
    }
  }
  Json doc = Json::object();
  doc["serials"] = serials;
  doc["bodies"] = bodies;
  doc["key"] = memory.key;
  doc["site"] = memory.site;
  doc["etag"] = cleanEntityTag(memory.etag);
  doc["lastModified"] = cleanHttpDate(memory.lastModified);
  doc["manifest"] = memory.manifest;
  Json mirrors = Json::array();
  for (const std::string& address : memory.mirrors) {
    if (mirrors.size() < kMaxMirrors && mirrorAllowed(address)) {
      mirrors.push_back(address);
    }
  }
  doc["mirrors"] = mirrors;
  return writeFileAtomic(folder + kFileName, doc.dump(1, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace upd
