// A small writer of .mo files for the tests: the entries in the order given
// (msgfmt sorts them; the reader doesn't need it), in either byte order, with
// a way to damage the tables afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct MoWriter {
  std::vector<std::pair<std::string, std::string>> entries;  // id, translation ('\0' joins plural parts)
  bool bigEndian = false;

  void put(std::string& out, std::uint32_t v) const {
    for (int i = 0; i < 4; ++i) {
      int shift = bigEndian ? 24 - 8 * i : 8 * i;
      out += char((v >> shift) & 0xff);
    }
  }

  std::string bytes() const {
    std::uint32_t n = std::uint32_t(entries.size());
    std::uint32_t originals = 28;
    std::uint32_t translations = originals + 8 * n;
    std::uint32_t strings = translations + 8 * n;
    std::string tables;
    std::string text;
    std::string out;
    put(out, 0x950412de);
    put(out, 0);
    put(out, n);
    put(out, originals);
    put(out, translations);
    put(out, 0);
    put(out, strings);
    std::string idTable;
    std::string strTable;
    for (int side = 0; side < 2; ++side) {
      for (const auto& e : entries) {
        const std::string& s = side == 0 ? e.first : e.second;
        put(side == 0 ? idTable : strTable, std::uint32_t(s.size()));
        put(side == 0 ? idTable : strTable, strings + std::uint32_t(text.size()));
        text += s;
        text += '\0';
      }
    }
    return out + idTable + strTable + text;
  }
};

// The header entry of a catalogue with a plural rule.
inline std::pair<std::string, std::string> moHeader(const std::string& pluralForms) {
  return {"", "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: " + pluralForms + "\n"};
}
