// Files out of containers for the asset builder: Minecraft's client game file
// (a ZIP archive of pictures) and the game's own HBPK packs.
//
// Pure functions over byte buffers. A JarIndex is built once per run and then
// only read, so any number of threads may take pictures out of it at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mojang {

// One central directory record of the archive.
struct JarEntry {
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t compressedSize = 0;
  uint32_t size = 0;  // uncompressed
  uint32_t headerOffset = 0;
};

struct JarIndex {
  std::string bytes;                        // the whole archive
  std::map<std::string, JarEntry> entries;  // by name as stored; a later duplicate wins
};

// Indexes a ZIP archive (no ZIP64) through its central directory. False when
// the end record can't be found within the last 70,000 bytes or a record is
// damaged. The bytes move into the index.
bool indexJar(std::string bytes, JarIndex& index);

// The uncompressed bytes of an entry (stored or raw-deflated). False when the
// entry is absent, its local header or data don't fit, the method is another,
// a deflated entry claims more than its compressed size can inflate to, or the
// data doesn't come out at its recorded size.
bool readJarEntry(const JarIndex& index, const std::string& name, std::string& out);

enum class PictureResult { Ok, Missing, Unreadable, EncodeFailed };

// Pictures up to 8,192 pixels a side and 16,777,216 pixels in all are converted.
bool pictureSizeAllowed(int width, int height);

// A picture from the archive, decoded whatever its PNG colour type and written
// again as an 8-bit RGBA PNG of the same size and pixels. Unreadable when it
// can't be decoded or is larger than pictureSizeAllowed lets through (checked
// from its header, before any pixel is allocated).
PictureResult convertPictureBytes(const JarIndex& index, const std::string& name, std::string& png);

// One member of an HBPK pack.
struct PackMember {
  std::string name;
  uint32_t offset = 0;
  uint32_t length = 0;
  bool usable = false;  // a plain file name whose data lies inside the pack
};

enum class PackResult { Ok, NotAPack, Malformed };

// Walks an HBPK pack's directory. NotAPack (nothing to do) for a file that is
// too short or has another tag, or whose directory is empty; Malformed when the
// directory runs past the end of the file. Members that aren't usable are
// listed with usable false and must be skipped.
PackResult readPack(const std::string& bytes, std::vector<PackMember>& members);

}  // namespace mojang
