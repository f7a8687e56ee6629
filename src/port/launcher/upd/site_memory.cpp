#include "upd/site_memory.h"

#include <nlohmann/json.hpp>

#include "storage/paths.h"

namespace upd {

namespace {

const char kFileName[] = "update-site.json";
// A manifest is a few kilobytes; the memory holds one and a few short fields.
constexpr uint64_t kMaxMemoryBytes = 4 * kFileMiB;

nlohmann::json readDocument(const std::string& folder) {
  std::string text;
  if (folder.empty() || !readFile(folder + kFileName, text, kMaxMemoryBytes)) {
    return nlohmann::json::object();
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  return doc.is_object() ? doc : nlohmann::json::object();
}

std::string textOf(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

SiteMemory loadSiteMemory(const std::string& folder, const std::string& key) {
  SiteMemory memory;
  memory.key = key;
  nlohmann::json doc = readDocument(folder);
  auto serials = doc.find("serials");
  if (serials != doc.end() && serials->is_object()) {
    auto serial = serials->find(key);
    if (serial != serials->end() && serial->is_number_unsigned()) {
      memory.hasSerial = true;
      memory.serial = serial->get<uint64_t>();
    }
  }
  if (textOf(doc, "key") == key) {
    memory.site = textOf(doc, "site");
    memory.etag = textOf(doc, "etag");
    memory.lastModified = textOf(doc, "lastModified");
    memory.manifest = textOf(doc, "manifest");
  }
  return memory;
}

bool saveSiteMemory(const std::string& folder, const SiteMemory& memory) {
  if (folder.empty() || !makeFolders(folder)) {
    return false;
  }
  nlohmann::json stored = readDocument(folder);
  nlohmann::json serials = stored.contains("serials") && stored["serials"].is_object() ? stored["serials"]
                                                                                        : nlohmann::json::object();
  if (memory.hasSerial) {
    auto old = serials.find(memory.key);
    bool higher = old == serials.end() || !old->is_number_unsigned() || old->get<uint64_t>() < memory.serial;
    if (higher) {
      serials[memory.key] = memory.serial;
    }
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["serials"] = serials;
  doc["key"] = memory.key;
  doc["site"] = memory.site;
  doc["etag"] = memory.etag;
  doc["lastModified"] = memory.lastModified;
  doc["manifest"] = memory.manifest;
  return writeFileAtomic(folder + kFileName, doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace upd
