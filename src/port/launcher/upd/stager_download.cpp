// The resumable download objects and patches go through: one attempt
// (Attempt, Stager::Impl::download) and the tries around it (downloadWithRetries).
#include <algorithm>

#include "net/web.h"
#include "platform/platform.h"
#include "upd/stager_impl.h"
#include "util/text.h"

namespace upd {

using namespace staging;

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

// One attempt of a download, in steps: what an earlier attempt kept, the
// request, each part of the answer as it comes, and what the answer means.
// A step run before the request that returns false has settled `outcome_`; the
// answer's steps return false to stop the web client, and `judge` settles it.
class Attempt {
 public:
  Attempt(const Download& d, const std::string& url, const StageHooks& hooks)
      : d_(d), url_(url), hooks_(hooks), keep_(!d.part.empty()), tagPath_(keep_ ? d.part + ".tag" : std::string()) {}

  DownloadOutcome run() {
    if (!takeKept() || !openPartFile()) {
      return outcome_;
    }
    std::vector<std::string> headers;
    if (resuming_) {
      headers.push_back("Range: bytes=" + std::to_string(have_) + "-");
      headers.push_back("If-Range: " + tag_);
    }
    outcome_.ranged = resuming_;
    written_ = have_;
    WebStream stream;
    stream.head = [this](const WebHead& head) { return takeHead(head); };
    stream.body = [this](const char* data, size_t bytes) { return takeBody(data, bytes); };
    WebProgress progress = [this](uint64_t done, uint64_t) { count(done); };
    WebResponse response = webGetStream(url_, headers, d_.limit, hooks_.cancel, stream, progress);
    return judge(response);
  }

 private:
  bool takeKept();
  bool replayKept();
  bool openPartFile();
  bool takeHead(const WebHead& head);
  bool startWhole(const WebHead& head);
  bool takeBody(const char* data, size_t bytes);
  void count(uint64_t done);
  DownloadOutcome judge(const WebResponse& response);

  // A write here failed: `local`, never a network failure.
  bool writeFailed() {
    outcome_.local = true;
    outcome_.error = failure_.error;
    return false;
  }
  bool inflaterFailed() {
    failure_.set(d_.inflating->inflater.writeError());
    return writeFailed();
  }
  // What is here (or came) doesn't fit the file: dropped, and asked for whole next time.
  bool dropped(const char* cause) {
    if (keep_) {
      removePart(d_.part);
    }
    outcome_.status = 200;  // a wrong answer, for the retry rule
    outcome_.damaged = true;
    outcome_.cause = cause;
    return false;
  }

  const Download& d_;
  const std::string& url_;
  const StageHooks& hooks_;
  const bool keep_;
  const std::string tagPath_;
  DownloadOutcome outcome_;
  WriteFailure failure_;
  File file_{nullptr, std::fclose};
  uint64_t have_ = 0;  // bytes an earlier attempt kept
  std::string tag_;    // their validator
  bool resuming_ = false;
  int kept_ = 0;             // 200 or 206 once the head said the body is ours; 0: the body is dropped
  bool badRange_ = false;    // what came is not the rest of what is here, or more than the file may be
  bool rejected_ = false;    // the inflater found the stream damaged
  uint64_t written_ = 0;     // bytes in the part
  uint64_t counted_ = 0;     // this attempt's bytes in bytesDone
};

// What an earlier attempt kept: resumed only with the validator it was kept
// under (only in HTTP's form: without one the kept bytes can't be vouched for,
// and the file starts afresh), and for an object only when the inflater takes
// them as its start.
bool Attempt::takeKept() {
  resuming_ = keep_ && regularSize(d_.part, have_) && have_ > 0;
  if (resuming_) {
    tag_ = readPartTag(tagPath_);
    if (tag_.empty() || have_ > d_.limit || (d_.size != 0 && have_ > d_.size)) {
      removePart(d_.part);
      resuming_ = false;
    }
  }
  if (!resuming_) {
    have_ = 0;
  }
  if (d_.inflating != nullptr && !d_.inflating->restart()) {
    return inflaterFailed();
  }
  if (resuming_ && d_.inflating != nullptr && !replayKept()) {
    return false;
  }
  if (resuming_ && d_.size != 0 && have_ == d_.size) {
    outcome_.ok = true;  // whole from an earlier run
    return false;
  }
  return true;
}

bool Attempt::replayKept() {
  bool rejected = false;
  if (replay(d_.part, have_, d_.inflating->inflater, rejected)) {
    return true;
  }
  if (d_.inflating->inflater.writeFailed()) {
    return inflaterFailed();
  }
  if (rejected) {
    return dropped(i18n::tr(kMismatch));  // what an earlier run kept isn't the start of this object
  }
  resuming_ = false;  // unreadable: fetched whole
  have_ = 0;
  if (!d_.inflating->restart()) {
    return inflaterFailed();
  }
  return true;
}

// `part` is written as the bytes come, not flushed: a killed run keeps what the
// system was given, and what it kept is checked by the content's hash in the end.
bool Attempt::openPartFile() {
  if (!keep_) {
    return true;
  }
  file_ = openPart(d_.part, resuming_ ? "ab" : "wb");
  if (!file_) {
    failure_.setFromLastCall();
    return writeFailed();
  }
  return true;
}

bool Attempt::takeHead(const WebHead& head) {
  if (head.status == 206) {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t total = 0;
    if (!resuming_ || !parseContentRange(head.contentRange, first, last, total) || first != have_ ||
        (d_.size != 0 && total != d_.size) || total > d_.limit) {
      badRange_ = true;  // not the rest of what is here
      return false;
    }
    kept_ = 206;
    return true;
  }
  if (head.status != 200) {
    return true;  // the status tells; its body is dropped
  }
  if (!startWhole(head)) {
    return false;
  }
  kept_ = 200;
  return true;
}

// A whole answer (the site ignored the range, or the file changed): start again
// from its first byte, and keep its validator for a later resume. A weak ETag
// can't be used with If-Range; a date can.
bool Attempt::startWhole(const WebHead& head) {
  if (resuming_) {
    file_ = openPart(d_.part, "wb");
    resuming_ = false;
    written_ = 0;
    if (!file_) {
      failure_.setFromLastCall();
      return false;
    }
    if (d_.inflating != nullptr && !d_.inflating->restart()) {
      failure_.set(d_.inflating->inflater.writeError());
      return false;
    }
  }
  if (keep_) {
    std::string validator = head.etag.compare(0, 2, "W/") == 0 ? std::string() : head.etag;
    if (validator.empty()) {
      validator = head.lastModified;
    }
    (void)platform::removeFile(tagPath_);  // an old one must not outlive a failed write below
    if (!validator.empty() && !writePlain(tagPath_, validator, failure_)) {
      return false;
    }
  }
  return true;
}

bool Attempt::takeBody(const char* data, size_t bytes) {
  if (kept_ == 0) {
    return true;
  }
  if (bytes > d_.limit - written_) {
    badRange_ = true;  // more than the file may be
    return false;
  }
  // Handed to the system piece by piece (not held in the stream's buffer): a run
  // killed now keeps every byte it was given.
  if (file_ && (std::fwrite(data, 1, bytes, file_.get()) != bytes || std::fflush(file_.get()) != 0)) {
    failure_.setFromLastCall();
    return false;
  }
  if (d_.inflating != nullptr && !d_.inflating->inflater.take(data, bytes)) {
    if (d_.inflating->inflater.writeFailed()) {
      failure_.set(d_.inflating->inflater.writeError());
    } else {
      rejected_ = true;
    }
    return false;
  }
  written_ += bytes;
  return true;
}

void Attempt::count(uint64_t done) {
  if (kept_ != 0 && done > counted_ && hooks_.bytesDone != nullptr) {
    hooks_.bytesDone->fetch_add(done - counted_);
    counted_ = done;
  }
}

DownloadOutcome Attempt::judge(const WebResponse& response) {
  if (!keep_ && response.status != 200 && hooks_.bytesDone != nullptr) {
    // Nothing of a cut answer is kept: its bytes will come again, and count then.
    hooks_.bytesDone->fetch_sub(std::min(counted_, hooks_.bytesDone->load()));
    counted_ = 0;
  }
  if (keep_ && file_) {
    (void)closeWritten(file_, failure_);  // a failure is in failure_, told just below
  }
  outcome_.status = response.status;
  if (failure_.failed) {
    writeFailed();
  } else if (response.notSent) {
    // Refused here, before anything went out: not the network's doing, so not
    // tried again as if it were. What the request was made from is dropped.
    outcome_.notSent = true;
    outcome_.cause = response.error;
    if (keep_) {
      removePart(d_.part);
    }
  } else if (rejected_) {
    dropped(i18n::tr(kMismatch));  // not the object's stream
  } else if (badRange_ || response.tooLarge || response.status == 416 ||
             (kept_ != 0 && response.status != 0 && d_.size != 0 && written_ != d_.size)) {
    dropped(i18n::tr(kWrongSize));  // what came doesn't fit what is here
  } else if (response.status == 0) {
    outcome_.cause = response.error;  // what arrived stays in the part for the next attempt
  } else if (kept_ == 0) {
    outcome_.damaged = response.status < 500 && response.status != 429;  // missing on the site, say
    outcome_.cause = formatText(i18n::trf("The update site answered %d."), response.status);
  } else {
    outcome_.ok = true;
  }
  outcome_.counted = counted_;
  return outcome_;
}

}  // namespace

// One attempt at bringing url (a base + d.path) into d.part, going on from what is already there
// when the site's validator for it is known. ok once the part is whole. With
// d.inflating, every byte of the file, from its first, also goes through that
// inflater as it comes (what an earlier attempt kept first, read back from the
// part): ok then also means the inflater has had all of it. An empty d.part
// keeps nothing on the disk: a stopped attempt starts again from the first byte.
// A write here that fails is `local`, never a network failure: asking again can't help.
DownloadOutcome Stager::Impl::download(const Download& d, const std::string& url) {
  Attempt attempt(d, url, hooks);
  return attempt.run();
}

size_t Stager::Impl::pickBase(size_t spread) {
  std::lock_guard<std::mutex> lock(basesMutex);
  const size_t n = bases.size();
  for (size_t i = 0; i < n; ++i) {
    size_t base = (spread + i) % n;
    if (!setAside[base]) {
      return base;
    }
  }
  return spread % n;
}

bool Stager::Impl::moveAway(size_t& base) {
  std::lock_guard<std::mutex> lock(basesMutex);
  setAside[base] = 1;
  const size_t n = bases.size();
  for (size_t i = 1; i < n; ++i) {
    size_t next = (base + i) % n;
    if (!setAside[next]) {
      base = next;
      return true;
    }
  }
  return false;
}

// Tries a download until its part is whole and `check` accepts it, the run
// stops, or the retry rule gives up (`check` says why a whole file isn't right:
// its cause, or a write here that failed). A failure that may be the base's (no
// answer, an error status, a wrong answer, a request refused here) first sets
// that base aside and moves the download to another, when one is left, without
// counting a try; the bytes of an answer dropped then join the total, as a road's
// fallback adds its own. With d.damagedEnds, an answer that
// came but was wrong ends the tries at once, with `damaged` set. A write here
// that failed ends them at once too (`local`), and so does a request refused
// before it was sent (`notSent`), after one fresh request without the resumed
// part's range. `result` holds the last attempt's outcome.
bool Stager::Impl::downloadWithRetries(const Download& d, DownloadOutcome& result,
                                       const std::function<bool(DownloadOutcome&)>& check) {
  int attempt = 0;
  int waited = 0;
  bool afresh = false;
  size_t base = pickBase(d.spread);
  for (;;) {
    if (stopped()) {
      return false;
    }
    result = download(d, bases[base] + d.path);
    const uint64_t counted = result.counted;
    if (result.ok) {
      DownloadOutcome verdict;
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
    if (result.notSent && result.ranged && !afresh) {
      afresh = true;  // the part is gone: the next request asks for the whole file, plainly
      continue;
    }
    bool baseFailed = result.notSent || result.damaged || result.status == 0 || result.status >= 400;
    if (baseFailed && !stopped() && moveAway(base)) {
      if (result.damaged && counted != 0 && hooks.moreBytes) {
        hooks.moreBytes(counted);  // dropped: it comes again from the next base
      }
      continue;
    }
    if (result.notSent) {
      return false;
    }
    if (result.damaged && d.damagedEnds) {
      return false;
    }
    if (stopped() || !shouldRetry(result.status, attempt, waited, hooks.cancel, *hooks.retrying)) {
      return false;
    }
    ++attempt;
  }
}

}  // namespace upd
