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
// Streams

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/file_error.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "util/sha1.h"

namespace upd {

namespace {
// What one inflater fills before it writes: few writes, and little memory for six of them.
constexpr size_t kOutBuffer = size_t(256) << 10;
}  // namespace

struct StreamInflater::Impl {
  z_stream z{};
  bool zReady = false;
  std::FILE* out = nullptr;
  std::vector<unsigned char> plain;
  size_t filled = 0;  // bytes of plain not written yet
  unsigned char header[2] = {0, 0};
  int headerHave = 0;
  bool ended = false;
  bool bad = false;
  bool writeFailed = false;
  int writeError = 0;  // the system's reason for the failed write (platform/file_error.h)
  unsigned long long size = 0;
  unsigned long long written = 0;  // inflated so far (hashed; written or waiting in plain)
  Sha1 hash;

  bool flushPlain() {
    if (filled > 0 && std::fwrite(plain.data(), 1, filled, out) != filled) {
      failWrite();
      bad = true;
      return false;
    }
    filled = 0;
    return true;
  }
  void failWrite() {
    writeFailed = true;
    writeError = platform::lastFileError();
  }
  void close() {
    if (out != nullptr) {
      std::fclose(out);
      out = nullptr;
    }
  }
};

StreamInflater::StreamInflater() : impl_(std::make_unique<Impl>()) {}

StreamInflater::~StreamInflater() {
  impl_->close();
  if (impl_->zReady) {
    inflateEnd(&impl_->z);
  }
}

bool StreamInflater::start(const std::string& outPath, unsigned long long size) {
  Impl& s = *impl_;
  s.close();
  if (!s.zReady) {
    if (inflateInit2(&s.z, -15) != Z_OK) {
      return false;
    }
    s.zReady = true;
  } else if (inflateReset(&s.z) != Z_OK) {
    return false;
  }
  s.plain.resize(kOutBuffer);
  s.filled = 0;
  s.headerHave = 0;
  s.ended = false;
  s.bad = false;
  s.writeFailed = false;
  s.writeError = 0;
  s.size = size;
  s.written = 0;
  s.hash = Sha1();
  s.out = platform::openFile(outPath, "wb");
  if (s.out == nullptr) {
    s.failWrite();  // the file can't be made: as much a failed write as one cut short
    return false;
  }
  return true;
}

bool StreamInflater::take(const void* data, size_t bytes) {
  Impl& s = *impl_;
  if (s.bad || s.out == nullptr) {
    return false;
  }
  const unsigned char* in = static_cast<const unsigned char*>(data);
  // RFC 1950 header, which may come split over two pieces: the same rules as inflateExact.
  while (s.headerHave < 2 && bytes > 0) {
    s.header[s.headerHave++] = *in++;
    --bytes;
    if (s.headerHave == 2) {
      const unsigned char* h = s.header;
      if ((h[0] & 0x0f) != 8 || (h[0] >> 4) > 7 || (h[0] * 256 + h[1]) % 31 != 0 || (h[1] & 0x20) != 0) {
        s.bad = true;
        return false;
      }
    }
  }
  // zlib counts in 32-bit units: a piece larger than that is handed over in slices.
  while (bytes > 0 && !s.ended) {
    uInt slice = uInt(std::min<size_t>(bytes, UINT_MAX));
    s.z.next_in = const_cast<unsigned char*>(in);
    s.z.avail_in = slice;
    while (s.z.avail_in > 0 && !s.ended) {
      if (s.filled == s.plain.size() && !s.flushPlain()) {
        return false;
      }
      unsigned char* at = s.plain.data() + s.filled;
      s.z.next_out = at;
      s.z.avail_out = uInt(s.plain.size() - s.filled);
      int rc = inflate(&s.z, Z_NO_FLUSH);
      size_t produced = size_t(s.z.next_out - at);
      // Both sides have room here, so anything but progress is a corrupt stream.
      if (rc != Z_OK && rc != Z_STREAM_END) {
        s.bad = true;
        return false;
      }
      if (produced > s.size - s.written) {
        s.bad = true;  // more than the listed size: never written
        return false;
      }
      s.hash.update(at, produced);
      s.written += produced;
      s.filled += produced;
      s.ended = rc == Z_STREAM_END;
    }
    in += slice - s.z.avail_in;
    bytes -= slice - s.z.avail_in;
    if (s.ended) {
      break;  // the Adler-32 and anything after it are ignored
    }
  }
  return true;
}

bool StreamInflater::finish(const std::string& sha1) {
  Impl& s = *impl_;
  if (s.out == nullptr) {
    return false;
  }
  bool right = !s.bad && s.ended && s.written == s.size && s.flushPlain() && s.hash.finishHex() == sha1;
  std::FILE* closing = s.out;
  s.out = nullptr;
  // A right file will be placed: the disk may start on it now (see closeStaged).
  bool started = !right || platform::startWriteback(closing);
  if (!started) {
    s.failWrite();
  }
  bool closed = std::fclose(closing) == 0;
  if (!closed && started) {
    s.failWrite();
  }
  closed = closed && started;
  return right && closed;
}

bool StreamInflater::writeFailed() const { return impl_->writeFailed; }

int StreamInflater::writeError() const { return impl_->writeError; }

unsigned long long StreamInflater::written() const { return impl_->written; }

}  // namespace upd
