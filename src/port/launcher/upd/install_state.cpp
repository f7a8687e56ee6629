#include "upd/install_state.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "upd/file_list.h"
#include "util/text.h"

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

namespace {

// Writes a whole file beside its final name and renames it there, flushed, with
// the system's error of the step that failed.
bool writeReplacing(const std::string& path, const std::string& bytes, int* error) {
  std::string tmp = uniqueTempPath(path);
  if (!platform::writeFileSynced(tmp, bytes, error) || !platform::moveReplace(tmp, path, error)) {
    (void)platform::removeFile(tmp);  // best effort; usually it isn't there or goes
    return false;
  }
  return true;
}

}  // namespace

bool writeUpdateMark(const std::string& folder, const std::string& recordName, const std::string& listText,
                     const std::vector<MarkedPath>& left, int* error) {
  std::string text = listText;
  if (!left.empty()) {
    // The list as it is, with one more member no list reader looks at.
    nlohmann::json doc = nlohmann::json::parse(listText, nullptr, false);
    if (doc.is_object()) {
      nlohmann::json kept = nlohmann::json::array();
      for (const MarkedPath& p : left) {
        kept.push_back({{"p", p.path}, {"s", p.size}});
      }
      doc["left"] = std::move(kept);
      std::string withLeft = doc.dump();
      if (withLeft.size() <= kMaxFileListBytes) {
        text = std::move(withLeft);  // else the list alone: what it can't hold stays where it is
      }
    }
  }
  if (!writeReplacing(folder + updateMarkName(recordName), text, error)) {
    return false;
  }
  // The mark's name must be on the disk before the first replacing rename.
  if (!platform::syncFolder(folder)) {
    if (error != nullptr) {
      *error = 0;
    }
    return false;
  }
  return true;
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

bool readUpdateMark(const std::string& folder, const std::string& recordName, std::vector<MarkedPath>& paths) {
  paths.clear();
  std::string path = folder + updateMarkName(recordName);
  platform::FileInfo info;
  if (!platform::fileInfo(path, info)) {
    return false;
  }
  std::string text;
  FileList list;
  if (info.isFolder || !readFile(path, text, kMaxFileListBytes) || !parseFileListSkippingDeltas(text, list)) {
    return true;  // a mark all the same: every file is compared, only its paths are unknown
  }
  for (FileEntry& entry : list.files) {
    paths.push_back({std::move(entry.path), entry.size});
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  auto left = doc.is_object() ? doc.find("left") : doc.end();
  if (doc.is_object() && left != doc.end() && left->is_array()) {
    for (const nlohmann::json& item : *left) {
      // Only what a list could name: a mark is a file in the folder like any other.
      auto p = item.is_object() ? item.find("p") : item.end();
      auto size = item.is_object() ? item.find("s") : item.end();
      if (!item.is_object() || p == item.end() || !p->is_string() || size == item.end() ||
          !size->is_number_unsigned() || !listPathAllowed(p->get_ref<const std::string&>())) {
        continue;
      }
      paths.push_back({p->get<std::string>(), size->get<uint64_t>()});
    }
  }
  return true;
}

bool probeWrite(const std::string& folder, const std::string& name, int& error) {
  error = 0;
  std::string path = uniqueTempPath(folder + name);
  if (!platform::writeFileSynced(path, "probe\n", &error)) {
    (void)platform::removeFile(path);  // a file made before the write failed
    return false;
  }
  (void)platform::removeFile(path);  // it was made, so the folder takes writes; one left behind is harmless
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
  return formatText(i18n::trf("The disk is full: there's no room for the update in %s. Free some space, then try again."), folder.c_str());
}

std::string readOnlySentence(const std::string& folder) {
  return formatText(i18n::trf("Couldn't write in %s. The folder is read-only, or this account may not change it."), folder.c_str());
}

std::string writeFailureSentence(const std::string& folder, int error, const std::string& otherwise,
                                 const std::string& where) {
  if (error == 0) {
    return otherwise;
  }
  if (platform::isDiskFull(error)) {
    return diskFullSentence(folder);
  }
  if (platform::isWriteRefused(error)) {
    // Some of these (EACCES, Windows' access denied) are also a file in use or a
    // folder in the way of a file: only a folder that takes a probe file of its
    // own is not called read-only. A probe that can't be written for any cause
    // (a folder that couldn't be made isn't there to take it) says the write was
    // refused after all, unless the disk is full.
    int probeError = 0;
    if (!platform::isInUse(error) || !probeWrite(where.empty() ? folder : where, ".qm-probe", probeError)) {
      return probeError != 0 && platform::isDiskFull(probeError) ? diskFullSentence(folder) : readOnlySentence(folder);
    }
  }
  return otherwise;
}

std::string placeFailureSentence(const std::string& folder, const std::string& path, int error) {
  std::string otherwise = error == 0 || platform::isInUse(error)
                              ? formatText(i18n::trf("Couldn't put %s in place. Is the game still running?"), path.c_str())
                              : formatText(i18n::trf("Couldn't put %s in place (%s)."), path.c_str(), platform::systemErrorText(error).c_str());
  return writeFailureSentence(folder, error, otherwise, parentFolderOf(folder + path));
}

bool makeFoldersReporting(const std::string& path, int& error) {
  error = 0;
  if (makeFolders(path)) {
    return true;
  }
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string level = path.substr(0, slash);
    if (!level.empty() && level.back() != ':' && !folderExists(level + "/") && !platform::makeFolder(level, &error)) {
      return false;
    }
  }
  if (!path.empty() && path.back() != '/' && !platform::makeFolder(path, &error)) {
    return false;
  }
  return folderExists(path.back() == '/' ? path : path + "/");
}

}  // namespace upd
