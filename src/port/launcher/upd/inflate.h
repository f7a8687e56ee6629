// Inflating a zlib stream (RFC 1950) into a buffer of known size: how the
// installer unpacks the update site's file objects. Pure and thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace upd {

// True when data is one complete zlib stream whose content is exactly outSize
// bytes, now in out. A corrupt or cut stream is false, and so is one that would
// give more than outSize bytes: it is stopped at the end of out, so no more
// memory than the listed size is ever used. Bytes after the stream's end are ignored,
// and so is its Adler-32 check value: callers verify the content by its SHA-1.
bool inflateExact(const char* data, size_t size, char* out, size_t outSize);

}  // namespace upd

namespace upd {

// Inflates a zlib stream handed over in pieces as they arrive (from the network,
// or from a file replayed first) into a file, hashing the content on the way, so
// an object goes from the site to its staged file in one pass and is never held
// whole. Like inflateExact it never writes more than the listed size, checks the
// two header bytes and leaves the Adler-32 to the SHA-1. One per download; not
// shared between threads. The file is closed but not flushed: whoever places it
// flushes it (many files in one pass, off the download's road).
//
//   StreamInflater inflater;
//   if (!inflater.start(tmpPath, size)) ...       // created, or emptied first
//   for each piece: if (!inflater.take(data, n)) stop: the stream is bad (or the disk)
//   bool right = inflater.finish(sha1);            // whole, exactly size bytes, that SHA-1
//   start() again begins anew from the stream's first byte (a download that restarts).
class StreamInflater {
 public:
  StreamInflater();
  ~StreamInflater();
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;

  // Opens outPath for writing (emptied) and resets the stream. False when it can't
  // be opened (a failed write, as writeFailed() tells, unless zlib couldn't start).
  bool start(const std::string& outPath, unsigned long long size);
  // False once the stream is corrupt, would give more than size bytes, or a write
  // failed (writeFailed() tells the last apart). Bytes after the stream's end are ignored.
  bool take(const void* data, size_t bytes);
  // True when the stream ended with exactly size bytes whose SHA-1 is sha1 (40 hex
  // digits), and the file was closed without an error. The file is closed either way.
  bool finish(const std::string& sha1);
  bool writeFailed() const;
  // The system's reason for the failed write (platform/file_error.h); 0 when none was given.
  int writeError() const;
  unsigned long long written() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace upd
