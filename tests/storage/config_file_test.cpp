/*
 * Judges ConfigFile by what lands on disk: text is written to a temporary folder, loaded, perhaps
 * changed, saved, and the file's bytes compared. The cases pin down a format that keeps comments,
 * blank lines, duplicates and damaged bytes in place, while key lines lose the spaces around key
 * and value. roundTrip serves the tests that care about the text alone; the others hold a
 * ConfigFile themselves to look at its getters or its contents.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "storage/config_file.h"
#include "storage/paths.h"
#include "support/temp_dir.h"

namespace {

// Loads text, optionally sets values, saves, and returns the saved text.
std::string roundTrip(const TempDir& dir, const std::string& text,
                      std::vector<std::pair<std::string, std::string>> changes = {}) {
  std::string path = dir.write("settings.ini", text);
  ConfigFile config;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
  // function that returns a string.
  EXPECT_TRUE(config.load(path));
  for (auto& [key, value] : changes) {
    config.set(key, value);
  }
  EXPECT_TRUE(config.save(path));
  return dir.read("settings.ini");
}

}  // namespace

TEST(ConfigFile, SpacedLineLoadsTrimmedAndSavesCompact) {
  TempDir dir;
  std::string path = dir.write("p.ini", "  scale =  0.75  \n");
  ConfigFile config;
  ASSERT_TRUE(config.load(path));
  EXPECT_FLOAT_EQ(config.getFloat("scale", 0.5f), 0.75f);
  EXPECT_EQ(roundTrip(dir, "  scale =  0.75  \n"), "scale=0.75\n");
}

TEST(ConfigFile, DuplicatesCommentsAndUnknownLinesKeepTheirPlaces) {
  TempDir dir;
  std::string text = "# comment\nno equals here\nscale=0.5\nscale=0.9\n";
  std::string path = dir.write("p.ini", text);
  ConfigFile config;
  ASSERT_TRUE(config.load(path));
  // Of two lines with one key the first counts, for reading and for setting: 0.5 is read, 0.60
  // replaces it, and the 0.9 line stays. A key with no line yet goes to the end.
  EXPECT_FLOAT_EQ(config.getFloat("scale", 0.0f), 0.5f);
  config.set("scale", "0.60");
  config.set("added", "yes");
  ASSERT_TRUE(config.save(path));
  EXPECT_EQ(dir.read("p.ini"), "# comment\nno equals here\nscale=0.60\nscale=0.9\nadded=yes\n");
}

// The NUL case gives its length, 16, because a std::string built from the bare literal would stop
// at the first NUL, after "junk".
TEST(ConfigFile, LoadingAndSavingOddFiles) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"no final line end", "a=1\nb=2", "a=1\nb=2\n"},
      {"CRLF becomes LF", "# note\r\na = 1\r\n\r\n", "# note\na=1\n\n"},
      {"value holding '='", "url=http://x/?a=b\n", "url=http://x/?a=b\n"},
      {"comments with ';' and '=' kept", "; x=1\n  # y=2\n", "; x=1\n  # y=2\n"},
      {"blank lines kept", "\n\n  \t\na=1\n", "\n\n  \t\na=1\n"},
      {"NUL bytes kept", std::string("junk\0line\nk=v\0w\n", 16), std::string("junk\0line\nk=v\0w\n", 16)},
      {"invalid UTF-8 kept", "\xff\xfe broken \xc3\n\xc3\x28=\xa0\xa1\n", "\xff\xfe broken \xc3\n\xc3\x28=\xa0\xa1\n"},
      {"empty file", "", ""},
      {"lone CR line", "\r\n", "\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EXPECT_EQ(roundTrip(dir, c.in), c.out) << c.name;
  }
}

TEST(ConfigFile, VeryLongLinesSurvive) {
  TempDir dir;
  std::string longComment = "#" + std::string(300000, 'c');
  std::string longValue(200000, 'v');
  std::string text = longComment + "\nkey=" + longValue + "\n";
  EXPECT_EQ(roundTrip(dir, text), text);
}

TEST(ConfigFile, GettersAndDefaults) {
  TempDir dir;
  std::string path = dir.write("p.ini", "empty=\nword=abc\nnum= 42 \nneg=-3\nf=0.25\nbig=99999999999\nKey=1\n");
  ConfigFile config;
  ASSERT_TRUE(config.load(path));
  EXPECT_EQ(config.getInt("empty", 7), 7);
  EXPECT_EQ(config.getInt("missing", 7), 7);
  // For getInt, text that isn't a number gives 0; the default is for a missing or empty value.
  EXPECT_EQ(config.getInt("word", 7), 0);
  EXPECT_EQ(config.getInt("num", 7), 42);
  EXPECT_EQ(config.getInt("neg", 7), -3);
  EXPECT_EQ(config.getInt("big", 0), 2147483647);
  EXPECT_FLOAT_EQ(config.getFloat("f", 1.0f), 0.25f);
  EXPECT_FLOAT_EQ(config.getFloat("empty", 1.5f), 1.5f);
  EXPECT_EQ(config.get("word", "d"), "abc");
  EXPECT_EQ(config.get("key", "d"), "d");  // keys are case-sensitive
  EXPECT_EQ(config.getInt("Key", 0), 1);
}

TEST(ConfigFile, LoadEmptiesStateAndReportsMissingFiles) {
  TempDir dir;
  ConfigFile config;
  // Fills both containers by hand, so the checks below show that a failed load clears them too.
  config.set("stale", "1");
  config.lines.push_back("stale=1");
  EXPECT_FALSE(config.load(dir / "missing.cfg"));
  EXPECT_TRUE(config.entries.empty());
  EXPECT_TRUE(config.lines.empty());
}

TEST(ConfigFile, FailedSaveReturnsFalseAndKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.write("launcher.cfg", "display=1\n");
  ConfigFile config;
  ASSERT_TRUE(config.load(path));
  config.set("display", "2");
#ifndef _WIN32
  {
    // No file can be opened, as on a full or failing disk.
    struct rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit none = old;
    // Descriptors 0 to 2 are normally the standard streams, so an open would get 3 or higher,
    // which this limit refuses.
    none.rlim_cur = 3;
    setrlimit(RLIMIT_NOFILE, &none);
    bool saved = config.save(path);
    // Put back before the checks, since reading the old file below needs a descriptor.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_FALSE(saved);
  }
#endif
  EXPECT_EQ(dir.read("launcher.cfg"), "display=1\n");
  EXPECT_FALSE(config.save(dir / "no folder/launcher.cfg"));
  EXPECT_FALSE(folderExists(dir / "no folder"));
}
