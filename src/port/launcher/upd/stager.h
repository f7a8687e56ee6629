// The installer's download phase: brings every content a run needs into the
// staging folder (as staging + SHA-1), each by the cheapest road the site and
// the folder offer, and checks each one whole (size and SHA-1) before it counts.
//
// The roads, cheapest first once their sizes are known (what is already staged
// from an earlier run is not counted again):
//   copy    a file already in the folder has this content (another path, or a
//           file the previous record lists): copied, nothing downloaded;
//   patch   a patch from the exact content at the same path (its SHA-1 checked),
//           downloaded and applied with that file mapped as its reference;
//   chunks  the chunks the folder's files don't have (found by cutting the old
//           file at the same path the way the publisher cut the new one, and from
//           the previous record's chunk lists), downloaded one by one and written
//           with the local ones into staging + SHA-1 + ".build";
//   object  the whole-file zlib object, inflated and hashed as it arrives,
//           straight into its staged file.
// A road that fails (a damaged chunk or patch on the site, a local file that
// isn't what it claimed) falls back to the next; only the object's failure ends
// the run. Two failures are no road's: a write here that fails (a full disk, a
// folder that may not be written) ends the run at once with the sentence for its
// cause (upd/install_state.h), keeping everything downloaded and verified, for
// every road writes to the same disk; and a request the web client refuses
// before sending it ends the run without the retry rule's waits. Nothing a run
// got is lost when it stops: objects and patches download into ".part" files
// that the next attempt resumes with a range request (If-Range with the
// validator the site gave, read back only in HTTP's form: a ".part.tag" holding
// anything else drops its part, and the file comes whole), and a ".build" file
// keeps every chunk written into it, found again by its hash. Every list hash
// that names a file here or a request is checked to be lower-case hex of its
// length where it is used, whoever read the list.
// Staged files are not flushed here: the installer flushes them all in one pass
// before it places any (each is checked by its hash whenever it is used).
//
// Threads: run() blocks its caller; six workers do the work. The hooks are
// called from any of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "upd/file_list.h"

namespace upd {

// The run's sentences for trouble of the computer's own, shared with the installer.
extern const char* const kUpdOutOfMemory;
extern const char* const kUpdSomethingWrong;

struct StageHooks {
  std::function<void(const std::string&)> fail;     // ends the run (first failure wins) and sets `cancel`
  std::function<void(uint64_t)> moreBytes;          // a fallback adds to the bytes to download
  std::atomic<uint64_t>* bytesDone = nullptr;       // bytes really downloaded
  std::atomic<int32_t>* filesDone = nullptr;        // contents staged
  std::atomic<int>* retrying = nullptr;             // downloads waiting to try again
  // The run's stop flag: set by a cancel and by `fail`, so one failure stops
  // every worker. The retry waits, the hashing and the downloads watch it too.
  const std::atomic<bool>* cancel = nullptr;

  // The run was cancelled or has failed.
  bool stopped() const { return cancel != nullptr && cancel->load(); }
};

struct StageJob {
  std::string folder;   // the install folder, ending in '/'
  std::string staging;  // folder + ".qm-update/"
  std::string base;     // the update site's address, ending in '/'
  // Mirrors of the site's content (upd/file_list.h). Downloads are spread over the
  // base and these, by item; a base that refuses the connection, answers with an
  // error status, takes too long or sends bytes whose hash is wrong is set aside
  // for the run and the download goes on from another before the retry rule counts
  // a failure. With every base set aside the rule and its sentences are as with one.
  // Everything is checked by its hash as ever, so no base can place a wrong byte.
  std::vector<std::string> mirrors;
  bool repairing = false;
  const FileList* list = nullptr;                          // the list being installed
  const std::map<std::string, FileEntry>* previous = nullptr;  // the previous record by path (may be empty)
  std::vector<const FileEntry*> items;  // one entry per content to stage (none staged yet)
  std::vector<char> inPlace;            // per list entry: already right in the folder
};

class Stager {
 public:
  Stager(const StageJob& job, const StageHooks& hooks);
  ~Stager();

  // Looks at the folder and the staging folder and picks each item's road (reads
  // old files: part of comparing). The bytes the chosen roads will download.
  // False when the run stopped meanwhile.
  bool plan(uint64_t& bytes);
  // Stages every item; false when the run stopped or failed (the hooks said why).
  bool run();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace upd
