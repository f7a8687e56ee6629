// Index of this file
//   [SECTION] Pieces: files, the work queue, the gates
//   [SECTION] Plan: old files, local chunks, roads
//   [SECTION] Run: the workers and the road of each item
//   [SECTION] Resumable downloads
//   [SECTION] Roads: copy, object, patch, chunks
#include "upd/stager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>

#include "net/web.h"
#include "platform/file_error.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/chunker.h"
#include "upd/inflate.h"
#include "upd/install_state.h"
#include "upd/packing.h"
#include "util/sha1.h"
#include "util/text.h"
#include "util/threads.h"

namespace upd {

const char kUpdOutOfMemory[] = "The computer ran out of memory during the update.";
const char kUpdSomethingWrong[] = "Something went wrong during the update.";

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Pieces: files, the work queue, the gates
//-----------------------------------------------------------------------------

// Above this, one patch download at a time. Objects need no such turn: they
// stream through the inflater to disk, so a large one holds no more memory than
// a small one, and a worker never idles behind another's download.
constexpr uint64_t kLargeFile = 48ull << 20;
constexpr unsigned kWorkers = 6;
// What patches being applied may hold at once: each holds up to one segment's window.
constexpr uint64_t kPatchMemory = 64ull << 20;
constexpr size_t kCopyBuffer = size_t(1) << 20;
// Objects from this packed size on keep their downloaded bytes in a .part file
// while they come, for a stopped run to resume from.
constexpr uint64_t kKeepPartFrom = 128u << 10;

const char kMismatch[] = "A downloaded file didn't match what was expected.";
const char kWrongSize[] = "A downloaded file was the wrong size.";

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openStream(const std::string& path, const char* mode) { return File(platform::openFile(path, mode), std::fclose); }

// A .part file takes each piece of a body as it arrives, straight to the system
// (one write a piece: the stream's own small buffer would split each in two).
File openPart(const std::string& path, const char* mode) {
  File file = openStream(path, mode);
  if (file) {
    (void)std::setvbuf(file.get(), nullptr, _IONBF, 0);
  }
  return file;
}

uint64_t addCapped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The size of a regular file; false when nothing (or a folder) is there.
bool regularSize(const std::string& path, uint64_t& size) {
  platform::FileInfo info;
  if (!platform::fileInfo(path, info) || info.isFolder) {
    return false;
  }
  size = info.size;
  return true;
}

// A write here that failed, and the system's reason for it (platform/file_error.h):
// the computer's own trouble, never the download's. The first failure's reason is kept.
struct WriteFailure {
  bool failed = false;
  int error = 0;
  void set(int systemError) {
    if (!failed) {
      failed = true;
      error = systemError;
    }
  }
  // Takes the reason of the file call that just failed.
  void setFromLastCall() { set(platform::lastFileError()); }
};

// Opens a file to write; on failure `failure` gets the system's reason.
File openWrite(const std::string& path, const char* mode, WriteFailure& failure) {
  File file = openStream(path, mode);
  if (!file) {
    failure.setFromLastCall();
  }
  return file;
}

// Closes a stream that was written, reporting a write the system couldn't finish.
// Not flushed to the disk: a staged file is checked by its hash before it is used,
// and the installer flushes every staged file in one pass before placing any.
bool closeWritten(File& file, WriteFailure& failure) {
  std::FILE* raw = file.release();
  if (std::fclose(raw) != 0) {
    failure.setFromLastCall();
    return false;
  }
  return true;
}

// Closes a staged file that was written, having asked the system to start
// writing it to the disk: the installer's flush pass before placing then waits
// for less, and the disk works while the downloads go on.
bool closeStaged(File& file, WriteFailure& failure) {
  if (!platform::startWriteback(file.get())) {
    failure.setFromLastCall();
    return false;
  }
  return closeWritten(file, failure);
}

// Writes a small file plainly (not flushed): what a later run may use but checks.
bool writePlain(const std::string& path, const std::string& bytes, WriteFailure& failure) {
  File file = openWrite(path, "wb", failure);
  if (!file) {
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    failure.setFromLastCall();
    return false;
  }
  return closeWritten(file, failure);
}

// Moves a finished file onto its staged name; on failure `failure` gets the reason.
bool moveStaged(const std::string& from, const std::string& to, WriteFailure& failure) {
  int error = 0;
  if (platform::moveReplace(from, to, &error)) {
    return true;
  }
  failure.set(error);
  return false;
}

// The validator an earlier attempt kept beside its .part file, read back as it
// was stored: a strong entity tag or an HTTP date, in HTTP's form (net/web.h),
// or nothing. A weak tag can't be sent in If-Range, so none is ever stored; a file
// holding anything else (damaged, or written by something else) is not used.
std::string readPartTag(const std::string& path) {
  std::string stored;
  if (!readFile(path, stored, kMaxValidatorBytes)) {
    return std::string();
  }
  std::string tag = cleanEntityTag(stored);
  if (!tag.empty()) {
    return tag.compare(0, 2, "W/") == 0 ? std::string() : tag;
  }
  return cleanHttpDate(stored);
}

// A counting semaphore of bytes (or of one slot), waited on with the run's stop in view.
struct Gate {
  std::mutex mutex;
  std::condition_variable wake;
  uint64_t free = 0;

  // False when the run stopped while waiting.
  bool take(uint64_t amount, const std::function<bool()>& stopped) {
    std::unique_lock<std::mutex> lock(mutex);
    while (free < amount) {
      wake.wait_for(lock, std::chrono::milliseconds(100));
      if (stopped()) {
        return false;
      }
    }
    free -= amount;
    return true;
  }
  void give(uint64_t amount) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      free += amount;
    }
    wake.notify_all();
  }
};

enum class Road { Copy, Patch, Chunks, Object };

struct Item;

// One chunk to download, and every place in the items it belongs to.
struct ChunkTask {
  Sha256 hash{};
  uint32_t length = 0;
  uint32_t packed = 0;
  std::vector<std::pair<Item*, uint64_t>> places;  // (item, offset in its file)
};

struct Task {
  enum Kind { Copy, Patch, LocalChunks, Chunk, Object } kind = Object;
  Item* item = nullptr;
  ChunkTask* chunk = nullptr;
};

// A chunk the folder already has somewhere: in which file, where.
struct LocalChunk {
  const std::string* path = nullptr;
  uint64_t offset = 0;
};

struct Item {
  const FileEntry* entry = nullptr;
  std::vector<Road> roads;  // the current one first; a failed road is dropped
  std::string copyFrom;     // the copy road's source; "" for empty content
  const PatchRef* patch = nullptr;

  // What the old file at the same path is, as far as the plan learned it.
  bool oldExists = false;
  std::string oldSha1;  // only when it was hashed here
  std::vector<ChunkInfo> oldChunks;

  // The chunk road: per chunk of the entry, already right in the .build file.
  std::vector<char> present;
  uint64_t objectLeft = 0;
  uint64_t patchLeft = 0;
  uint64_t chunkLeft = 0;

  std::mutex mutex;  // guards build
  File build{nullptr, std::fclose};
  std::atomic<int> pending{0};  // chunk tasks (and the local one) still to finish
  std::atomic<bool> chunkFailed{false};
  std::string cause;  // the last failure's sentence, for the run's message when every road failed
};

// Tasks waiting and being done; a worker waits while others may still add some.
class Queue {
 public:
  void push(Task task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(task);
    }
    wake_.notify_one();
  }
  // False once nothing is waiting and nothing is being done (or the run stopped).
  bool pop(Task& task, const std::function<bool()>& stopped) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!tasks_.empty()) {
        task = tasks_.front();
        tasks_.pop_front();
        ++busy_;
        return true;
      }
      if (busy_ == 0) {
        wake_.notify_all();
        return false;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      if (stopped()) {
        return false;
      }
    }
  }
  void done() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  int busy_ = 0;
};

}  // namespace

struct Stager::Impl {
  const StageJob& job;
  const StageHooks& hooks;

  std::vector<std::unique_ptr<Item>> items;
  std::deque<ChunkTask> chunkTasks;  // stable addresses
  std::mutex chunkTasksMutex;        // guards chunkTasks once the workers run
  std::set<std::string> localPaths;  // the files local chunks are read from
  std::unordered_map<std::string, LocalChunk> locals;  // by chunk hash (raw bytes)
  std::unordered_map<std::string, std::vector<std::string>> contentAt;  // SHA-1 -> paths said to hold it

  Queue queue;
  Gate largeGate;
  Gate patchMemory;

  Impl(const StageJob& j, const StageHooks& h) : job(j), hooks(h) {}

  // Plan
  void scanOld(Item& item);
  void collectLocals();
  void chooseRoads(Item& item);
  uint64_t roadBytes(const Item& item, Road road) const;
  std::string path(const Item& item, const char* suffix) const { return job.staging + item.entry->sha1 + suffix; }

  // Run
  void worker();
  void execute(const Task& task);
  void startRoad(Item& item, bool first);
  void staged(Item& item);
  void fallBack(Item& item, const std::string& cause);
  // Ends the run for a write here that failed: a full disk and a folder that may
  // not be written each say so. Nothing verified is deleted for it, and no other
  // road is tried: every road writes to the same disk.
  void failWrite(int error);

  // Roads
  void runCopy(Item& item);
  void runObject(Item& item);
  void runPatch(Item& item);
  void runLocalChunks(Item& item);
  void runChunk(ChunkTask& task);
  void chunkDone(Item& item);
  bool writeChunk(Item& item, uint64_t offset, const char* data, size_t size, WriteFailure& failure);

  // Downloads
  struct Outcome {
    bool ok = false;
    bool damaged = false;  // the site answered, wrongly (4xx, a bad length): no use asking again
    bool local = false;    // a write here failed (`error` the system's reason): no use asking again
    int error = 0;
    bool notSent = false;  // the request was refused here and never sent (net/web.h)
    bool ranged = false;   // the request asked for the rest of a .part file
    int status = 0;
    std::string cause;
  };
  // The object road's inflater and the file it fills: it takes a download's
  // bytes as they come, from the object's first byte.
  struct Inflating {
    StreamInflater inflater;
    std::string path;
    uint64_t size = 0;
    bool restart() { return inflater.start(path, size); }
  };
  Outcome download(const std::string& url, const std::string& part, uint64_t size, uint64_t limit,
                   Inflating* inflating);
  bool downloadWithRetries(const std::string& url, const std::string& part, uint64_t size, uint64_t limit,
                           bool damagedEnds, Outcome& result, Inflating* inflating,
                           const std::function<bool(Outcome&)>& check);
};

namespace {
std::string hashKey(const Sha256& hash) { return std::string(reinterpret_cast<const char*>(hash.data()), hash.size()); }
}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Plan: old files, local chunks, roads
//-----------------------------------------------------------------------------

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
  if (reader.error() || hooks.stopped()) {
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
      wanted.insert(std::string(reinterpret_cast<const char*>(chunk.sha256.data()), chunk.sha256.size()));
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

  static const std::string kEmptySha1 = sha1Hex(std::string());
  if (entry.size == 0 && entry.sha1 == kEmptySha1) {
    item.copyFrom.clear();
    options.push_back({0, Road::Copy});
  } else {
    // Never the item's own path: the comparison found that file isn't right.
    auto same = contentAt.find(entry.sha1);
    const std::string own = job.folder + entry.path;
    for (size_t i = 0; same != contentAt.end() && i < same->second.size(); ++i) {
      if (same->second[i] != own) {
        item.copyFrom = same->second[i];
        options.push_back({0, Road::Copy});
        break;
      }
    }
  }

  if (item.oldExists && !item.oldSha1.empty()) {
    for (const PatchRef& patch : entry.patches) {
      // The patch's hash names a file here and a request: only a hash's own form may.
      bool named = isLowerHex(patch.from, 40) && isLowerHex(patch.sha256, 64);
      if (named && patch.from == item.oldSha1 && (item.patch == nullptr || patch.size < item.patch->size)) {
        item.patch = &patch;
      }
    }
  }
  if (item.patch != nullptr) {
    uint64_t have = 0;
    std::string part = job.staging + "patch-" + item.patch->sha256 + ".part";
    bool resumable = regularSize(part, have) && have <= item.patch->size && !readPartTag(part + ".tag").empty();
    item.patchLeft = resumable ? item.patch->size - have : item.patch->size;
    options.push_back({item.patchLeft + kRequestCost, Road::Patch});
  }

  if (!entry.chunks.empty()) {
    // Chunks a .build file of an earlier run already holds are done.
    item.present.assign(entry.chunks.size(), 0);
    uint64_t buildSize = 0;
    if (regularSize(path(item, ".build"), buildSize)) {
      File build = openStream(path(item, ".build"), "rb");
      std::vector<char> bytes(kChunkMax);
      uint64_t offset = 0;
      for (size_t i = 0; build && i < entry.chunks.size() && !hooks.stopped(); ++i) {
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
    options.push_back({item.chunkLeft + kRequestCost * counted.size(), Road::Chunks});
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

Stager::Stager(const StageJob& job, const StageHooks& hooks) : impl_(std::make_unique<Impl>(job, hooks)) {}
Stager::~Stager() = default;

bool Stager::plan(uint64_t& bytes) {
  Impl& s = *impl_;
  bytes = 0;
  if (s.job.items.empty()) {
    return !s.hooks.stopped();  // nothing to bring: no old file is worth a look (an intact repair)
  }
  // What names a file here or a request to the site is checked again where it is
  // used: a hash only in its own form, a path only inside the folder.
  for (const FileEntry* entry : s.job.items) {
    if (!isLowerHex(entry->sha1, 40) || !listPathAllowed(entry->path)) {
      s.hooks.fail("The file list couldn't be read.");
      return false;
    }
  }
  for (const FileEntry* entry : s.job.items) {
    auto item = std::make_unique<Item>();
    item->entry = entry;
    s.items.push_back(std::move(item));
  }
  // Contents the folder is known to hold: files found right in place, and files
  // the previous record lists (checked when they are copied).
  for (size_t i = 0; i < s.job.list->files.size(); ++i) {
    if (i < s.job.inPlace.size() && s.job.inPlace[i]) {
      const FileEntry& entry = s.job.list->files[i];
      s.contentAt[entry.sha1].push_back(s.job.folder + entry.path);
    }
  }
  for (const auto& [path, entry] : *s.job.previous) {
    uint64_t size = 0;
    if (listPathAllowed(path) && regularSize(s.job.folder + path, size) && size == entry.size) {
      s.contentAt[entry.sha1].push_back(s.job.folder + path);
    }
  }

  // The old files are read by a few threads at once, like the comparison.
  std::atomic<size_t> next{0};
  auto scan = [&s, &next] {
    try {
      for (size_t i = next.fetch_add(1); i < s.items.size() && !s.hooks.stopped(); i = next.fetch_add(1)) {
        s.scanOld(*s.items[i]);
      }
    } catch (const std::bad_alloc&) {
      s.hooks.fail(kUpdOutOfMemory);
    } catch (...) {
      s.hooks.fail(kUpdSomethingWrong);
    }
  };
  util::runOnThreads(std::clamp(std::thread::hardware_concurrency(), 1u, 4u), scan);
  if (s.hooks.stopped()) {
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

  bytes = 0;
  std::unordered_map<std::string, ChunkTask*> shared;  // a chunk wanted by several items is fetched once
  for (const auto& item : s.items) {
    s.chooseRoads(*item);
    if (s.hooks.stopped()) {
      return false;
    }
    Road road = item->roads.front();
    bytes = addCapped(bytes, s.roadBytes(*item, road));
    if (road != Road::Chunks) {
      continue;
    }
    const FileEntry& entry = *item->entry;
    uint64_t offset = 0;
    for (size_t i = 0; i < entry.chunks.size(); ++i) {
      const ChunkRef& chunk = entry.chunks[i];
      std::string key = hashKey(chunk.sha256);
      if (!item->present[i] && s.locals.count(key) == 0) {
        ChunkTask*& task = shared[key];
        if (task == nullptr) {
          s.chunkTasks.push_back(ChunkTask{chunk.sha256, chunk.length, chunk.packed, {}});
          task = &s.chunkTasks.back();
        }
        task->places.push_back({item.get(), offset});
      }
      offset += chunk.length;
    }
  }
  // What two items share was counted for each; the total is what will come.
  uint64_t shared_bytes = 0;
  for (const ChunkTask& task : s.chunkTasks) {
    std::set<Item*> owners;
    for (const auto& place : task.places) {
      owners.insert(place.first);
    }
    shared_bytes = addCapped(shared_bytes, uint64_t(task.packed) * (owners.size() - 1));
  }
  bytes -= std::min(bytes, shared_bytes);
  return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Run: the workers and the road of each item
//-----------------------------------------------------------------------------

bool Stager::run() {
  Impl& s = *impl_;
  if (s.items.empty()) {
    return !s.hooks.stopped();
  }
  s.largeGate.free = 1;
  s.patchMemory.free = kPatchMemory;
  // The first roads' tasks, the shared chunk tasks counted into every item they fill.
  for (ChunkTask& task : s.chunkTasks) {
    std::set<Item*> owners;
    for (const auto& place : task.places) {
      owners.insert(place.first);
    }
    for (Item* owner : owners) {
      owner->pending.fetch_add(1);
    }
  }
  for (const auto& item : s.items) {
    s.startRoad(*item, true);
  }
  for (ChunkTask& task : s.chunkTasks) {
    s.queue.push(Task{Task::Chunk, nullptr, &task});
  }

  // The run's own thread is one of the workers.
  util::runOnThreads(kWorkers, [&s] { s.worker(); });
  return !s.hooks.stopped();
}

void Stager::Impl::worker() {
  Task task;
  while (queue.pop(task, hooks.stopped)) {
    // Anything thrown here would end the process; it ends the run instead.
    try {
      execute(task);
    } catch (const std::bad_alloc&) {
      hooks.fail(kUpdOutOfMemory);
    } catch (...) {
      hooks.fail(kUpdSomethingWrong);
    }
    queue.done();
  }
}

void Stager::Impl::execute(const Task& task) {
  if (hooks.stopped()) {
    return;
  }
  switch (task.kind) {
    case Task::Copy:
      runCopy(*task.item);
      return;
    case Task::Object:
      runObject(*task.item);
      return;
    case Task::Patch:
      runPatch(*task.item);
      return;
    case Task::LocalChunks:
      runLocalChunks(*task.item);
      return;
    case Task::Chunk:
      runChunk(*task.chunk);
      return;
  }
}

// Queues the item's current road. The first time, the chunk road's downloads
// are already queued, shared with other items; after a fall-back each chunk the
// item needs gets a task of its own.
void Stager::Impl::startRoad(Item& item, bool first) {
  switch (item.roads.front()) {
    case Road::Copy:
      queue.push(Task{Task::Copy, &item, nullptr});
      return;
    case Road::Patch:
      queue.push(Task{Task::Patch, &item, nullptr});
      return;
    case Road::Object:
      queue.push(Task{Task::Object, &item, nullptr});
      return;
    case Road::Chunks:
      break;
  }
  item.chunkFailed = false;
  // The local chunks' task is counted first, so no chunk task can see the count
  // reach zero before everything for the item is queued.
  item.pending.fetch_add(1);
  if (!first) {
    const FileEntry& entry = *item.entry;
    std::lock_guard<std::mutex> lock(chunkTasksMutex);
    uint64_t offset = 0;
    for (size_t i = 0; i < entry.chunks.size(); ++i) {
      const ChunkRef& chunk = entry.chunks[i];
      if (!item.present[i] && locals.count(hashKey(chunk.sha256)) == 0) {
        chunkTasks.push_back(ChunkTask{chunk.sha256, chunk.length, chunk.packed, {{&item, offset}}});
        item.pending.fetch_add(1);
        queue.push(Task{Task::Chunk, nullptr, &chunkTasks.back()});
      }
      offset += chunk.length;
    }
  }
  queue.push(Task{Task::LocalChunks, &item, nullptr});
}

void Stager::Impl::staged(Item& item) {
  if (hooks.filesDone != nullptr) {
    hooks.filesDone->fetch_add(1);
  }
  (void)item;
}

// The road failed: the next one is taken, and the bytes it will download join the
// total. After the object there is none: its failure ends the run.
void Stager::Impl::fallBack(Item& item, const std::string& cause) {
  if (hooks.stopped()) {
    return;
  }
  item.cause = cause;
  Road failed = item.roads.front();
  if (failed == Road::Object || item.roads.size() < 2) {
    hooks.fail("Couldn't download the update. " + cause);
    return;
  }
  item.roads.erase(item.roads.begin());
  Road next = item.roads.front();
  if (hooks.moreBytes) {
    hooks.moreBytes(roadBytes(item, next));
  }
  startRoad(item, false);
}

void Stager::Impl::failWrite(int error) {
  hooks.fail(writeFailureSentence(
      job.folder, error, "Couldn't download the update. Couldn't save the download in " + job.staging + ". Is the disk full?",
      job.staging));
}

//-----------------------------------------------------------------------------
// [SECTION] Resumable downloads
//-----------------------------------------------------------------------------

namespace {

// Hands the first `bytes` bytes of the file at path to the inflater. False when
// they can't be read (rejected stays false) or the inflater refuses them (rejected).
bool replay(const std::string& path, uint64_t bytes, StreamInflater& inflater, bool& rejected) {
  rejected = false;
  File file = openStream(path, "rb");
  std::vector<char> buffer(std::min<uint64_t>(bytes, kCopyBuffer));
  while (file && bytes > 0) {
    size_t want = size_t(std::min<uint64_t>(bytes, buffer.size()));
    if (std::fread(buffer.data(), 1, want, file.get()) != want) {
      return false;
    }
    if (!inflater.take(buffer.data(), want)) {
      rejected = !inflater.writeFailed();
      return false;
    }
    bytes -= want;
  }
  return bool(file);
}

}  // namespace

// One attempt at bringing url into `part`, going on from what is already there
// when the site's validator for it is known. size: the exact size when known (0
// otherwise); limit: the most the whole file may be. ok once `part` is whole.
// With `inflating`, every byte of the file, from its first, also goes through
// that inflater as it comes (what an earlier attempt kept first, read back from
// `part`): ok then also means the inflater has had all of it. An empty `part`
// keeps nothing on the disk: a stopped attempt starts again from the first byte.
// `part` is written as the bytes come, not flushed: a killed run keeps what the
// system was given, and what it kept is checked by the content's hash in the end.
// A write here that fails is `local`, never a network failure: asking again can't help.
Stager::Impl::Outcome Stager::Impl::download(const std::string& url, const std::string& part, uint64_t size,
                                             uint64_t limit, Inflating* inflating) {
  Outcome outcome;
  const bool keep = !part.empty();
  const std::string tagPath = keep ? part + ".tag" : std::string();
  WriteFailure failure;
  auto writeFailed = [&outcome, &failure] {
    outcome.local = true;
    outcome.error = failure.error;
    return outcome;
  };
  auto inflaterFailed = [&] {
    failure.set(inflating->inflater.writeError());
    return writeFailed();
  };
  uint64_t have = 0;
  std::string tag;
  bool resuming = keep && regularSize(part, have) && have > 0;
  if (resuming) {
    // The validator is what a later request sends: only in HTTP's form. Without
    // one the kept bytes can't be vouched for, and the file starts afresh.
    tag = readPartTag(tagPath);
    if (tag.empty() || have > limit || (size != 0 && have > size)) {
      (void)platform::removeFile(part);
      (void)platform::removeFile(tagPath);
      resuming = false;
    }
  }
  if (!resuming) {
    have = 0;
  }
  // What is here (or came) doesn't fit the file: dropped, and asked for whole next time.
  auto dropped = [&](const char* cause) {
    if (keep) {
      (void)platform::removeFile(part);
      (void)platform::removeFile(tagPath);
    }
    outcome.status = 200;  // a wrong answer, for the retry rule
    outcome.damaged = true;
    outcome.cause = cause;
    return outcome;
  };
  if (inflating != nullptr && !inflating->restart()) {
    return inflaterFailed();
  }
  if (resuming && inflating != nullptr) {
    bool rejected = false;
    if (!replay(part, have, inflating->inflater, rejected)) {
      if (inflating->inflater.writeFailed()) {
        return inflaterFailed();
      }
      if (rejected) {
        return dropped(kMismatch);  // what an earlier run kept isn't the start of this object
      }
      resuming = false;  // unreadable: fetched whole
      have = 0;
      if (!inflating->restart()) {
        return inflaterFailed();
      }
    }
  }
  if (resuming && size != 0 && have == size) {
    outcome.ok = true;  // whole from an earlier run
    return outcome;
  }
  File file{nullptr, std::fclose};
  if (keep) {
    file = openPart(part, resuming ? "ab" : "wb");
    if (!file) {
      failure.setFromLastCall();
      return writeFailed();
    }
  }
  std::vector<std::string> headers;
  if (resuming) {
    headers.push_back("Range: bytes=" + std::to_string(have) + "-");
    headers.push_back("If-Range: " + tag);
  }
  outcome.ranged = resuming;

  int kept = 0;  // 200 or 206 once the head said the body is ours; 0: the body is dropped
  bool badRange = false;
  bool rejected = false;  // the inflater found the stream damaged
  uint64_t written = have;  // bytes in `part`
  uint64_t counted = 0;     // this attempt's bytes in bytesDone
  WebStream stream;
  stream.head = [&](const WebHead& head) {
    if (head.status == 206) {
      uint64_t first = 0;
      uint64_t last = 0;
      uint64_t total = 0;
      if (!resuming || !parseContentRange(head.contentRange, first, last, total) || first != have ||
          (size != 0 && total != size) || total > limit) {
        badRange = true;  // not the rest of what is here
        return false;
      }
      kept = 206;
      return true;
    }
    if (head.status != 200) {
      return true;  // the status tells; its body is dropped
    }
    // A whole answer (the site ignored the range, or the file changed): start again
    // from its first byte, and keep its validator for a later resume. A weak ETag
    // can't be used with If-Range; a date can.
    if (resuming) {
      file = openPart(part, "wb");
      resuming = false;
      written = 0;
      if (!file) {
        failure.setFromLastCall();
        return false;
      }
      if (inflating != nullptr && !inflating->restart()) {
        failure.set(inflating->inflater.writeError());
        return false;
      }
    }
    if (keep) {
      std::string validator = head.etag.compare(0, 2, "W/") == 0 ? std::string() : head.etag;
      if (validator.empty()) {
        validator = head.lastModified;
      }
      (void)platform::removeFile(tagPath);  // an old one must not outlive a failed write below
      if (!validator.empty() && !writePlain(tagPath, validator, failure)) {
        return false;
      }
    }
    kept = 200;
    return true;
  };
  stream.body = [&](const char* data, size_t bytes) {
    if (kept == 0) {
      return true;
    }
    if (bytes > limit - written) {
      badRange = true;  // more than the file may be
      return false;
    }
    // Handed to the system piece by piece (not held in the stream's buffer): a run
    // killed now keeps every byte it was given.
    if (file && (std::fwrite(data, 1, bytes, file.get()) != bytes || std::fflush(file.get()) != 0)) {
      failure.setFromLastCall();
      return false;
    }
    if (inflating != nullptr && !inflating->inflater.take(data, bytes)) {
      if (inflating->inflater.writeFailed()) {
        failure.set(inflating->inflater.writeError());
      } else {
        rejected = true;
      }
      return false;
    }
    written += bytes;
    return true;
  };
  WebProgress progress = [&](uint64_t done, uint64_t) {
    if (kept != 0 && done > counted && hooks.bytesDone != nullptr) {
      hooks.bytesDone->fetch_add(done - counted);
      counted = done;
    }
  };
  WebResponse response = webGetStream(url, headers, limit, hooks.cancel, stream, progress);
  if (!keep && response.status != 200 && hooks.bytesDone != nullptr) {
    // Nothing of a cut answer is kept: its bytes will come again, and count then.
    hooks.bytesDone->fetch_sub(std::min(counted, hooks.bytesDone->load()));
  }
  if (keep && file) {
    (void)closeWritten(file, failure);
  }
  outcome.status = response.status;
  if (failure.failed) {
    return writeFailed();
  }
  if (response.notSent) {
    // Refused here, before anything went out: not the network's doing, so not
    // tried again as if it were. What the request was made from is dropped.
    outcome.notSent = true;
    outcome.cause = response.error;
    if (keep) {
      (void)platform::removeFile(part);
      (void)platform::removeFile(tagPath);
    }
    return outcome;
  }
  if (rejected) {
    return dropped(kMismatch);  // not the object's stream
  }
  if (badRange || response.tooLarge || response.status == 416 ||
      (kept != 0 && response.status != 0 && size != 0 && written != size)) {
    return dropped(kWrongSize);  // what came doesn't fit what is here
  }
  if (response.status == 0) {
    outcome.cause = response.error;  // what arrived stays in `part` for the next attempt
    return outcome;
  }
  if (kept == 0) {
    outcome.damaged = response.status < 500 && response.status != 429;  // missing on the site, say
    outcome.cause = formatText("The update site answered %d.", response.status);
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

// Tries a download until `part` is whole and `check` accepts it, the run stops,
// or the retry rule gives up (`check` says why a whole file isn't right: its
// cause, or a write here that failed). With `damagedEnds`, an answer that came
// but was wrong ends the tries at once, with `damaged` set: the site's copy is
// bad, and another road is better than asking again. A write here that failed
// ends them at once too (`local`), and so does a request refused before it was
// sent (`notSent`), after one fresh request without the resumed part's range.
// `result` holds the last attempt's outcome.
bool Stager::Impl::downloadWithRetries(const std::string& url, const std::string& part, uint64_t size, uint64_t limit,
                                       bool damagedEnds, Outcome& result, Inflating* inflating,
                                       const std::function<bool(Outcome&)>& check) {
  int attempt = 0;
  int waited = 0;
  bool afresh = false;
  for (;;) {
    if (hooks.stopped()) {
      return false;
    }
    result = download(url, part, size, limit, inflating);
    if (result.ok) {
      Outcome verdict;
      if (check(verdict)) {
        result = verdict;
        result.ok = true;
        return true;
      }
      result = verdict;
      if (!result.local) {
        result.status = 200;  // a whole answer that isn't right: the retry rule's wrong answer
        result.damaged = true;
      }
    }
    if (result.local) {
      return false;
    }
    if (result.notSent) {
      if (result.ranged && !afresh) {
        afresh = true;  // the part is gone: the next request asks for the whole file, plainly
        continue;
      }
      return false;
    }
    if (result.damaged && damagedEnds) {
      return false;
    }
    if (hooks.stopped() || !shouldRetry(result.status, attempt, waited, hooks.cancel, *hooks.retrying)) {
      return false;
    }
    ++attempt;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Roads: copy, object, patch, chunks
//-----------------------------------------------------------------------------

namespace {

// Copies source to dest through one buffer, hashing on the way; true when dest
// now holds exactly `size` bytes with that SHA-1. False otherwise, with `failure`
// set when it was a write to dest that failed (not the source or its content).
bool copyChecked(const std::string& source, const std::string& dest, uint64_t size, const std::string& sha1,
                 const std::atomic<bool>* cancel, WriteFailure& failure) {
  File in = openStream(source, "rb");
  if (!in) {
    return false;
  }
  File out = openWrite(dest, "wb", failure);
  if (!out) {
    return false;
  }
  std::vector<char> buffer(kCopyBuffer);
  Sha1 hash;
  uint64_t copied = 0;
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      return false;
    }
    size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) {
      break;
    }
    copied += n;
    if (copied > size) {
      return false;
    }
    if (std::fwrite(buffer.data(), 1, n, out.get()) != n) {
      failure.setFromLastCall();
      return false;
    }
    hash.update(buffer.data(), n);
  }
  return !std::ferror(in.get()) && copied == size && hash.finishHex() == sha1 && closeStaged(out, failure);
}

// A file's size and SHA-1 checked: what every staged file goes through last.
bool holds(const std::string& path, uint64_t size, const std::string& sha1, const std::atomic<bool>* cancel) {
  uint64_t actual = 0;
  return regularSize(path, actual) && actual == size && sha1File(path, cancel) == sha1;
}

}  // namespace

void Stager::Impl::runCopy(Item& item) {
  const FileEntry& entry = *item.entry;
  std::string tmp = path(item, ".tmp");
  WriteFailure failure;
  bool copied = false;
  if (item.copyFrom.empty()) {
    File empty = openWrite(tmp, "wb", failure);
    copied = empty && closeStaged(empty, failure);
  } else {
    copied = copyChecked(item.copyFrom, tmp, entry.size, entry.sha1, hooks.cancel, failure);
  }
  if (copied && moveStaged(tmp, path(item, ""), failure)) {
    staged(item);
    return;
  }
  (void)platform::removeFile(tmp);  // best effort; the staging folder is cleared at the end
  if (failure.failed) {
    failWrite(failure.error);
    return;
  }
  fallBack(item, kMismatch);
}

void Stager::Impl::runObject(Item& item) {
  const FileEntry& entry = *item.entry;
  const std::string url = job.base + "objects/" + entry.sha1.substr(0, 2) + "/" + entry.sha1;
  // The most bytes the object may bring: its stated packed size, or zlib's worst
  // case for its size (stored blocks: 5 bytes per 16 KiB and the stream's 6).
  uint64_t limit = entry.packedSize != 0
                       ? entry.packedSize
                       : addCapped(entry.size, (entry.size >> 12) + (entry.size >> 14) + (entry.size >> 25) + 13);
  // Inflated and hashed as it comes, straight into its staged file. The packed
  // bytes are kept beside it in a .part file too, so that a run stopped half-way
  // resumes from them; an object small enough to be fetched again in a moment
  // isn't worth the two files.
  const std::string part = limit >= kKeepPartFrom ? path(item, ".part") : std::string();
  Inflating inflating;
  inflating.path = path(item, ".tmp");
  inflating.size = entry.size;
  Outcome result;
  bool ok = downloadWithRetries(url, part, entry.packedSize, limit, false, result, &inflating, [&](Outcome& verdict) {
    if (inflating.inflater.finish(entry.sha1)) {
      WriteFailure failure;
      if (moveStaged(inflating.path, path(item, ""), failure)) {
        return true;
      }
      verdict.local = true;  // the part is whole and right: kept, and not downloaded again
      verdict.error = failure.error;
      return false;
    }
    if (inflating.inflater.writeFailed()) {
      verdict.local = true;
      verdict.error = inflating.inflater.writeError();
      return false;
    }
    verdict.cause = kMismatch;
    if (!hooks.stopped() && !part.empty()) {
      // Damaged (or cut, when the site states no size): fetched again from its start.
      (void)platform::removeFile(part);
      (void)platform::removeFile(part + ".tag");
    }
    return false;
  });
  if (ok) {
    if (!part.empty()) {
      (void)platform::removeFile(part);  // done with; clearing the staging folder would remove it anyway
      (void)platform::removeFile(part + ".tag");
    }
    staged(item);
    return;
  }
  (void)inflating.inflater.finish(std::string());  // closes the file, which is of no use now
  (void)platform::removeFile(inflating.path);      // best effort; the staging folder is cleared at the end
  if (hooks.stopped()) {
    return;
  }
  if (result.local) {
    failWrite(result.error);
    return;
  }
  fallBack(item, result.cause);
}

void Stager::Impl::runPatch(Item& item) {
  const FileEntry& entry = *item.entry;
  const PatchRef& patch = *item.patch;
  const std::string url = job.base + "patches/" + patch.sha256.substr(0, 2) + "/" + patch.sha256;
  const std::string part = job.staging + "patch-" + patch.sha256 + ".part";
  bool large = entry.size > kLargeFile;
  if (large && !largeGate.take(1, hooks.stopped)) {
    return;
  }
  // A patch that arrives damaged is not tried again: the site's copy is bad, so
  // another road is taken. One that can't be had (no answer) ends the run like
  // any download; what arrived stays for the next run.
  Outcome result;
  bool fetched = downloadWithRetries(url, part, patch.size, patch.size, true, result, nullptr, [&](Outcome& verdict) {
    File file = openStream(part, "rb");
    Sha256Stream hash;
    std::vector<char> buffer(kCopyBuffer);
    size_t n = 0;
    while (file && (n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
      hash.update(buffer.data(), n);
    }
    if (file && !std::ferror(file.get()) && hexOf(hash.finish()) == patch.sha256) {
      return true;
    }
    verdict.cause = kMismatch;
    return false;
  });
  if (large) {
    largeGate.give(1);
  }
  if (!fetched) {
    if (hooks.stopped()) {
      return;
    }
    if (result.local) {
      failWrite(result.error);  // what arrived stays for the next run
      return;
    }
    if (!result.damaged) {
      hooks.fail("Couldn't download the update. " + result.cause);
      return;
    }
    (void)platform::removeFile(part);
    (void)platform::removeFile(part + ".tag");
    fallBack(item, result.cause);
    return;
  }

  // Applying: the old file mapped as the reference, the result written and hashed on the way.
  uint64_t weight = std::min<uint64_t>(entry.size, kPatchSegment) + (2u << 20);
  if (!patchMemory.take(weight, hooks.stopped)) {
    return;
  }
  platform::MappedFile reference;
  File in = openStream(part, "rb");
  const std::string tmp = path(item, ".tmp");
  File out{nullptr, std::fclose};
  WriteFailure failure;
  Sha1 hash;
  uint64_t written = 0;
  bool applied = false;
  if (reference.open(job.folder + entry.path) && in && (out = openWrite(tmp, "wb", failure))) {
    PatchRead read = [&in](unsigned char* into, size_t size) {
      return std::fread(into, 1, size, in.get()) == size;
    };
    PatchWrite write = [&](const unsigned char* data, size_t size) {
      written += size;
      hash.update(data, size);
      if (written > entry.size) {
        return false;  // more than the file is: the patch's fault
      }
      if (std::fwrite(data, 1, size, out.get()) != size) {
        failure.setFromLastCall();
        return false;
      }
      return true;
    };
    applied = applyPatch(read, patch.size, reference.data(), reference.size(), write, hooks.cancel);
  }
  reference.close();
  in.reset();
  patchMemory.give(weight);
  bool whole = applied && written == entry.size && hash.finishHex() == entry.sha1;
  if (whole && closeStaged(out, failure) && moveStaged(tmp, path(item, ""), failure)) {
    (void)platform::removeFile(part);
    (void)platform::removeFile(part + ".tag");
    staged(item);
    return;
  }
  out.reset();
  (void)platform::removeFile(tmp);
  if (hooks.stopped()) {
    return;  // the patch stays for the next run
  }
  if (failure.failed) {
    // The patch was right; the disk wasn't. It stays for the next run.
    failWrite(failure.error);
    return;
  }
  (void)platform::removeFile(part);  // it fits no file here: not worth keeping
  (void)platform::removeFile(part + ".tag");
  fallBack(item, kMismatch);
}

// Writes chunk bytes into the item's .build file at their place (opened on first
// use); on failure `failure` gets the system's reason.
bool Stager::Impl::writeChunk(Item& item, uint64_t offset, const char* data, size_t size, WriteFailure& failure) {
  std::lock_guard<std::mutex> lock(item.mutex);
  if (!item.build) {
    std::string build = path(item, ".build");
    uint64_t have = 0;
    item.build = openWrite(build, regularSize(build, have) ? "r+b" : "w+b", failure);
    if (!item.build) {
      return false;
    }
  }
  if (!platform::seekFile(item.build.get(), offset) || std::fwrite(data, 1, size, item.build.get()) != size ||
      std::fflush(item.build.get()) != 0) {
    failure.setFromLastCall();
    return false;
  }
  return true;
}

// The chunks the folder has: read from their files, checked, written into place.
// One that isn't what the record or the cutting said is downloaded instead.
void Stager::Impl::runLocalChunks(Item& item) {
  const FileEntry& entry = *item.entry;
  std::unordered_map<std::string, File> sources;
  std::vector<char> bytes(kChunkMax);
  uint64_t offset = 0;
  WriteFailure failure;
  for (size_t i = 0; i < entry.chunks.size() && !hooks.stopped(); ++i) {
    const ChunkRef& chunk = entry.chunks[i];
    uint64_t at = offset;
    offset += chunk.length;
    if (item.present[i]) {
      continue;
    }
    auto local = locals.find(hashKey(chunk.sha256));
    if (local == locals.end()) {
      continue;  // a download task has it
    }
    File& source = sources.try_emplace(*local->second.path, nullptr, std::fclose).first->second;
    if (!source) {
      source.reset(platform::openFile(*local->second.path, "rb"));
    }
    bool good = source && platform::seekFile(source.get(), local->second.offset) &&
                std::fread(bytes.data(), 1, chunk.length, source.get()) == chunk.length &&
                sha256Of(bytes.data(), chunk.length) == chunk.sha256;
    if (good) {
      if (!writeChunk(item, at, bytes.data(), chunk.length, failure)) {
        break;
      }
      item.present[i] = 1;
      continue;
    }
    // Not what it was said to be: fetched from the site like the others.
    std::lock_guard<std::mutex> lock(chunkTasksMutex);
    chunkTasks.push_back(ChunkTask{chunk.sha256, chunk.length, chunk.packed, {{&item, at}}});
    item.pending.fetch_add(1);
    if (hooks.moreBytes) {
      hooks.moreBytes(chunk.packed);
    }
    queue.push(Task{Task::Chunk, nullptr, &chunkTasks.back()});
  }
  if (failure.failed) {
    failWrite(failure.error);
  }
  chunkDone(item);
}

void Stager::Impl::runChunk(ChunkTask& task) {
  const std::string hex = hexOf(task.hash);
  const std::string url = job.base + "chunks/" + hex.substr(0, 2) + "/" + hex;
  int attempt = 0;
  int waited = 0;
  bool good = false;
  std::string content;
  for (;;) {
    if (hooks.stopped()) {
      break;
    }
    uint64_t seen = 0;
    WebProgress progress = [this, &seen](uint64_t done, uint64_t) {
      if (done > seen && hooks.bytesDone != nullptr) {
        hooks.bytesDone->fetch_add(done - seen);
        seen = done;
      }
    };
    WebResponse response = webRequest("GET", url, {}, std::string(), task.packed, hooks.cancel, progress);
    bool answered = response.status >= 200 && response.status <= 299 && !response.tooLarge;
    if (answered && response.body.size() == task.packed && unpackChunk(response.body, task.length, content) &&
        sha256Of(content.data(), content.size()) == task.hash) {
      good = true;
      break;
    }
    if (hooks.bytesDone != nullptr) {
      hooks.bytesDone->fetch_sub(std::min(seen, hooks.bytesDone->load()));  // not kept: not downloaded
    }
    if (response.notSent) {
      // Refused here (the site's address): no road can do better, and no wait helps.
      hooks.fail("Couldn't download the update. " + response.error);
      return;
    }
    bool unavailable = response.status == 0 || response.status >= 500 || response.status == 429;
    if (!unavailable) {
      break;  // a damaged or missing chunk on the site: its items take another road
    }
    if (hooks.stopped() || !shouldRetry(response.status, attempt, waited, hooks.cancel, *hooks.retrying)) {
      // No answer for good: the run ends like any download; the next one resumes.
      if (!hooks.stopped()) {
        hooks.fail("Couldn't download the update. " +
                   (!response.error.empty() ? response.error : formatText("The update site answered %d.", response.status)));
      }
      return;
    }
    ++attempt;
  }
  std::set<Item*> owners;
  WriteFailure failure;
  for (const auto& [item, offset] : task.places) {
    owners.insert(item);
    if (!good) {
      item->chunkFailed = true;
      continue;
    }
    if (!writeChunk(*item, offset, content.data(), content.size(), failure)) {
      break;  // the run ends; the .build file keeps what was written
    }
  }
  if (failure.failed) {
    failWrite(failure.error);
  }
  for (Item* item : owners) {
    chunkDone(*item);
  }
}

// The last chunk task of an item checks its .build file whole and stages it.
void Stager::Impl::chunkDone(Item& item) {
  if (item.pending.fetch_sub(1) != 1) {
    return;
  }
  const FileEntry& entry = *item.entry;
  WriteFailure failure;
  {
    std::lock_guard<std::mutex> lock(item.mutex);
    if (item.build) {
      (void)closeStaged(item.build, failure);
      item.build.reset();
    }
  }
  if (hooks.stopped()) {
    return;  // the .build file stays for the next run
  }
  if (failure.failed) {
    failWrite(failure.error);  // its chunks stay for the next run
    return;
  }
  std::string build = path(item, ".build");
  if (!item.chunkFailed && holds(build, entry.size, entry.sha1, hooks.cancel)) {
    if (moveStaged(build, path(item, ""), failure)) {
      staged(item);
    } else {
      failWrite(failure.error);
    }
    return;
  }
  if (!item.chunkFailed) {
    (void)platform::removeFile(build);  // whole but wrong: its chunks can't be trusted
  }
  fallBack(item, kMismatch);
}

}  // namespace upd
