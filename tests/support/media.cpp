/*
 * Builds ZIP archives, PNG pictures and HBPK packs in memory and returns each as a string of
 * bytes. The builders append in file order, so an offset is either the output's size at that
 * moment or, for the pack, worked out before anything is written. The ZIP and palette PNG builders
 * share the zlib helpers for compression and checksums, while the grey PNG is left wholly to stb.
 * No state outlives a call.
 */
#include "support/media.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "util/bytes.h"
#include "util/stb_extra.h"

namespace media {

// The uint8_t casts keep a byte above 0x7F from sign-extending into the upper bits: bytes 34 F2
// read as 0xF234. Both at and at + 1 must lie inside the string.
uint32_t getU16(const std::string& in, size_t at) {
  return uint32_t(uint8_t(in[at])) | uint32_t(uint8_t(in[at + 1])) << 8;
}

// The low half comes first, so bytes 78 56 34 12 read as 0x12345678; four bytes must be there from
// `at` on.
uint32_t getU32(const std::string& in, size_t at) { return getU16(in, at) | getU16(in, at + 2) << 16; }

namespace {

// windowBits -15: raw deflate as ZIP wants it; 15: a zlib stream as PNG wants it.
std::string deflateBytes(const std::string& data, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound needs the initialised stream, since the bound depends on its settings. With that
  // much room a single Z_FINISH call can end the stream, so there is no output loop.
  std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Released before the result is checked, so zlib's state is freed on the throwing path too.
  deflateEnd(&z);
  if (result != Z_STREAM_END) {
    throw std::runtime_error("deflate failed");
  }
  return out;
}

uint32_t crcOf(const std::string& data) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// The length counts only the data, but the CRC covers the type and the data. An empty chunk such
// as IEND therefore has length 0 and still a CRC over its four type letters.
void pngChunk(std::string& png, const char* type, const std::string& data) {
  std::string body = std::string(type, 4) + data;
  std::string length;
  // PNG numbers are big-endian, unlike the ZIP and pack fields: a length of 300 goes out as 00 00
  // 01 2C.
  length.push_back(char(data.size() >> 24));
  length.push_back(char(data.size() >> 16));
  length.push_back(char(data.size() >> 8));
  length.push_back(char(data.size()));
  uint32_t crc = crcOf(body);
  png += length + body;
  png.push_back(char(crc >> 24));
  png.push_back(char(crc >> 16));
  png.push_back(char(crc >> 8));
  png.push_back(char(crc));
}

std::string bigEndian32(uint32_t v) {
  std::string s;
  s.push_back(char(v >> 24));
  s.push_back(char(v >> 16));
  s.push_back(char(v >> 8));
  s.push_back(char(v));
  return s;
}

}  // namespace

// One pass writes each item twice: local header and bytes into `out`, its central record into
// `directory`, which is appended once all the items are down. A stored item "a" holding "hi" takes
// 30 + 1 + 4 + 2 = 37 bytes, so the directory would start at 37.
std::string zipArchive(const std::vector<ZipItem>& items, const std::string& comment) {
  std::string out;
  std::string directory;
  for (const ZipItem& item : items) {
    std::string stored = item.method == 8 ? deflateBytes(item.data, -15) : item.data;
    // ZIP checksums the uncompressed bytes, so this is taken from item.data and not from `stored`;
    // sizeDelta doesn't change it.
    uint32_t crc = crcOf(item.data);
    // Must be read before the header is appended, because the central record points at the local
    // header's signature.
    uint32_t offset = uint32_t(out.size());
    // Added as signed 64-bit so a negative delta works: 10 bytes with a delta of -3 are recorded
    // as 7, in both headers.
    uint32_t size = uint32_t(int64_t(item.data.size()) + item.sizeDelta);

    out.append("PK\x03\x04", 4);
    util::putU16(out, 20);  // version needed
    util::putU16(out, 0);   // flags
    util::putU16(out, uint32_t(item.method));
    util::putU16(out, 0x6000);  // 12:00
    util::putU16(out, 0x5a21);  // 2025-01-01
    util::putU32(out, crc);
    util::putU32(out, uint32_t(stored.size()));
    util::putU32(out, size);
    util::putU16(out, uint32_t(item.name.size()));
    util::putU16(out, 4);  // an extra field, so readers must honour its length
    out += item.name;
    // A two-byte id and a zero data length, the four bytes announced above. The explicit count is
    // needed because the literal contains zero bytes. The central record announces no extra field,
    // so a reader using its lengths to find the data would land four bytes early.
    out.append("\xfe\xca\x00\x00", 4);
    out += stored;

    directory.append("PK\x01\x02", 4);
    util::putU16(directory, 20);  // made by
    util::putU16(directory, 20);  // needed
    util::putU16(directory, 0);
    util::putU16(directory, uint32_t(item.method));
    util::putU16(directory, 0x6000);
    util::putU16(directory, 0x5a21);
    util::putU32(directory, crc);
    util::putU32(directory, uint32_t(stored.size()));
    util::putU32(directory, size);
    util::putU16(directory, uint32_t(item.name.size()));
    util::putU16(directory, 0);  // extra
    util::putU16(directory, 3);  // comment
    util::putU16(directory, 0);  // disk
    util::putU16(directory, 0);  // internal attributes
    util::putU32(directory, 0);  // external attributes
    util::putU32(directory, offset);
    directory += item.name;
    // The three comment bytes announced above; a reader has to step over them to reach the next
    // record.
    directory += "abc";
  }
  uint32_t directoryOffset = uint32_t(out.size());
  out += directory;
  out.append("PK\x05\x06", 4);
  util::putU16(out, 0);
  util::putU16(out, 0);
  util::putU16(out, uint32_t(items.size()));
  util::putU16(out, uint32_t(items.size()));
  util::putU32(out, uint32_t(directory.size()));
  util::putU32(out, directoryOffset);
  util::putU16(out, uint32_t(comment.size() & 0xffff));
  out += comment;
  return out;
}

// Needs width * height indices. The chunk order matters: PNG wants PLTE before tRNS, and both
// before IDAT.
std::string palettePng(int width, int height, const std::vector<uint32_t>& palette,
                       const std::vector<uint8_t>& indices) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header = bigEndian32(uint32_t(width)) + bigEndian32(uint32_t(height));
  header.push_back(8);  // bit depth
  header.push_back(3);  // indexed colour
  header.append(3, '\0');
  pngChunk(png, "IHDR", header);
  std::string plte;
  std::string trns;
  bool anyAlpha = false;
  // The colour and its alpha go to separate chunks: 0x80FF0000 adds FF 00 00 to PLTE and 80 to
  // tRNS.
  for (uint32_t c : palette) {
    plte.push_back(char((c >> 16) & 0xff));
    plte.push_back(char((c >> 8) & 0xff));
    plte.push_back(char(c & 0xff));
    trns.push_back(char(c >> 24));
    anyAlpha = anyAlpha || (c >> 24) != 0xff;
  }
  pngChunk(png, "PLTE", plte);
  // Without a tRNS chunk every entry counts as opaque, so it can be left out when all alphas are
  // 0xFF.
  if (anyAlpha) {
    pngChunk(png, "tRNS", trns);
  }
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Each row starts with its own filter byte, so a 4 by 2 picture gives 2 * (1 + 4) = 10 raw
    // bytes.
    raw.push_back(0);  // filter: none
    raw.append(reinterpret_cast<const char*>(indices.data()) + size_t(y) * size_t(width), size_t(width));
  }
  pngChunk(png, "IDAT", deflateBytes(raw, 15));
  pngChunk(png, "IEND", std::string());
  return png;
}

std::string greyPng(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
  int length = 0;
  unsigned char* bytes = stbi_write_png_to_mem(pixels.data(), width * channels, width, height, channels, &length);
  // Takes over stb's buffer so it is freed on the throw and after the copy into the returned
  // string.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(bytes, &std::free);
  if (owned == nullptr) {
    throw std::runtime_error("stbi_write_png_to_mem failed");
  }
  return std::string(reinterpret_cast<const char*>(owned.get()), size_t(length));
}

// Offsets count from the start of the pack, so the directory's size has to be known first; 10 is
// the fixed part of an entry (4 + 4 + 2). Items "a" with 5 bytes and "bc" with 3 give a directory
// of 11 + 12 = 23, so their data starts at 16 + 23 = 39 and at 44.
std::string hbpkPack(const std::vector<PackItem>& items) {
  size_t directorySize = 0;
  for (const PackItem& item : items) {
    directorySize += 10 + item.name.size();
  }
  std::string out("HBPK", 4);
  util::putU32(out, 1);  // not read by the launcher
  util::putU32(out, uint32_t(items.size()));
  util::putU32(out, uint32_t(directorySize));
  uint32_t offset = uint32_t(16 + directorySize);
  for (const PackItem& item : items) {
    util::putU32(out, offset);
    util::putU32(out, uint32_t(item.data.size()));
    util::putU16(out, uint32_t(item.name.size()));
    out += item.name;
    offset += uint32_t(item.data.size());
  }
  // Must follow the same order as the directory loop, which added up the offsets.
  for (const PackItem& item : items) {
    out += item.data;
  }
  return out;
}

}  // namespace media
