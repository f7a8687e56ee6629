// The text half of the launcher content, against real files in temporary folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "content/content.h"
#include "support/temp_dir.h"

using namespace content;

namespace {

// Reduces articles to their names in the order given, so one comparison checks both which were
// found and how they were sorted.
std::vector<std::string> namesOf(const std::vector<ArticleFile>& articles) {
  std::vector<std::string> names;
  for (const ArticleFile& a : articles) {
    names.push_back(a.name);
  }
  return names;
}

}  // namespace

// ---- News ----

TEST(News, ArticlesSortByVersionNumbersNotByText) {
  TempDir dir;
  // As text 0.9.10 comes before 0.9.2, because '1' is less than '2'; as numbers 10 beats 2, so
  // 0.9.10 is the newer and must be listed ahead.
  dir.write("news/0.9.10.txt", "Ten\n");
  dir.write("news/0.9.2.txt", "Two\n");
  dir.write("news/1.0.0.txt", "One\n");
  dir.write("news/2.txt", "Bare major\n");  // reads as 2.0.0, the newest
  std::vector<ArticleFile> articles = readArticles(dir.path());
  EXPECT_EQ(namesOf(articles), (std::vector<std::string>{"2", "1.0.0", "0.9.10", "0.9.2"}));
  EXPECT_EQ(articles[2].title, "Ten");
  // No picture was written, so the path is built from the article's name whether or not the file
  // exists.
  EXPECT_EQ(articles[0].picturePath, dir.path() + "news/2.jpg");
}

TEST(News, OnlyFilesNamedAfterAVersionAreArticles) {
  struct Case {
    const char* name;
    bool article;
  };
  // Two conditions show in these cases: a leading digit and a lower-case .txt at the very end.
  // 1.txt.bak meets the first but not the second, notes.txt the reverse.
  const Case cases[] = {
      {"0.9.2.txt", true}, {"2.txt", true},      {"9x.txt", true},  // starts with a digit: taken
      {".txt", false},     {"notes.txt", false}, {"readme.md", false},
      {"1.txt.bak", false}, {"1.TXT", false},    {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isArticleName(c.name), c.article) << c.name;
  }

  TempDir dir;
  dir.write("news/notes.txt", "Not news\n");
  dir.write("news/readme.md", "Not news\n");
  dir.write("news/1.0.0.md", "Not news\n");
  dir.write("news/0.1.0.txt", "News\n");
  EXPECT_EQ(namesOf(readArticles(dir.path())), std::vector<std::string>{"0.1.0"});
}

TEST(News, TitleAndBodySplitAtTheFirstLineBreak) {
  struct Case {
    const char* text;
    const char* title;
    const char* body;
  };
  // In the fourth case the split falls at the first \n, leaving "Title\r \r" in front of it. The
  // whole mixed run of CRs and spaces at its end goes, while the body keeps its own CRLFs. Without
  // any \n the body is empty.
  const Case cases[] = {
      {"Just a title", "Just a title", ""},
      {"Word  \r\nBody", "Word", "Body"},               // trailing spaces and CRs go
      {"  Indented\nBody", "  Indented", "Body"},       // leading spaces stay
      {"Title\r \r\nLine 1\r\nLine 2\n", "Title", "Line 1\r\nLine 2\n"},  // the body is kept as written
      {"\nBody only", "", "Body only"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ArticleFile a = parseArticle("0.1.0", c.text);
    EXPECT_EQ(a.title, c.title) << c.text;
    EXPECT_EQ(a.body, c.body) << c.text;
    EXPECT_EQ(a.name, "0.1.0");
  }
}

TEST(News, CaptionCountsOnlyWhenItsFirstMatchStartsALine) {
  struct Case {
    const char* captions;
    const char* caption;
  };
  // In the fifth case "0.9.2|" is first found at offset 1, inside "10.9.2|". That isn't the start
  // of a line, so the result is empty, and the good line after it is not tried.
  const Case cases[] = {
      {"0.9.2|Shot in the snow\n", "Shot in the snow"},
      {"0.9.1|Other\n0.9.2|Shot in the snow", "Shot in the snow"},
      {"0.9.2|Windows line\r\n", "Windows line"},
      {"0.9.2|Two CRs\r\r\n", "Two CRs"},
      {"10.9.2|Not this one\n0.9.2|Nor this one\n", ""},  // first match sits inside 10.9.2|
      {"0.9.2|\n", ""},
      {"0.9.2 Shot\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(articleCaption(c.captions, "0.9.2"), c.caption) << c.captions;
  }
}

TEST(News, ReadArticlesAttachesCaptionsAndSkipsUnreadableFiles) {
  TempDir dir;
  dir.write("news/0.9.2.txt", "Snow\nDeep snow everywhere.\n");
  dir.write("news/0.9.3.txt", "One line only");
  // This file sits among the articles but starts with a letter, so it isn't taken for one. Its
  // lines are in the opposite order to the sorted articles, so captions must be matched by name
  // and not by position.
  dir.write("news/captions.txt", "0.9.3|Sunrise\r\n0.9.2|Shot in the snow\n");
  // A link to nowhere is listed but can't be read: it is left out.
  ASSERT_EQ(symlink((dir.path() + "missing").c_str(), (dir.path() + "news/1.0.0.txt").c_str()), 0);

  std::vector<ArticleFile> articles = readArticles(dir.path());
  // Had the broken link been kept, 1.0.0 would stand first. The assertion also guards the indexing
  // below.
  ASSERT_EQ(namesOf(articles), (std::vector<std::string>{"0.9.3", "0.9.2"}));
  EXPECT_EQ(articles[0].caption, "Sunrise");
  EXPECT_EQ(articles[0].body, "");
  EXPECT_EQ(articles[1].caption, "Shot in the snow");
  EXPECT_EQ(articles[1].body, "Deep snow everywhere.\n");
}

TEST(News, MissingFolderGivesNoArticles) {
  // The first folder exists but has no news/ in it, the second doesn't exist at all; both give an
  // empty list.
  TempDir dir;
  EXPECT_TRUE(readArticles(dir.path()).empty());
  EXPECT_TRUE(readArticles(dir.path() + "nowhere/").empty());
}

TEST(News, EqualVersionsKeepTheFolderOrder) {
  // 1.0 and 1.0.0 compare equal because absent parts count as zero. Only a stable sort is sure to
  // keep 1.0 ahead, as it is in the input.
  std::vector<ArticleFile> articles = {parseArticle("1.0", "a"), parseArticle("0.5", "b"),
                                       parseArticle("1.0.0", "c"), parseArticle("1.0.1", "d")};
  sortNewestFirst(articles);
  EXPECT_EQ(namesOf(articles), (std::vector<std::string>{"1.0.1", "1.0", "1.0.0", "0.5"}));
}

// ---- Backgrounds ----

TEST(Backgrounds, OnlyLowerCaseJpgAndPngNamesAreTaken) {
  struct Case {
    const char* name;
    bool taken;
  };
  // The ending must be lower case and have something before it, so ".png" alone is refused.
  const Case cases[] = {
      {"a.png", true}, {"a.jpg", true},   {"sky.png", true},    {"a.PNG", false}, {"a.Jpg", false},
      {".png", false}, {"a.jpeg", false}, {"a.png.txt", false}, {"png", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isBackgroundName(c.name), c.taken) << c.name;
  }
}

TEST(Backgrounds, CaptionIsTheFirstMatchAnywhere) {
  struct Case {
    const char* captions;
    const char* caption;
  };
  // In the fourth case "a.png|" is first found at offset 1, inside "ba.png|", and the text from
  // there to the line's end is the caption. Without the bar nothing matches.
  const Case cases[] = {
      {"a.png|Big sky\n", "Big sky"},
      {"b.png|Other\na.png|Big sky\r\n", "Big sky"},
      {"a.png|Last line without a break", "Last line without a break"},
      // Unlike article captions, a match inside a longer name counts.
      {"ba.png|From ba\na.png|From a\n", "From ba"},
      {"a.png Big sky\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backgroundCaption(c.captions, "a.png"), c.caption) << c.captions;
  }
}

TEST(Backgrounds, ListedInByteOrderWithCaptions) {
  TempDir dir;
  // b.jpg is written before A.png, so creation order would be the reverse of the expected one.
  // a.PNG is dropped for its upper-case ending.
  dir.write("bg/b.jpg", "x");
  dir.write("bg/A.png", "x");
  dir.write("bg/a.PNG", "x");
  dir.write("bg/notes.txt", "x");
  dir.write("bg/captions.txt", "b.jpg|Beach\nA.png|Alps\n");
  std::vector<BackgroundFile> found = readBackgrounds(dir.path());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, dir.path() + "bg/A.png");
  EXPECT_EQ(found[0].caption, "Alps");
  EXPECT_EQ(found[1].path, dir.path() + "bg/b.jpg");
  EXPECT_EQ(found[1].caption, "Beach");
}

TEST(Backgrounds, MissingCaptionsFileGivesEmptyCaptions) {
  TempDir dir;
  dir.write("bg/one.png", "x");
  // A picture is still listed when there is no captions.txt to look it up in.
  std::vector<BackgroundFile> found = readBackgrounds(dir.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].caption, "");
}

// ---- Taglines ----

TEST(Taglines, CommentsAndEmptyLinesAreSkipped) {
  // One CR at most is removed from each line: "Second!\r\r" keeps its first, unlike titles and
  // article captions, which lose them all. The line of two spaces stays, since only a truly empty
  // line is skipped, and "Last" counts without a line break.
  EXPECT_EQ(parseTaglines("# header\nFirst!\r\n\n#skip\n  \nSecond!\r\r\nLast"),
            (std::vector<std::string>{"First!", "  ", "Second!\r", "Last"}));
  EXPECT_TRUE(parseTaglines("").empty());
  // The lone "\r" becomes empty once its CR is gone, so the CR has to be removed before the test
  // for emptiness.
  EXPECT_TRUE(parseTaglines("\n\r\n# only a comment\n").empty());
}

TEST(Taglines, FallBackToTheBuiltInOne) {
  TempDir missing;
  EXPECT_EQ(readTagline(missing.path()), kDefaultTagline);

  TempDir empty;
  empty.write("splashes.txt", "");
  // The text is spelled out here, so changing kDefaultTagline means changing this test too.
  EXPECT_EQ(readTagline(empty.path()), "Quillmark lives on!");

  TempDir comments;
  comments.write("splashes.txt", "# one\n#two\r\n");
  EXPECT_EQ(readTagline(comments.path()), "Quillmark lives on!");
}

TEST(Taglines, PickedAmongTheKeptLines) {
  TempDir dir;
  // With one line kept the pick has a single possible outcome, which also shows that the comment
  // was dropped and the CR removed.
  dir.write("splashes.txt", "# taglines\nOnly one!\r\n");
  EXPECT_EQ(readTagline(dir.path()), "Only one!");

  dir.write("splashes.txt", "Red!\nGreen!\nBlue!\n");
  std::srand(7);
  std::vector<std::string> seen;
  // If the three lines are equally likely, 60 draws miss a given one with a chance of (2/3)^60,
  // about 3 in 100 billion. Fewer than three seen therefore points to a line the pick can't reach.
  for (int i = 0; i < 60; ++i) {
    std::string t = readTagline(dir.path());
    ASSERT_TRUE(t == "Red!" || t == "Green!" || t == "Blue!") << t;
    if (std::find(seen.begin(), seen.end(), t) == seen.end()) {
      seen.push_back(t);
    }
  }
  EXPECT_EQ(seen.size(), 3u);
}

// ---- All together ----

TEST(Content, ReadContentGathersEveryPart) {
  TempDir dir;
  dir.write("bg/sky.png", "x");
  dir.write("splashes.txt", "Hello!\n");
  dir.write("news/0.1.0.txt", "First\nBody\n");
  ContentFiles files = readContent(dir.path());
  ASSERT_EQ(files.backgrounds.size(), 1u);
  EXPECT_EQ(files.tagline, "Hello!");
  ASSERT_EQ(files.articles.size(), 1u);
  EXPECT_EQ(files.articles[0].title, "First");

  TempDir empty;
  // An empty folder leaves both lists empty, but the tagline is still filled in, so the caller has
  // one to show.
  ContentFiles none = readContent(empty.path());
  EXPECT_TRUE(none.backgrounds.empty());
  EXPECT_TRUE(none.articles.empty());
  EXPECT_EQ(none.tagline, kDefaultTagline);
}
