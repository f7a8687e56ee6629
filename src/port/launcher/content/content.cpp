#include "content/content.h"

#include <algorithm>
#include <cstdlib>

#include "storage/paths.h"
#include "util/text.h"

namespace content {

namespace {

bool endsWith(const std::string& text, const char* tail) {
  std::string t(tail);
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

void dropTrailingCrs(std::string& text) {
  while (!text.empty() && text.back() == '\r') {
    text.pop_back();
  }
}

// The rest of the line that starts at from, without its trailing CRs.
std::string restOfLine(const std::string& text, size_t from) {
  size_t end = text.find('\n', from);
  std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  dropTrailingCrs(line);
  return line;
}

// A file that can't be read counts as empty: every content file is optional.
std::string readOrEmpty(const std::string& path) {
  std::string text;
  (void)readFile(path, text, kFileMiB);  // on failure text stays empty, which is what we want
  return text;
}

}  // namespace

ContentFiles readContent(const std::string& dataFolder) {
  ContentFiles files;
  files.backgrounds = readBackgrounds(dataFolder);
  files.tagline = readTagline(dataFolder);
  files.articles = readArticles(dataFolder);
  return files;
}

// ---- Backgrounds ----

bool isBackgroundName(const std::string& name) {
  if (name.size() < 5) {
    return false;
  }
  return endsWith(name, ".jpg") || endsWith(name, ".png");
}

std::string backgroundCaption(const std::string& captions, const std::string& name) {
  std::string key = name + "|";
  size_t at = captions.find(key);
  if (at == std::string::npos) {
    return std::string();
  }
  return restOfLine(captions, at + key.size());
}

std::vector<BackgroundFile> readBackgrounds(const std::string& dataFolder) {
  std::string captions = readOrEmpty(dataFolder + "bg/captions.txt");
  std::vector<BackgroundFile> found;
  for (const std::string& name : listFolder(dataFolder + "bg/")) {
    if (!isBackgroundName(name)) {
      continue;
    }
    found.push_back({dataFolder + "bg/" + name, backgroundCaption(captions, name)});
  }
  return found;
}

// ---- Taglines ----

std::vector<std::string> parseTaglines(const std::string& text) {
  std::vector<std::string> kept;
  // Only one CR goes: a line that ends in two keeps the first as part of its text.
  for (std::string& line : splitLines(text)) {
    if (!line.empty() && line[0] != '#') {
      kept.push_back(std::move(line));
    }
  }
  return kept;
}

std::string readTagline(const std::string& dataFolder) {
  std::vector<std::string> taglines = parseTaglines(readOrEmpty(dataFolder + "splashes.txt"));
  if (taglines.empty()) {
    return kDefaultTagline;
  }
  return taglines[static_cast<size_t>(std::rand()) % taglines.size()];
}

// ---- News ----

bool isArticleName(const std::string& fileName) {
  if (fileName.size() <= 4 || !endsWith(fileName, ".txt")) {
    return false;
  }
  return fileName[0] >= '0' && fileName[0] <= '9';
}

ArticleFile parseArticle(const std::string& name, const std::string& text) {
  ArticleFile article;
  article.name = name;
  size_t newline = text.find('\n');
  article.title = text.substr(0, newline);
  while (!article.title.empty() && (article.title.back() == '\r' || article.title.back() == ' ')) {
    article.title.pop_back();
  }
  if (newline != std::string::npos) {
    article.body = text.substr(newline + 1);
  }
  return article;
}

void sortNewestFirst(std::vector<ArticleFile>& articles) {
  // Stable, so equal versions ("1.0" and "1.0.0") keep the folder's byte order.
  std::stable_sort(articles.begin(), articles.end(), [](const ArticleFile& a, const ArticleFile& b) {
    return versionCompare(a.name, b.name) > 0;
  });
}

std::string articleCaption(const std::string& captions, const std::string& name) {
  std::string key = name + "|";
  size_t at = captions.find(key);
  if (at == std::string::npos) {
    return std::string();
  }
  // Only the first occurrence is looked at, and it must start a line: "0.9.2|" found
  // inside "10.9.2|" gives no caption even when a later line would match.
  if (at != 0 && captions[at - 1] != '\n') {
    return std::string();
  }
  return restOfLine(captions, at + key.size());
}

std::vector<ArticleFile> readArticles(const std::string& dataFolder) {
  std::string folder = dataFolder + "news/";
  std::vector<ArticleFile> articles;
  for (const std::string& fileName : listFolder(folder)) {
    if (!isArticleName(fileName)) {
      continue;
    }
    std::string text;
    if (!readFile(folder + fileName, text, kFileMiB)) {
      continue;
    }
    articles.push_back(parseArticle(fileName.substr(0, fileName.size() - 4), text));
  }
  sortNewestFirst(articles);

  std::string captions = readOrEmpty(folder + "captions.txt");
  for (ArticleFile& article : articles) {
    article.picturePath = folder + article.name + ".jpg";
    article.caption = articleCaption(captions, article.name);
  }
  return articles;
}

}  // namespace content
