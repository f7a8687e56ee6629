// The launcher's content texts: taglines, news articles, their captions and
// the version order the news is sorted in. The input serves as each file.
#include "content/content.h"
#include "fuzz_common.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);

  for (const std::string& line : content::parseTaglines(input)) {
    FUZZ_CHECK(!line.empty() && line[0] != '#' && line.find('\n') == std::string::npos);
  }

  // Every line of the input names an article whose file is the whole input.
  std::vector<content::ArticleFile> articles;
  size_t start = 0;
  while (start < input.size() && articles.size() < 64) {
    size_t end = input.find('\n', start);
    std::string name = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? input.size() : end + 1;
    (void)content::isArticleName(name);
    (void)content::isBackgroundName(name);
    content::ArticleFile article = content::parseArticle(name, input);
    FUZZ_CHECK(article.title.find('\n') == std::string::npos);
    FUZZ_CHECK(article.title.size() + (article.body.empty() ? 0 : article.body.size() + 1) <= input.size());
    article.caption = content::articleCaption(input, name);
    FUZZ_CHECK(article.caption.find('\n') == std::string::npos);
    (void)content::backgroundCaption(input, name);
    articles.push_back(std::move(article));
  }

  // The news order is a consistent one: sorting can't misbehave.
  for (size_t i = 0; i < articles.size(); ++i) {
    const std::string& a = articles[i].name;
    FUZZ_CHECK(versionCompare(a, a) == 0);
    for (size_t j = i + 1; j < articles.size() && j < i + 8; ++j) {
      const std::string& b = articles[j].name;
      FUZZ_CHECK(versionCompare(a, b) == -versionCompare(b, a));
    }
  }
  content::sortNewestFirst(articles);
  for (size_t i = 1; i < articles.size(); ++i) {
    FUZZ_CHECK(versionCompare(articles[i - 1].name, articles[i].name) >= 0);
  }
  return 0;
}
