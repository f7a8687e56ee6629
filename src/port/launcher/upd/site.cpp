#include "upd/site.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_mode.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/manifest.h"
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
  return true;
}

// The payload of the site's current manifest, to be kept apart from this
// channel's entry; an empty object when the site has none yet. The manifest
// must be ours: one that can't be read or isn't signed by this key is refused.
bool readPreviousPayload(const std::string& site, const SigningKey& key, Json& payload, std::string& error) {
  payload = Json::object();
  std::string previousText;
  if (!readFile(site + "latest.json", previousText, kFileMiB)) {
    return true;
  }
  Json envelope = Json::parse(previousText, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object() || !envelope.value("body", Json()).is_string() ||
      !envelope.value("sig", Json()).is_string()) {
    error = "The site's latest.json can't be read; move it away to start a new manifest.";
    return false;
  }
  std::string body = envelope["body"].get<std::string>();
  if (!verifyManifest(body, envelope["sig"].get<std::string>(), key.publicHex)) {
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

// Reads, hashes and packs the release's files on several threads, one list
// entry per path; the first failure stops them all.
struct Packer {
  Packer(const std::string& siteFolder, const std::string& fromFolder, int zlibLevel,
         const std::vector<std::string>& files, FileList& out)
      : site(siteFolder), from(fromFolder), level(zlibLevel), paths(files), list(out) {}

  const std::string& site;
  const std::string& from;
  int level;
  const std::vector<std::string>& paths;
  FileList& list;

  std::atomic<size_t> next{0};
  std::atomic<size_t> newObjects{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;               // guards the two fields below
  std::set<std::string> claimed;  // SHA-1s whose object a thread has taken on
  std::string firstError;

  bool run(unsigned threads, std::string& error);
  void work();
  bool packOne(FileEntry& entry, std::string& error);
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
  // Files that share a content with another read the size of its object.
  for (FileEntry& entry : list.files) {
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
  if (!storeObject(site, content, entry.sha1, level, entry.packedSize, error)) {
    return false;
  }
  if (!existed) {
    newObjects.fetch_add(1);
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

// The previous payload with this channel's entry pointing at the new list,
// signed anew and written last.
bool writeManifest(const std::string& site, const ReleaseOptions& options, const SigningKey& key, Json payload,
                   const ReleaseResult& result, std::string& error) {
  if (!payload.contains("windows") || !payload["windows"].is_object()) {
    payload["windows"] = Json::object();
  }
  payload["windows"][options.channel] = {
      {"version", options.version}, {"sha1", result.listSha1}, {"url", result.listUrl}};
  if (!writeFileAtomic(site + "latest.json", makeEnvelope(payload.dump(2), key))) {
    error = "Couldn't write " + site + "latest.json.";
    return false;
  }
  return true;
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
  std::vector<std::string> paths;
  if (!readPreviousPayload(site, key, payload, error) || !releasePaths(from, paths, error)) {
    return false;
  }

  FileList list;
  list.version = options.version;
  Packer packer(site, from, options.level, paths, list);
  unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  if (!packer.run(threads, error)) {
    return false;
  }

  ReleaseResult written;
  if (!writeFileList(site, options, list, written, error) ||
      !writeManifest(site, options, key, payload, written, error)) {
    return false;
  }
  result = written;
  result.files = list.files.size();
  result.newObjects = packer.newObjects.load();
  for (const FileEntry& entry : list.files) {
    result.bytes += entry.size;
    result.packedBytes += entry.packedSize;
  }
  return true;
}

}  // namespace upd
