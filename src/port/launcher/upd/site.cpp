#include "upd/site.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_mode.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/chunker.h"
#include "upd/inflate.h"
#include "upd/manifest.h"
#include "upd/packing.h"
#include "util/sha1.h"

namespace upd {

namespace {

// The largest release file the publishing tool reads (it holds each one in memory
// while packing it).
constexpr uint64_t kMaxReleaseFileBytes = uint64_t(8) << 30;

using Json = nlohmann::json;

const unsigned char* bytesOf(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Every regular file below folder, as paths relative to root with '/' separators.
bool walk(const std::string& root, const std::string& relative, std::vector<std::string>& out, std::string& error) {
  std::vector<std::string> names;
  if (!platform::folderEntries(root + relative, names)) {
    error = "Couldn't read the folder " + root + relative + ".";
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = relative + name;
    platform::FileInfo info;
    if (!platform::fileInfo(root + path, info)) {
      continue;  // a dangling link is no file of the release
    }
    if (info.isFolder) {
      if (!walk(root, path + "/", out, error)) {
        return false;
      }
    } else {
      out.push_back(path);
    }
  }
  return true;
}

}  // namespace

SigningKey newSigningKey() {
  if (sodium_init() < 0) {
    return SigningKey();
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  SigningKey key;
  key.secret.assign(reinterpret_cast<const char*>(sk), sizeof sk);
  key.publicHex = hexText(pk, sizeof pk);
  sodium_memzero(sk, sizeof sk);
  return key;
}

std::string signingKeyText(const SigningKey& key) {
  return hexText(bytesOf(key.secret), key.secret.size()) + "\n";
}

bool readSigningKey(const std::string& text, SigningKey& key, std::string& error) {
  std::string secret;
  std::string hex = trim(text);
  if (hex.size() != 2 * crypto_sign_SECRETKEYBYTES || !decodeHex(hex, secret)) {
    error = "The key file doesn't hold a secret key (128 hex digits).";
    return false;
  }
  if (sodium_init() < 0) {
    error = "The signing library couldn't start.";
    return false;
  }
  // The secret key carries its public half; both must come from the same seed.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, bytesOf(secret));
  bool consistent = sodium_memcmp(sk, secret.data(), sizeof sk) == 0;
  sodium_memzero(sk, sizeof sk);
  if (!consistent) {
    error = "The key file is damaged: its public half doesn't match its secret half.";
    return false;
  }
  key.secret = secret;
  key.publicHex = hexText(pk, sizeof pk);
  return true;
}

std::string signBody(const std::string& body, const SigningKey& key) {
  unsigned char sig[crypto_sign_BYTES];
  if (sodium_init() < 0 || key.secret.size() != crypto_sign_SECRETKEYBYTES) {
    return std::string();
  }
  crypto_sign_detached(sig, nullptr, bytesOf(body), body.size(), bytesOf(key.secret));
  return hexText(sig, sizeof sig);
}

std::string makeEnvelope(const std::string& body, const SigningKey& key) {
  Json envelope = {{"body", body}, {"sig", signBody(body, key)}};
  return envelope.dump(2) + "\n";
}

std::string objectPath(const std::string& sha1) { return "objects/" + sha1.substr(0, 2) + "/" + sha1; }
std::string chunkPath(const std::string& sha256Hex) { return "chunks/" + sha256Hex.substr(0, 2) + "/" + sha256Hex; }
std::string patchPath(const std::string& sha256Hex) { return "patches/" + sha256Hex.substr(0, 2) + "/" + sha256Hex; }

std::string cacheRulesNginx(const std::string& location, const std::string& extra) {
  std::string inside = extra.empty() ? std::string() : " " + extra;
  std::string text =
      "# Cache rules of a Quillmark update site (written by quillmark-publish).\n"
      "# latest.json changes with every release: caches ask the site again each time\n"
      "# and get a bodiless 304 while it hasn't changed. Everything else is named by\n"
      "# its content and never changes once published.\n";
  text += "location = " + location + "latest.json { add_header Cache-Control \"no-cache\" always; }\n";
  // The draft of the next key document is the maker's, carried between root keys.
  text += "location = " + location + "keys-draft.json { return 404; }\n";
  for (const char* folder : {"lists/", "objects/", "chunks/", "patches/", "keys/"}) {
    text += "location ^~ " + location + folder + " { add_header Cache-Control \"public, max-age=31536000, immutable\" always;" +
            inside + " }\n";
  }
  return text;
}

bool storeObject(const std::string& site, const std::string& content, const std::string& sha1, int level,
                 uint64_t& packedSize, std::string& error) {
  std::string path = site + objectPath(sha1);
  platform::FileInfo info;
  if (platform::fileInfo(path, info) && !info.isFolder && info.size > 0) {
    packedSize = info.size;  // objects are named by their content: one already there is this one
    return true;
  }
  uLongf packedLength = compressBound(uLong(content.size()));
  std::string packed(size_t(packedLength), '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLength, bytesOf(content), uLong(content.size()),
                     level);
  if (rc != Z_OK) {
    error = "Couldn't pack a file (zlib error " + std::to_string(rc) + ").";
    return false;
  }
  packed.resize(size_t(packedLength));
  if (!makeFolders(site + "objects/" + sha1.substr(0, 2)) || !writeFileAtomic(path, packed)) {
    error = "Couldn't write " + path + ".";
    return false;
  }
  packedSize = packed.size();
  return true;
}

std::string fileListText(const FileList& list) {
  std::string text = "{\n  \"version\": " + Json(list.version).dump() + ",\n  \"files\": [";
  for (size_t i = 0; i < list.files.size(); ++i) {
    const FileEntry& e = list.files[i];
    nlohmann::ordered_json entry = {{"p", e.path}, {"s", e.size}, {"h", e.sha1}, {"z", e.packedSize}};
    if (e.xFlag) {
      entry["x"] = 1;
    }
    if (!e.chunks.empty()) {
      nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
      for (const ChunkRef& chunk : e.chunks) {
        chunks.push_back({hexOf(chunk.sha256), chunk.length, chunk.packed});
      }
      entry["c"] = std::move(chunks);
    }
    if (!e.patches.empty()) {
      nlohmann::ordered_json patches = nlohmann::ordered_json::array();
      for (const PatchRef& patch : e.patches) {
        patches.push_back({{"f", patch.from}, {"h", patch.sha256}, {"z", patch.size}});
      }
      entry["d"] = std::move(patches);
    }
    text += (i == 0 ? "\n    " : ",\n    ") + entry.dump();
  }
  text += list.files.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

namespace {

// The options a release can be published with; false with the sentence.
bool checkOptions(const ReleaseOptions& options, std::string& error) {
  if (options.channel != "game" && options.channel != "launcher") {
    error = "The channel must be game or launcher.";
    return false;
  }
  if (!std::regex_match(options.version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) {
    error = "The version must be three numbers with dots between them, like 1.2.3.";
    return false;
  }
  if (options.level < 0 || options.level > 9) {
    error = "The zlib level must be 0 to 9.";
    return false;
  }
  if (options.chunkLevel < 1 || options.chunkLevel > 19 || options.patchLevel < 1 || options.patchLevel > 19) {
    error = "The zstd levels must be 1 to 19.";
    return false;
  }
  if (options.patchReleases < 0 || options.patchReleases > 16) {
    error = "Patches can be made from 0 to 16 earlier releases.";
    return false;
  }
  if (options.validDays < 1 || options.validDays > 3650) {
    error = "A manifest must be valid for 1 to 3650 days.";
    return false;
  }
  return true;
}

// The payload's serial, 0 when it has none (a site published before serials).
uint64_t serialOf(const Json& payload) {
  auto s = payload.find("serial");
  return s != payload.end() && s->is_number_unsigned() ? s->get<uint64_t>() : 0;
}

// The serial and expiry a manifest is signed with now.
bool stampPayload(Json& payload, uint64_t wanted, int validDays, ReleaseResult& result, std::string& error) {
  uint64_t previous = serialOf(payload);
  uint64_t serial = wanted != 0 ? wanted : previous + 1;
  if (serial <= previous) {
    error = "The serial must be above the site's current one (" + std::to_string(previous) +
            "): launchers that saw it would refuse a lower one.";
    return false;
  }
  result.serial = serial;
  result.expires = int64_t(std::time(nullptr)) + int64_t(validDays) * 86400;
  payload["serial"] = serial;
  payload["expires"] = result.expires;
  return true;
}

// The payload of the site's current manifest, to be kept apart from this
// channel's entry; an empty object when the site has none yet. The manifest
// must be ours: one that can't be read or isn't signed by this key is refused.
bool readPreviousPayload(const std::string& site, const SigningKey& key, const SigningKey& legacyKey, Json& payload,
                         std::string& error) {
  payload = Json::object();
  std::string previousText;
  if (!readFile(site + "latest.json", previousText, kFileMiB)) {
    return true;
  }
  Json envelope = Json::parse(previousText, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object() || !envelope.value("body", Json()).is_string() ||
      (!envelope.value("sig", Json()).is_string() && !envelope.value("sigs", Json()).is_array())) {
    error = "The site's latest.json can't be read; move it away to start a new manifest.";
    return false;
  }
  std::string body = envelope["body"].get<std::string>();
  if (!envelopeOurs(site, envelope, key, legacyKey)) {
    error = "The site's latest.json isn't signed by this key, so it won't be re-signed.";
    return false;
  }
  payload = Json::parse(body, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) {
    payload = Json::object();
  }
  return true;
}

// Every file of the from folder, in sorted order; a path the launcher would
// refuse fails the release here rather than on the players' machines.
bool releasePaths(const std::string& from, std::vector<std::string>& paths, std::string& error) {
  if (!walk(from, "", paths, error)) {
    return false;
  }
  for (const std::string& path : paths) {
    if (!listPathAllowed(path)) {
      error = "The file " + path + " can't be part of a release (the launcher refuses that path).";
      return false;
    }
  }
  return true;
}

// The files of the channel's last few releases by path (each content once), read
// from the lists history.json names: what patches can start from.
using Earlier = std::map<std::string, std::vector<FileEntry>>;

bool readHistory(const std::string& site, Json& history, std::string& error) {
  history = Json::object();
  std::string text;
  if (!readFile(site + "history.json", text, kMaxFileListBytes)) {
    return true;  // a site without one: no earlier releases to patch from
  }
  history = Json::parse(text, nullptr, false);
  if (history.is_discarded() || !history.is_object()) {
    error = "The site's history.json can't be read; move it away (patches then start from the next release).";
    return false;
  }
  return true;
}

Earlier earlierFiles(const std::string& site, const Json& history, const std::string& channel, int releases) {
  Earlier earlier;
  auto lists = history.find(channel);
  if (releases <= 0 || lists == history.end() || !lists->is_array()) {
    return earlier;
  }
  std::set<std::pair<std::string, std::string>> seen;  // (path, sha1)
  int taken = 0;
  for (auto it = lists->rbegin(); it != lists->rend() && taken < releases; ++it) {
    std::string text;
    FileList list;
    if (!it->is_string() || !readFile(site + it->get<std::string>(), text, kMaxFileListBytes) ||
        !parseFileList(text, list)) {
      continue;  // a list removed by hand is simply not patched from
    }
    ++taken;
    for (FileEntry& entry : list.files) {
      if (seen.insert({entry.path, entry.sha1}).second) {
        entry.chunks.clear();
        entry.patches.clear();
        earlier[entry.path].push_back(std::move(entry));
      }
    }
  }
  return earlier;
}

// Reads, hashes and packs the release's files on several threads, one list
// entry per path; the first failure stops them all. Each file becomes its zlib
// object, its chunks (for a file of more than one) and its patches from the
// earlier releases' files at the same path.
struct Packer {
  Packer(const std::string& siteFolder, const std::string& fromFolder, const ReleaseOptions& releaseOptions,
         const Earlier& earlierFiles, const std::vector<std::string>& files, FileList& out)
      : site(siteFolder), from(fromFolder), options(releaseOptions), earlier(earlierFiles), paths(files), list(out) {}

  const std::string& site;
  const std::string& from;
  const ReleaseOptions& options;
  const Earlier& earlier;
  const std::vector<std::string>& paths;
  FileList& list;

  std::atomic<size_t> next{0};
  std::atomic<size_t> newObjects{0};
  std::atomic<size_t> newChunks{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;               // guards the two fields below
  std::set<std::string> claimed;  // SHA-1s whose object a thread has taken on
  std::string firstError;

  bool run(unsigned threads, std::string& error);
  void work();
  bool packOne(FileEntry& entry, std::string& error);
  bool storeChunks(FileEntry& entry, const std::string& content, std::string& error);
  bool storePatches(FileEntry& entry, const std::string& content, std::string& error);
};

bool Packer::run(unsigned threads, std::string& error) {
  list.files.resize(paths.size());
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    pool.emplace_back([this] { work(); });
  }
  work();
  for (std::thread& thread : pool) {
    thread.join();
  }
  if (failed.load()) {
    error = firstError;
    return false;
  }
  // Files that share a content with another read the size of its object, and
  // take its chunks and patches (only the first of them was packed).
  std::map<std::string, const FileEntry*> packed;
  for (const FileEntry& entry : list.files) {
    if (entry.packedSize != 0) {
      packed.emplace(entry.sha1, &entry);
    }
  }
  for (FileEntry& entry : list.files) {
    auto first = packed.find(entry.sha1);
    if (first != packed.end() && first->second != &entry) {
      entry.packedSize = first->second->packedSize;
      entry.chunks = first->second->chunks;
      entry.patches = first->second->patches;
      continue;
    }
    platform::FileInfo info;
    if (entry.packedSize == 0 && platform::fileInfo(site + objectPath(entry.sha1), info)) {
      entry.packedSize = info.size;
    }
  }
  return true;
}

void Packer::work() {
  for (;;) {
    size_t i = next.fetch_add(1);
    if (i >= paths.size() || failed.load()) {
      return;
    }
    FileEntry& entry = list.files[i];
    entry.path = paths[i];
    std::string itemError;
    if (!packOne(entry, itemError)) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failed.exchange(true)) {
        firstError = itemError;
      }
      return;
    }
  }
}

bool Packer::packOne(FileEntry& entry, std::string& error) {
  std::string content;
  if (!readFile(from + entry.path, content, kMaxReleaseFileBytes)) {
    error = "Couldn't read " + from + entry.path + ".";
    return false;
  }
  entry.sha1 = sha1Hex(content);
  entry.size = content.size();
  entry.xFlag = platform::isExecutable(from + entry.path);
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    first = claimed.insert(entry.sha1).second;
  }
  if (!first) {
    return true;  // only one thread writes an object
  }
  platform::FileInfo before;
  bool existed = platform::fileInfo(site + objectPath(entry.sha1), before);
  if (!storeObject(site, content, entry.sha1, options.level, entry.packedSize, error)) {
    return false;
  }
  if (!existed) {
    newObjects.fetch_add(1);
  }
  return storeChunks(entry, content, error) && storePatches(entry, content, error);
}

// A file of more than one chunk lists them; each chunk object is written once
// (an object already on the site is this chunk: it is named by its content).
bool Packer::storeChunks(FileEntry& entry, const std::string& content, std::string& error) {
  if (!options.chunks) {
    return true;
  }
  std::vector<uint32_t> lengths = chunkLengths(content);
  if (lengths.size() < 2) {
    return true;  // the whole object is the one chunk
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  size_t at = 0;
  std::string packed;
  for (uint32_t length : lengths) {
    ChunkRef chunk;
    chunk.sha256 = sha256Of(bytes + at, length);
    chunk.length = length;
    std::string hex = hexOf(chunk.sha256);
    std::string path = site + chunkPath(hex);
    platform::FileInfo info;
    if (platform::fileInfo(path, info) && !info.isFolder && info.size > 0) {
      chunk.packed = uint32_t(info.size);
    } else {
      if (!packChunk(bytes + at, length, options.chunkLevel, packed)) {
        error = "Couldn't pack a chunk of " + entry.path + " (zstd).";
        return false;
      }
      if (!makeFolders(site + "chunks/" + hex.substr(0, 2)) || !writeFileAtomic(path, packed)) {
        error = "Couldn't write " + path + ".";
        return false;
      }
      chunk.packed = uint32_t(packed.size());
      newChunks.fetch_add(1);
    }
    entry.chunks.push_back(chunk);
    at += length;
  }
  return true;
}

// What an installer holding `old` would download to build the file from chunks:
// the chunks old lacks, each once, and a request for each. Only the old file at
// the same path counts (a player may hold more, which only makes chunks cheaper).
uint64_t chunksCostFrom(const std::vector<ChunkRef>& chunks, const std::string& old) {
  std::set<Sha256> held;
  const auto* bytes = reinterpret_cast<const unsigned char*>(old.data());
  size_t at = 0;
  for (uint32_t length : chunkLengths(old)) {
    held.insert(sha256Of(bytes + at, length));
    at += length;
  }
  std::set<Sha256> fetched;
  uint64_t cost = 0;
  for (const ChunkRef& chunk : chunks) {
    if (held.count(chunk.sha256) == 0 && fetched.insert(chunk.sha256).second) {
      cost += chunk.packed + kRequestCost;
    }
  }
  return cost;
}

// Patches from the same path's earlier contents, rebuilt from the site's own
// objects. A patch is listed only where an installer holding that earlier file
// would take it: smaller than the object, and no dearer than the chunks that file
// lacks (counted as the installer counts them).
bool Packer::storePatches(FileEntry& entry, const std::string& content, std::string& error) {
  auto found = earlier.find(entry.path);
  if (found == earlier.end() || entry.size < options.patchMinSize) {
    return true;
  }
  for (const FileEntry& old : found->second) {
    if (old.sha1 == entry.sha1 || old.size == 0 || old.size > kMaxPatchReference) {
      continue;
    }
    std::string packedOld;
    std::string reference(size_t(old.size), '\0');
    uint64_t limit = old.packedSize != 0 ? old.packedSize : old.size + (old.size >> 9) + 1024;
    if (!readFile(site + objectPath(old.sha1), packedOld, limit) ||
        !inflateExact(packedOld.data(), packedOld.size(), reference.data(), reference.size()) ||
        sha1Hex(reference) != old.sha1) {
      continue;  // an earlier object gone or damaged: no patch from it
    }
    packedOld = std::string();
    uint64_t chunksCost = entry.chunks.empty() ? UINT64_MAX : chunksCostFrom(entry.chunks, reference);
    std::string patch;
    if (!makePatch(reinterpret_cast<const unsigned char*>(reference.data()), reference.size(),
                   reinterpret_cast<const unsigned char*>(content.data()), content.size(), options.patchLevel, patch,
                   error)) {
      error = "Couldn't make a patch for " + entry.path + ": " + error;
      return false;
    }
    if (patch.size() >= entry.packedSize || patch.size() + kRequestCost > chunksCost) {
      continue;
    }
    std::string hex = hexOf(sha256Of(patch.data(), patch.size()));
    std::string path = site + patchPath(hex);
    if (!makeFolders(site + "patches/" + hex.substr(0, 2)) || (!fileExists(path) && !writeFileAtomic(path, patch))) {
      error = "Couldn't write " + path + ".";
      return false;
    }
    entry.patches.push_back(PatchRef{old.sha1, hex, patch.size()});
  }
  return true;
}

// The list under its content-named address; the result names it.
bool writeFileList(const std::string& site, const ReleaseOptions& options, const FileList& list,
                   ReleaseResult& result, std::string& error) {
  result.listText = fileListText(list);
  result.listSha1 = sha1Hex(result.listText);
  result.listUrl =
      "lists/" + options.channel + "-" + options.version + "-" + result.listSha1.substr(0, 12) + ".json";
  if (!makeFolders(site + "lists") || !writeFileAtomic(site + result.listUrl, result.listText)) {
    error = "Couldn't write " + site + result.listUrl + ".";
    return false;
  }
  return true;
}

// Writes latest.json with a modification time strictly later than the one it
// replaces. Static servers make the manifest's validators from its time (nginx's
// ETag is the time in seconds and the size, Last-Modified the time): two manifests
// of the same size written in one second would look the same to a launcher that
// asks "has it changed?", and it would keep the first until the next release.
bool writeManifestFile(const std::string& site, const std::string& text, std::string& error) {
  const std::string path = site + "latest.json";
  platform::FileInfo before;
  bool hadOne = platform::fileInfo(path, before);
  if (!writeFileAtomic(path, text)) {
    error = "Couldn't write " + path + ".";
    return false;
  }
  platform::FileInfo after;
  if (hadOne && platform::fileInfo(path, after) && after.modifiedSeconds <= before.modifiedSeconds &&
      !platform::setModifiedTime(path, before.modifiedSeconds + 1)) {
    error = "Couldn't set the time of " + path + " (caches would take it for the one it replaced).";
    return false;
  }
  return true;
}

// The previous payload with this channel's entry pointing at the new list,
// signed anew and written last.
bool writeManifest(const std::string& site, const ReleaseOptions& options, const SigningKey& key, Json payload,
                   ReleaseResult& result, std::string& error) {
  if (!payload.contains("windows") || !payload["windows"].is_object()) {
    payload["windows"] = Json::object();
  }
  payload["windows"][options.channel] = {
      {"version", options.version}, {"sha1", result.listSha1}, {"url", result.listUrl}};
  if (!options.mirrors.empty()) {
    payload["mirrors"] = options.mirrors;
  }
  std::string envelope;
  if (!stampPayload(payload, options.serial, options.validDays, result, error) ||
      !siteEnvelope(site, payload.dump(2), key, options.legacyKey, envelope, error)) {
    return false;
  }
  return writeManifestFile(site, envelope, error);
}

}  // namespace

// The steps, in the order that keeps the site consistent for its readers:
// check, read the old manifest, pack every object, write the list, then sign
// and write the manifest that names it.
bool publishRelease(const ReleaseOptions& options, const SigningKey& key, ReleaseResult& result, std::string& error) {
  if (!checkOptions(options, error)) {
    return false;
  }
  const std::string site = normalizeFolder(options.site);
  const std::string from = normalizeFolder(options.from);
  if (!folderExists(from)) {
    error = "There's no folder " + from + ".";
    return false;
  }
  if (!makeFolders(site)) {
    error = "Couldn't make the folder " + site + ".";
    return false;
  }
  Json payload;
  Json history;
  std::vector<std::string> paths;
  if (!readPreviousPayload(site, key, options.legacyKey, payload, error) || !readHistory(site, history, error) ||
      !releasePaths(from, paths, error)) {
    return false;
  }
  // The serial is checked before the work, so a refused one costs nothing.
  if (options.serial != 0 && options.serial <= serialOf(payload)) {
    ReleaseResult unused;
    return stampPayload(payload, options.serial, options.validDays, unused, error);
  }

  FileList list;
  list.version = options.version;
  Earlier earlier = earlierFiles(site, history, options.channel, options.patchReleases);
  Packer packer(site, from, options, earlier, paths, list);
  unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  if (!packer.run(threads, error)) {
    return false;
  }

  ReleaseResult written;
  if (!writeFileList(site, options, list, written, error)) {
    return false;
  }
  // The history names the list before the manifest does: a manifest that fails to
  // be written leaves only a list that patches may start from, which is harmless.
  if (!history.contains(options.channel) || !history[options.channel].is_array()) {
    history[options.channel] = Json::array();
  }
  Json& lists = history[options.channel];
  if (lists.empty() || lists.back() != written.listUrl) {
    lists.push_back(written.listUrl);
  }
  if (!writeFileAtomic(site + "history.json", history.dump(1) + "\n")) {
    error = "Couldn't write " + site + "history.json.";
    return false;
  }
  if (!writeManifest(site, options, key, payload, written, error)) {
    return false;
  }
  result = written;
  result.files = list.files.size();
  result.newObjects = packer.newObjects.load();
  result.newChunks = packer.newChunks.load();
  for (const FileEntry& entry : list.files) {
    result.bytes += entry.size;
    result.packedBytes += entry.packedSize;
    result.chunks += entry.chunks.size();
    result.patches += entry.patches.size();
    for (const PatchRef& patch : entry.patches) {
      result.patchBytes += patch.size;
    }
  }
  return true;
}

bool refreshManifest(const std::string& siteFolder, const SigningKey& key, int validDays, ReleaseResult& result,
                     std::string& error, const SigningKey& legacyKey) {
  const std::string site = normalizeFolder(siteFolder);
  if (validDays < 1 || validDays > 3650) {
    error = "A manifest must be valid for 1 to 3650 days.";
    return false;
  }
  if (!fileExists(site + "latest.json")) {
    error = "There's no manifest at " + site + "latest.json to sign again.";
    return false;
  }
  Json payload;
  std::string envelope;
  if (!readPreviousPayload(site, key, legacyKey, payload, error) || !stampPayload(payload, 0, validDays, result, error) ||
      !siteEnvelope(site, payload.dump(2), key, legacyKey, envelope, error)) {
    return false;
  }
  return writeManifestFile(site, envelope, error);
}

}  // namespace upd
