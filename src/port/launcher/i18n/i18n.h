// The one lookup every text a player reads goes through.
//
// The English text in the code is the key: tr("Settings") is the current
// language's "Settings", or the English when the catalogue has none. Texts given
// to formatText go through trf (the translation is used only when its printf
// conversions are the English's, else the English is), counted texts through
// trn (the catalogue's own plural rule picks the form).
//
// Catalogues are the compiled gettext files <folder>/<language>.mo. A language
// once loaded stays in memory until the process ends (a few tens of kilobytes
// each), so the texts the lookups return stay valid, and lookups from job
// threads need no lock while the window switches languages.
//
// The scripts/po.sh extraction knows these names: keep them as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "i18n/mo_file.h"

namespace i18n {

const char* tr(const char* english) __attribute__((format_arg(1)));
// For formatText's texts: the translation only when its conversions are the English's.
const char* trf(const char* english) __attribute__((format_arg(1)));
// The form for n: English's rule (singular for 1) without a catalogue.
const char* trn(const char* singular, const char* plural, std::uint64_t n) __attribute__((format_arg(1)))
__attribute__((format_arg(2)));

// Marks a text for the catalogues where it is defined; tr() looks it up where it
// is shown (a constant, a table of texts).
constexpr const char* N_(const char* english) { return english; }

// The catalogues' folder: "locale/" in the launcher's data folder.
std::string catalogueFolder();

// Picks the system's language (platform::preferredUiLanguages, chooseLanguage)
// among the catalogues there and uses it: the command-line tool's start.
void useSystemLanguage();

// The largest catalogue file and entry count the launcher reads.
inline constexpr std::size_t kMaxCatalogueBytes = 2 << 20;
inline constexpr std::size_t kMaxCatalogueEntries = 5000;

// The languages the folder holds catalogues for (their file names without ".mo",
// sorted), English first.
std::vector<std::string> availableLanguages(const std::string& folder);

// Makes `language` ("de", "pt_BR"; "en" for the source texts) the one the
// lookups answer in, reading <folder><language>.mo the first time. False (and
// English in use) when the catalogue is missing or unreadable; *why says why.
bool useLanguage(const std::string& folder, const std::string& language, std::string* why = nullptr);
// The language in use ("en" until useLanguage succeeds with another).
std::string currentLanguage();

// The language's own name as a player looks for it ("Deutsch", "日本語"); the code
// itself for a language the launcher doesn't know.
std::string languageName(const std::string& language);

}  // namespace i18n
