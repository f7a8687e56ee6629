// What the stager's files share: the items and their roads, the work queue's
// tasks, the file helpers every road writes through, and Stager::Impl.
//   stager.cpp           the run: workers, each item's road, falling back
//   stager_plan.cpp      the plan: old files, local chunks, each item's roads
//   stager_download.cpp  the resumable download objects and patches go through
//   stager_roads.cpp     the roads: copy, object, patch, chunks
//   stager_files.cpp     the file helpers below
//   work_queue.h         the queue the workers take tasks from
// Private to the updater.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "i18n/i18n.h"
#include "upd/chunker.h"
#include "upd/inflate.h"
#include "upd/packing.h"
#include "upd/stager.h"
#include "upd/work_queue.h"
#include "util/byte_budget.h"
#include "util/text.h"

namespace upd {
namespace staging {

// Above this size, a file's patch downloads only while no other such patch
// does. Objects need no such turn: they stream through the inflater to disk, so
// a large one holds no more memory than a small one, and a worker never idles
// behind another's download.
constexpr uint64_t kLargePatchFile = 48ull << 20;
constexpr unsigned kWorkers = 6;
// What patches being applied may hold at once: each holds up to one segment's
// window and a little more (patchWeight), so any one of them fits whole.
constexpr uint64_t kPatchMemory = 64ull << 20;
constexpr uint64_t kPatchOverhead = 2u << 20;
static_assert(kPatchSegment + kPatchOverhead <= kPatchMemory, "one patch being applied must fit the patch memory");
constexpr size_t kCopyBuffer = size_t(1) << 20;
// Objects from this packed size on keep their downloaded bytes in a .part file
// while they come, for a stopped run to resume from.
constexpr uint64_t kKeepPartFrom = 128u << 10;

extern const char* const kMismatch;
extern const char* const kWrongSize;

//-----------------------------------------------------------------------------
// Files (stager_files.cpp)
//-----------------------------------------------------------------------------

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openStream(const std::string& path, const char* mode);
// A .part file takes each piece of a body as it arrives, straight to the system
// (one write a piece: the stream's own small buffer would split each in two).
File openPart(const std::string& path, const char* mode);
// The size of a regular file; false when nothing (or a folder) is there.
bool regularSize(const std::string& path, uint64_t& size);
// Removes a .part file and the validator kept beside it (best effort: the
// staging folder is cleared at the end).
void removePart(const std::string& part);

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
  void setFromLastCall();
};

// Opens a file to write; on failure `failure` gets the system's reason.
File openWrite(const std::string& path, const char* mode, WriteFailure& failure);
// Closes a stream that was written, reporting a write the system couldn't finish.
// Not flushed to the disk: a staged file is checked by its hash before it is used,
// and the installer flushes every staged file in one pass before placing any.
bool closeWritten(File& file, WriteFailure& failure);
// Closes a staged file that was written, having asked the system to start
// writing it to the disk: the installer's flush pass before placing then waits
// for less, and the disk works while the downloads go on.
bool closeStaged(File& file, WriteFailure& failure);
// Writes a small file plainly (not flushed): what a later run may use but checks.
bool writePlain(const std::string& path, const std::string& bytes, WriteFailure& failure);
// Moves a finished file onto its staged name; on failure `failure` gets the reason.
bool moveStaged(const std::string& from, const std::string& to, WriteFailure& failure);
// The validator an earlier attempt kept beside its .part file, read back as it
// was stored: a strong entity tag or an HTTP date, in HTTP's form (net/web.h),
// or nothing. A weak tag can't be sent in If-Range, so none is ever stored; a file
// holding anything else (damaged, or written by something else) is not used.
std::string readPartTag(const std::string& path);
// Copies source to dest through one buffer, hashing on the way; true when dest
// now holds exactly `size` bytes with that SHA-1. False otherwise, with `failure`
// set when it was a write to dest that failed (not the source or its content).
bool copyChecked(const std::string& source, const std::string& dest, uint64_t size, const std::string& sha1,
                 const std::atomic<bool>* cancel, WriteFailure& failure);
// A file's size and SHA-1 checked: what every staged file goes through last.
bool holds(const std::string& path, uint64_t size, const std::string& sha1, const std::atomic<bool>* cancel);
// A chunk's hash as a map key (its raw bytes).
std::string hashKey(const Sha256& hash);

//-----------------------------------------------------------------------------
// Items, roads and tasks
//-----------------------------------------------------------------------------

// The ways a content can come, cheapest first (upd/stager.h).
enum class Road { Copy, Patch, Chunks, Object };

struct Item;

// One chunk to download, and every place in the items it belongs to.
struct ChunkTask {
  Sha256 hash{};
  uint32_t length = 0;
  uint32_t packed = 0;
  std::vector<std::pair<Item*, uint64_t>> places;  // (item, offset in its file)
};

// A piece of work for the workers: an item's road, whole, or on the chunk road
// one part of it (the download of one chunk, or the item's local chunks).
struct Task {
  Road road = Road::Object;
  Item* item = nullptr;        // null only for a chunk's download, which may fill several items
  ChunkTask* chunk = nullptr;  // the chunk road: the chunk to download; null for the item's local chunks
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
};

//-----------------------------------------------------------------------------
// Downloads (stager_download.cpp)
//-----------------------------------------------------------------------------

// The object road's inflater and the file it fills: it takes a download's
// bytes as they come, from the object's first byte.
struct Inflating {
  StreamInflater inflater;
  std::string path;
  uint64_t size = 0;
  bool restart() { return inflater.start(path, size); }
};

// What a resumable download brings, and how.
struct Download {
  std::string path;   // on the site: the base is chosen per attempt (Stager::Impl::pickBase)
  size_t spread = 0;  // which base it starts from (Stager::Impl::pickBase)
  std::string part;   // the .part file kept across attempts and runs; "" keeps nothing on the disk
  uint64_t size = 0;   // the exact size when known, 0 otherwise
  uint64_t limit = 0;  // the most the whole file may be
  // An answer that came but was wrong ends the tries at once: the site's copy is
  // bad, and another road is better than asking again.
  bool damagedEnds = false;
  Inflating* inflating = nullptr;  // the object's: takes every byte, from the first
};

struct DownloadOutcome {
  bool ok = false;
  bool damaged = false;  // the site answered, wrongly (4xx, a bad length): no use asking again
  bool local = false;    // a write here failed (`error` the system's reason): no use asking again
  int error = 0;
  bool notSent = false;  // the request was refused here and never sent (net/web.h)
  bool ranged = false;   // the request asked for the rest of a .part file
  int status = 0;
  std::string cause;
  uint64_t counted = 0;  // what the attempt left counted in bytesDone
};

}  // namespace staging

struct Stager::Impl {
  using Item = staging::Item;
  using Road = staging::Road;
  using ChunkTask = staging::ChunkTask;
  using Task = staging::Task;
  using WriteFailure = staging::WriteFailure;
  using Download = staging::Download;
  using DownloadOutcome = staging::DownloadOutcome;

  const StageJob& job;
  const StageHooks& hooks;

  std::vector<std::unique_ptr<Item>> items;
  std::deque<ChunkTask> chunkTasks;  // stable addresses
  std::mutex chunkTasksMutex;        // guards chunkTasks once the workers run
  std::set<std::string> localPaths;  // the files local chunks are read from
  std::unordered_map<std::string, staging::LocalChunk> locals;          // by chunk hash (raw bytes)
  std::unordered_map<std::string, std::vector<std::string>> contentAt;  // SHA-1 -> paths said to hold it

  WorkQueue<Task> queue;
  util::ByteBudget largePatchTurn{1};                // one slot: a patch of a file above kLargePatchFile
  util::ByteBudget patchMemory{staging::kPatchMemory};  // what patches being applied hold

  // Where the content comes from: the update base, then the mirrors (upd/stager.h).
  // A base that failed a download is set aside for the rest of the run.
  std::vector<std::string> bases;
  std::mutex basesMutex;      // guards setAside
  std::vector<char> setAside;  // per base
  std::atomic<size_t> spreads{0};

  Impl(const StageJob& j, const StageHooks& h);

  bool stopped() const { return hooks.stopped(); }
  std::function<bool()> stopWatch() const {
    return [this] { return stopped(); };
  }
  std::string path(const Item& item, const char* suffix) const { return job.staging + item.entry->sha1 + suffix; }
  std::string patchPart(const PatchRef& patch) const { return job.staging + "patch-" + patch.sha256 + ".part"; }

  // Plan (stager_plan.cpp)
  bool namesAllowed();
  void learnContents();
  void scanOldFiles();
  void scanOld(Item& item);
  void collectLocals();
  bool chooseAllRoads(uint64_t& bytes);
  void chooseRoads(Item& item);
  bool findCopy(Item& item);
  bool findPatch(Item& item);
  size_t countChunksLeft(Item& item);
  uint64_t roadBytes(const Item& item, Road road) const;
  void queueSharedChunks(Item& item, std::unordered_map<std::string, ChunkTask*>& shared);
  uint64_t sharedBytes() const;

  // Run (stager.cpp)
  void worker();
  void execute(const Task& task);
  void startRoad(Item& item, bool first);
  void queueChunk(Item& item, const ChunkRef& chunk, uint64_t offset);
  void staged(Item& item);
  void fallBack(Item& item, const std::string& cause);
  // Ends the run for a write here that failed: a full disk and a folder that may
  // not be written each say so. Nothing verified is deleted for it, and no other
  // road is tried: every road writes to the same disk.
  void failWrite(int error);

  // Roads (stager_roads.cpp)
  void runCopy(Item& item);
  void runObject(Item& item);
  void runPatch(Item& item);
  bool fetchPatch(Item& item, const std::string& part, DownloadOutcome& result);
  bool applyFetchedPatch(Item& item, const std::string& part, WriteFailure& failure);
  void runLocalChunks(Item& item);
  void runChunk(ChunkTask& task);
  bool fetchChunk(ChunkTask& task, std::string& content, bool& good);
  void chunkDone(Item& item);
  bool writeChunk(Item& item, uint64_t offset, const char* data, size_t size, WriteFailure& failure);

  // Downloads (stager_download.cpp)
  // The base a download starting from `spread` uses: the first one not set aside
  // from spread (in turn), or spread's own when every one is.
  size_t pickBase(size_t spread);
  // Sets base aside after a failure there; true with `base` moved to another one
  // not set aside, false (base unchanged) when there is none.
  bool moveAway(size_t& base);
  DownloadOutcome download(const Download& d, const std::string& url);
  bool downloadWithRetries(const Download& d, DownloadOutcome& result,
                           const std::function<bool(DownloadOutcome&)>& check);
};

}  // namespace upd
