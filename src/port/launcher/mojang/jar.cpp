#include "mojang/jar.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "mojang/asset_list.h"
#include "util/png_check.h"
#include "util/stb_extra.h"

namespace mojang {

namespace {

const size_t kEndRecordSize = 22;
const size_t kEndSearchReach = 69999;  // an end record further back (a very long comment) isn't found
const size_t kCentralRecordSize = 46;
const size_t kLocalHeaderSize = 30;
const size_t kInflatePadding = 8;

// Deflate's best case: a 258-byte match coded in two bits, so 1,032 bytes out
// per byte in. A record that claims more than that for its compressed size
// lies, and its claim must not size a buffer. The slack covers a stream's
// block header and end code.
const uint64_t kDeflateMaxRatio = 1032;
const uint64_t kDeflateSlack = 1032;

// Minecraft's own pictures are at most a few thousand pixels wide. A larger
// picture is refused before its pixels are allocated: eight of them at once
// would otherwise hold gigabytes.
const int kPictureMaxSide = 8192;
const uint64_t kPictureMaxPixels = 16777216;  // 64 MiB of RGBA

uint16_t u16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); }

uint32_t u32(const std::string& b, size_t at) { return uint32_t(u16(b, at)) | (uint32_t(u16(b, at + 2)) << 16); }

bool hasSignature(const std::string& b, size_t at, uint8_t third, uint8_t fourth) {
  return at + 4 <= b.size() && b[at] == 'P' && b[at + 1] == 'K' && uint8_t(b[at + 2]) == third &&
         uint8_t(b[at + 3]) == fourth;
}

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

}  // namespace

bool pictureSizeAllowed(int width, int height) {
  return width > 0 && height > 0 && width <= kPictureMaxSide && height <= kPictureMaxSide &&
         uint64_t(width) * uint64_t(height) <= kPictureMaxPixels;
}

bool indexJar(std::string bytes, JarIndex& index) {
  index.bytes.clear();
  index.entries.clear();
  const size_t size = bytes.size();
  if (size <= 21) {
    return false;
  }
  size_t lowest = size > kEndSearchReach ? size - kEndSearchReach : 0;
  size_t end = size;  // not found
  for (size_t at = size - kEndRecordSize;; --at) {
    if (hasSignature(bytes, at, 5, 6)) {
      end = at;
      break;
    }
    if (at == lowest) {
      break;
    }
  }
  if (end == size) {
    return false;
  }
  uint16_t count = u16(bytes, end + 10);
  size_t at = u32(bytes, end + 16);
  for (uint16_t i = 0; i < count; ++i) {
    // A record must hold its fixed part before any field is read.
    if (at > size || size - at < kCentralRecordSize || !hasSignature(bytes, at, 1, 2)) {
      return false;
    }
    size_t nameLength = u16(bytes, at + 28);
    size_t extraLength = u16(bytes, at + 30);
    size_t commentLength = u16(bytes, at + 32);
    if (size - at - kCentralRecordSize < nameLength) {
      return false;
    }
    JarEntry e;
    e.method = u16(bytes, at + 10);
    e.compressedSize = u32(bytes, at + 20);
    e.size = u32(bytes, at + 24);
    e.headerOffset = u32(bytes, at + 42);
    index.entries[bytes.substr(at + kCentralRecordSize, nameLength)] = e;
    at += kCentralRecordSize + nameLength + extraLength + commentLength;
  }
  index.bytes = std::move(bytes);
  return true;
}

bool readJarEntry(const JarIndex& index, const std::string& name, std::string& out) {
  auto found = index.entries.find(name);
  if (found == index.entries.end()) {
    return false;
  }
  const JarEntry& e = found->second;
  const std::string& b = index.bytes;
  size_t header = e.headerOffset;
  if (header > b.size() || b.size() - header < kLocalHeaderSize || !hasSignature(b, header, 3, 4)) {
    return false;
  }
  size_t data = header + kLocalHeaderSize + u16(b, header + 26) + u16(b, header + 28);
  if (data > b.size() || b.size() - data < e.compressedSize) {
    return false;
  }
  if (e.method == 0) {
    if (e.compressedSize != e.size) {
      return false;
    }
    out.assign(b, data, e.size);
    return true;
  }
  if (e.method != 8 || e.size > uint32_t(INT_MAX) || e.compressedSize > uint32_t(INT_MAX - kInflatePadding)) {
    return false;
  }
  if (uint64_t(e.size) > uint64_t(e.compressedSize) * kDeflateMaxRatio + kDeflateSlack) {
    return false;
  }
  // stb_image 2.27 refuses a raw deflate stream whose last codes sit in its
  // final two bytes (it wants 16 bits at hand before every code), which many
  // real archives have. Zero bytes after the stream give it those bits; a
  // complete stream ends before reaching them.
  std::string input;
  input.reserve(size_t(e.compressedSize) + kInflatePadding);
  input.assign(b, data, e.compressedSize);
  input.append(kInflatePadding, '\0');
  out.assign(e.size, '\0');
  int made = stbi_zlib_decode_noheader_buffer(out.data(), int(e.size), input.data(), int(input.size()));
  return made >= 0 && uint32_t(made) == e.size;
}

PictureResult convertPictureBytes(const JarIndex& index, const std::string& name, std::string& png) {
  std::string stored;
  if (!readJarEntry(index, name, stored)) {
    return PictureResult::Missing;
  }
  if (stored.size() > size_t(INT_MAX)) {
    return PictureResult::Unreadable;
  }
  int width = 0;
  int height = 0;
  int components = 0;
  // Only PNGs, and only those whose chunks and pixel data fit what they claim:
  // stb_image would otherwise allocate whatever a chunk's length says.
  if (!pngFitsLimits(stored, PngLimits{kPictureMaxSide, kPictureMaxPixels})) {
    return PictureResult::Unreadable;
  }
  padPngPalette(stored);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(stored.data());
  if (stbi_info_from_memory(data, int(stored.size()), &width, &height, &components) == 0 ||
      !pictureSizeAllowed(width, height)) {
    return PictureResult::Unreadable;
  }
  std::unique_ptr<unsigned char, FreeDeleter> pixels(stbi_load_from_memory(
      data, int(stored.size()), &width, &height, &components, 4));
  if (pixels == nullptr || !pictureSizeAllowed(width, height)) {
    return PictureResult::Unreadable;
  }
  int length = 0;
  std::unique_ptr<unsigned char, FreeDeleter> encoded(
      stbi_write_png_to_mem(pixels.get(), width * 4, width, height, 4, &length));
  if (encoded == nullptr || length <= 0) {
    return PictureResult::EncodeFailed;
  }
  png.assign(reinterpret_cast<const char*>(encoded.get()), size_t(length));
  return PictureResult::Ok;
}

PackResult readPack(const std::string& bytes, std::vector<PackMember>& members) {
  members.clear();
  const uint64_t size = bytes.size();
  if (size <= 15 || bytes.compare(0, 4, "HBPK") != 0) {
    return PackResult::NotAPack;
  }
  uint32_t count = u32(bytes, 8);
  uint64_t directoryEnd = 16 + uint64_t(u32(bytes, 12));
  if (count == 0 || directoryEnd <= 25) {
    return PackResult::NotAPack;
  }
  uint64_t at = 16;
  for (uint32_t i = 0;; ++i) {
    if (at + 10 > size) {
      return PackResult::Malformed;
    }
    PackMember m;
    m.offset = u32(bytes, size_t(at));
    m.length = u32(bytes, size_t(at + 4));
    uint64_t nameLength = u16(bytes, size_t(at + 8));
    uint64_t nameStart = at + 10;
    m.name = bytes.substr(size_t(nameStart), size_t(std::min<uint64_t>(nameLength, size - nameStart)));
    m.usable = isSafePackMemberName(m.name) && uint64_t(m.offset) + m.length <= size;
    members.push_back(std::move(m));
    if (i + 1 >= count) {
      break;
    }
    at += 10 + nameLength;
    if (at + 10 > directoryEnd) {
      break;
    }
  }
  return PackResult::Ok;
}

}  // namespace mojang
