/*
 * Checks that PluralRule turns a Plural-Forms header into the form number for a count. The rules
 * come from the shipped .po files, read from the source tree, and from handwritten headers that
 * are broken, oversized or unusual. A rule object starts out English, and a failed parse has to
 * leave it so.
 */
#include "i18n/plural.h"

#include <gtest/gtest.h>

#include "i18n/mo_file.h"
#include "storage/paths.h"

using namespace i18n;

namespace {

// The Plural-Forms header a shipped catalogue (po/<language>.po) declares.
std::string shippedRule(const std::string& language) {
  std::string po;
  // A missing or unreadable file gives an empty rule, which parse refuses, so the test fails with
  // the language's name.
  if (!readFile(std::string(QM_SOURCE_DIR) + "/po/" + language + ".po", po, 4 * kFileMiB)) {
    return std::string();
  }
  // A long header line is continued on the next as another quoted string.
  for (std::size_t join = po.find("\"\n\""); join != std::string::npos; join = po.find("\"\n\"", join)) {
    // Removes the closing quote, the line break and the opening quote, so a field split over two
    // lines can be found and read whole.
    po.erase(join, 3);
  }
  std::size_t at = po.find("Plural-Forms: ");
  if (at == std::string::npos) {
    return std::string();
  }
  at += 14;
  // In the .po text the line ends in a backslash and an n, two characters, not in a real line
  // break.
  std::size_t end = po.find("\\n", at);
  return po.substr(at, end - at);
}

}  // namespace

TEST(PluralRule, ShippedCataloguesPickTheirLanguagesForms) {
  // 21 and 101 tell Russian from Polish (form 0 against 2), and 0 tells French from German (0
  // against 1).
  const std::uint64_t counts[] = {0, 1, 2, 5, 21, 22, 25, 101};
  struct Case {
    const char* language;
    int forms;
    int expected[8];
  };
  const Case cases[] = {
      {"de", 2, {1, 0, 1, 1, 1, 1, 1, 1}},    {"es", 2, {1, 0, 1, 1, 1, 1, 1, 1}},
      {"fr", 2, {0, 0, 1, 1, 1, 1, 1, 1}},    {"pt_BR", 2, {0, 0, 1, 1, 1, 1, 1, 1}},
      {"pl", 3, {2, 0, 1, 2, 2, 1, 2, 2}},    {"ru", 3, {2, 0, 1, 2, 0, 1, 2, 0}},
      {"ja", 1, {0, 0, 0, 0, 0, 0, 0, 0}},    {"zh_CN", 1, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::string header = shippedRule(c.language);
    PluralRule rule;
    ASSERT_TRUE(rule.parse(header)) << c.language << ": " << header;
    EXPECT_EQ(rule.forms(), c.forms) << c.language;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(rule.formFor(counts[i]), c.expected[i]) << c.language << " at " << counts[i];
    }
  }
}

TEST(PluralRule, EnglishUntilARuleIsRead) {
  PluralRule rule;
  EXPECT_EQ(rule.forms(), 2);
  EXPECT_EQ(rule.formFor(1), 0);
  EXPECT_EQ(rule.formFor(0), 1);
  EXPECT_EQ(rule.formFor(7), 1);
}

TEST(PluralRule, HostileRulesAreRefusedOrBounded) {
  // The brackets in deep and nested are balanced, so it is their depth that has to be refused; 40
  // levels are already too many.
  std::string deep = "nplurals=2; plural=" + std::string(5000, '(') + "n" + std::string(5000, ')') + ";";
  std::string nested = "nplurals=2; plural=" + std::string(40, '(') + "n" + std::string(40, ')') + ";";
  std::string nots = "nplurals=2; plural=" + std::string(100, '!') + "n;";
  std::string chain = "nplurals=2; plural=n";
  for (int i = 0; i < 150; ++i) {
    chain += "+n";
  }
  const char* refused[] = {
      "",
      "plural=(n != 1);",
      "nplurals=2;",
      "nplurals=0; plural=0;",
      "nplurals=12; plural=n;",
      "nplurals=2; plural=(n != 1;",
      "nplurals=2; plural=n != 1);",
      "nplurals=2; plural=n ? 1;",
      "nplurals=2; plural=n ? 1 : ;",
      "nplurals=2; plural=x;",
      "nplurals=2; plural=n = 1;",
      "nplurals=2; plural=9999999999;",
      "nplurals=2; plural=n; extra",
  };
  for (const char* header : refused) {
    PluralRule rule;
    EXPECT_FALSE(rule.parse(header)) << header;
    EXPECT_EQ(rule.formFor(1), 0) << "the English rule stays";
    EXPECT_EQ(rule.formFor(2), 1) << "the English rule stays";
  }
  for (const std::string& header : {deep, nested, nots, chain}) {
    PluralRule rule;
    EXPECT_FALSE(rule.parse(header)) << header.substr(0, 40);
  }

  PluralRule division;
  // For 5 this is 0 + 0 + 2 = 2. The added 2 keeps the result apart from form 0, which a rule out
  // of range would give.
  ASSERT_TRUE(division.parse("nplurals=3; plural=n/(n-n) + n%0 + 2;"));
  EXPECT_EQ(division.formFor(5), 2) << "division by zero counts as 0";
  PluralRule outside;
  ASSERT_TRUE(outside.parse("nplurals=2; plural=n;"));
  EXPECT_EQ(outside.formFor(7), 0) << "a form past nplurals is the first";
  PluralRule spaced;
  // The second conditional belongs to the first one's else part: 3 gives 1, 1 gives !(0) and so
  // form 0, and 9 falls through to 2.
  ASSERT_TRUE(spaced.parse(" nplurals = 3 ;  plural = n>=2 && n<=4 ? 1 : !(n-1) ? 0 : 2 ; "));
  EXPECT_EQ(spaced.formFor(1), 0);
  EXPECT_EQ(spaced.formFor(3), 1);
  EXPECT_EQ(spaced.formFor(9), 2);
}
