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

// ---------------------------------------------------------------------------
// Files

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "util/sha1.h"

namespace upd {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

}  // namespace

bool inflateFileExact(const std::string& packedPath, const std::string& outPath, unsigned long long size,
                      const std::string& sha1, const std::atomic<bool>* cancel) {
  File in(platform::openFile(packedPath, "rb"), std::fclose);
  File out(platform::openFile(outPath, "wb"), std::fclose);
  if (!in || !out) {
    return false;
  }
  constexpr size_t kBuffer = size_t(1) << 20;
  std::vector<unsigned char> packed(kBuffer);
  std::vector<unsigned char> plain(kBuffer);
  size_t got = std::fread(packed.data(), 1, packed.size(), in.get());
  const unsigned char* h = packed.data();
  if (got < 2 || (h[0] & 0x0f) != 8 || (h[0] >> 4) > 7 || (h[0] * 256 + h[1]) % 31 != 0 || (h[1] & 0x20) != 0) {
    return false;  // the same RFC 1950 header rules as inflateExact
  }
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) {
    return false;
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
  Sha1 hash;
  unsigned long long written = 0;
  z.next_in = packed.data() + 2;
  z.avail_in = uInt(got - 2);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (cancel != nullptr && cancel->load()) {
      return false;
    }
    if (z.avail_in == 0) {
      got = std::fread(packed.data(), 1, packed.size(), in.get());
      if (got == 0) {
        return false;  // the stream was cut (or couldn't be read)
      }
      z.next_in = packed.data();
      z.avail_in = uInt(got);
    }
    z.next_out = plain.data();
    z.avail_out = uInt(plain.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      return false;
    }
    size_t produced = plain.size() - z.avail_out;
    if (produced > size - written) {
      return false;  // more than the listed size: never written
    }
    if (produced > 0 && std::fwrite(plain.data(), 1, produced, out.get()) != produced) {
      return false;
    }
    hash.update(plain.data(), produced);
    written += produced;
  }
  if (written != size || hash.finishHex() != sha1 || !platform::syncStream(out.get())) {
    return false;
  }
  std::FILE* closing = out.release();
  return std::fclose(closing) == 0;
}

}  // namespace upd
