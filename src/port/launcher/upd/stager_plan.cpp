// The stager's plan: what the folder holds (old files, local chunks, contents
// at other paths) and, for each item, its roads by what each would download.
#include <algorithm>
#include <new>
#include <thread>

#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "upd/stager_impl.h"
#include "util/bytes.h"
#include "util/sha1.h"
#include "util/text.h"
#include "util/threads.h"

namespace upd {

using namespace staging;

Stager::Impl::Impl(const StageJob& j, const StageHooks& h) : job(j), hooks(h) {
  bases.push_back(job.base);
  for (const std::string& mirror : job.mirrors) {
    if (std::find(bases.begin(), bases.end(), mirror) == bases.end()) {
      bases.push_back(mirror);
    }
  }
  setAside.assign(bases.size(), 0);
}

Stager::Stager(const StageJob& job, const StageHooks& hooks) : impl_(std::make_unique<Impl>(job, hooks)) {}
Stager::~Stager() = default;

bool Stager::plan(uint64_t& bytes) {
  Impl& s = *impl_;
  bytes = 0;
  if (s.job.items.empty()) {
    return !s.stopped();  // nothing to bring: no old file is worth a look (an intact repair)
  }
  if (!s.namesAllowed()) {
    return false;
  }
  for (const FileEntry* entry : s.job.items) {
    auto item = std::make_unique<Item>();
    item->entry = entry;
    s.items.push_back(std::move(item));
  }
  s.learnContents();
  s.scanOldFiles();
  if (s.stopped()) {
    return false;
  }
  for (const auto& item : s.items) {
    if (!item->oldSha1.empty()) {
      // Checked just now: tried before what the record only says.
      auto& paths = s.contentAt[item->oldSha1];
      paths.insert(paths.begin(), s.job.folder + item->entry->path);
    }
  }
  s.collectLocals();
  return s.chooseAllRoads(bytes);
}

// What names a file here or a request to the site is checked again where it is
// used: a hash only in its own form, a path only inside the folder.
bool Stager::Impl::namesAllowed() {
  for (const FileEntry* entry : job.items) {
    if (!isLowerHex(entry->sha1, 40) || !listPathAllowed(entry->path)) {
      hooks.fail(i18n::tr("The file list couldn't be read."));
      return false;
    }
  }
  return true;
}

// Contents the folder is known to hold: files found right in place, and files
// the previous record lists (checked when they are copied).
void Stager::Impl::learnContents() {
  for (size_t i = 0; i < job.list->files.size(); ++i) {
    if (i < job.inPlace.size() && job.inPlace[i]) {
      const FileEntry& entry = job.list->files[i];
      contentAt[entry.sha1].push_back(job.folder + entry.path);
    }
  }
  for (const auto& [path, entry] : *job.previous) {
    uint64_t size = 0;
    if (listPathAllowed(path) && regularSize(job.folder + path, size) && size == entry.size) {
      contentAt[entry.sha1].push_back(job.folder + path);
    }
  }
}

// The old files are read by a few threads at once, like the comparison.
void Stager::Impl::scanOldFiles() {
  std::atomic<size_t> next{0};
  auto scan = [this, &next] {
    try {
      for (size_t i = next.fetch_add(1); i < items.size() && !stopped(); i = next.fetch_add(1)) {
        scanOld(*items[i]);
      }
    } catch (const std::bad_alloc&) {
      hooks.fail(i18n::tr(kUpdOutOfMemory));
    } catch (...) {
      hooks.fail(i18n::tr(kUpdSomethingWrong));
    }
  };
  util::runOnThreads(std::clamp(std::thread::hardware_concurrency(), 1u, 4u), scan);
}

// What the old file at the item's path is: its SHA-1 when a patch could start from
// it, its chunks when the record doesn't list them. One reading does both.
void Stager::Impl::scanOld(Item& item) {
  const FileEntry& entry = *item.entry;
  std::string oldPath = job.folder + entry.path;
  uint64_t size = 0;
  item.oldExists = regularSize(oldPath, size);
  if (!item.oldExists || (entry.patches.empty() && entry.chunks.empty())) {
    return;
  }
  auto prev = job.previous->find(entry.path);
  bool recordChunks = prev != job.previous->end() && prev->second.size == size && !prev->second.chunks.empty();
  bool wantChunks = !entry.chunks.empty() && !recordChunks;
  bool wantSha1 = !entry.patches.empty();
  if (!wantChunks && !wantSha1) {
    return;
  }
  File file = openStream(oldPath, "rb");
  if (!file) {
    return;
  }
  if (!wantChunks) {
    item.oldSha1 = sha1File(oldPath, hooks.cancel);
    return;
  }
  // The chunk reader hands out every byte once, in order: the SHA-1 is taken on the way.
  Sha1 sha1;
  ChunkReader reader(file.get());
  ChunkInfo chunk;
  const unsigned char* bytes = nullptr;
  while (reader.next(chunk, hooks.cancel, &bytes)) {
    sha1.update(bytes, chunk.length);
    item.oldChunks.push_back(chunk);
  }
  if (reader.error() || stopped()) {
    item.oldChunks.clear();
    return;
  }
  if (wantSha1) {
    item.oldSha1 = sha1.finishHex();
  }
}

// Every chunk the folder holds that some item wants: from the old files cut just
// now, and from the previous record's chunk lists of files still the recorded
// size (a file moved or renamed by the release is found that way too). Each is
// checked by its hash when it is read, so a guess that's wrong costs a download.
void Stager::Impl::collectLocals() {
  std::set<std::string> wanted;
  for (const auto& item : items) {
    for (const ChunkRef& chunk : item->entry->chunks) {
      wanted.insert(hashKey(chunk.sha256));
    }
  }
  if (wanted.empty()) {
    return;
  }
  auto add = [this, &wanted](const std::string& path, const Sha256& hash, uint64_t offset) {
    std::string key = hashKey(hash);
    if (wanted.count(key) == 0 || locals.count(key) != 0) {
      return;
    }
    const std::string* stored = &*localPaths.insert(path).first;
    locals.emplace(key, LocalChunk{stored, offset});
  };
  for (const auto& item : items) {
    for (const ChunkInfo& chunk : item->oldChunks) {
      add(job.folder + item->entry->path, chunk.hash, chunk.offset);
    }
  }
  for (const auto& [path, entry] : *job.previous) {
    uint64_t size = 0;
    if (entry.chunks.empty() || !listPathAllowed(path) || !regularSize(job.folder + path, size) || size != entry.size) {
      continue;
    }
    uint64_t offset = 0;
    for (const ChunkRef& chunk : entry.chunks) {
      add(job.folder + path, chunk.sha256, offset);
      offset += chunk.length;
    }
  }
}

// Every item's roads, and the chunk downloads of those whose first road is the
// chunks. `bytes`: what the first roads will download, each chunk counted once.
// False when the run stopped meanwhile.
bool Stager::Impl::chooseAllRoads(uint64_t& bytes) {
  bytes = 0;
  std::unordered_map<std::string, ChunkTask*> shared;  // a chunk wanted by several items is fetched once
  for (const auto& item : items) {
    chooseRoads(*item);
    if (stopped()) {
      return false;
    }
    Road road = item->roads.front();
    bytes = util::addCapped(bytes, roadBytes(*item, road));
    if (road == Road::Chunks) {
      queueSharedChunks(*item, shared);
    }
  }
  // What two items share was counted for each; the total is what will come.
  bytes -= std::min(bytes, sharedBytes());
  return true;
}

// The chunk tasks of an item whose first road is the chunks: one per chunk
// neither its .build file nor the folder has, shared with the other items that want it.
void Stager::Impl::queueSharedChunks(Item& item, std::unordered_map<std::string, ChunkTask*>& shared) {
  const FileEntry& entry = *item.entry;
  uint64_t offset = 0;
  for (size_t i = 0; i < entry.chunks.size(); ++i) {
    const ChunkRef& chunk = entry.chunks[i];
    std::string key = hashKey(chunk.sha256);
    if (!item.present[i] && locals.count(key) == 0) {
      ChunkTask*& task = shared[key];
      if (task == nullptr) {
        chunkTasks.push_back(ChunkTask{chunk.sha256, chunk.length, chunk.packed, {}});
        task = &chunkTasks.back();
      }
      task->places.push_back({&item, offset});
    }
    offset += chunk.length;
  }
}

// The bytes of chunks counted once for each item they fill beyond the first.
uint64_t Stager::Impl::sharedBytes() const {
  uint64_t bytes = 0;
  for (const ChunkTask& task : chunkTasks) {
    std::set<Item*> owners;
    for (const auto& place : task.places) {
      owners.insert(place.first);
    }
    bytes = util::addCapped(bytes, uint64_t(task.packed) * (owners.size() - 1));
  }
  return bytes;
}

uint64_t Stager::Impl::roadBytes(const Item& item, Road road) const {
  switch (road) {
    case Road::Copy:
      return 0;
    case Road::Patch:
      return item.patchLeft;
    case Road::Chunks:
      return item.chunkLeft;
    case Road::Object:
      break;
  }
  return item.objectLeft;
}

// The roads open to an item, cheapest first, each counted by what it would still
// download (a half-downloaded object or patch, a .build file holding chunks).
// The object closes the list: nothing is tried after it, and nothing that would
// download more than it is tried before it.
void Stager::Impl::chooseRoads(Item& item) {
  const FileEntry& entry = *item.entry;
  uint64_t partSize = 0;
  uint64_t whole = entry.packedSize != 0 ? entry.packedSize : entry.size;
  // A part is resumed only with the validator the site gave for it.
  bool resumable = regularSize(path(item, ".part"), partSize) && partSize <= whole && !readPartTag(path(item, ".part.tag")).empty();
  item.objectLeft = resumable ? whole - partSize : whole;

  struct Option {
    uint64_t bytes;  // the body bytes it downloads, and kRequestCost for each request
    Road road;
  };
  std::vector<Option> options;
  const uint64_t objectCost = item.objectLeft + kRequestCost;
  if (findCopy(item)) {
    options.push_back({0, Road::Copy});
  }
  if (findPatch(item)) {
    options.push_back({item.patchLeft + kRequestCost, Road::Patch});
  }
  if (!entry.chunks.empty()) {
    size_t requests = countChunksLeft(item);
    options.push_back({item.chunkLeft + kRequestCost * requests, Road::Chunks});
  }

  std::stable_sort(options.begin(), options.end(), [](const Option& a, const Option& b) { return a.bytes < b.bytes; });
  item.roads.clear();
  for (const Option& option : options) {
    if (option.bytes <= objectCost) {
      item.roads.push_back(option.road);
    }
  }
  item.roads.push_back(Road::Object);
}

// The copy road: empty content is made here; other content is copied from a
// file said to hold it. Never the item's own path: the comparison found that
// file isn't right.
bool Stager::Impl::findCopy(Item& item) {
  const FileEntry& entry = *item.entry;
  static const std::string kEmptySha1 = sha1Hex(std::string());
  if (entry.size == 0 && entry.sha1 == kEmptySha1) {
    item.copyFrom.clear();
    return true;
  }
  auto same = contentAt.find(entry.sha1);
  if (same == contentAt.end()) {
    return false;
  }
  const std::string own = job.folder + entry.path;
  for (const std::string& at : same->second) {
    if (at != own) {
      item.copyFrom = at;
      return true;
    }
  }
  return false;
}

// The patch road: the smallest patch from the old file's exact content, and what
// of it is still to download.
bool Stager::Impl::findPatch(Item& item) {
  if (item.oldExists && !item.oldSha1.empty()) {
    for (const PatchRef& patch : item.entry->patches) {
      // The patch's hash names a file here and a request: only a hash's own form may.
      bool named = isLowerHex(patch.from, 40) && isLowerHex(patch.sha256, 64);
      if (named && patch.from == item.oldSha1 && (item.patch == nullptr || patch.size < item.patch->size)) {
        item.patch = &patch;
      }
    }
  }
  if (item.patch == nullptr) {
    return false;
  }
  uint64_t have = 0;
  std::string part = patchPart(*item.patch);
  bool resumable = regularSize(part, have) && have <= item.patch->size && !readPartTag(part + ".tag").empty();
  item.patchLeft = resumable ? item.patch->size - have : item.patch->size;
  return true;
}

// The chunk road: which chunks a .build file of an earlier run already holds,
// and the bytes of the others the folder hasn't. The requests they take.
size_t Stager::Impl::countChunksLeft(Item& item) {
  const FileEntry& entry = *item.entry;
  item.present.assign(entry.chunks.size(), 0);
  uint64_t buildSize = 0;
  if (regularSize(path(item, ".build"), buildSize)) {
    File build = openStream(path(item, ".build"), "rb");
    std::vector<char> bytes(kChunkMax);
    uint64_t offset = 0;
    for (size_t i = 0; build && i < entry.chunks.size() && !stopped(); ++i) {
      const ChunkRef& chunk = entry.chunks[i];
      if (offset + chunk.length <= buildSize && platform::seekFile(build.get(), offset) &&
          std::fread(bytes.data(), 1, chunk.length, build.get()) == chunk.length &&
          sha256Of(bytes.data(), chunk.length) == chunk.sha256) {
        item.present[i] = 1;
      }
      offset += chunk.length;
    }
  }
  std::set<std::string> counted;
  item.chunkLeft = 0;
  for (size_t i = 0; i < entry.chunks.size(); ++i) {
    std::string key = hashKey(entry.chunks[i].sha256);
    if (!item.present[i] && locals.count(key) == 0 && counted.insert(key).second) {
      item.chunkLeft += entry.chunks[i].packed;
    }
  }
  return counted.size();
}

}  // namespace upd
