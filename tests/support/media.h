// Test support: containers and pictures made with real encoders, for the
// asset builder's tests and benchmarks.
//   zipArchive   a ZIP archive (stored entries, raw deflate from zlib, or any
//                other method number with the bytes as given), with CRC-32s
//   palettePng   an indexed-colour PNG (zlib for the pixel data)
//   greyPng      a grey-scale (or grey + alpha) PNG from stb_image_write
//   hbpkPack     the game's HBPK pack
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace media {

struct ZipItem {
  std::string name;
  std::string data;       // uncompressed bytes
  int method = 8;         // 0 stored, 8 deflated; any other number stores `data` under that method
  int32_t sizeDelta = 0;  // added to the recorded uncompressed size (to make a damaged entry)
};

// The archive's end record carries `comment`.
std::string zipArchive(const std::vector<ZipItem>& items, const std::string& comment = std::string());

// Pixels are palette indices, row by row; palette entries are 0xAARRGGBB.
// Entries with alpha below 255 go into a tRNS chunk.
std::string palettePng(int width, int height, const std::vector<uint32_t>& palette,
                       const std::vector<uint8_t>& indices);

// channels 1 (grey) or 2 (grey + alpha), row by row.
std::string greyPng(int width, int height, int channels, const std::vector<uint8_t>& pixels);

struct PackItem {
  std::string name;
  std::string data;
};

// "HBPK", 4 unread bytes, member count, directory size, the directory
// (offset, length, name length, name per member), then the members' data.
std::string hbpkPack(const std::vector<PackItem>& items);

// Little-endian readers for tests that read binary formats by hand (the
// writers are the launcher's own, util/bytes.h).
uint32_t getU16(const std::string& in, size_t at);
uint32_t getU32(const std::string& in, size_t at);

}  // namespace media
