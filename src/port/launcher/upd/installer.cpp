// Index of this file
//   [SECTION] Shared state
//   [SECTION] The run: Run::go and its steps
//   [SECTION] Downloading
//   [SECTION] Putting files in place
//   [SECTION] Installer
#include "upd/installer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/web.h"
#include "platform/file_mode.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "upd/file_list.h"
#include "upd/inflate.h"
#include "util/sha1.h"
#include "util/text.h"

namespace upd {

//-----------------------------------------------------------------------------
// [SECTION] Shared state
//-----------------------------------------------------------------------------

// Every plain field below is read and written with mutex held; the interface
// only copies `status` out whole. Its three counters (bytesDone, filesDone,
// retrying) stay 0 there: the live ones are the atomics at the end, so a
// download's progress callback never takes the lock.
struct Installer::Impl {
  mutable std::mutex mutex;
  InstallStatus status;  // status.program: a launcher run's program to start once it is Done
  bool busy = false;
  std::shared_ptr<std::atomic<bool>> cancel;  // the current run's; null before the first

  std::atomic<uint64_t> bytesDone{0};
  std::atomic<int32_t> filesDone{0};
  std::atomic<int> retrying{0};
};

namespace {

constexpr uint64_t kLargeFile = 48ull << 20;  // above this, one download at a time
constexpr int kDownloadThreads = 6;

const char kOutOfMemory[] = "The computer ran out of memory during the update.";
const char kSomethingWrong[] = "Something went wrong during the update.";

// The one-slot gate for large files.
struct Gate {
  std::mutex mutex;
  std::condition_variable wake;
  int slots = 1;

  void take() {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return slots >= 1; });
    --slots;
  }
  void give() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++slots;
    }
    wake.notify_one();
  }
};

// Memory held by downloads at once, in bytes: a download holds its packed body
// and then the inflated content. Six downloads of up to 48 MiB each could hold
// over half a gigabyte; the budget keeps the sum near the largest item plus
// 64 MiB, while small files still download six at a time.
struct Budget {
  std::mutex mutex;
  std::condition_variable wake;
  uint64_t free = 0;

  void take(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this, bytes] { return free >= bytes; });
    free -= bytes;
  }
  void give(uint64_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      free += bytes;
    }
    wake.notify_all();
  }
};

// Sums that stop at the largest value: a list's sizes are not to be trusted to fit.
uint64_t addCapped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The most bytes an object's download may bring: its stated packed size, or,
// when the list states none, what zlib's worst case makes of its size (stored
// blocks: 5 bytes per 16 KiB and the stream's 6 bytes, as compressBound allows).
uint64_t bodyLimitOf(const FileEntry& entry) {
  if (entry.packedSize != 0) {
    return entry.packedSize;
  }
  uint64_t s = entry.size;
  return addCapped(s, (s >> 12) + (s >> 14) + (s >> 25) + 13);
}

// What one download holds in memory at most: its body, then its content.
uint64_t weightOf(const FileEntry& entry) { return addCapped(bodyLimitOf(entry), entry.size); }

// One per download thread: the flag its web request watches, raised by the run
// thread when the run stops.
struct Slot {
  std::atomic<bool> stop{false};
};

const char* recordNameOf(Installer::Kind kind) {
  return kind == Installer::Launcher ? "launcher-installed.json" : "qm-installed.json";
}

struct Run {
  std::shared_ptr<Installer::Impl> impl;
  std::shared_ptr<std::atomic<bool>> cancel;
  Installer::Kind kind = Installer::Game;
  std::string folder;
  std::string listText;
  std::string launcherExe;

  std::string staging;
  std::string recordName;
  FileList list;
  bool hasPrevious = false;
  std::map<std::string, FileEntry> previous;  // path -> entry of the previous record
  std::vector<const FileEntry*> needed;       // in list order
  std::vector<const FileEntry*> queue;        // one per distinct SHA-1 to download

  // Downloading
  std::atomic<size_t> nextItem{0};
  Gate gate;
  Budget budget;

  std::string ownName;  // the running launcher's file name
  std::string program;  // a launcher run: the program the new list names, "" when none

  void go();
  void steps();
  bool prepare();
  void findProgram();
  bool moveInto(const std::string& source, const std::string& dest, bool runnable, int& error);
  bool compare();
  void download();
  void downloadThread(Slot& slot);
  void downloadItem(const FileEntry& entry, Slot& slot);
  bool place();
  void removeDropped();
  bool writeRecord();
  void clearStaging();
  void end();

  void fail(const std::string& text);
  void failUnlessStopped(const std::string& text);
  bool stoppedOrFailed();
  void setPhase(InstallPhase phase, int32_t filesTotal, uint64_t bytesTotal);
};

void Run::fail(const std::string& text) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->status.phase == InstallPhase::Failed) {
    return;  // the first failure wins
  }
  impl->status.phase = InstallPhase::Failed;
  impl->status.message = text;
  cancel->store(true);
}

void Run::failUnlessStopped(const std::string& text) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->status.phase == InstallPhase::Failed || cancel->load()) {
    return;
  }
  impl->status.phase = InstallPhase::Failed;
  impl->status.message = text;
  cancel->store(true);
}

bool Run::stoppedOrFailed() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->status.phase == InstallPhase::Failed || cancel->load();
}

void Run::setPhase(InstallPhase phase, int32_t filesTotal, uint64_t bytesTotal) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->status.phase == InstallPhase::Failed) {
    return;
  }
  impl->status.phase = phase;
  impl->status.filesTotal = filesTotal;
  impl->status.bytesTotal = bytesTotal;
  impl->filesDone = 0;
  impl->bytesDone = 0;
}

//-----------------------------------------------------------------------------
// [SECTION] The run: Run::go and its steps
//-----------------------------------------------------------------------------

void Run::go() {
  try {
    steps();
  } catch (const std::bad_alloc&) {
    fail(kOutOfMemory);
  } catch (...) {
    fail(kSomethingWrong);
  }
  end();
}

// Every early return leads to the end step in go().
void Run::steps() {
  if (!prepare() || !compare() || stoppedOrFailed()) {
    return;
  }

  // Download what isn't staged yet.
  uint64_t bytes = 0;
  for (const FileEntry* entry : queue) {
    bytes = addCapped(bytes, entry->packedSize != 0 ? entry->packedSize : entry->size);
  }
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->status.neededFiles = int32_t(needed.size());
  }
  setPhase(InstallPhase::Downloading, int32_t(queue.size()), bytes);
  download();
  if (stoppedOrFailed()) {
    return;
  }

  // From here on a cancel has no effect: a folder is never left with a new
  // record over old files, nor half placed when it could be finished.
  setPhase(InstallPhase::Placing, int32_t(needed.size()), 0);
  if (!place()) {
    return;
  }
  removeDropped();
  if (!writeRecord()) {
    return;
  }
  clearStaging();
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->status.phase = InstallPhase::Done;
  impl->status.program = program;
}

// Which program a launcher run leaves to be started: the running one when the new
// list still names it, else the first program file the list puts at the top of
// the folder (a release that renamed the launcher), else none.
void Run::findProgram() {
  ownName = launcherExe;
  size_t slash = ownName.rfind('/');
  if (slash != std::string::npos) {
    ownName = ownName.substr(slash + 1);
  }
  if (kind != Installer::Launcher) {
    return;
  }
  for (const FileEntry& entry : list.files) {
    if (foldCase(entry.path) == foldCase(ownName)) {
      program = folder + entry.path;
      return;
    }
  }
  for (const FileEntry& entry : list.files) {
    if (entry.xFlag && entry.path.find('/') == std::string::npos) {
      program = folder + entry.path;
      return;
    }
  }
}

// Steps before the comparison: the list, the previous record, the folders.
bool Run::prepare() {
  if (listText.empty()) {
    fail(kind == Installer::Repair ? "This game folder wasn't installed by the launcher."
                                   : "There's nothing to install.");
    return false;
  }
  if (!parseFileList(listText, list)) {
    fail("The file list couldn't be read.");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->status.version = list.version;
  }
  findProgram();

  recordName = recordNameOf(kind);
  std::string recordText;
  FileList previousList;
  if (readFile(folder + recordName, recordText, kMaxFileListBytes) && parseFileList(recordText, previousList)) {
    hasPrevious = true;
    for (FileEntry& entry : previousList.files) {
      previous[entry.path] = std::move(entry);  // a later duplicate path replaces an earlier one
    }
  }

  (void)makeFolders(folder);  // judged by whether the folder is there afterwards
  if (!folderExists(folder)) {
    fail("Couldn't make the folder " + folder + ".");
    return false;
  }
  staging = folder + ".qm-update/";
  if (!makeFolders(staging)) {
    fail("Couldn't write in " + folder + ". Is the folder read-only, or the disk full?");
    return false;
  }

  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->status.phase != InstallPhase::Failed) {
    impl->status.phase = InstallPhase::Comparing;
    impl->status.filesTotal = int32_t(list.files.size());
    impl->status.bytesTotal = 0;
  }
  impl->filesDone = 0;
  impl->bytesDone = 0;
  return true;
}

// Which entries are missing or damaged, and which of those must be downloaded.
// Files are looked at by a few threads at once (a repair hashes every file, and
// the disk or the cache is faster than one core's SHA-1); the outcome is the
// same as taking them one by one in list order.
bool Run::compare() {
  const size_t count = list.files.size();
  std::vector<char> isNeeded(count, 0);
  std::atomic<size_t> next{0};
  const bool repairing = kind == Installer::Repair;
  auto worker = [&] {
    try {
      for (;;) {
        size_t i = next.fetch_add(1);
        if (i >= count || stoppedOrFailed()) {
          return;
        }
        const FileEntry& entry = list.files[i];
        auto prev = previous.find(entry.path);
        const FileEntry* previousEntry = prev != previous.end() ? &prev->second : nullptr;
        isNeeded[i] = needsFetch(entry, folder, previousEntry, repairing, cancel.get()) ? 1 : 0;
        impl->filesDone.fetch_add(1);
      }
    } catch (const std::bad_alloc&) {
      fail(kOutOfMemory);
    } catch (...) {
      fail(kSomethingWrong);
    }
  };
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  threads = unsigned(std::min<size_t>(threads, std::max<size_t>(count, 1)));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread does the rest
    }
  }
  worker();
  for (std::thread& thread : pool) {
    thread.join();
  }
  if (stoppedOrFailed()) {
    return false;
  }

  std::set<std::string> queued;
  std::unordered_map<std::string, bool> stagedOk;  // SHA-1 -> a verified copy is staged
  for (size_t i = 0; i < count; ++i) {
    if (!isNeeded[i]) {
      continue;
    }
    const FileEntry& entry = list.files[i];
    needed.push_back(&entry);
    if (queued.count(entry.sha1) != 0) {
      continue;
    }
    auto known = stagedOk.find(entry.sha1);
    bool staged = false;
    if (known != stagedOk.end()) {
      staged = known->second;
    } else {
      std::string path = staging + entry.sha1;
      platform::FileInfo info;
      staged = platform::fileInfo(path, info) && !info.isFolder && info.size == entry.size &&
               sha1File(path, cancel.get()) == entry.sha1;
      stagedOk[entry.sha1] = staged;
      if (stoppedOrFailed()) {
        return false;
      }
    }
    if (!staged) {
      queue.push_back(&entry);
      queued.insert(entry.sha1);
    }
  }
  return true;
}

void Run::end() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->status.phase != InstallPhase::Done && impl->status.phase != InstallPhase::Failed) {
    impl->status.phase = InstallPhase::Failed;
    if (impl->status.message.empty()) {
      impl->status.message = "Stopped.";
    }
  }
  impl->busy = false;
}

//-----------------------------------------------------------------------------
// [SECTION] Downloading
//-----------------------------------------------------------------------------

void Run::download() {
  const int threads = int(std::min<size_t>(kDownloadThreads, queue.size()));
  if (threads == 0) {
    return;
  }
  uint64_t heaviest = 0;
  for (const FileEntry* entry : queue) {
    heaviest = std::max(heaviest, weightOf(*entry));
  }
  budget.free = addCapped(heaviest, 64ull << 20);  // every item fits on its own, so none waits forever
  std::array<Slot, kDownloadThreads> slots;
  std::mutex doneMutex;
  std::condition_variable doneWake;
  int running = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    std::lock_guard<std::mutex> lock(doneMutex);
    try {
      pool.emplace_back([this, &slots, t, &doneMutex, &doneWake, &running] {
        downloadThread(slots[size_t(t)]);
        {
          std::lock_guard<std::mutex> lock(doneMutex);
          --running;
        }
        doneWake.notify_all();
      });
    } catch (const std::system_error&) {
      break;  // the threads already running share the queue
    }
    ++running;
  }
  if (pool.empty()) {
    fail(kSomethingWrong);
    return;
  }
  // A web request watches only its own slot's flag, so a stop of the run is
  // passed on here: within 100 ms, even to a request that is waiting for data.
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    while (running > 0) {
      doneWake.wait_for(lock, std::chrono::milliseconds(100));
      lock.unlock();
      if (stoppedOrFailed()) {
        for (Slot& slot : slots) {
          slot.stop.store(true);
        }
      }
      lock.lock();
    }
  }
  for (std::thread& thread : pool) {
    thread.join();
  }
}

void Run::downloadThread(Slot& slot) {
  // Anything thrown here would end the process; it ends the run instead.
  try {
    for (;;) {
      size_t i = nextItem.fetch_add(1);
      if (i >= queue.size() || stoppedOrFailed()) {
        return;
      }
      const FileEntry& entry = *queue[i];
      bool large = entry.size > kLargeFile;
      uint64_t weight = weightOf(entry);
      if (large) {
        gate.take();
      }
      budget.take(weight);
      try {
        downloadItem(entry, slot);
      } catch (...) {
        budget.give(weight);
        if (large) {
          gate.give();
        }
        throw;
      }
      budget.give(weight);
      if (large) {
        gate.give();
      }
    }
  } catch (const std::bad_alloc&) {
    fail(kOutOfMemory);
  } catch (...) {
    fail(kSomethingWrong);
  }
}

// One item, tried until it is staged, the run stops, or the retry rule gives up.
void Run::downloadItem(const FileEntry& entry, Slot& slot) {
  const std::string url = updateBase() + "objects/" + entry.sha1.substr(0, 2) + "/" + entry.sha1;
  const uint64_t counted = entry.packedSize != 0 ? entry.packedSize : entry.size;
  const uint64_t limit = bodyLimitOf(entry);
  int attempt = 0;
  int waited = 0;
  for (;;) {
    if (stoppedOrFailed()) {
      return;
    }
    slot.stop.store(false);
    uint64_t seen = 0;
    WebProgress progress = [this, &seen](uint64_t done, uint64_t) {
      if (done > seen) {
        impl->bytesDone.fetch_add(done - seen);
        seen = done;
      }
    };
    WebResponse response = webRequest("GET", url, {}, std::string(), limit, &slot.stop, progress);
    impl->bytesDone.fetch_sub(seen);  // this attempt's bytes are taken back whatever happened

    int status = response.status;
    std::string cause;
    if (status < 200 || status > 299) {
      cause = !response.error.empty() ? response.error : formatText("The update site answered %d.", status);
    } else if (response.tooLarge) {
      cause = "A downloaded file was the wrong size.";  // a wrong answer: the retry rule gives it 4 tries
    } else if (entry.packedSize != 0 && response.body.size() != entry.packedSize) {
      cause = "A downloaded file was the wrong size.";
    } else {
      std::string content(size_t(entry.size), '\0');
      bool inflated = entry.size == 0 ||
                      inflateExact(response.body.data(), response.body.size(), content.data(), content.size());
      response.body = std::string();  // the packed copy isn't needed any more
      if (!inflated || sha1Hex(content) != entry.sha1) {
        cause = "A downloaded file didn't match what was expected.";
      } else if (!writeFileAtomic(staging + entry.sha1, content)) {
        cause = "Couldn't save the download in " + staging + ". Is the disk full?";
      } else {
        impl->bytesDone.fetch_add(counted);
        impl->filesDone.fetch_add(1);
        return;
      }
    }

    if (stoppedOrFailed()) {
      return;
    }
    if (shouldRetry(status, attempt, waited, cancel.get(), impl->retrying)) {
      ++attempt;
      continue;
    }
    failUnlessStopped("Couldn't download the update. " + cause);
    return;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Putting files in place
//-----------------------------------------------------------------------------

// Moves source over dest in one replacing step. Where dest lies on another file
// system than the staging folder (a folder of the game linked or mounted from
// another disk) a rename can't do it: the file is copied beside dest first, so
// the step into place is still one rename on dest's own file system. error is
// set only when that copy fails too (a plain failed move is the usual file in
// use, and keeps its usual sentence).
bool Run::moveInto(const std::string& source, const std::string& dest, bool runnable, int& error) {
  int moveError = 0;
  if (platform::moveReplace(source, dest, &moveError)) {
    return true;
  }
  if (!platform::isCrossDevice(moveError)) {
    error = 0;
    return false;
  }
  std::string beside = uniqueTempPath(dest);
  bool copied = platform::copyFileSynced(source, beside, &error);
  if (copied && runnable) {
    (void)platform::setExecutable(beside);  // our own fresh file; a failure shows when it is started
  }
  if (!copied || !platform::moveReplace(beside, dest, &error)) {
    (void)platform::removeFile(beside);  // best effort: don't leave a stray copy in the game folder
    return false;
  }
  (void)platform::removeFile(source);  // the staged copy has done its job; clearing the staging folder removes it anyway
  return true;
}

// The sentence for a file that couldn't be put in place: a file in use is the
// common case (the game still running); a copy that failed is named as it is.
std::string placeFailure(const std::string& path, int error) {
  if (error == 0 || platform::isInUse(error)) {
    return "Couldn't put " + path + " in place. Is the game still running?";
  }
  return "Couldn't put " + path + " in place (" + platform::systemErrorText(error) + ").";
}

bool Run::place() {
  std::unordered_map<std::string, int> uses;
  for (const FileEntry* entry : needed) {
    ++uses[entry->sha1];
  }

  std::set<std::string> changedFolders;  // flushed before the record claims their files
  for (const FileEntry* entry : needed) {
    std::string dest = folder + entry->path;
    size_t cut = dest.rfind('/');
    if (cut != std::string::npos) {
      std::string parent = dest.substr(0, cut);
      if (!parent.empty() && !makeFolders(parent)) {
        fail("Couldn't make the folder " + parent + ".");
        return false;
      }
    }
    changedFolders.insert(parentFolderOf(dest));

    // The last entry of a content takes the staged file itself; the others take a
    // copy (flushed to the disk), so the staged file stays for the next one.
    std::string staged = staging + entry->sha1;
    bool last = --uses[entry->sha1] == 0;
    std::string source = staged;
    int error = 0;
    if (!last) {
      source = uniqueTempPath(staged);
      if (!platform::copyFileSynced(staged, source, &error)) {
        (void)platform::removeFile(source);  // best effort; the staging folder is cleared at the end
        fail(placeFailure(entry->path, error));
        return false;
      }
    }

    // Runnable before it takes its place: a crash right after the rename must not
    // leave a program that can't be started.
    bool self = kind == Installer::Launcher && foldCase(entry->path) == foldCase(ownName);
    bool runnable = entry->xFlag || self;
    if (runnable) {
      (void)platform::setExecutable(source);  // our own fresh file; a failure shows when it is started
    }
    if (self) {
      // A running program may be renamed but not overwritten on Windows; the
      // old one is deleted at the launcher's next start.
      (void)platform::removeFile(dest + ".old");                       // usually not there
      (void)platform::setAsideRunningProgram(dest, dest + ".old");  // the placement below reports any real trouble
    }

    if (!moveInto(source, dest, runnable, error)) {
      if (!last) {
        (void)platform::removeFile(source);  // best effort, as above
      }
      platform::FileInfo info;
      if (self && !platform::fileInfo(dest, info)) {
        // Never leave the launcher without its program: the old one goes back.
        (void)platform::moveReplace(dest + ".old", dest);  // nothing more can be done if this fails too
      }
      fail(placeFailure(entry->path, error));
      return false;
    }
    impl->filesDone.fetch_add(1);
  }

  // The files' data went to the disk when they were staged or copied; their new
  // names must too, before the record says they are there.
  for (const std::string& changed : changedFolders) {
    (void)platform::syncFolder(changed);  // a folder that can't be flushed only weakens what a power cut keeps
  }
  return true;
}

// Files the previous release had and this one hasn't are deleted, but only
// while they still have the recorded size: a file the player changed is kept.
void Run::removeDropped() {
  if (!hasPrevious) {
    return;
  }
  std::set<std::string> kept;
  for (const FileEntry& entry : list.files) {
    kept.insert(foldCase(entry.path));
  }
  for (const auto& [path, entry] : previous) {
    if (kept.count(foldCase(path)) != 0) {
      continue;
    }
    if (kind == Installer::Launcher && foldCase(path) == foldCase(ownName)) {
      // The running launcher is never deleted, even when the new release calls
      // its program otherwise: it is moved to be the new program's ".old", which
      // the new program deletes when it starts.
      if (!program.empty() && foldCase(program) != foldCase(folder + path)) {
        (void)platform::moveReplace(folder + path, program + ".old");  // left where it is if it won't move
      }
      continue;
    }
    platform::FileInfo info;
    if (platform::fileInfo(folder + path, info) && !info.isFolder && info.size == entry.size) {
      (void)platform::removeFile(folder + path);  // a file that won't go is merely left behind
    }
  }
}

// The record is written last, whole, and through the staging folder, so that a
// run cut off at any moment leaves either the old record or the new one.
bool Run::writeRecord() {
  std::string part = staging + "record.part";
  if (!writeFileAtomic(part, listText) || !platform::moveReplace(part, folder + recordName)) {
    fail("Couldn't write " + folder + recordName + ".");
    return false;
  }
  (void)platform::syncFolder(folder);  // the record's data is on the disk; this makes its name last
  return true;
}

void Run::clearStaging() {
  std::vector<std::string> names;
  (void)platform::folderEntries(staging, names);  // an unreadable folder just stays
  for (const std::string& name : names) {
    if (!name.empty() && name[0] != '.') {
      (void)platform::removeFile(staging + name);  // leftovers are reused or cleared next time
    }
  }
  (void)platform::removeFolder(folder + ".qm-update");  // stays when something is left in it
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Installer
//-----------------------------------------------------------------------------

Installer::Installer() : impl_(std::make_shared<Impl>()) {}

void Installer::start(Kind kind, const Checker& checker) {
  std::string folder;
  std::string listText;
  switch (kind) {
    case Launcher:
      folder = checker.setup().launcherFolder;
      listText = checker.launcherList();  // the checker's lock is released on return
      break;
    case Repair:
      folder = gameFolder();
      if (!readFile(folder + "qm-installed.json", listText, kMaxFileListBytes)) {
        listText.clear();
      }
      break;
    case Game:
    default:
      folder = gameFolder();
      listText = checker.gameList();
      break;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->busy) {
      return;
    }
    impl_->busy = true;
    impl_->cancel = cancel;
    impl_->status = InstallStatus();
    impl_->status.phase = InstallPhase::Comparing;
    impl_->bytesDone = 0;
    impl_->filesDone = 0;
  }
  kind_ = kind;
  auto run = std::make_shared<Run>();
  run->impl = impl_;
  run->cancel = cancel;
  run->kind = kind;
  run->folder = folder;
  run->listText = std::move(listText);
  run->launcherExe = checker.setup().launcherExe;
  std::thread([run] { run->go(); }).detach();
}

bool Installer::busy() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->busy;
}

void Installer::cancel() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->cancel) {
    impl_->cancel->store(true);
  }
}

InstallStatus Installer::status() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  InstallStatus s = impl_->status;
  s.bytesDone = impl_->bytesDone.load();
  s.filesDone = impl_->filesDone.load();
  s.retrying = impl_->retrying.load();
  return s;
}

}  // namespace upd
