/*
 * Parses a compiled gettext file from memory into a header text and a list of entries.
 * readMoCatalogue checks size, magic number, revision and table positions in that order, since
 * each read relies on the checks before it. It then walks the two parallel tables, where entry i
 * of one is the English and entry i of the other its translation. A refusal at any point empties
 * the output, so no half-read catalogue gets out. moHeaderField later picks single fields from the
 * header text.
 */
#include "i18n/mo_file.h"

#include <cstdint>

namespace i18n {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::size_t kHeaderBytes = 28;

struct Reader {
  const std::string& bytes;
  bool swap = false;

  // Does no bounds check: the caller must know that four bytes exist at this position. Without
  // swap the bytes are taken as little-endian, whatever the machine's own order.
  std::uint32_t word(std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    if (swap) {
      return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }

  // The string of table entry i of the table at `table`; false when it lies
  // outside the file. The byte after the string must be its null, as msgfmt writes it.
  bool string(std::size_t table, std::size_t i, std::string& out) const {
    // A table entry is eight bytes: the length, then the offset.
    std::size_t at = table + 8 * i;
    std::uint64_t length = word(at);
    std::uint64_t offset = word(at + 4);
    // Subtracting the offset, once it is known to fit, avoids a sum that could wrap. In a 100-byte
    // file, offset 90 allows length 9, with the null at byte 99, but not 10.
    if (offset > bytes.size() || length >= bytes.size() - offset || bytes[offset + length] != '\0') {
      return false;
    }
    out.assign(bytes, offset, length);
    return true;
  }
};

bool refuse(std::string* why, const char* reason, MoCatalogue& out) {
  if (why != nullptr) {
    *why = reason;
  }
  out = MoCatalogue();
  return false;
}

// Empty parts are kept so that form numbers stay aligned; a text without nulls gives one part.
std::vector<std::string> splitNulls(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

bool readMoCatalogue(const std::string& bytes, const MoLimits& limits, MoCatalogue& out, std::string* why) {
  out = MoCatalogue();
  if (bytes.size() > limits.maxBytes) {
    return refuse(why, "larger than allowed", out);
  }
  if (bytes.size() < kHeaderBytes) {
    return refuse(why, "too short for a catalogue", out);
  }
  Reader r{bytes};
  if (r.word(0) != kMagic) {
    r.swap = true;
    if (r.word(0) != kMagic) {
      return refuse(why, "not a catalogue (bad magic number)", out);
    }
  }
  // Major revision 0 and 1 share the tables read here.
  if ((r.word(4) >> 16) > 1) {
    return refuse(why, "unknown revision", out);
  }
  std::uint64_t count = r.word(8);
  std::uint64_t originals = r.word(12);
  std::uint64_t translations = r.word(16);
  if (count > limits.maxEntries) {
    return refuse(why, "more entries than allowed", out);
  }
  // The count came from a 32-bit word, so this product can't overflow 64 bits.
  std::uint64_t tableBytes = 8 * count;
  if (originals > bytes.size() || tableBytes > bytes.size() - originals || translations > bytes.size() ||
      tableBytes > bytes.size() - translations) {
    return refuse(why, "tables past the end of the file", out);
  }
  // Reserving before the checks above would let a false count ask for the memory.
  out.entries.reserve(count);
  // Tables may point many entries at the same bytes; what they name together may
  // not be more than the file holds, so a small file can't ask for much memory.
  std::uint64_t named = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id;
    std::string text;
    if (!r.string(originals, i, id) || !r.string(translations, i, text)) {
      return refuse(why, "a string outside the file", out);
    }
    named += id.size() + text.size();
    if (named > bytes.size()) {
      return refuse(why, "strings that share their bytes", out);
    }
    if (id.empty()) {
      out.header = text;
      continue;
    }
    // The byte 4 separates a context from the text in a gettext id.
    if (id.find('\x04') != std::string::npos) {
      continue;  // an entry with a context
    }
    MoEntry entry;
    // A plural entry's id is singular, null, plural. The plural is copied out before resize cuts
    // it off.
    std::size_t nul = id.find('\0');
    if (nul != std::string::npos) {
      entry.idPlural = id.substr(nul + 1);
      id.resize(nul);
      entry.forms = splitNulls(text);
    } else {
      entry.forms.push_back(text);
    }
    entry.id = std::move(id);
    out.entries.push_back(std::move(entry));
  }
  return true;
}

std::string moHeaderField(const std::string& header, const std::string& name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string::npos) {
      end = header.size();
    }
    std::string line = header.substr(start, end - start);
    // The colon must follow directly, so asking for "Plural" doesn't match a "Plural-Forms" line.
    // Case matters too.
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      std::size_t v = name.size() + 1;
      while (v < line.size() && line[v] == ' ') {
        ++v;
      }
      return line.substr(v);
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace i18n
