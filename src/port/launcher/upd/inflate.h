// Inflating a zlib stream (RFC 1950) into a buffer of known size: how the
// installer unpacks the update site's file objects. Pure and thread-safe.
#pragma once

#include <cstddef>

namespace upd {

// True when data is one complete zlib stream whose content is exactly outSize
// bytes, now in out. A corrupt or cut stream is false, and so is one that would
// give more than outSize bytes: it is stopped at the end of out, so no more
// memory than the listed size is ever used. Bytes after the stream's end are ignored,
// and so is its Adler-32 check value: callers verify the content by its SHA-1.
bool inflateExact(const char* data, size_t size, char* out, size_t outSize);

}  // namespace upd
