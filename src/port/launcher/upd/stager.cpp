// The stager's run: six workers take the items' tasks from one queue; a road
// that fails queues the item's next one. The plan is stager_plan.cpp, the roads
// stager_roads.cpp, their downloads stager_download.cpp (stager_impl.h lists them).
#include "upd/stager.h"

#include <new>

#include "upd/install_state.h"
#include "upd/stager_impl.h"
#include "util/threads.h"

namespace upd {

using namespace staging;

const char* const kUpdOutOfMemory = i18n::N_("The computer ran out of memory during the update.");
const char* const kUpdSomethingWrong = i18n::N_("Something went wrong during the update.");

bool Stager::run() {
  Impl& s = *impl_;
  if (s.items.empty()) {
    return !s.stopped();
  }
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
    s.queue.push(Task{Road::Chunks, nullptr, &task});
  }

  // The run's own thread is one of the workers.
  util::runOnThreads(kWorkers, [&s] { s.worker(); });
  return !s.stopped();
}

void Stager::Impl::worker() {
  Task task;
  const std::function<bool()> stop = stopWatch();
  while (queue.pop(task, stop)) {
    // Anything thrown here would end the process; it ends the run instead.
    try {
      execute(task);
    } catch (const std::bad_alloc&) {
      hooks.fail(i18n::tr(kUpdOutOfMemory));
    } catch (...) {
      hooks.fail(i18n::tr(kUpdSomethingWrong));
    }
    queue.done();
  }
}

void Stager::Impl::execute(const Task& task) {
  if (stopped()) {
    return;
  }
  switch (task.road) {
    case Road::Copy:
      runCopy(*task.item);
      return;
    case Road::Object:
      runObject(*task.item);
      return;
    case Road::Patch:
      runPatch(*task.item);
      return;
    case Road::Chunks:
      break;
  }
  if (task.chunk != nullptr) {
    runChunk(*task.chunk);
  } else {
    runLocalChunks(*task.item);
  }
}

// Queues the item's current road. The first time, the chunk road's downloads
// are already queued, shared with other items; after a fall-back each chunk the
// item needs gets a task of its own.
void Stager::Impl::startRoad(Item& item, bool first) {
  Road road = item.roads.front();
  if (road != Road::Chunks) {
    queue.push(Task{road, &item, nullptr});
    return;
  }
  item.chunkFailed = false;
  // The local chunks' task is counted first, so no chunk task can see the count
  // reach zero before everything for the item is queued.
  item.pending.fetch_add(1);
  if (!first) {
    const FileEntry& entry = *item.entry;
    uint64_t offset = 0;
    for (size_t i = 0; i < entry.chunks.size(); ++i) {
      const ChunkRef& chunk = entry.chunks[i];
      if (!item.present[i] && locals.count(hashKey(chunk.sha256)) == 0) {
        queueChunk(item, chunk, offset);
      }
      offset += chunk.length;
    }
  }
  queue.push(Task{Road::Chunks, &item, nullptr});
}

// A download of one chunk for this item alone, counted into its pending tasks.
void Stager::Impl::queueChunk(Item& item, const ChunkRef& chunk, uint64_t offset) {
  std::lock_guard<std::mutex> lock(chunkTasksMutex);
  chunkTasks.push_back(ChunkTask{chunk.sha256, chunk.length, chunk.packed, {{&item, offset}}});
  item.pending.fetch_add(1);
  queue.push(Task{Road::Chunks, nullptr, &chunkTasks.back()});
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
  if (stopped()) {
    return;
  }
  Road failed = item.roads.front();
  if (failed == Road::Object || item.roads.size() < 2) {
    hooks.fail(formatText(i18n::trf("Couldn't download the update. %s"), cause.c_str()));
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
      job.folder, error, formatText(i18n::trf("Couldn't download the update. Couldn't save the download in %s. Is the disk full?"), job.staging.c_str()),
      job.staging));
}

}  // namespace upd
