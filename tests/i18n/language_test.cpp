/*
 * Checks how the interface language is chosen and whether translated texts keep their format
 * conversions. Names from the system come in as a list in order of preference, are brought to one
 * plain form and are then matched against the shipped languages, with English as the fallback. The
 * environment tests set every variable they depend on, so the machine's own locale can't change
 * the result. The conversion check stands apart and compares printf-style texts in pairs.
 */
#include "i18n/language.h"

#include <gtest/gtest.h>

#include "i18n/format_check.h"
#include "platform/ui_languages.h"
#include "support/temp_dir.h"

using namespace i18n;

// Encodings and modifiers are dropped, and case and separators are made uniform. For Chinese the
// script picks a region if none is given, so zh-Hant becomes zh_TW, but a given region wins, as in
// zh-Hant-HK. An empty result means no usable language, which covers the C locale and text that
// isn't a language name.
TEST(Language, SystemNamesInOnePlainForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"de_DE.UTF-8", "de_DE"}, {"pt-BR", "pt_BR"},      {"pt_br", "pt_BR"},       {"fr", "fr"},
      {"sr@latin", "sr"},       {"zh-Hans-CN", "zh_CN"}, {"zh-Hans", "zh_CN"},     {"zh", "zh_CN"},
      {"zh-SG", "zh_CN"},       {"zh_TW.Big5", "zh_TW"}, {"zh-Hant", "zh_TW"},     {"zh-Hant-HK", "zh_HK"},
      {"C", ""},                {"POSIX", ""},           {"", ""},                 {"de/../x", ""},
      {"ja-JP", "ja_JP"},       {"es-419", "es_419"},    {"C.UTF-8", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plainLanguageName(c.first), c.second) << c.first;
  }
}

// The whole preference list is tried for full matches before any language-alone match. For fr-CA
// then de, no fr_CA is shipped but de is, so German wins over the earlier French. With en-GB then
// de-DE neither matches in full, so the second pass takes en from the first entry.
TEST(Language, FullMatchFirstThenLanguageAloneElseEnglish) {
  const std::vector<std::string> shipped = {"en", "de", "es", "fr", "ja", "pl", "pt_BR", "ru", "zh_CN"};
  struct Case {
    std::vector<std::string> preferred;
    const char* chosen;
  };
  const Case cases[] = {
      {{"de-DE"}, "de"},
      {{"pt-PT", "pt-BR"}, "pt_BR"},  // the full match wins over an earlier language-alone match
      {{"pt-PT"}, "pt_BR"},
      {{"fr-CA", "de"}, "de"},        // "de" matches in full
      {{"nl-NL", "fr-BE"}, "fr"},
      {{"en-GB", "de-DE"}, "en"},     // English first is English
      {{"zh-Hant-TW", "ja"}, "ja"},   // simplified Chinese isn't offered for traditional
      {{"zh-TW"}, "en"},
      {{"zh-Hans-CN"}, "zh_CN"},
      {{"C"}, "en"},
      {{}, "en"},
      {{"xx", "yy_ZZ"}, "en"},
  };
  for (const Case& c : cases) {
    std::string all;
    for (const auto& p : c.preferred) {
      all += p + " ";
    }
    EXPECT_EQ(chooseLanguage(c.preferred, shipped), c.chosen) << all;
  }
}

#ifndef _WIN32
TEST(Language, PosixReadsLanguageThenTheLocale) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::vector<std::string> names;
  };
  // LANGUAGE is split at colons, empty parts are dropped, and the locale comes last. The locale is
  // the first non-empty value of LC_ALL, LC_MESSAGES and LANG, so an empty LC_ALL counts as unset.
  // Names come back as written, encoding included; plainLanguageName tidies them separately.
  const Case cases[] = {
      {"ru:de", nullptr, nullptr, "fr_FR.UTF-8", {"ru", "de", "fr_FR.UTF-8"}},
      {nullptr, "pl_PL.UTF-8", "de_DE", "fr_FR", {"pl_PL.UTF-8"}},
      {nullptr, "", "de_DE", "fr_FR", {"de_DE"}},
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", {"ja_JP.UTF-8"}},
      {"de::fr:", nullptr, nullptr, nullptr, {"de", "fr"}},
      {"de", "C", nullptr, "fr_FR", {"C"}},  // under the C locale LANGUAGE doesn't count
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    // A null value unsets the variable, and each one is restored at the end of the pass, so no
    // case sees another's settings.
    ScopedEnv a("LANGUAGE", c.language);
    ScopedEnv b("LC_ALL", c.lcAll);
    ScopedEnv d("LC_MESSAGES", c.lcMessages);
    ScopedEnv e("LANG", c.lang);
    EXPECT_EQ(platform::preferredUiLanguages(), c.names) << (c.language ? c.language : "-");
  }
  ScopedEnv a("LANGUAGE", "pt_BR:pt");
  ScopedEnv b("LC_ALL", nullptr);
  ScopedEnv d("LC_MESSAGES", nullptr);
  ScopedEnv e("LANG", "de_AT.UTF-8");
  // Runs both steps together: pt_BR matches in full, while de_AT from LANG could match only by
  // language.
  EXPECT_EQ(chooseLanguage(platform::preferredUiLanguages(), {"en", "de", "pt_BR"}), "pt_BR");
}
#endif

TEST(FormatCheck, ConversionsMustMatchInOrder) {
  struct Case {
    const char* source;
    const char* translation;
    bool same;
  };
  // Width and precision may differ, and %g may replace %.1f, because both take a double. The
  // length must agree, so %ld for %d or %u for %zu fails: printf would read an argument of the
  // wrong size. Numbered arguments, a star width and a lone percent sign at the end are refused,
  // and so is leaving a conversion out.
  const Case cases[] = {
      {"Render Scale: %d%%", "Échelle de rendu : %d %%", true},
      {"%.1f MB of %.1f MB", "%.1f Mo sur %.1f Mo", true},
      {"%.1f MB of %.1f MB", "%5.2f MB / %g MB", true},
      {"%d of %d files", "%d von %d Dateien", true},
      {"%s: %d", "%d: %s", false},
      {"%s", "%d", false},
      {"%d", "%ld", false},
      {"%d", "%d %d", false},
      {"%d file", "one file", false},
      {"Brightness: %s%.2g", "Helligkeit: %s%.2g", true},
      {"%s", "%1$s", false},
      {"%s", "%*d", false},
      {"%s", "%s%", false},
      {"%zu parts", "%zu Teile", true},
      {"%zu parts", "%u Teile", false},
      {"no conversions", "keine Umwandlungen", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameConversions(c.source, c.translation), c.same) << c.source << " | " << c.translation;
  }
}
