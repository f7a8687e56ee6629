// Index of this file
//   [SECTION] Shared state
//   [SECTION] The run: InstallRun::go and its steps
//   [SECTION] Putting files in place
// (The download phase is upd/stager.h, its parts stager*.cpp.)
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
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/web.h"
#include "platform/file_mode.h"
#include "platform/installed_entry.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "upd/file_list.h"
#include "upd/install_state.h"
#include "upd/stager.h"
#include "util/bytes.h"
#include "util/sha1.h"
#include "util/text.h"
#include "i18n/i18n.h"
#include "util/threads.h"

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

const char* const kOutOfMemory = kUpdOutOfMemory;
const char* const kSomethingWrong = kUpdSomethingWrong;
// The per-user uninstall entry the setup makes (tools/windows/setup.nsi).
const char kSetupEntry[] = "Quillmark";
// Threads flushing the staged files before they are placed.
constexpr size_t kFlushThreads = 4;

// The tests' cut points (setChangeHookForTesting); null in the launcher.
std::atomic<void (*)()> changeHook{nullptr};

const char* recordNameOf(Installer::Kind kind) {
  return kind == Installer::Launcher ? "launcher-installed.json" : "qm-installed.json";
}

struct InstallRun {
  std::shared_ptr<Installer::Impl> impl;
  std::shared_ptr<std::atomic<bool>> cancel;
  Installer::Kind kind = Installer::Game;
  std::string folder;
  std::string listText;  // the list to put in place; a repair's is its record, read by prepare()
  std::string launcherExe;
  bool hasSerial = false;  // the manifest's serial, kept as the folder's floor once the record is written
  uint64_t serial = 0;
  std::string keyHex;      // the key that signed that manifest
  std::vector<std::string> mirrors;  // the manifest's mirrors for the content (upd/file_list.h)

  std::string staging;
  std::string recordName;
  FileList list;
  bool hasPrevious = false;
  std::string recordText;                     // the previous record as read
  std::map<std::string, FileEntry> previous;  // path -> entry of the previous record
  std::vector<const FileEntry*> needed;       // in list order
  std::vector<const FileEntry*> queue;        // one per distinct SHA-1 to stage
  std::vector<char> inPlace;                  // per list entry: right in the folder already
  // Paths an earlier release may have left here, each with the sizes it was
  // given: by the previous record, and by an update mark a cut run left (its list
  // and what it kept of lists before it). Only these are ever removed.
  std::map<std::string, std::vector<uint64_t>> earlier;
  std::set<std::string> kept;                 // the new list's paths, case folded
  bool markFound = false;                     // a cut run left its mark: no record is trusted
  std::vector<MarkedPath> markLeft;           // the found mark's paths that neither list names
  bool markMade = false;                      // this run's mark is on the disk

  std::string ownName;  // the running launcher's file name
  std::string program;  // a launcher run: the program the new list names, "" when none

  void go();
  void steps();
  bool prepare();
  void readEarlier();
  bool makeStagingFolder();
  void findProgram();
  bool moveInto(const std::string& source, const std::string& dest, bool runnable, int& error);
  bool compare();
  bool findNeeded(std::vector<char>& isNeeded);
  bool queueUnstaged(const std::vector<char>& isNeeded);
  bool stage();
  bool flushStaged();
  bool place();
  bool makeWayFor(const FileEntry& entry, std::set<std::string>& made);
  bool placeOne(const FileEntry& entry, bool last);
  bool clearWay(const std::string& path);
  bool droppedAt(const std::string& relative);
  bool removeDropped();
  bool beforeChange();
  bool writeRecord();
  void clearStaging();
  void end();

  void fail(const std::string& text);
  void failUnlessStopped(const std::string& text);
  bool stoppedOrFailed();
  void setPhase(InstallPhase phase, int32_t filesTotal, uint64_t bytesTotal);
  // The sentence for a write in the folder that failed (upd/install_state.h).
  std::string writeTrouble(const std::string& otherwise, int error) const {
    return writeFailureSentence(folder, error, otherwise);
  }
};

void InstallRun::fail(const std::string& text) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->status.phase == InstallPhase::Failed) {
    return;  // the first failure wins
  }
  impl->status.phase = InstallPhase::Failed;
  impl->status.message = text;
  cancel->store(true);
}

void InstallRun::failUnlessStopped(const std::string& text) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->status.phase == InstallPhase::Failed || cancel->load()) {
    return;
  }
  impl->status.phase = InstallPhase::Failed;
  impl->status.message = text;
  cancel->store(true);
}

bool InstallRun::stoppedOrFailed() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->status.phase == InstallPhase::Failed || cancel->load();
}

void InstallRun::setPhase(InstallPhase phase, int32_t filesTotal, uint64_t bytesTotal) {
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
// [SECTION] The run: InstallRun::go and its steps
//-----------------------------------------------------------------------------

void InstallRun::go() {
  try {
    steps();
  } catch (const std::bad_alloc&) {
    fail(i18n::tr(kOutOfMemory));
  } catch (...) {
    fail(i18n::tr(kSomethingWrong));
  }
  end();
}

// Every early return leads to the end step in go().
void InstallRun::steps() {
  if (!prepare() || !compare() || stoppedOrFailed()) {
    return;
  }

  if (!stage()) {
    return;
  }

  // From here on a cancel has no effect: a folder is never left with a new
  // record over old files, nor half placed when it could be finished.
  setPhase(InstallPhase::Placing, int32_t(needed.size()), 0);
  if (!place()) {
    return;
  }
  if (!removeDropped() || !writeRecord()) {
    return;
  }
  if (kind == Installer::Launcher) {
    // Windows' list of installed apps shows the new version and size, where the setup installed this copy.
    uint64_t bytes = 0;
    for (const FileEntry& entry : list.files) {
      bytes = util::addCapped(bytes, entry.size);
    }
    (void)platform::updateInstalledEntry(kSetupEntry, folder, list.version, bytes);
  }
  clearStaging();
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->status.phase = InstallPhase::Done;
  impl->status.program = program;
}

// Which program a launcher run leaves to be started: the running one when the new
// list still names it, else the first program file the list puts at the top of
// the folder (a release that renamed the launcher), else none.
void InstallRun::findProgram() {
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
bool InstallRun::prepare() {
  if (kind == Installer::Repair && !readFile(folder + recordNameOf(kind), listText, kMaxFileListBytes)) {
    listText.clear();  // missing or unreadable: told as a folder the launcher didn't install
  }
  if (listText.empty()) {
    fail(kind == Installer::Repair ? i18n::tr("This game folder wasn't installed by the launcher.")
                                   : i18n::tr("There's nothing to install."));
    return false;
  }
  if (!parseFileList(listText, list)) {
    fail(i18n::tr("The file list couldn't be read."));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->status.version = list.version;
  }
  findProgram();
  recordName = recordNameOf(kind);
  readEarlier();
  if (!makeStagingFolder()) {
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

// What an earlier release left here: the previous record, and the mark of a cut run.
void InstallRun::readEarlier() {
  if (kind == Installer::Repair) {
    // The list is the record itself, read just above: a copy of what was parsed
    // costs far less than reading and parsing a large record again.
    hasPrevious = true;
    recordText = listText;
    for (const FileEntry& entry : list.files) {
      previous[entry.path] = entry;  // a later duplicate path replaces an earlier one
    }
  } else {
    FileList previousList;
    if (readFile(folder + recordName, recordText, kMaxFileListBytes) && parseFileList(recordText, previousList)) {
      hasPrevious = true;
      for (FileEntry& entry : previousList.files) {
        previous[entry.path] = std::move(entry);
      }
    }
  }

  for (const auto& [path, entry] : previous) {
    earlier[path].push_back(entry.size);
  }
  for (const FileEntry& entry : list.files) {
    kept.insert(foldCase(entry.path));
  }
  // A run cut off between its first replacing rename and its record left this
  // mark: the record may vouch for files that already hold another release's
  // bytes, and that release may have put files here that no record names.
  std::vector<MarkedPath> marked;
  markFound = readUpdateMark(folder, recordName, marked);
  for (MarkedPath& p : marked) {
    if (kept.count(foldCase(p.path)) == 0 && previous.count(p.path) == 0) {
      markLeft.push_back(p);
    }
    earlier[p.path].push_back(p.size);
  }
}

// The folder and its staging folder, made and shown to take writes.
bool InstallRun::makeStagingFolder() {
  int error = 0;
  if (!makeFoldersReporting(folder, error)) {
    fail(writeTrouble(formatText(i18n::trf("Couldn't make the folder %s."), folder.c_str()), error));
    return false;
  }
  staging = folder + ".qm-update/";
  const std::string cantWrite = formatText(i18n::trf("Couldn't write in %s. Is the folder read-only, or the disk full?"), folder.c_str());
  if (!makeFoldersReporting(staging, error)) {
    fail(writeTrouble(cantWrite, error));
    return false;
  }
  // Both must take writes now, before anything is compared or downloaded: a staging
  // folder left by an earlier run says nothing of a disk full or read-only since.
  // What the staging folder holds stays for a run that can use it.
  bool folderTakesWrites = probeWrite(folder, updateMarkName(recordName), error);
  if (!folderTakesWrites || !probeWrite(staging, "probe", error)) {
    fail(writeFailureSentence(folder, error, cantWrite, folderTakesWrites ? staging : folder));
    return false;
  }
  return true;
}

// Which entries are missing or damaged, and which of those must be downloaded.
bool InstallRun::compare() {
  const size_t count = list.files.size();
  std::vector<char> isNeeded(count, 0);
  if (!findNeeded(isNeeded)) {
    return false;
  }
  inPlace.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    inPlace[i] = isNeeded[i] ? 0 : 1;
  }
  return queueUnstaged(isNeeded);
}

// Marks the entries missing or damaged in the folder. Files are looked at by a
// thread per core (a repair hashes every file, and the disk or the cache is
// faster than one core's SHA-1); the outcome is the same as taking them one by
// one in list order. False when the run stopped or failed.
bool InstallRun::findNeeded(std::vector<char>& isNeeded) {
  const size_t count = list.files.size();
  // Largest first: the last file a thread takes is then a small one, so no core
  // sits idle while another hashes a big file alone at the end.
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return list.files[a].size > list.files[b].size; });
  std::atomic<size_t> next{0};
  // With a mark left by a cut run no record is trusted: every file is compared by its content.
  const bool repairing = kind == Installer::Repair || markFound;
  auto decide = [&](size_t i) {
    const FileEntry& entry = list.files[i];
    auto prev = previous.find(entry.path);
    return checkWithoutReading(entry, folder, prev != previous.end() ? &prev->second : nullptr, repairing);
  };
  // A thread takes two files at a time and hashes the ones that need it as a
  // pair (sha1FilePair: two files on one core for about the time of one).
  // Neighbours in the order are of about the same size, so little is left to
  // hash alone.
  auto worker = [&] {
    try {
      for (;;) {
        size_t taken = next.fetch_add(2);
        if (taken >= count || stoppedOrFailed()) {
          return;
        }
        size_t toHash[2];
        size_t hashing = 0;
        for (size_t k = taken; k < std::min(taken + 2, count); ++k) {
          size_t i = order[k];
          FetchCheck check = decide(i);
          if (check == FetchCheck::Hash) {
            toHash[hashing++] = i;
          } else {
            isNeeded[i] = check == FetchCheck::Fetch ? 1 : 0;
          }
        }
        std::string sha1[2];
        if (hashing == 2) {
          sha1FilePair(folder + list.files[toHash[0]].path, folder + list.files[toHash[1]].path, sha1[0], sha1[1],
                       cancel.get());
        } else if (hashing == 1) {
          sha1[0] = sha1File(folder + list.files[toHash[0]].path, cancel.get());
        }
        for (size_t h = 0; h < hashing; ++h) {
          isNeeded[toHash[h]] = sha1[h] != list.files[toHash[h]].sha1 ? 1 : 0;
        }
        impl->filesDone.fetch_add(int32_t(std::min(taken + 2, count) - taken));
      }
    } catch (const std::bad_alloc&) {
      fail(i18n::tr(kOutOfMemory));
    } catch (...) {
      fail(i18n::tr(kSomethingWrong));
    }
  };
  // One thread per core: SHA-1 is the work here (the files usually come from the
  // system's cache); 16 keeps a machine of many cores from opening too many files at once.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  threads = unsigned(std::min<size_t>(threads, std::max<size_t>(count, 1)));
  util::runOnThreads(threads, worker);
  return !stoppedOrFailed();
}

// The needed entries in list order, and one per content that no verified copy
// in the staging folder has yet: what the stager brings.
bool InstallRun::queueUnstaged(const std::vector<char>& isNeeded) {
  const size_t count = list.files.size();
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

// Brings what isn't staged yet into the staging folder, each content by its
// cheapest road (upd/stager.h). Choosing the roads reads the old files: part of
// comparing; the downloads are the Downloading phase.
bool InstallRun::stage() {
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->status.neededFiles = int32_t(needed.size());
  }
  StageJob job;
  job.folder = folder;
  job.staging = staging;
  job.base = updateBase();
  job.mirrors = mirrors;
  job.repairing = kind == Installer::Repair;
  job.list = &list;
  job.previous = &previous;
  job.items = queue;
  job.inPlace = inPlace;
  StageHooks hooks;
  hooks.fail = [this](const std::string& text) { failUnlessStopped(text); };
  hooks.moreBytes = [this](uint64_t bytes) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->status.bytesTotal = util::addCapped(impl->status.bytesTotal, bytes);
  };
  hooks.bytesDone = &impl->bytesDone;
  hooks.filesDone = &impl->filesDone;
  hooks.retrying = &impl->retrying;
  hooks.cancel = cancel.get();  // set by a cancel and by every failure (fail, failUnlessStopped)
  Stager stager(job, hooks);
  uint64_t bytes = 0;
  if (!stager.plan(bytes)) {
    return false;
  }
  setPhase(InstallPhase::Downloading, int32_t(queue.size()), bytes);
  return stager.run() && !stoppedOrFailed();
}

void InstallRun::end() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->status.phase != InstallPhase::Done && impl->status.phase != InstallPhase::Failed) {
    impl->status.phase = InstallPhase::Failed;
    if (impl->status.message.empty()) {
      impl->status.message = i18n::tr("Stopped.");
    }
  }
  impl->busy = false;
}

//-----------------------------------------------------------------------------
// [SECTION] Putting files in place
//-----------------------------------------------------------------------------

// Moves source over dest in one replacing step. Where dest lies on another file
// system than the staging folder (a folder of the game linked or mounted from
// another disk) a rename can't do it: the file is copied beside dest first, so
// the step into place is still one rename on dest's own file system. error gets
// the system's error of the step that failed (of a plain move, only a full disk's
// or a refused write's).
bool InstallRun::moveInto(const std::string& source, const std::string& dest, bool runnable, int& error) {
  int moveError = 0;
  if (platform::moveReplace(source, dest, &moveError)) {
    return true;
  }
  if (!platform::isCrossDevice(moveError)) {
    // A full disk or a folder that may not be written is told as such; any other
    // failed move is the usual file in use, and keeps its usual sentence.
    error = platform::isDiskFull(moveError) || platform::isWriteRefused(moveError) ? moveError : 0;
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

// The staged files were written without flushing (a flush per file on the
// download's road would hold every worker up in turn); they are flushed here, all
// in one pass, before any of them replaces a file in the folder. A few threads
// share the pass: most of the data is on its way to the disk by now, and the
// flushes wait on the disk, not on the processor.
bool InstallRun::flushStaged() {
  std::vector<std::string> files;
  {
    std::set<std::string> seen;
    for (const FileEntry* entry : needed) {
      if (seen.insert(entry->sha1).second) {
        files.push_back(staging + entry->sha1);
      }
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto flush = [&files, &next, &failed] {
    for (size_t i = next.fetch_add(1); i < files.size() && !failed.load(); i = next.fetch_add(1)) {
      if (!platform::syncFile(files[i])) {
        failed = true;
      }
    }
  };
  util::runOnThreads(unsigned(std::clamp<size_t>(files.size(), 1, kFlushThreads)), flush);
  if (failed) {
    // A flush doesn't say why; a probe file in the same folder does, for the two
    // causes a player can mend.
    int error = 0;
    (void)probeWrite(staging, "probe", error);
    fail(writeFailureSentence(folder, error, formatText(i18n::trf("Couldn't save the download in %s. Is the disk full?"), staging.c_str()),
                              staging));
    return false;
  }
  return true;
}

// Every folder from `path`'s parent up to the install folder: a folder made for
// the release has its own name in its parent, which must last too.
void addFoldersUpTo(const std::string& folder, const std::string& path, std::set<std::string>& folders) {
  for (std::string at = parentFolderOf(path); at.size() >= folder.size();
       at = parentFolderOf(at.substr(0, at.size() - 1))) {
    if (!folders.insert(at).second || at.size() == folder.size()) {
      break;  // the rest are in already
    }
  }
}

bool InstallRun::place() {
  if (!flushStaged()) {
    return false;
  }
  std::unordered_map<std::string, int> uses;
  for (const FileEntry* entry : needed) {
    ++uses[entry->sha1];
  }

  std::set<std::string> changedFolders;  // flushed before the record claims their files
  std::set<std::string> made;            // folders already made (or found) for an earlier entry
  for (const FileEntry* entry : needed) {
    if (!makeWayFor(*entry, made)) {
      return false;
    }
    addFoldersUpTo(folder, folder + entry->path, changedFolders);
    // The last entry of a content takes the staged file itself; the others take a
    // copy (flushed to the disk), so the staged file stays for the next one.
    if (!placeOne(*entry, --uses[entry->sha1] == 0)) {
      return false;
    }
    impl->filesDone.fetch_add(1);
  }

  // The files' data went to the disk before they were placed (flushStaged, or
  // the copies); their new names must too, before the record says they are there.
  for (const std::string& changed : changedFolders) {
    (void)platform::syncFolder(changed);  // a folder that can't be flushed only weakens what a power cut keeps
  }
  return true;
}

// The entry's folders made (clearing a dropped file in their way), and a dropped
// folder where the file goes cleared. False when the run failed.
bool InstallRun::makeWayFor(const FileEntry& entry, std::set<std::string>& made) {
  std::string dest = folder + entry.path;
  size_t cut = dest.rfind('/');
  if (cut != std::string::npos) {
    std::string parent = dest.substr(0, cut);
    if (!parent.empty() && made.count(parent) == 0) {
      int error = 0;
      if (!makeFoldersReporting(parent, error) && !(clearWay(entry.path) && makeFoldersReporting(parent, error))) {
        fail(writeTrouble(formatText(i18n::trf("Couldn't make the folder %s."), parent.c_str()), error));
        return false;
      }
      made.insert(parent);
    }
  }
  platform::FileInfo there;
  if (platform::fileInfo(dest, there) && there.isFolder) {
    (void)clearWay(entry.path);  // the move below reports it if the folder stays
  }
  return !stoppedOrFailed();  // false: the mark couldn't be written while clearing the way
}

// Puts the entry's staged content in place: the staged file itself when `last`,
// else a copy of it. False when the run failed.
bool InstallRun::placeOne(const FileEntry& entry, bool last) {
  std::string dest = folder + entry.path;
  std::string staged = staging + entry.sha1;
  std::string source = staged;
  int error = 0;
  if (!last) {
    source = uniqueTempPath(staged);
    if (!platform::copyFileSynced(staged, source, &error)) {
      (void)platform::removeFile(source);  // best effort; the staging folder is cleared at the end
      fail(placeFailureSentence(folder, entry.path, error));
      return false;
    }
  }

  // Runnable before it takes its place: a crash right after the rename must not
  // leave a program that can't be started.
  bool self = kind == Installer::Launcher && foldCase(entry.path) == foldCase(ownName);
  bool runnable = entry.xFlag || self;
  if (runnable) {
    (void)platform::setExecutable(source);  // our own fresh file; a failure shows when it is started
  }
  if (!beforeChange()) {
    if (!last) {
      (void)platform::removeFile(source);  // best effort, as below
    }
    return false;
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
    fail(placeFailureSentence(folder, entry.path, error));
    return false;
  }
  return true;
}

// A release may put a file where the previous one had a folder, or a folder where
// it had a file. What stands in the way is removed first when it is the previous
// release's own and dropped by this one (removeDropped would delete it anyway): a
// file in the place of one of the path's folders, or a folder in the place of the
// file holding only such files. True when something was cleared.
bool InstallRun::clearWay(const std::string& path) {
  if (earlier.empty()) {
    return false;
  }
  bool cleared = false;
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string component = path.substr(0, slash);
    if (droppedAt(component)) {
      if (!beforeChange()) {
        return false;
      }
      cleared = platform::removeFile(folder + component) || cleared;
    }
  }
  std::string inside = path + "/";
  std::vector<std::string> folders;
  for (auto at = earlier.lower_bound(inside); at != earlier.end() && at->first.compare(0, inside.size(), inside) == 0;
       ++at) {
    const std::string& relative = at->first;
    if (!droppedAt(relative)) {
      continue;
    }
    if (!beforeChange()) {
      return false;
    }
    cleared = platform::removeFile(folder + relative) || cleared;
    for (size_t slash = relative.rfind('/'); slash != std::string::npos && slash >= path.size();
         slash = slash == 0 ? std::string::npos : relative.rfind('/', slash - 1)) {
      folders.push_back(relative.substr(0, slash));
    }
  }
  // The path itself too: a run cut after it made the folder may have left it empty.
  folders.push_back(path);
  // Deepest first; a folder that still holds something of the player's stays.
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& f : folders) {
    (void)platform::removeFolder(folder + f);  // not empty: left, and the placing reports it
  }
  return cleared;
}

// A file an earlier release put at `relative` that this one drops: the new list
// doesn't name the path, and a file is there with the size the previous record
// or the mark of a cut run gave it (a file the player changed is kept).
bool InstallRun::droppedAt(const std::string& relative) {
  if (kept.count(foldCase(relative)) != 0) {
    return false;
  }
  auto sizes = earlier.find(relative);
  platform::FileInfo info;
  return sizes != earlier.end() && platform::fileInfo(folder + relative, info) && !info.isFolder &&
         std::find(sizes->second.begin(), sizes->second.end(), info.size) != sizes->second.end();
}

// Files the previous release had and this one hasn't are deleted, but only
// while they still have the recorded size: a file the player changed is kept.
// After a cut run the files of the list in its mark count as the previous
// release's too. False when the mark couldn't be written first.
bool InstallRun::removeDropped() {
  for (const auto& [path, sizes] : earlier) {
    if (kept.count(foldCase(path)) != 0) {
      continue;
    }
    if (kind == Installer::Launcher && foldCase(path) == foldCase(ownName)) {
      // The running launcher is never deleted, even when the new release calls
      // its program otherwise: it is moved to be the new program's ".old", which
      // the new program deletes when it starts.
      if (!program.empty() && foldCase(program) != foldCase(folder + path)) {
        if (!beforeChange()) {
          return false;
        }
        (void)platform::moveReplace(folder + path, program + ".old");  // left where it is if it won't move
      }
      continue;
    }
    if (droppedAt(path)) {
      if (!beforeChange()) {
        return false;
      }
      (void)platform::removeFile(folder + path);  // a file that won't go is merely left behind
    }
  }
  return true;
}

// Before each change in the folder that a power cut could catch half done: the
// update mark first, once per run, flushed (a run that changes nothing makes
// none), then the tests' cut point.
bool InstallRun::beforeChange() {
  void (*hook)() = changeHook.load();
  if (!markMade) {
    if (hook != nullptr) {
      hook();
    }
    int error = 0;
    if (!writeUpdateMark(folder, recordName, listText, markLeft, &error)) {
      fail(writeTrouble(formatText(i18n::trf("Couldn't write in %s."), folder.c_str()), error));
      return false;
    }
    markMade = true;
  }
  if (hook != nullptr) {
    hook();
  }
  return true;
}

// The record is written last, whole, and through the staging folder, so that a
// run cut off at any moment leaves either the old record or the new one.
bool InstallRun::writeRecord() {
  if (hasPrevious && needed.empty() && recordText == listText) {
    // Nothing was placed and the record already says exactly this (a repair of an
    // intact game): it is on the disk as it is, so there is nothing to write or flush.
  } else {
    std::string part = staging + "record.part";
    int error = 0;
    void (*hook)() = changeHook.load();
    if (hook != nullptr) {
      hook();
    }
    if (!platform::writeFileSynced(part, listText, &error) ||
        !platform::moveReplace(part, folder + recordName, &error)) {
      (void)platform::removeFile(part);  // best effort; the staging folder is cleared at the next run's end
      fail(writeTrouble(formatText(i18n::trf("Couldn't write %s%s."), folder.c_str(), recordName.c_str()), error));
      return false;
    }
    (void)platform::syncFolder(folder);  // the record's data is on the disk; this makes its name last
  }
  // The record is on the disk: the serial it came with becomes the folder's floor
  // (never lowered), then the mark goes. A cut before that leaves the mark, and
  // the next run compares every file once more.
  if (hasSerial && !keyHex.empty()) {
    (void)writeSerialFloor(folder, recordName, keyHex, serial);  // the site memory still counts without it
  }
  if (markMade || markFound) {
    void (*hook)() = changeHook.load();
    if (hook != nullptr) {
      hook();
    }
    (void)removeUpdateMark(folder, recordName);  // one left behind only costs the next run a full comparison
  }
  return true;
}

void InstallRun::clearStaging() {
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
  // The serial is read before the list: a check that ends in between can only
  // make it the older one, and a floor is never lowered. A repair keeps the
  // floor as it is: its list is the record, not a manifest's.
  uint64_t serial = 0;
  bool hasSerial = kind != Repair && checker.acceptedSerial(serial);
  std::string folder;
  std::string listText;
  switch (kind) {
    case Launcher:
      folder = checker.setup().launcherFolder;
      listText = checker.launcherList();  // the checker's lock is released on return
      break;
    case Repair:
      folder = gameFolder();  // its record is read by the run, off the caller's thread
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
  auto run = std::make_shared<InstallRun>();
  run->impl = impl_;
  run->cancel = cancel;
  run->kind = kind;
  run->folder = folder;
  run->listText = std::move(listText);
  run->launcherExe = checker.setup().launcherExe;
  run->hasSerial = hasSerial;
  run->serial = serial;
  run->keyHex = checker.setup().floorKey();
  run->mirrors = checker.mirrors();
  std::thread([run] { run->go(); }).detach();
}

void setChangeHookForTesting(void (*hook)()) { changeHook.store(hook); }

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
