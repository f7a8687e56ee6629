// The asset builder's job.
//
// Index of this file:
// [SECTION] Shared state
// [SECTION] The run: BuildRun::go, step by step
// [SECTION] Download workers
// [SECTION] Conversion workers and the conversions
// [SECTION] The handle: start, stop, status, needsBuild
#include "mojang/builder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "i18n/i18n.h"
#include "mojang/asset_list.h"
#include "mojang/jar.h"
#include "mojang/sound.h"
#include "net/web.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "util/byte_budget.h"
#include "util/sha1.h"
#include "util/text.h"

namespace mojang {

using i18n::N_;
using i18n::tr;
using i18n::trf;

//-----------------------------------------------------------------------------
// [SECTION] Shared state
//-----------------------------------------------------------------------------

struct Builder::Impl {
  // Every field from here to `running` is read and written with `mutex` held;
  // the interface only copies `status` out whole. The stop flag itself is
  // atomic and is set only with the mutex held (by stop and fail).
  mutable std::mutex mutex;
  // Its progress counters (bytesDone, filesDone, workDone, retrying) stay 0
  // here: the live ones are the atomics below.
  BuilderStatus status;
  std::shared_ptr<std::atomic<bool>> stop;  // the current run's; each start makes a new one
  bool running = false;

  // Progress counters: updated by the workers without the lock, read under it.
  std::atomic<int64_t> bytesDone{0};
  std::atomic<int32_t> filesDone{0};
  std::atomic<int64_t> workDone{0};
  std::atomic<int32_t> retrying{0};
};

namespace {

const char* const kOutOfMemory = N_("The computer ran out of memory while converting Minecraft's files.");
const char* const kSomethingWrong = N_("Something went wrong while getting Minecraft's files.");
const char kListFile[] = "mojang-files.json";
const char kMarkerFile[] = "mojang-files.done";

const int kDownloadWorkers = 16;
// Objects listed up to this size are gathered in memory; larger ones go to a
// temporary file beside their place as they arrive, so sixteen downloads hold
// at most a few tens of megabytes whatever sizes the list names.
const uint64_t kDownloadInMemory = 4 * kFileMiB;
// Sounds made from one object are made from one decoding, up to this many at once.
const size_t kMostFilesPerDecoding = 4;

// What the sound conversions hold at once, whatever the list: the objects
// read, the decoder's blocks, and the files being made. A file's bytes go to
// its temporary file on the disk once it holds kSpillAbove, so a file costs
// soundGroupFileBytes(kSpillAbove) however long the sound; kJobExtra is a
// packet's frames in their layouts and the resampler's input. A sound that
// needs more than the whole budget is unreadable. Real objects are at most a
// few megabytes, so eight workers' shares fit together and never wait.
const uint64_t kConversionBudget = 192 * kFileMiB;
const uint64_t kSpillAbove = kFileMiB;
const uint64_t kJobExtra = 2 * kFileMiB;

// What one conversion worker takes at a time: one entry, or several sound
// entries of the same object.
struct Job {
  std::vector<const AssetEntry*> entries;
  uint64_t size = 0;  // the largest entry's
  bool large = false;
};

// A file written as it grows, into a temporary file beside its place, and put
// in place (BuildRun::place) only once it is whole: a large download, or a
// sound's file past kSpillAbove. One never placed is removed.
struct GrowingFile {
  std::string path;  // where it goes
  std::string temporary;
  std::FILE* file = nullptr;
  bool placed = false;

  GrowingFile() = default;
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;
  ~GrowingFile() {
    if (file != nullptr) {
      std::fclose(file);
    }
    if (!temporary.empty() && !placed) {
      (void)platform::removeFile(temporary);  // best effort; a leftover costs only disk space
    }
  }

  bool open(const std::string& destination) {
    path = destination;
    temporary = uniqueTempPath(path);
    file = platform::openFile(temporary, "wb");
    return file != nullptr;
  }

  bool append(const char* data, size_t size) { return std::fwrite(data, 1, size, file) == size; }

  // Writes `header` over the start of what was appended (nothing for ""), then
  // flushes the file to the disk and closes it.
  bool finish(const std::string& header) {
    bool ok = platform::seekFile(file, 0) && append(header.data(), header.size()) && platform::syncStream(file);
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    return ok;
  }
};

// A sound's files past kSpillAbove, each growing in its temporary file beside
// its place (opened with its first bytes), to be finished and placed once the
// conversion has ended.
class SpillToFiles : public SoundSpill {
 public:
  explicit SpillToFiles(std::vector<std::string> paths)
      : SoundSpill(kSpillAbove), files(paths.size()), paths_(std::move(paths)) {}

  bool write(size_t index, const char* data, size_t size) override {
    GrowingFile& f = files[index];
    if (f.file == nullptr && f.temporary.empty()) {
      (void)makeFolders(parentFolderOf(paths_[index]));  // a folder that can't be made fails the open below
      (void)f.open(paths_[index]);
    }
    writeFailed = f.file == nullptr || !f.append(data, size);
    return !writeFailed;
  }

  std::vector<GrowingFile> files;  // the entries'; a file never spilled has no temporary
  bool writeFailed = false;        // the disk, not the sound, ended the conversion

 private:
  const std::vector<std::string> paths_;  // where the entries' files go
};

//-----------------------------------------------------------------------------
// [SECTION] The run: BuildRun::go, step by step
//-----------------------------------------------------------------------------

class BuildRun {
 public:
  BuildRun(std::shared_ptr<Builder::Impl> impl, std::shared_ptr<std::atomic<bool>> stop, std::string gameFolder,
           std::string cacheFolder)
      : impl_(std::move(impl)),
        stop_(std::move(stop)),
        gameFolder_(std::move(gameFolder)),
        cacheFolder_(std::move(cacheFolder)) {}

  void go();
  void fail(const std::string& message);

 private:
  bool stopped() const { return stop_->load(); }
  bool readList(std::string& listHash);
  void checkCache();
  void downloadAll();
  bool openJar();
  void splitEntries();
  void convertAll();
  bool unpackAll();
  void emptyCache();

  void downloadWorker();
  void downloadOne(const Download& item);
  WebResponse fetchInMemory(const Download& item, const WebProgress& progress, std::string& cause);
  WebResponse fetchToDisk(const Download& item, const WebProgress& progress, std::string& cause);
  void conversionWorker(bool preferLarge);
  const Job* takeJob(bool preferLarge);

  std::string convert(const AssetEntry& entry);
  std::string convertSounds(const std::vector<const AssetEntry*>& entries);
  std::string convertPicture(const AssetEntry& entry);
  std::string unpack(const AssetEntry& entry);
  std::string gamePath(const std::string& relativePath) const;
  bool writeGameFile(const std::string& relativePath, const std::string& bytes);
  bool writeOwnTurn(const std::string& fullPath, const std::function<bool()>& write);
  bool place(GrowingFile& grown);

  template <typename Body>
  void guarded(Body body);
  template <typename Body>
  void runWorkers(int count, Body body);

  std::shared_ptr<Builder::Impl> impl_;
  std::shared_ptr<std::atomic<bool>> stop_;
  const std::string gameFolder_;
  const std::string cacheFolder_;

  AssetList list_;
  std::vector<const Download*> fetch_;
  std::atomic<size_t> nextFetch_{0};

  JarIndex jar_;
  std::vector<Job> large_;
  std::vector<Job> small_;
  std::vector<const AssetEntry*> packs_;
  std::atomic<size_t> nextLarge_{0};
  std::atomic<size_t> nextSmall_{0};

  // What the sound conversions hold at once. A job takes its whole share
  // before it reads anything and never waits for more while holding it, so
  // no two jobs can wait for each other.
  util::ByteBudget budget_{kConversionBudget};

  // Files being written now, by a key that treats '\\' as '/' and ignores
  // letter case (as Windows does). Two entries may name one output, or one
  // object may be fetched twice; their writes take turns, so each replaces
  // the file whole and no two share a temporary file. Nothing else is locked
  // while this mutex is held.
  std::mutex writingMutex_;
  std::condition_variable writingDone_;
  std::set<std::string> writing_;
};

void BuildRun::go() {
  std::string listHash;
  if (!readList(listHash)) {
    return;
  }
  if (!makeFolders(cacheFolder_)) {
    fail(formatText(trf("Couldn't make a folder for the downloads (%s)."), cacheFolder_.c_str()));
    return;
  }
  checkCache();
  if (stopped()) {
    return;
  }
  downloadAll();
  if (stopped()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->status.phase = SettingUp;
  }
  if (list_.hasPictures && !openJar()) {
    fail(tr("The Minecraft game file from Mojang couldn't be opened."));
    return;
  }
  splitEntries();
  convertAll();
  if (stopped()) {
    return;
  }
  jar_ = JarIndex();  // the pictures are done; the archive's memory can go
  if (!unpackAll()) {
    return;
  }
  if (!writeFileAtomic(gameFolder_ + kMarkerFile, listHash + "\n")) {
    fail(formatText(trf("Couldn't write in the game folder (%s)."), gameFolder_.c_str()));
    return;
  }
  emptyCache();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->status.phase = Done;
}

void BuildRun::fail(const std::string& message) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->status.phase != Failed) {
    impl_->status.message = message;
  }
  impl_->status.phase = Failed;
  stop_->store(true);
}

// The list, its hash (for the marker), the kept entries and the download list.
bool BuildRun::readList(std::string& listHash) {
  std::string bytes;
  if (!readFile(gameFolder_ + kListFile, bytes, 64 * kFileMiB)) {
    fail(tr("The game folder has no list of Minecraft's files."));
    return false;
  }
  listHash = sha1Hex(bytes);
  if (parseAssetList(bytes, QM_BUILD_MOJANG_RESOURCES_BASE, list_) != ListStatus::Ok) {
    fail(tr("The list of Minecraft's files is damaged. Reinstall the game."));
    return false;
  }
  return true;
}

// What is already in the cache with the right size and hash isn't fetched again.
void BuildRun::checkCache() {
  uint64_t bytesTotal = 0;
  for (const Download& item : list_.downloads) {
    if (stopped()) {
      return;
    }
    std::string cached;
    bool have = isSafeCacheName(item.sha1) && readFile(cacheFolder_ + item.sha1, cached, item.size) &&
                cached.size() == item.size && sha1Hex(cached) == item.sha1;
    if (!have) {
      fetch_.push_back(&item);
      bytesTotal += item.size;
    }
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->status.bytesTotal = bytesTotal;
  impl_->status.filesTotal = int32_t(list_.entries.size());
  impl_->status.phase = Downloading;
}

// Sixteen downloads at a time; each worker claims the next item.
void BuildRun::downloadAll() {
  runWorkers(kDownloadWorkers, [this](int) { downloadWorker(); });
}

// The Minecraft game file, read once and indexed for every picture.
bool BuildRun::openJar() {
  if (!list_.hasJar || !isSafeCacheName(list_.jar.sha1)) {
    return false;
  }
  std::string bytes;
  if (!readFile(cacheFolder_ + list_.jar.sha1, bytes, list_.jar.size)) {
    return false;
  }
  return indexJar(std::move(bytes), jar_);
}

// Packs wait for the job thread; the rest splits into large and small jobs,
// the large ones largest first (a stable sort keeps list order). Sounds of one
// object share a job, so that it is decoded once for all of them.
void BuildRun::splitEntries() {
  uint64_t workTotal = 0;
  std::vector<Job> jobs;
  std::map<std::string, size_t> soundJob;  // object -> its job that still takes entries
  for (const AssetEntry& e : list_.entries) {
    workTotal += entryWeight(e);
    if (e.kind == "unpack") {
      packs_.push_back(&e);
      continue;
    }
    size_t index = jobs.size();
    if (isSoundKind(e.kind)) {
      auto found = soundJob.find(e.sha1);
      if (found != soundJob.end() && jobs[found->second].entries.size() < kMostFilesPerDecoding) {
        index = found->second;
      } else {
        soundJob[e.sha1] = index;
      }
    }
    if (index == jobs.size()) {
      jobs.emplace_back();
    }
    Job& job = jobs[index];
    job.entries.push_back(&e);
    job.size = std::max(job.size, e.size);
    job.large = job.large || isLargeEntry(e);
  }
  for (Job& job : jobs) {
    (job.large ? large_ : small_).push_back(std::move(job));
  }
  std::stable_sort(large_.begin(), large_.end(), [](const Job& a, const Job& b) { return a.size > b.size; });
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->status.workTotal = workTotal;
}

// 3 to 8 workers: two start on the large entries, the rest on the small ones.
void BuildRun::convertAll() {
  unsigned hardware = std::thread::hardware_concurrency();
  int count = hardware >= 8 ? 8 : std::max<int>(int(hardware), 3);
  runWorkers(count, [this](int number) { conversionWorker(number < 2); });
}

// Packs, one by one on the job thread, after the workers.
bool BuildRun::unpackAll() {
  for (const AssetEntry* e : packs_) {
    std::string message = convert(*e);
    if (!message.empty()) {
      fail(message);
      return false;
    }
    impl_->filesDone.fetch_add(1);
    impl_->workDone.fetch_add(int64_t(entryWeight(*e)));
  }
  return true;
}

// The run's downloads leave the cache, also those that were there before.
void BuildRun::emptyCache() {
  for (const Download& item : list_.downloads) {
    if (isSafeCacheName(item.sha1)) {
      (void)platform::removeFile(cacheFolder_ + item.sha1);  // a leftover costs only disk space
    }
  }
}

// A worker's exceptions end the run with the same sentences as the job thread's.
template <typename Body>
void BuildRun::guarded(Body body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    fail(tr(kOutOfMemory));
  } catch (...) {
    fail(tr(kSomethingWrong));
  }
}

// Starts `count` workers (numbered from 0) and joins them all. If the system
// refuses a thread, the run fails and the workers already going are stopped
// and joined before the error travels on: a joinable thread must never be
// destroyed.
template <typename Body>
void BuildRun::runWorkers(int count, Body body) {
  std::vector<std::thread> workers;
  workers.reserve(size_t(count));
  try {
    for (int i = 0; i < count; ++i) {
      workers.emplace_back([this, body, i] { guarded([&body, i] { body(i); }); });
    }
  } catch (...) {
    fail(tr(kSomethingWrong));
    for (std::thread& t : workers) {
      t.join();
    }
    throw;
  }
  for (std::thread& t : workers) {
    t.join();
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Download workers
//-----------------------------------------------------------------------------

void BuildRun::downloadWorker() {
  for (;;) {
    size_t index = nextFetch_.fetch_add(1);
    if (index >= fetch_.size() || stopped()) {
      return;
    }
    downloadOne(*fetch_[index]);
  }
}

void BuildRun::downloadOne(const Download& item) {
  int attempt = 0;
  int waited = 0;
  for (;;) {
    if (stopped()) {
      return;
    }
    // Bytes of this attempt count toward the bar while they arrive and are
    // taken back if the attempt fails, so the bar never counts a file twice.
    int64_t attemptBytes = 0;
    auto progress = [this, &attemptBytes](uint64_t done, uint64_t) {
      if (int64_t(done) > attemptBytes) {
        impl_->bytesDone.fetch_add(int64_t(done) - attemptBytes);
        attemptBytes = int64_t(done);
      }
    };
    std::string cause;
    WebResponse r = item.size <= kDownloadInMemory ? fetchInMemory(item, progress, cause)
                                                   : fetchToDisk(item, progress, cause);
    if (r.status >= 200 && r.status <= 299) {
      if (cause.empty()) {
        impl_->bytesDone.fetch_add(int64_t(item.size) - attemptBytes);
        return;
      }
    } else if (!r.error.empty()) {
      cause = r.error;
    } else {
      cause = formatText(trf("Mojang's server answered %d."), r.status);
    }
    impl_->bytesDone.fetch_sub(attemptBytes);
    if (!stopped() && shouldRetry(r.status, attempt, waited, stop_.get(), impl_->retrying)) {
      ++attempt;
      continue;
    }
    if (!stopped()) {
      fail(formatText(trf("Couldn't download Minecraft's files from Mojang. %s"), cause.c_str()));
    }
    return;
  }
}

const char* const kObjectMismatch = N_("A file from Mojang didn't match what was expected.");

std::string cannotSaveIn(const std::string& folder) {
  return formatText(trf("Couldn't save the downloads in %s (is the disk full?)."), folder.c_str());
}

// One attempt at a small object: gathered, checked, then written whole. For a
// 2xx answer, `cause` stays empty only when the object is in the cache.
WebResponse BuildRun::fetchInMemory(const Download& item, const WebProgress& progress, std::string& cause) {
  WebResponse r = webRequest("GET", item.url, {}, std::string(), item.size, stop_.get(), progress);
  if (r.status < 200 || r.status > 299) {
    return r;
  }
  if (r.body.size() != item.size || sha1Hex(r.body) != item.sha1) {
    cause = tr(kObjectMismatch);
    return r;
  }
  // The hash is 40 hexadecimal digits here, so the name stays in the cache folder.
  const std::string path = cacheFolder_ + item.sha1;
  if (!writeOwnTurn(path, [&path, &r] { return writeFileAtomic(path, r.body); })) {
    cause = cannotSaveIn(cacheFolder_);
  }
  r.body = std::string();
  return r;
}

// One attempt at a large object: written to a temporary file and hashed as it
// arrives, then flushed and moved into place only when its size and hash are
// right, the way writeFileAtomic places a file. Anything else leaves nothing.
WebResponse BuildRun::fetchToDisk(const Download& item, const WebProgress& progress, std::string& cause) {
  GrowingFile file;
  int status = 0;
  bool writeFailed = false;
  uint64_t received = 0;
  Sha1 hash;
  WebStream stream;
  stream.head = [&](const WebHead& head) {
    status = head.status;
    if (status < 200 || status > 299) {
      return true;  // an error page: read (within the size limit) and dropped
    }
    writeFailed = !file.open(cacheFolder_ + item.sha1);  // 40 hexadecimal digits, as above
    return !writeFailed;
  };
  stream.body = [&](const char* data, size_t size) {
    if (file.file == nullptr) {
      return true;
    }
    received += size;
    hash.update(data, size);
    writeFailed = !file.append(data, size);
    return !writeFailed;
  };
  WebResponse r = webGetStream(item.url, {}, item.size, stop_.get(), stream, progress);
  if (writeFailed || (file.file != nullptr && !file.finish(std::string()))) {
    r.status = status;  // the answer was right; the disk wasn't
    cause = cannotSaveIn(cacheFolder_);
  } else if (file.temporary.empty() || r.status < 200 || r.status > 299) {
    // no body was kept: the answer's status says why
  } else if (r.tooLarge || received != item.size || hash.finishHex() != item.sha1) {
    cause = tr(kObjectMismatch);
  } else if (!place(file)) {
    cause = cannotSaveIn(cacheFolder_);
  }
  return r;
}

//-----------------------------------------------------------------------------
// [SECTION] Conversion workers and the conversions
//-----------------------------------------------------------------------------

void BuildRun::conversionWorker(bool preferLarge) {
  for (;;) {
    if (stopped()) {
      return;
    }
    const Job* job = takeJob(preferLarge);
    if (job == nullptr) {
      return;
    }
    std::string message =
        isSoundKind(job->entries[0]->kind) ? convertSounds(job->entries) : convert(*job->entries[0]);
    if (!message.empty()) {
      fail(message);
      return;
    }
    for (const AssetEntry* entry : job->entries) {
      impl_->filesDone.fetch_add(1);
      impl_->workDone.fetch_add(int64_t(entryWeight(*entry)));
    }
  }
}

const Job* BuildRun::takeJob(bool preferLarge) {
  std::vector<Job>& mine = preferLarge ? large_ : small_;
  std::atomic<size_t>& myNext = preferLarge ? nextLarge_ : nextSmall_;
  std::vector<Job>& other = preferLarge ? small_ : large_;
  std::atomic<size_t>& otherNext = preferLarge ? nextSmall_ : nextLarge_;
  size_t index = myNext.fetch_add(1);
  if (index < mine.size()) {
    return &mine[index];
  }
  index = otherNext.fetch_add(1);
  if (index < other.size()) {
    return &other[index];
  }
  return nullptr;
}

std::string BuildRun::convert(const AssetEntry& entry) {
  if (isSoundKind(entry.kind)) {
    return convertSounds({&entry});
  }
  if (entry.kind == "png") {
    return convertPicture(entry);
  }
  if (entry.kind == "unpack") {
    return unpack(entry);
  }
  return std::string();
}

// Sound entries of one object (all of the same sha1): read once, decoded once,
// within a share of the conversion budget taken before anything is read.
std::string BuildRun::convertSounds(const std::vector<const AssetEntry*>& entries) {
  auto cannotRead = [](const AssetEntry& e) { return formatText(trf("A sound from Mojang couldn't be read (%s)."), e.path.c_str()); };
  auto cannotWrite = [](const AssetEntry& e) {
    return formatText(trf("Couldn't write %s in the game folder (is the disk full?)."), e.path.c_str());
  };
  const AssetEntry& first = *entries[0];
  platform::FileInfo info;
  if (!isSafeCacheName(first.sha1) || !platform::fileInfo(cacheFolder_ + first.sha1, info) || info.isFolder) {
    return cannotRead(first);
  }
  DecodeLimits limits;
  const uint64_t share = info.size + uint64_t(limits.decoderMemory) +
                         entries.size() * soundGroupFileBytes(kSpillAbove) + kJobExtra;
  util::BudgetShare held(budget_);
  if (!held.take(share, [this] { return stopped(); })) {
    return stopped() ? std::string() : cannotRead(first);
  }
  std::string ogg;
  if (!readFile(cacheFolder_ + first.sha1, ogg, info.size)) {
    return cannotRead(first);
  }
  std::vector<std::string> paths;
  for (const AssetEntry* e : entries) {
    paths.push_back(gamePath(e->path));
  }
  SpillToFiles spill(std::move(paths));
  std::vector<std::string> files;
  size_t failed = 0;
  if (!convertSoundGroup(ogg, entries, files, limits, spill, &failed)) {
    return spill.writeFailed ? cannotWrite(*entries[failed]) : cannotRead(*entries[failed]);
  }
  ogg = std::string();
  for (size_t i = 0; i < entries.size(); ++i) {
    GrowingFile& f = spill.files[i];
    bool written = false;
    if (f.temporary.empty()) {
      written = writeGameFile(entries[i]->path, files[i]);
    } else if (f.finish(files[i])) {
      written = place(f);
    }
    if (!written) {
      return cannotWrite(*entries[i]);
    }
    files[i] = std::string();
  }
  return std::string();
}

std::string BuildRun::convertPicture(const AssetEntry& entry) {
  std::string cannotWrite = formatText(trf("Couldn't write %s in the game folder (is the disk full?)."), entry.path.c_str());
  std::string png;
  PictureResult result = convertPictureBytes(jar_, entry.entry, png);
  if (result == PictureResult::Missing) {
    return formatText(trf("A picture is missing from Minecraft's game file (%s)."), entry.entry.c_str());
  }
  if (result == PictureResult::Unreadable) {
    return formatText(trf("A picture from Minecraft's game file couldn't be read (%s)."), entry.entry.c_str());
  }
  if (result != PictureResult::Ok || !writeGameFile(entry.path, png)) {
    return cannotWrite;
  }
  return std::string();
}

std::string BuildRun::unpack(const AssetEntry& entry) {
  std::string cannotWrite = formatText(trf("Couldn't write %s in the game folder (is the disk full?)."), entry.path.c_str());
  std::string bytes;
  if (!readFile(gamePath(entry.path), bytes, 256 * kFileMiB)) {
    return std::string();  // no pack, nothing to do: the entry still counts as done
  }
  std::vector<PackMember> members;
  PackResult result = readPack(bytes, members);
  if (result == PackResult::Malformed) {
    return tr(kSomethingWrong);
  }
  for (const PackMember& m : members) {
    if (!m.usable) {
      continue;
    }
    std::string relative = entry.to + m.name;
    if (fileExists(gamePath(relative))) {
      continue;  // the game's own copy, or one the player changed, stays
    }
    if (!writeGameFile(relative, bytes.substr(m.offset, m.length))) {
      return cannotWrite;
    }
  }
  return std::string();
}

// The list is written for Windows, where '\' separates folders too; here it
// must as well, or a file would land in the wrong folder under an odd name.
std::string BuildRun::gamePath(const std::string& relativePath) const {
  std::string full = gameFolder_ + relativePath;
  std::replace(full.begin() + long(gameFolder_.size()), full.end(), '\\', '/');
  return full;
}

bool BuildRun::writeGameFile(const std::string& relativePath, const std::string& bytes) {
  std::string full = gamePath(relativePath);
  size_t slash = full.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0) {
    (void)makeFolders(full.substr(0, slash));  // a folder that can't be made fails the write below
  }
  return writeOwnTurn(full, [&full, &bytes] { return writeFileAtomic(full, bytes); });
}

// A grown file into its place, as writeFileAtomic places a file: the replacing
// move in the file's own turn, then its folder flushed (the content is in place
// either way).
bool BuildRun::place(GrowingFile& grown) {
  grown.placed = writeOwnTurn(grown.path, [&grown] { return platform::moveReplace(grown.temporary, grown.path); });
  if (grown.placed) {
    (void)platform::syncFolder(parentFolderOf(grown.path));
  }
  return grown.placed;
}

// A write of the file at fullPath (writeFileAtomic, or the move that places a
// grown file), after any other write of the same file in this run has ended.
bool BuildRun::writeOwnTurn(const std::string& fullPath, const std::function<bool()>& write) {
  std::string key = foldCase(fullPath);
  std::replace(key.begin(), key.end(), '\\', '/');
  {
    std::unique_lock<std::mutex> lock(writingMutex_);
    writingDone_.wait(lock, [this, &key] { return writing_.count(key) == 0; });
    writing_.insert(key);
  }
  // The turn ends however the write ends, an exception included.
  struct Release {
    BuildRun& run;
    const std::string& key;
    ~Release() {
      {
        std::lock_guard<std::mutex> lock(run.writingMutex_);
        run.writing_.erase(key);
      }
      run.writingDone_.notify_all();
    }
  } release{*this, key};
  return write();
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The handle: start, stop, status, needsBuild
//-----------------------------------------------------------------------------

Builder::Builder() : impl_(std::make_shared<Impl>()) {}

Builder::~Builder() = default;

void Builder::start(const std::string& gameFolder, const std::string& cacheFolder) {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->running) {
      return;
    }
    impl_->running = true;
    impl_->stop = stop;
    impl_->status = BuilderStatus();
    impl_->status.phase = Downloading;
    impl_->bytesDone = 0;
    impl_->filesDone = 0;
    impl_->workDone = 0;
  }
  std::shared_ptr<Impl> impl = impl_;
  std::thread([impl, stop, gameFolder, cacheFolder] {
    BuildRun run(impl, stop, gameFolder, cacheFolder);
    try {
      run.go();
    } catch (const std::bad_alloc&) {
      run.fail(tr(kOutOfMemory));
    } catch (...) {
      run.fail(tr(kSomethingWrong));
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->status.phase != Done && impl->status.phase != Failed) {
      impl->status.phase = Idle;  // stopped by the player
    }
    impl->running = false;
  }).detach();
}

void Builder::stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->stop != nullptr) {
    impl_->stop->store(true);
  }
}

BuilderStatus Builder::status() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  BuilderStatus s = impl_->status;
  s.bytesDone = impl_->bytesDone.load();
  s.filesDone = impl_->filesDone.load();
  s.workDone = impl_->workDone.load();
  s.retrying = impl_->retrying.load();
  return s;
}

bool Builder::running() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->running;
}

bool needsBuild(const std::string& gameFolder) {
  std::string list;
  if (!readFile(gameFolder + kListFile, list, 64 * kFileMiB)) {
    return false;
  }
  std::string marker;
  (void)readFile(gameFolder + kMarkerFile, marker, kFileMiB);  // a missing marker reads as empty
  while (!marker.empty() && (marker.back() == '\n' || marker.back() == '\r' || marker.back() == ' ')) {
    marker.pop_back();
  }
  return marker != sha1Hex(list);
}

}  // namespace mojang
