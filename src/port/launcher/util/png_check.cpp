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

// Counts what the pixel data inflates to, stopping as soon as it passes the
// bound. A stream zlib finds damaged just ends the count: the decoder judges it.
bool inflatesWithin(const std::vector<const unsigned char*>& parts, const std::vector<uint32_t>& lengths, bool raw,
                    uint64_t bound) {
  z_stream z{};
  if (inflateInit2(&z, raw ? -15 : 15) != Z_OK) {
    return false;
  }
  unsigned char scratch[16384];
  uint64_t made = 0;
  bool ended = false;
  for (size_t i = 0; i < parts.size() && !ended && made <= bound; i++) {
    z.next_in = const_cast<unsigned char*>(parts[i]);
    z.avail_in = lengths[i];
    while (z.avail_in > 0 && made <= bound) {
      z.next_out = scratch;
      z.avail_out = sizeof scratch;
      int result = inflate(&z, Z_NO_FLUSH);
      made += sizeof scratch - z.avail_out;
      if (result != Z_OK) {
        ended = true;
        break;
      }
    }
  }
  // Output zlib still holds once the input is used up.
  while (!ended && made <= bound) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    int result = inflate(&z, Z_NO_FLUSH);
    made += sizeof scratch - z.avail_out;
    if (result != Z_OK || z.avail_out != 0) {
      break;
    }
  }
  inflateEnd(&z);
  return made <= bound;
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
