// Test support: a reader of the game's PCK container (the skin pack), written
// from the format's table and kept apart from the launcher's writer so that the
// two can't share a mistake. Used by the skin pack's tests and its fuzz target;
// header only, so the fuzz target needs nothing else of the test support.
// Pure; safe from any thread.
//
// The layout; every number is 32-bit little-endian, every text is its length in
// UTF-16 units, the units (little-endian; ASCII only here), then a 32-bit 0:
//   version
//   parameter count, then per parameter: its index, its name (text)
//   file count, then per file: data size, type, name (text)
//   per file, in the same order: property count, then per property: the index
//     of a parameter and the value (text); then the file's data
// Nothing may follow the last file's data.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace pck {

struct Property {
  uint32_t index = 0;  // of the parameter that names it
  std::string value;
  bool operator==(const Property& o) const { return index == o.index && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const Property& p) {
  return os << "(" << p.index << ", " << p.value << ")";
}

struct File {
  uint32_t size = 0;
  uint32_t type = 0;
  std::string name;
  std::vector<Property> properties;
  std::string data;
};

struct Pack {
  uint32_t version = 0;
  std::vector<std::pair<uint32_t, std::string>> parameters;  // (index, name) as stored
  std::vector<File> files;
};

namespace detail {

struct Reader {
  const std::string& b;
  size_t at = 0;
  bool ok = true;

  uint32_t u32() {
    if (!ok || b.size() - at < 4) {
      ok = false;
      return 0;
    }
    uint32_t v = uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
                 uint32_t(uint8_t(b[at + 3])) << 24;
    at += 4;
    return v;
  }

  std::string text() {
    uint32_t n = u32();
    std::string s;
    for (uint32_t i = 0; i < n && ok; ++i) {
      if (b.size() - at < 2 || b[at + 1] != '\0') {
        ok = false;
        break;
      }
      s.push_back(b[at]);
      at += 2;
    }
    if (u32() != 0) {
      ok = false;
    }
    return s;
  }
};

}  // namespace detail

// Reads the whole pack; false when the bytes don't follow the layout above. The
// counts are believed only as far as the bytes go, so hostile counts cost nothing.
inline bool readPack(const std::string& bytes, Pack& pack) {
  pack = Pack();
  detail::Reader r{bytes};
  pack.version = r.u32();
  uint32_t parameterCount = r.u32();
  for (uint32_t i = 0; i < parameterCount && r.ok; ++i) {
    uint32_t index = r.u32();
    pack.parameters.emplace_back(index, r.text());
  }
  uint32_t fileCount = r.u32();
  for (uint32_t i = 0; i < fileCount && r.ok; ++i) {
    File f;
    f.size = r.u32();
    f.type = r.u32();
    f.name = r.text();
    pack.files.push_back(std::move(f));
  }
  for (File& f : pack.files) {
    uint32_t propertyCount = r.u32();
    for (uint32_t i = 0; i < propertyCount && r.ok; ++i) {
      uint32_t index = r.u32();
      f.properties.push_back({index, r.text()});
    }
    if (!r.ok || bytes.size() - r.at < f.size) {
      return false;
    }
    f.data = bytes.substr(r.at, f.size);
    r.at += f.size;
  }
  return r.ok && r.at == bytes.size();
}

}  // namespace pck
