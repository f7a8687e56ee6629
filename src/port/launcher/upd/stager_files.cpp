// The stager's file helpers: every road opens, writes, closes and moves its
// files through these, so a write that fails keeps the system's reason.
#include <vector>

#include "net/web.h"
#include "platform/file_error.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/stager_impl.h"
#include "util/sha1.h"

namespace upd {
namespace staging {

// Wraps C streams in owning handles and turns failed writes into a reason the caller can read. A
// writer opens through openWrite, writes, then gives the stream up to one of the closing helpers.
// WriteFailure stays unset when the source, its content or a cancel ended the work, which is how
// callers tell those from a failed write.
const char* const kMismatch = i18n::N_("A downloaded file didn't match what was expected.");
const char* const kWrongSize = i18n::N_("A downloaded file was the wrong size.");

File openStream(const std::string& path, const char* mode) { return File(platform::openFile(path, mode), std::fclose); }

File openPart(const std::string& path, const char* mode) {
  File file = openStream(path, mode);
  // Buffering can only be changed before the first read or write on the stream, so it happens
  // right at opening.
  if (file) {
    (void)std::setvbuf(file.get(), nullptr, _IONBF, 0);
  }
  return file;
}

// On false, `size` keeps whatever the caller had in it.
bool regularSize(const std::string& path, uint64_t& size) {
  platform::FileInfo info;
  if (!platform::fileInfo(path, info) || info.isFolder) {
    return false;
  }
  size = info.size;
  return true;
}

void removePart(const std::string& part) {
  (void)platform::removeFile(part);  // best effort, both: the staging folder is cleared at the end
  (void)platform::removeFile(part + ".tag");
}

void WriteFailure::setFromLastCall() { set(platform::lastFileError()); }

File openWrite(const std::string& path, const char* mode, WriteFailure& failure) {
  File file = openStream(path, mode);
  if (!file) {
    failure.setFromLastCall();
  }
  return file;
}

bool closeWritten(File& file, WriteFailure& failure) {
  // Ownership is given up first, or the handle's deleter would close the stream a second time.
  // fclose writes out what is still buffered, so a full disk may show only here.
  std::FILE* raw = file.release();
  if (std::fclose(raw) != 0) {
    failure.setFromLastCall();
    return false;
  }
  return true;
}

bool closeStaged(File& file, WriteFailure& failure) {
  // On failure the stream is still owned by `file`, whose deleter closes it later.
  if (!platform::startWriteback(file.get())) {
    failure.setFromLastCall();
    return false;
  }
  return closeWritten(file, failure);
}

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

bool moveStaged(const std::string& from, const std::string& to, WriteFailure& failure) {
  int error = 0;
  if (platform::moveReplace(from, to, &error)) {
    return true;
  }
  failure.set(error);
  return false;
}

std::string readPartTag(const std::string& path) {
  std::string stored;
  if (!readFile(path, stored, kMaxValidatorBytes)) {
    return std::string();
  }
  std::string tag = cleanEntityTag(stored);
  if (!tag.empty()) {
    // A weak tag such as W/"abc" gives nothing at once, without being tried as a date.
    return tag.compare(0, 2, "W/") == 0 ? std::string() : tag;
  }
  return cleanHttpDate(stored);
}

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
    // Checked before writing, so dest never grows past `size`: with 1,500,000 expected, reads of
    // 1,048,576 and 451,424 bytes pass, and one byte more ends the copy.
    if (copied > size) {
      return false;
    }
    if (std::fwrite(buffer.data(), 1, n, out.get()) != n) {
      failure.setFromLastCall();
      return false;
    }
    hash.update(buffer.data(), n);
  }
  // A read of 0 bytes means the end or an error, hence ferror. Closing comes last, so only
  // matching content is closed as staged; after a false, dest may remain partly written.
  return !std::ferror(in.get()) && copied == size && hash.finishHex() == sha1 && closeStaged(out, failure);
}

bool holds(const std::string& path, uint64_t size, const std::string& sha1, const std::atomic<bool>* cancel) {
  uint64_t actual = 0;
  // The size goes first: a mismatch spares reading the whole file.
  return regularSize(path, actual) && actual == size && sha1File(path, cancel) == sha1;
}

// The length is passed explicitly because a hash may contain zero bytes.
std::string hashKey(const Sha256& hash) { return std::string(reinterpret_cast<const char*>(hash.data()), hash.size()); }

}  // namespace staging
}  // namespace upd
