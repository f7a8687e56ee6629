/*
 * Turns the system's language names into the catalogues' spelling and picks the catalogue that
 * suits the player best. chooseLanguage normalises each preferred name first, drops those that
 * yield nothing, then makes two passes over the rest: one for full matches, one for the language
 * alone.
 */
#include "i18n/language.h"

namespace i18n {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string languageOf(const std::string& plain) { return plain.substr(0, plain.find('_')); }

}  // namespace

// "pt-br.UTF-8" loses its tail at the dot, splits into "pt" and "br", and comes out as "pt_BR".
// Parts that fit neither script nor region are passed over.
std::string plainLanguageName(const std::string& systemName) {
  std::string name = systemName.substr(0, systemName.find_first_of(".@"));
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '-' || c == '_') {
      parts.push_back(part);
      part.clear();
    } else if (isLetter(c) || (c >= '0' && c <= '9')) {
      part += c;
    } else {
      return std::string();
    }
  }
  parts.push_back(part);
  std::string language = parts[0];
  if (language.size() < 2 || language.size() > 3) {
    return std::string();
  }
  for (char& c : language) {
    if (!isLetter(c)) {
      return std::string();
    }
    // Setting bit 0x20 makes an ASCII letter small; clearing it, as for the region below, makes it
    // a capital.
    c = char(c | 0x20);
  }
  std::string script;
  std::string region;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    // A script counts only ahead of the region, and the first of each wins.
    if (p.size() == 4 && script.empty() && region.empty()) {
      script = p;
    } else if ((p.size() == 2 || p.size() == 3) && region.empty()) {
      region = p;
      for (char& c : region) {
        c = isLetter(c) ? char(c & ~0x20) : c;
      }
    }
  }
  if (language == "zh") {
    std::string s = script;
    for (char& c : s) {
      c = char(c | 0x20);
    }
    // "zh-Hans-HK" and bare "zh" become "zh_CN", and "zh-Hant" becomes "zh_TW"; "zh-Hant-HK" keeps
    // HK.
    if (s == "hans" || (s.empty() && (region.empty() || region == "CN" || region == "SG"))) {
      region = "CN";
    } else if (s == "hant" && region != "HK" && region != "MO") {
      region = "TW";
    }
  }
  return region.empty() ? language : language + "_" + region;
}

std::string chooseLanguage(const std::vector<std::string>& preferred, const std::vector<std::string>& available) {
  std::vector<std::string> names;
  for (const std::string& p : preferred) {
    std::string plain = plainLanguageName(p);
    if (!plain.empty()) {
      names.push_back(plain);
    }
  }
  // A full match first, in the player's order.
  for (const std::string& name : names) {
    if (languageOf(name) == kSourceLanguage) {
      return kSourceLanguage;
    }
    for (const std::string& a : available) {
      if (a == name) {
        return a;
      }
    }
  }
  // Then the language alone.
  for (const std::string& name : names) {
    std::string language = languageOf(name);
    if (language == kSourceLanguage) {
      return kSourceLanguage;
    }
    for (const std::string& a : available) {
      if (languageOf(a) != language) {
        continue;
      }
      // Simplified characters aren't the traditional ones a reader in Taiwan or Hong Kong asked for.
      if (language == "zh" && a != name) {
        continue;
      }
      return a;
    }
  }
  return kSourceLanguage;
}

}  // namespace i18n
