/*
 * Builds small .mo catalogues in memory with MoWriter and checks how the reader and the text
 * lookups treat them, whole or damaged. The reader tests hand bytes straight to readMoCatalogue;
 * the damaged ones alter a good file at fixed offsets, which hold only while sample() has four
 * entries. The lookup tests write catalogues to a temporary folder, choose one with useLanguage
 * and ask for texts through tr, trf and trn. The chosen language is shared state, so those tests
 * go back to "en" at their end.
 */
#include "i18n/mo_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "i18n/i18n.h"
#include "i18n/mo_file.h"
#include "mo_writer.h"
#include "support/temp_dir.h"

using namespace i18n;

namespace {

// Texts joined by nulls, as a plural entry holds its forms.
std::string nul(std::initializer_list<std::string> parts) {
  std::string out;
  bool first = true;
  for (const std::string& p : parts) {
    if (!first) {
      // Appending the character keeps the null; the literal "\0" would add nothing. The writer
      // ends each text with its own null, so none follows the last part.
      out += '\0';
    }
    out += p;
    first = false;
  }
  return out;
}

MoWriter sample() {
  MoWriter w;
  // Four entries put the originals table at 28, the translations table at 28 + 32 = 60 and the
  // texts at 92. The context's literal is split after \x04 because the escape would otherwise take
  // the D of "Done" as another hex digit.
  w.entries = {moHeader("nplurals=2; plural=(n != 1);"),
               {"Settings", "Einstellungen"},
               {nul({"%d file", "%d files"}), nul({"%d Datei", "%d Dateien"})},
               {std::string("menu\x04" "Done"), "Fertig"}};
  return w;
}

// Overwrites four bytes in place, lowest first, which matches sample()'s default byte order. The
// four bytes must lie inside the string.
void setWord(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + std::size_t(i)] = char((v >> (8 * i)) & 0xff);
  }
}

}  // namespace

TEST(MoFile, ReadsBothByteOrders) {
  for (bool big : {false, true}) {
    MoWriter w = sample();
    w.bigEndian = big;
    MoCatalogue c;
    std::string why;
    ASSERT_TRUE(readMoCatalogue(w.bytes(), MoLimits(), c, &why)) << why;
    EXPECT_EQ(moHeaderField(c.header, "Plural-Forms"), "nplurals=2; plural=(n != 1);");
    ASSERT_EQ(c.entries.size(), 2u) << "the entry with a context is left out";
    EXPECT_EQ(c.entries[0].id, "Settings");
    EXPECT_EQ(c.entries[0].forms, std::vector<std::string>{"Einstellungen"});
    EXPECT_EQ(c.entries[1].id, "%d file");
    EXPECT_EQ(c.entries[1].idPlural, "%d files");
    EXPECT_EQ(c.entries[1].forms, (std::vector<std::string>{"%d Datei", "%d Dateien"}));
  }
}

TEST(MoFile, RefusesDamagedFiles) {
  const std::string good = sample().bytes();
  struct Case {
    const char* name;
    std::string bytes;
    MoLimits limits;
  };
  std::vector<Case> cases;
  auto damaged = [&](const char* name, auto change) {
    // Every case starts from a fresh good copy and default limits, so its change is the only
    // reason to refuse it.
    std::string b = good;
    change(b);
    cases.push_back({name, b, MoLimits()});
  };
  damaged("bad magic", [](std::string& b) { b[0] = 'x'; });
  damaged("cut inside the header", [](std::string& b) { b.resize(20); });
  damaged("count past the file", [](std::string& b) { setWord(b, 8, 1000); });
  // 0x20000000 entries of 8 bytes make 2^32, which is 0 in 32 bits: a wrapped table size would
  // seem to fit.
  damaged("count that wraps the table size", [](std::string& b) { setWord(b, 8, 0x20000000); });
  damaged("originals table past the end", [&](std::string& b) { setWord(b, 12, std::uint32_t(good.size() - 8)); });
  damaged("translations table past the end", [](std::string& b) { setWord(b, 16, 0xfffffff0u); });
  damaged("string offset out of bounds", [](std::string& b) { setWord(b, 28 + 4, 0xffffff00u); });
  damaged("string length out of bounds", [](std::string& b) { setWord(b, 28 + 8, 0xffffffffu); });
  damaged("string ending at the file's end", [&](std::string& b) {
    // The one-byte string covers the file's last byte, so its closing null would lie past the end.
    setWord(b, 28 + 8, 1);
    setWord(b, 28 + 12, std::uint32_t(good.size() - 1));
  });
  // "Settings" has 8 bytes. With a length of 9 the byte after it is the "%" of the next id, not a
  // null.
  damaged("string without its null", [&](std::string& b) { setWord(b, 28 + 8, 9); });
  damaged("entries sharing one string", [&](std::string& b) {
    // Every translation is the whole file (whose last byte is a null): more than it holds.
    for (std::size_t i = 0; i < 4; ++i) {
      setWord(b, 28 + 32 + 8 * i, std::uint32_t(good.size() - 1));
      setWord(b, 28 + 32 + 8 * i + 4, 0);
    }
  });
  damaged("unknown revision", [](std::string& b) { setWord(b, 4, 0x20000); });
  MoLimits small;
  small.maxBytes = good.size() - 1;
  cases.push_back({"larger than the caller allows", good, small});
  MoLimits few;
  // The limit counts the file's four entries, header and context entry included, not the two that
  // are kept.
  few.maxEntries = 3;
  cases.push_back({"more entries than the caller allows", good, few});

  for (const Case& c : cases) {
    MoCatalogue out;
    // Old content shows that a refused file also empties the result.
    out.header = "left over";
    std::string why;
    EXPECT_FALSE(readMoCatalogue(c.bytes, c.limits, out, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_TRUE(out.entries.empty() && out.header.empty()) << c.name;
  }
}

TEST(MoFile, HeaderFieldsAreFoundByTheirWholeName) {
  // X-Plural-Forms stands first, so a plain search for "Plural-Forms" would answer "no".
  std::string header = "Language: de\nX-Plural-Forms: no\nPlural-Forms:  nplurals=1; plural=0;\n";
  EXPECT_EQ(moHeaderField(header, "Plural-Forms"), "nplurals=1; plural=0;");
  EXPECT_EQ(moHeaderField(header, "Language"), "de");
  EXPECT_EQ(moHeaderField(header, "Project-Id-Version"), "");
}

TEST(Lookup, MissingOrDamagedCatalogueLeavesEnglish) {
  TempDir dir;
  dir.write("de.mo", sample().bytes());
  dir.write("fr.mo", "not a catalogue at all, not at all");
  std::string why;
  ASSERT_TRUE(useLanguage(dir.path(), "de", &why)) << why;
  EXPECT_STREQ(tr("Settings"), "Einstellungen");

  EXPECT_FALSE(useLanguage(dir.path(), "ru", &why));
  EXPECT_NE(why.find("ru.mo"), std::string::npos) << why;
  // A failed switch doesn't keep the German that was in use; it falls back to English.
  EXPECT_EQ(currentLanguage(), "en");
  EXPECT_STREQ(tr("Settings"), "Settings");

  EXPECT_FALSE(useLanguage(dir.path(), "fr", &why));
  EXPECT_FALSE(useLanguage(dir.path(), "../de", &why)) << "a name, never a path";
  EXPECT_STREQ(tr("Settings"), "Settings");
  // The list goes by file names: the unreadable fr.mo is in it, and "en" comes first without a
  // file.
  EXPECT_EQ(availableLanguages(dir.path()), (std::vector<std::string>{"en", "de", "fr"}));
  ASSERT_TRUE(useLanguage(dir.path(), "en"));
}

TEST(Lookup, TranslationsWhoseConversionsDifferAreNotUsed) {
  TempDir dir;
  MoWriter w;
  w.entries = {moHeader("nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);"),
               {"Render Scale: %d%%", "Skala renderowania: %d%%"},
               {"%s of %s", "%d z %s"},
               {"%.1f MB of %.1f MB", "%.1f MB z %.1f MB"},
               {"50% suits most cards.", "50% pasuje do większości kart."},
               {nul({"%d file", "%d files"}), nul({"%d plik", "%d pliki", "plików"})}};
  dir.write("pl.mo", w.bytes());
  ASSERT_TRUE(useLanguage(dir.path(), "pl"));
  EXPECT_STREQ(trf("Render Scale: %d%%"), "Skala renderowania: %d%%");
  EXPECT_STREQ(trf("%.1f MB of %.1f MB"), "%.1f MB z %.1f MB");
  // Used with the English arguments, the translation's %d would read a text pointer as a number.
  EXPECT_STREQ(trf("%s of %s"), "%s of %s") << "a number where the English has a text";
  EXPECT_STREQ(tr("50% suits most cards."), "50% pasuje do większości kart.") << "plain texts aren't formats";
  EXPECT_STREQ(trn("%d file", "%d files", 1), "%d plik");
  EXPECT_STREQ(trn("%d file", "%d files", 3), "%d pliki");
  // 5 picks form 2, "plików", which has no %d, so the English plural is given.
  EXPECT_STREQ(trn("%d file", "%d files", 5), "%d files") << "the third form lost its number";
  // An id missing from the catalogue gets the English forms by the English rule.
  EXPECT_STREQ(trn("%d folder", "%d folders", 1), "%d folder");
  EXPECT_STREQ(trn("%d folder", "%d folders", 2), "%d folders");
  ASSERT_TRUE(useLanguage(dir.path(), "en"));
}
