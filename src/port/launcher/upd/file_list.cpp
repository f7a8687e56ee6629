#include "upd/file_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "net/web.h"
#include "platform/platform.h"
#include "upd/chunker.h"
#include "upd/packing.h"
#include "util/sha1.h"
#include "util/text.h"

namespace upd {

namespace {

using Json = nlohmann::json;

// Sizes may be written as integers of either sign or as floating numbers
// (truncated toward zero). A negative size wraps like the unsigned cast it
// always was; out-of-range floating values are pinned instead of being cast,
// which would be undefined.
bool readSize(const Json& value, uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<uint64_t>();
    return true;
  }
  if (value.is_number_integer()) {
    out = uint64_t(value.get<int64_t>());
    return true;
  }
  if (value.is_number_float()) {
    double d = std::trunc(value.get<double>());
    if (d >= 18446744073709551615.0) {
      out = UINT64_MAX;
    } else if (d >= 0) {
      out = uint64_t(d);
    } else if (d <= -9223372036854775808.0) {
      out = uint64_t(INT64_MIN);
    } else {
      out = uint64_t(int64_t(d));
    }
    return true;
  }
  return false;  // booleans, strings, null, containers
}

bool readFlag(const Json& value, bool& out) {
  if (value.is_boolean()) {
    out = value.get<bool>();
    return true;
  }
  if (value.is_number_unsigned()) {
    out = value.get<uint64_t>() != 0;
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<int64_t>() != 0;
    return true;
  }
  if (value.is_number_float()) {
    out = std::trunc(value.get<double>()) != 0.0;
    return true;
  }
  return false;
}

}  // namespace

namespace {

// One folder or file name of a path in its plain form: not empty, not "." or "..",
// and not ending in a dot or a space, which Windows drops (so "a." would be a
// second spelling of "a").
bool isPlainName(const std::string& path, size_t start, size_t end) {
  if (end == start) {
    return false;
  }
  std::string name = path.substr(start, end - start);
  if (name == "." || name == "..") {
    return false;
  }
  char last = name.back();
  return last != '.' && last != ' ';
}

}  // namespace

// A list is trusted to write inside its folder only, and every path must be in
// one plain form, so that two spellings never name one file (the installer
// compares paths as text): relative, '/' between names, no empty, "." or ".."
// names, no trailing separator, no control characters (NUL included), no drive
// letters or Windows separators. Never the installed records or the staging
// folder in any case of letters (a Windows folder would take either), and never
// the game's own saves (GameHDD).
bool listPathAllowed(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') {
    return false;
  }
  for (char c : path) {
    if ((unsigned char)c < 0x20 || c == 0x7F || c == ':' || c == '\\') {
      return false;
    }
  }
  if (path.find("..") != std::string::npos) {
    return false;
  }
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    if (!isPlainName(path, start, end)) {
      return false;  // also "a//b" and "a/"
    }
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  std::string folded = foldCase(path);
  if (folded == "qm-installed.json" || folded == "launcher-installed.json" || folded == "qm-updating.json" ||
      folded == "launcher-updating.json" || folded == "qm-serial.json" || folded == "launcher-serial.json") {
    return false;  // the records and what the installer keeps beside them (upd/install_state.h)
  }
  if (folded.compare(0, 11, ".qm-update/") == 0) {
    return false;
  }
  if (path.find("GameHDD") != std::string::npos) {
    return false;
  }
  return true;
}

namespace {

// A chunk object is one zstd frame of at most kChunkMax bytes: never much more
// than the chunk itself (zstd's bound, rounded up).
constexpr uint64_t kMaxChunkObject = kChunkMax + (kChunkMax >> 7) + 4096;

}  // namespace

bool readChunkList(const Json& value, uint64_t size, std::vector<ChunkRef>& out) {
  out.clear();
  if (!value.is_array() || value.size() > size) {
    return false;  // every chunk holds at least one byte
  }
  std::vector<ChunkRef> chunks;
  chunks.reserve(value.size());
  uint64_t sum = 0;
  for (const Json& item : value) {
    if (!item.is_array() || item.size() != 3 || !item[0].is_string() || !item[1].is_number_unsigned() ||
        !item[2].is_number_unsigned()) {
      return false;
    }
    ChunkRef chunk;
    uint64_t length = item[1].get<uint64_t>();
    uint64_t packed = item[2].get<uint64_t>();
    if (!sha256FromHex(item[0].get_ref<const std::string&>(), chunk.sha256) || length == 0 || length > kChunkMax ||
        packed == 0 || packed > kMaxChunkObject) {
      return false;
    }
    chunk.length = uint32_t(length);
    chunk.packed = uint32_t(packed);
    sum += length;  // at most value.size() * kChunkMax: never wraps
    chunks.push_back(chunk);
  }
  if (sum != size) {
    return false;
  }
  out = std::move(chunks);
  return true;
}

bool readPatchList(const Json& value, std::vector<PatchRef>& out) {
  out.clear();
  if (!value.is_array()) {
    return false;
  }
  std::vector<PatchRef> patches;
  for (const Json& item : value) {
    if (!item.is_object()) {
      return false;
    }
    auto f = item.find("f");
    auto h = item.find("h");
    auto z = item.find("z");
    if (f == item.end() || h == item.end() || z == item.end() || !f->is_string() || !h->is_string() ||
        !z->is_number_unsigned()) {
      return false;
    }
    PatchRef patch;
    patch.from = f->get<std::string>();
    patch.sha256 = h->get<std::string>();
    patch.size = z->get<uint64_t>();
    if (!isLowerHex(patch.from, 40) || !isLowerHex(patch.sha256, 64) || patch.size < kPatchFixedHeader) {
      return false;
    }
    patches.push_back(std::move(patch));
  }
  out = std::move(patches);
  return true;
}

namespace {

bool readEntry(const Json& item, FileEntry& entry) {
  if (!item.is_object()) {
    return false;
  }
  auto p = item.find("p");
  auto s = item.find("s");
  auto h = item.find("h");
  if (p == item.end() || !p->is_string() || s == item.end() || h == item.end() || !h->is_string()) {
    return false;
  }
  entry.path = p->get<std::string>();
  entry.sha1 = h->get<std::string>();
  if (!readSize(*s, entry.size)) {
    return false;
  }
  entry.packedSize = 0;
  auto z = item.find("z");
  if (z != item.end() && !readSize(*z, entry.packedSize)) {
    return false;
  }
  entry.xFlag = false;
  auto x = item.find("x");
  if (x != item.end() && !readFlag(*x, entry.xFlag)) {
    return false;
  }
  // Other ways to the content: a malformed one is simply not used (readers empty it).
  auto c = item.find("c");
  if (c != item.end()) {
    (void)readChunkList(*c, entry.size, entry.chunks);
  }
  auto d = item.find("d");
  if (d != item.end()) {
    (void)readPatchList(*d, entry.patches);
  }
  // The SHA-1 names the staged file and the object asked of the site: only the
  // form a hash has may do that.
  return listPathAllowed(entry.path) && isLowerHex(entry.sha1, 40);
}

}  // namespace

std::string updateBase() {
  std::string base = platform::getEnv("QM_UPDATE_BASE");
  if (base.empty()) {
    base = QM_BUILD_UPDATE_BASE_URL;
  }
  if (base.empty() || base.back() != '/') {
    base.push_back('/');
  }
  return base;
}

namespace {

bool readList(const Json& doc, FileList& out) {
  if (doc.is_discarded() || !doc.is_object()) {
    return false;
  }
  out.version.clear();
  auto version = doc.find("version");
  if (version != doc.end()) {
    if (!version->is_string()) {
      return false;
    }
    out.version = version->get<std::string>();
  }
  out.files.clear();
  auto files = doc.find("files");
  if (files == doc.end()) {
    return false;
  }
  if (files->is_null()) {
    return true;
  }
  if (!files->is_array() && !files->is_object()) {
    return false;
  }
  // An object's values come in key order, which is how nlohmann keeps them.
  out.files.reserve(files->size());
  for (const Json& item : *files) {
    FileEntry entry;
    if (!readEntry(item, entry)) {
      return false;
    }
    out.files.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

bool parseFileList(const std::string& text, FileList& out) {
  return readList(Json::parse(text, nullptr, false), out);
}

bool parseFileListSkippingDeltas(const std::string& text, FileList& out) {
  // Keys at depth 3 are an entry's own (the top object's keys are at 1, the keys of a
  // "files" object at 2). Their values are still read through, so a syntax error in
  // them still refuses the list; they are only not kept.
  Json::parser_callback_t skipDeltas = [](int depth, Json::parse_event_t event, Json& parsed) {
    return !(event == Json::parse_event_t::key && depth == 3 && parsed.is_string() &&
             (parsed.get_ref<const std::string&>() == "c" || parsed.get_ref<const std::string&>() == "d"));
  };
  return readList(Json::parse(text, skipDeltas, false), out);
}

namespace {
bool fetchListFrom(const std::string& base, const nlohmann::json& release, std::string& listText, std::string& error);
}  // namespace

bool mirrorAllowed(const std::string& address) {
  if (address.size() > kMaxMirrorLength || address.empty() || address.back() != '/') {
    return false;
  }
  for (char c : address) {
    if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '?' || c == '#') {
      return false;
    }
  }
  size_t hostFrom = 0;
  if (address.rfind("https://", 0) == 0) {
    hostFrom = 8;
  } else if (address.rfind("http://", 0) == 0) {
    hostFrom = 7;
  } else {
    return false;
  }
  size_t pathFrom = address.find('/', hostFrom);
  std::string host = address.substr(hostFrom, pathFrom - hostFrom);
  if (host.empty() || host.find('@') != std::string::npos) {
    return false;  // no user names in an address
  }
  if (hostFrom == 7) {
    std::string name = host[0] == '[' ? host.substr(0, host.find(']') + 1) : host.substr(0, host.find(':'));
    if (name != "127.0.0.1" && name != "[::1]" && name != "localhost") {
      return false;  // plain http only to this computer
    }
  }
  std::string path = address.substr(pathFrom);
  return path.find("/./") == std::string::npos && path.find("/../") == std::string::npos;
}

std::vector<std::string> readMirrors(const Json& payload) {
  std::vector<std::string> mirrors;
  auto m = payload.find("mirrors");
  if (m == payload.end()) {
    return mirrors;
  }
  for (const Json& address : m->get_ref<const Json::array_t&>()) {
    const std::string& text = address.get_ref<const std::string&>();
    if (mirrors.size() < kMaxMirrors && mirrorAllowed(text)) {
      mirrors.push_back(text);
    }
  }
  return mirrors;
}

bool fetchFileList(const nlohmann::json& release, const std::vector<std::string>& mirrors, std::string& listText,
                   std::string& error) {
  if (fetchFileList(release, listText, error)) {
    return true;
  }
  std::string unused;
  for (const std::string& mirror : mirrors) {
    if (fetchListFrom(mirror, release, listText, unused)) {
      return true;
    }
  }
  return false;
}

bool fetchFileList(const nlohmann::json& release, std::string& listText, std::string& error) {
  return fetchListFrom(updateBase(), release, listText, error);
}

namespace {

bool fetchListFrom(const std::string& base, const nlohmann::json& release, std::string& listText, std::string& error) {
  std::string url = base + release.value("url", std::string());
  WebResponse response = webRequest("GET", url, {}, std::string(), kMaxFileListBytes, nullptr, WebProgress());
  if (response.status >= 200 && response.status <= 299) {
    std::string expected = release.value("sha1", std::string());
    if (sha1Hex(response.body) != expected) {
      error = "A file list on the update site didn't match (try again in a minute).";
      return false;
    }
    FileList parsed;
    if (!parseFileList(response.body, parsed)) {
      error = "A file list on the update site couldn't be read.";
      return false;
    }
    listText = std::move(response.body);
    return true;
  }
  if (response.status != 0) {
    error = formatText("The update site answered %d.", response.status);
    return false;
  }
  error = response.error;
  return false;
}

}  // namespace

namespace {

// A game file opened for hashing, read a large piece at a time straight into
// the caller's buffer (no stdio buffer in between).
using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
constexpr size_t kHashPiece = size_t(1) << 20;

File openForHashing(const std::string& path) {
  File file(platform::openFile(path, "rb"), std::fclose);
  if (file) {
    (void)std::setvbuf(file.get(), nullptr, _IONBF, 0);
  }
  return file;
}

// One file's part of a hash: its stream, engine and buffer.
struct HashLane {
  File file{nullptr, std::fclose};
  Sha1 hash;
  std::unique_ptr<char[]> buffer;
  size_t got = 0;      // bytes of the current piece
  bool reading = false;  // more pieces may follow
  bool failed = false;

  explicit HashLane(const std::string& path) : file(openForHashing(path)) {
    failed = !file;
    reading = !failed;
    if (reading) {
      buffer.reset(new char[kHashPiece]);
    }
  }
  void read() {
    got = reading ? std::fread(buffer.get(), 1, kHashPiece, file.get()) : 0;
    if (reading && got < kHashPiece) {
      reading = false;
      failed = std::ferror(file.get()) != 0;  // a read error must never pass as a complete file
    }
  }
  std::string result() { return failed ? std::string() : hash.finishHex(); }
};

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

}  // namespace

std::string sha1File(const std::string& path, const std::atomic<bool>* cancel) {
  HashLane lane(path);
  while (lane.reading) {
    lane.read();
    lane.hash.update(lane.buffer.get(), lane.got);
    if (cancelled(cancel)) {
      return std::string();
    }
  }
  return lane.result();
}

void sha1FilePair(const std::string& pathA, const std::string& pathB, std::string& sha1A, std::string& sha1B,
                  const std::atomic<bool>* cancel) {
  HashLane a(pathA);
  HashLane b(pathB);
  // Whole pieces keep both engines on block boundaries, so every piece both
  // files have is hashed as a pair; the longer file's rest goes on alone.
  while (a.reading || b.reading) {
    a.read();
    b.read();
    size_t both = std::min(a.got, b.got);
    Sha1::updatePair(a.hash, a.buffer.get(), b.hash, b.buffer.get(), both);
    if (a.got > both) {
      a.hash.update(a.buffer.get() + both, a.got - both);
    }
    if (b.got > both) {
      b.hash.update(b.buffer.get() + both, b.got - both);
    }
    if (cancelled(cancel)) {
      sha1A.clear();
      sha1B.clear();
      return;
    }
  }
  sha1A = a.result();
  sha1B = b.result();
}

FetchCheck checkWithoutReading(const FileEntry& entry, const std::string& folder, const FileEntry* previous,
                               bool repairing) {
  platform::FileInfo info;
  bool sizeMatches = platform::fileInfo(folder + entry.path, info) && !info.isFolder && info.size == entry.size;
  if (!sizeMatches) {
    return FetchCheck::Fetch;
  }
  if (previous != nullptr && !repairing && previous->sha1 == entry.sha1) {
    return FetchCheck::Keep;
  }
  return FetchCheck::Hash;
}

bool needsFetch(const FileEntry& entry, const std::string& folder, const FileEntry* previous, bool repairing,
                const std::atomic<bool>* cancel) {
  switch (checkWithoutReading(entry, folder, previous, repairing)) {
    case FetchCheck::Fetch:
      return true;
    case FetchCheck::Keep:
      return false;
    case FetchCheck::Hash:
      break;
  }
  return sha1File(folder + entry.path, cancel) != entry.sha1;
}

}  // namespace upd
