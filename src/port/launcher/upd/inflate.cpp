// zlib's own inflate rather than stb_image's decoder: on packed data it is
// about 1.7 times as fast, as fast on stored blocks, and it takes more than
// 2 GiB, which stb's int-sized interface can't. The stream's two header bytes
// are checked here and its body inflated raw: the Adler-32 at the end is left
// unchecked on purpose, as it would cost as much as the whole inflation of
// stored data and the SHA-1 every caller checks already covers the content.
#include "upd/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace upd {

bool inflateExact(const char* data, size_t size, char* out, size_t outSize) {
  // RFC 1950 header: deflate (method 8) with a window of at most 32 KiB, the
  // check bits right, and no preset dictionary.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
  if (size < 2 || (in[0] & 0x0f) != 8 || (in[0] >> 4) > 7 || (in[0] * 256 + in[1]) % 31 != 0 || (in[1] & 0x20) != 0) {
    return false;
  }
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) {
    return false;
  }
  in += 2;
  unsigned char* dest = reinterpret_cast<unsigned char*>(out);
  size_t inLeft = size - 2;
  size_t outLeft = outSize;
  int rc = Z_OK;
  // zlib counts in 32-bit units, so large buffers are handed over in slices.
  while (rc == Z_OK) {
    if (z.avail_in == 0 && inLeft > 0) {
      z.next_in = const_cast<unsigned char*>(in);
      z.avail_in = uInt(std::min<size_t>(inLeft, UINT_MAX));
      in += z.avail_in;
      inLeft -= z.avail_in;
    }
    if (z.avail_out == 0 && outLeft > 0) {
      z.next_out = dest;
      z.avail_out = uInt(std::min<size_t>(outLeft, UINT_MAX));
      dest += z.avail_out;
      outLeft -= z.avail_out;
    }
    if (z.avail_out == 0) {
      // out is full but the stream hasn't ended: see whether it would give more.
      unsigned char spare;
      z.next_out = &spare;
      z.avail_out = 1;
      rc = inflate(&z, Z_NO_FLUSH);
      bool ended = rc == Z_STREAM_END && z.avail_out == 1;
      inflateEnd(&z);
      return ended;
    }
    // Both sides have room here, so Z_BUF_ERROR can only mean the input ran out:
    // a cut stream. It ends the loop like every other error.
    rc = inflate(&z, Z_NO_FLUSH);
  }
  bool complete = rc == Z_STREAM_END && z.avail_out == 0 && outLeft == 0;
  inflateEnd(&z);
  return complete;
}

}  // namespace upd
