#include "util/png_check.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool isType(const unsigned char* p, const char* type) { return std::memcmp(p, type, 4) == 0; }

// Samples per pixel of a colour type, 0 for one PNG doesn't have.
int samplesOf(int colourType) {
  switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Inflates the pixel data with zlib, which checks every code, and counts what it
// makes. True only for a stream that ends within the data and makes no more than
// the bound. stb_image's own inflater takes an invalid distance code as a copy of
// bytes it hasn't written yet, so a damaged stream would decode to whatever the
// heap held before; such a stream is refused here. The Adler-32 sum after the
// stream is not checked: stb_image doesn't check it either, and pictures with a
// wrong one decode the same everywhere.
bool inflatesWithin(const std::vector<const unsigned char*>& parts, const std::vector<uint32_t>& lengths, bool raw,
                    uint64_t bound) {
  std::vector<unsigned char> stream;
  for (size_t i = 0; i < parts.size(); i++) {
    stream.insert(stream.end(), parts[i], parts[i] + lengths[i]);
  }
  size_t start = 0;
  if (!raw) {
    // The zlib header as RFC 1950 gives it: deflate, no preset dictionary.
    if (stream.size() < 2 || (stream[0] & 0x0F) != 8 || (stream[0] * 256u + stream[1]) % 31 != 0 ||
        (stream[1] & 0x20) != 0) {
      return false;
    }
    start = 2;
  }
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) {
    return false;
  }
  z.next_in = stream.data() + start;
  z.avail_in = uInt(stream.size() - start);
  unsigned char scratch[16384];
  uint64_t made = 0;
  int result = Z_OK;
  while (result == Z_OK && made <= bound) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    result = inflate(&z, Z_NO_FLUSH);
    made += sizeof scratch - z.avail_out;
  }
  inflateEnd(&z);
  return result == Z_STREAM_END && made <= bound;
}

}  // namespace

bool pngFitsLimits(const unsigned char* data, size_t size, const PngLimits& limits) {
  if (data == nullptr || size < 8 || std::memcmp(data, kSignature, 8) != 0) {
    return false;
  }
  size_t at = 8;
  bool raw = false;  // Apple's CgBI pictures hold deflate data without the zlib wrapper
  bool sawHeader = false;
  uint64_t rowsBytes = 0;
  std::vector<const unsigned char*> parts;
  std::vector<uint32_t> lengths;
  while (true) {
    if (size - at < 12) {
      return false;  // the data ends before IEND
    }
    uint32_t length = be32(data + at);
    const unsigned char* type = data + at + 4;
    if (length > size - at - 12) {
      return false;  // claims bytes that aren't there
    }
    const unsigned char* body = data + at + 8;
    if (!sawHeader) {
      if (isType(type, "CgBI") && !raw) {
        raw = true;
        at += 12 + size_t(length);
        continue;
      }
      if (!isType(type, "IHDR") || length != 13) {
        return false;
      }
      uint32_t width = be32(body);
      uint32_t height = be32(body + 4);
      int depth = body[8];
      int samples = samplesOf(body[9]);
      bool interlaced = body[12] != 0;
      if (width == 0 || height == 0 || width > uint32_t(limits.maxSide) || height > uint32_t(limits.maxSide) ||
          uint64_t(width) * height > limits.maxPixels || samples == 0 || depth == 0 || depth > 16) {
        return false;
      }
      // One filter byte per row; an interlaced picture has up to seven passes,
      // each with its own filter bytes and a partly filled last byte per row.
      uint64_t rowBytes = (uint64_t(width) * uint64_t(samples) * uint64_t(depth) + 7) / 8 + 1;
      rowsBytes = rowBytes * height;
      if (interlaced) {
        rowsBytes += 7 * 2 * (uint64_t(height) + 8);
      }
      sawHeader = true;
    } else if (isType(type, "IDAT")) {
      parts.push_back(body);
      lengths.push_back(length);
    } else if (isType(type, "IEND")) {
      break;
    }
    at += 12 + size_t(length);
  }
  return sawHeader && inflatesWithin(parts, lengths, raw, rowsBytes);
}

bool pngFitsLimits(const std::string& bytes, const PngLimits& limits) {
  return pngFitsLimits(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), limits);
}

bool pngHeaderSize(const std::string& bytes, uint32_t& width, uint32_t& height) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size();
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
    return false;
  }
  size_t at = 8;
  if (size - at >= 12 && isType(data + at + 4, "CgBI")) {
    uint32_t length = be32(data + at);
    if (length > size - at - 12) {
      return false;
    }
    at += 12 + size_t(length);
  }
  if (size - at < 8 + 13 || be32(data + at) != 13 || !isType(data + at + 4, "IHDR")) {
    return false;
  }
  width = be32(data + at + 8);
  height = be32(data + at + 12);
  return true;
}

void padPngPalette(std::string& bytes) {
  const size_t kFullPalette = 256 * 3;
  size_t at = 8;
  bool palettePicture = false;
  while (at + 12 <= bytes.size()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    uint32_t length = be32(p);
    if (length > bytes.size() - at - 12) {
      return;
    }
    if (isType(p + 4, "IHDR") && length == 13) {
      palettePicture = p[8 + 9] == 3;
    } else if (isType(p + 4, "IEND")) {
      return;
    } else if (palettePicture && isType(p + 4, "PLTE") && length % 3 == 0 && length < kFullPalette) {
      std::string chunk(bytes, at + 4, 4 + length);
      chunk.append(kFullPalette - length, '\0');
      uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()));
      auto put32 = [](std::string& out, uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
          out.push_back(char(value >> shift & 0xFF));
        }
      };
      std::string replacement;
      put32(replacement, uint32_t(kFullPalette));
      replacement += chunk;
      put32(replacement, uint32_t(crc));
      bytes.replace(at, 12 + length, replacement);
      length = uint32_t(kFullPalette);
    }
    at += 12 + size_t(length);
  }
}
