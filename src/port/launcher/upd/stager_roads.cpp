// The stager's roads: copy, object, patch, chunks (upd/stager.h says when each
// is taken). Each ends in staged(), fallBack() or a failure of the run.
#include <algorithm>

#include "net/web.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "upd/stager_impl.h"
#include "util/bytes.h"
#include "util/sha1.h"
#include "util/text.h"

namespace upd {

using namespace staging;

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
  fallBack(item, i18n::tr(kMismatch));
}

void Stager::Impl::runObject(Item& item) {
  const FileEntry& entry = *item.entry;
  Download d;
  d.path = "objects/" + entry.sha1.substr(0, 2) + "/" + entry.sha1;
  d.spread = spreads.fetch_add(1);
  d.size = entry.packedSize;
  // The most bytes the object may bring: its stated packed size, or zlib's worst
  // case for its size (stored blocks: 5 bytes per 16 KiB and the stream's 6).
  d.limit = entry.packedSize != 0
                ? entry.packedSize
                : util::addCapped(entry.size, (entry.size >> 12) + (entry.size >> 14) + (entry.size >> 25) + 13);
  // Inflated and hashed as it comes, straight into its staged file. The packed
  // bytes are kept beside it in a .part file too, so that a run stopped half-way
  // resumes from them; an object small enough to be fetched again in a moment
  // isn't worth the two files.
  d.part = d.limit >= kKeepPartFrom ? path(item, ".part") : std::string();
  Inflating inflating;
  inflating.path = path(item, ".tmp");
  inflating.size = entry.size;
  d.inflating = &inflating;
  DownloadOutcome result;
  bool ok = downloadWithRetries(d, result, [&](DownloadOutcome& verdict) {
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
    verdict.cause = i18n::tr(kMismatch);
    if (!stopped() && !d.part.empty()) {
      removePart(d.part);  // damaged (or cut, when the site states no size): fetched again from its start
    }
    return false;
  });
  if (ok) {
    if (!d.part.empty()) {
      removePart(d.part);  // done with; clearing the staging folder would remove it anyway
    }
    staged(item);
    return;
  }
  (void)inflating.inflater.finish(std::string());  // closes the file, which is of no use now
  (void)platform::removeFile(inflating.path);      // best effort; the staging folder is cleared at the end
  if (stopped()) {
    return;
  }
  if (result.local) {
    failWrite(result.error);
    return;
  }
  fallBack(item, result.cause);
}

namespace {

// How the patch road ended, and so what becomes of the downloaded patch.
enum class PatchEnd {
  Staged,       // applied and staged: the patch is done with
  Stopped,      // the run stopped: the patch stays for the next run
  WriteFailed,  // a write here failed: the patch was right, the disk wasn't; it stays
  Unavailable,  // no answer for good: the run ends like any download; what arrived stays
  Damaged,      // the site's copy is bad, or it fits no file here: dropped, and the next road taken
};

// What patches being applied hold: one segment's window (the whole file when
// smaller) and a little more; never more than kPatchMemory.
uint64_t patchWeight(const FileEntry& entry) { return std::min<uint64_t>(entry.size, kPatchSegment) + kPatchOverhead; }

}  // namespace

void Stager::Impl::runPatch(Item& item) {
  const std::string part = patchPart(*item.patch);
  PatchEnd end = PatchEnd::Staged;
  std::string cause = i18n::tr(kMismatch);
  int error = 0;
  DownloadOutcome result;
  WriteFailure failure;
  if (!fetchPatch(item, part, result)) {
    cause = result.cause;
    error = result.error;
    end = stopped()         ? PatchEnd::Stopped
          : result.local    ? PatchEnd::WriteFailed
          : !result.damaged ? PatchEnd::Unavailable
                            : PatchEnd::Damaged;
  } else if (!applyFetchedPatch(item, part, failure)) {
    error = failure.error;
    end = stopped() ? PatchEnd::Stopped : failure.failed ? PatchEnd::WriteFailed : PatchEnd::Damaged;
  }

  // The one way out of the patch road.
  switch (end) {
    case PatchEnd::Staged:
      removePart(part);
      staged(item);
      return;
    case PatchEnd::Stopped:
      return;
    case PatchEnd::WriteFailed:
      failWrite(error);
      return;
    case PatchEnd::Unavailable:
      hooks.fail(formatText(i18n::trf("Couldn't download the update. %s"), cause.c_str()));
      return;
    case PatchEnd::Damaged:
      removePart(part);
      fallBack(item, cause);
      return;
  }
}

// Downloads the item's patch into `part` and checks its SHA-256. A patch that
// arrives damaged is not tried again: the site's copy is bad, so another road is
// taken. A patch of a large file waits for its turn first.
bool Stager::Impl::fetchPatch(Item& item, const std::string& part, DownloadOutcome& result) {
  const PatchRef& patch = *item.patch;
  util::BudgetShare turn(largePatchTurn);
  if (item.entry->size > kLargePatchFile && !turn.take(1, stopWatch())) {
    return false;  // the run stopped while waiting
  }
  Download d;
  d.path = "patches/" + patch.sha256.substr(0, 2) + "/" + patch.sha256;
  d.spread = spreads.fetch_add(1);
  d.part = part;
  d.size = patch.size;
  d.limit = patch.size;
  d.damagedEnds = true;
  return downloadWithRetries(d, result, [&](DownloadOutcome& verdict) {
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
    verdict.cause = i18n::tr(kMismatch);
    return false;
  });
}

// Applies the downloaded patch with the old file mapped as the reference, the
// result written and hashed on the way, and stages it when it is the content.
// False with `failure` set when a write here failed; the temporary result is
// removed whenever it isn't staged.
bool Stager::Impl::applyFetchedPatch(Item& item, const std::string& part, WriteFailure& failure) {
  const FileEntry& entry = *item.entry;
  util::BudgetShare memory(patchMemory);
  if (!memory.take(patchWeight(entry), stopWatch())) {
    return false;  // the run stopped while waiting
  }
  platform::MappedFile reference;
  File in = openStream(part, "rb");
  const std::string tmp = path(item, ".tmp");
  File out{nullptr, std::fclose};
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
    applied = applyPatch(read, item.patch->size, reference.data(), reference.size(), write, hooks.cancel);
  }
  reference.close();
  in.reset();
  memory.release();
  bool whole = applied && written == entry.size && hash.finishHex() == entry.sha1;
  if (whole && closeStaged(out, failure) && moveStaged(tmp, path(item, ""), failure)) {
    return true;
  }
  out.reset();
  (void)platform::removeFile(tmp);  // best effort; the staging folder is cleared at the end
  return false;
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
  for (size_t i = 0; i < entry.chunks.size() && !stopped(); ++i) {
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
    if (hooks.moreBytes) {
      hooks.moreBytes(chunk.packed);
    }
    queueChunk(item, chunk, at);
  }
  if (failure.failed) {
    failWrite(failure.error);
  }
  chunkDone(item);
}

void Stager::Impl::runChunk(ChunkTask& task) {
  std::string content;
  bool good = false;
  if (!fetchChunk(task, content, good)) {
    return;  // the run ends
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

// Downloads one chunk and checks it; `good` when `content` is the chunk. A
// damaged or missing chunk on the site leaves `good` false: its items take
// another road. False when the run stopped or ended here (no answer for good,
// or a request refused before it was sent).
bool Stager::Impl::fetchChunk(ChunkTask& task, std::string& content, bool& good) {
  const std::string hex = hexOf(task.hash);
  const std::string path = "chunks/" + hex.substr(0, 2) + "/" + hex;
  size_t base = pickBase(spreads.fetch_add(1));
  int attempt = 0;
  int waited = 0;
  good = false;
  while (!stopped()) {
    const std::string url = bases[base] + path;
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
      return true;
    }
    if (hooks.bytesDone != nullptr) {
      hooks.bytesDone->fetch_sub(std::min(seen, hooks.bytesDone->load()));  // not kept: not downloaded
    }
    bool unavailable = response.status == 0 || response.status >= 500 || response.status == 429;
    if (!stopped() && moveAway(base)) {
      continue;  // this base failed it (no answer, an error status, wrong bytes): another one takes it
    }
    if (response.notSent) {
      // Refused here (the site's address): no road can do better, and no wait helps.
      hooks.fail(formatText(i18n::trf("Couldn't download the update. %s"), response.error.c_str()));
      return false;
    }
    if (!unavailable) {
      return true;  // a damaged or missing chunk on the site
    }
    if (stopped() || !shouldRetry(response.status, attempt, waited, hooks.cancel, *hooks.retrying)) {
      // No answer for good: the run ends like any download; the next one resumes.
      if (!stopped()) {
        hooks.fail(formatText(i18n::trf("Couldn't download the update. %s"),
                   (!response.error.empty() ? response.error : formatText(i18n::trf("The update site answered %d."), response.status)).c_str()));
      }
      return false;
    }
    ++attempt;
  }
  return true;  // stopped: the owners see it in chunkDone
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
      (void)closeStaged(item.build, failure);  // a failure is in `failure`, told just below
      item.build.reset();
    }
  }
  if (stopped()) {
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
  fallBack(item, i18n::tr(kMismatch));
}

}  // namespace upd
