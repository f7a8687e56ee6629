// The reader of compiled gettext catalogues (.mo files, as msgfmt writes them).
//
// A catalogue file is outside input: every count, offset and length is checked
// against the bytes before it is used, the strings the tables name together are
// no more than the file holds, and the caller says how large a file and how many
// entries it accepts. Both byte orders are read (the magic number says
// which). Entries with a context are skipped: the launcher doesn't use them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace i18n {

struct MoLimits {
  std::size_t maxBytes = 4 << 20;   // the whole file
  std::size_t maxEntries = 20000;   // entries the file may declare
};

struct MoEntry {
  std::string id;              // the English text (the singular, for a plural entry)
  std::string idPlural;        // "" unless the entry has plural forms
  std::vector<std::string> forms;  // the translation; one per plural form for a plural entry
};

struct MoCatalogue {
  std::string header;          // the translation of "": "Name: value" lines
  std::vector<MoEntry> entries;
};

// Reads a whole .mo file held in `bytes`. False with a reason in *why (may be
// null) when the file is not a catalogue or breaks its own tables; out is then empty.
bool readMoCatalogue(const std::string& bytes, const MoLimits& limits, MoCatalogue& out,
                     std::string* why = nullptr);

// The value of a header field ("Plural-Forms"), "" when the header has none.
std::string moHeaderField(const std::string& header, const std::string& name);

}  // namespace i18n
