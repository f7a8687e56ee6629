// Inflating a zlib stream (RFC 1950) into a buffer of known size: how the
// installer unpacks the update site's file objects. Pure and thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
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

// Inflates the zlib stream in the file packedPath into outPath (created, or
// emptied first) through buffers of a mebibyte, never writing more than size
// bytes, and checks what it wrote against size and sha1 (40 hex digits). True
// only when the stream is whole and gives exactly that content, which is then
// on the disk; outPath is left to the caller either way. cancel may be null.
bool inflateFileExact(const std::string& packedPath, const std::string& outPath, unsigned long long size,
                      const std::string& sha1, const std::atomic<bool>* cancel);

}  // namespace upd
