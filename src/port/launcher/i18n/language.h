// Which catalogue speaks to the player.
//
// Names come from the system in several spellings ("pt-BR", "pt_BR.UTF-8@euro",
// "zh-Hans-CN"); they are read into one plain form, language in small letters
// and region in capitals joined by '_' ("pt_BR", "zh_CN", "de"), before they are
// compared with the catalogues' names, which are in that form.
#pragma once

#include <string>
#include <vector>

namespace i18n {

// "en" is the source language: it needs no catalogue.
inline constexpr const char* kSourceLanguage = "en";

// The plain form of a system's language name; "" for names that aren't one
// ("C", "POSIX", "", anything but letters, digits, '-' and '_' before a '.' or '@').
// Chinese written in simplified characters names its region CN whichever script
// tag says so; traditional ("zh-Hant", "zh_TW", "zh_HK") keeps its own region.
std::string plainLanguageName(const std::string& systemName);

// The catalogue to use: the first preferred name that a catalogue matches in full,
// else the first whose language alone matches a catalogue's (the first such
// catalogue in `available` order; never simplified Chinese for traditional), else "en".
// English anywhere before a match ends the search with English.
std::string chooseLanguage(const std::vector<std::string>& preferred, const std::vector<std::string>& available);

}  // namespace i18n
