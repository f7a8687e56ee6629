#include "upd/install_state.h"

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/file_list.h"

namespace upd {

namespace {

// "qm-installed.json" -> "qm-" + what + ".json"; the launcher's likewise.
std::string besideRecord(const std::string& recordName, const char* what) {
  size_t dash = recordName.find('-');
  std::string prefix = dash == std::string::npos ? recordName : recordName.substr(0, dash);
  return prefix + "-" + what + ".json";
}

// A floor is one key and one number.
constexpr uint64_t kMaxFloorBytes = 4096;

}  // namespace

std::string updateMarkName(const std::string& recordName) { return besideRecord(recordName, "updating"); }

std::string serialFloorName(const std::string& recordName) { return besideRecord(recordName, "serial"); }

bool writeUpdateMark(const std::string& folder, const std::string& recordName, const std::string& listText) {
  if (!writeFileAtomic(folder + updateMarkName(recordName), listText)) {
    return false;
  }
  return platform::syncFolder(folder);
}

bool removeUpdateMark(const std::string& folder, const std::string& recordName) {
  std::string path = folder + updateMarkName(recordName);
  platform::FileInfo info;
  if (!platform::fileInfo(path, info)) {
    return true;
  }
  if (!platform::removeFile(path)) {
    return false;
  }
  (void)platform::syncFolder(folder);  // a mark that comes back after a cut only costs a comparison
  return true;
}

bool findUpdateMark(const std::string& folder, const std::string& recordName, std::string* version) {
  std::string path = folder + updateMarkName(recordName);
  platform::FileInfo info;
  if (!platform::fileInfo(path, info)) {
    return false;
  }
  if (version != nullptr) {
    version->clear();
    std::string text;
    FileList list;
    if (!info.isFolder && readFile(path, text, kMaxFileListBytes) && parseFileListSkippingDeltas(text, list)) {
      *version = list.version;
    }
  }
  return true;
}

bool readSerialFloor(const std::string& folder, const std::string& recordName, const std::string& key,
                     uint64_t& serial) {
  std::string text;
  if (key.empty() || !readFile(folder + serialFloorName(recordName), text, kMaxFloorBytes)) {
    return false;
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) {
    return false;
  }
  auto k = doc.find("key");
  auto s = doc.find("serial");
  if (k == doc.end() || !k->is_string() || k->get_ref<const std::string&>() != key || s == doc.end() ||
      !s->is_number_unsigned()) {
    return false;
  }
  serial = s->get<uint64_t>();
  return true;
}

bool writeSerialFloor(const std::string& folder, const std::string& recordName, const std::string& key,
                      uint64_t serial) {
  uint64_t kept = 0;
  if (readSerialFloor(folder, recordName, key, kept) && kept >= serial) {
    return true;
  }
  nlohmann::json doc = {{"key", key}, {"serial", serial}};
  return writeFileAtomic(folder + serialFloorName(recordName), doc.dump() + "\n");
}

std::string diskFullSentence(const std::string& folder) {
  return "The disk is full: there's no room for the update in " + folder + ". Free some space, then try again.";
}

std::string readOnlySentence(const std::string& folder) {
  return "Couldn't write in " + folder + ". The folder is read-only, or this account may not change it.";
}

std::string writeFailureSentence(const std::string& folder, int error, const std::string& otherwise) {
  if (error != 0 && platform::isDiskFull(error)) {
    return diskFullSentence(folder);
  }
  if (error != 0 && platform::isWriteRefused(error)) {
    return readOnlySentence(folder);
  }
  return otherwise;
}

}  // namespace upd
