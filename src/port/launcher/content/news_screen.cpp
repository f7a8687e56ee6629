// The News screen: one article at a time, newest first, in the small markup the
// article files use (headings ending in ":", "- " items, empty lines between
// paragraphs), clipped and scrollable. An article is laid out the first time it is
// shown and kept; a frame only draws the lines that are in view.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "i18n/i18n.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;

namespace {

constexpr float kWrapWidth = 800;
constexpr float kLineHeight = 23;
constexpr float kTextTop = 164;
constexpr float kVisible = 480;  // height of the text area
constexpr uint32_t kParagraph = 0xffd0d0d0;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

void layoutArticle(DrawContext& draw, NewsArticle& article) {
  article.layoutWidth = kWrapWidth;
  article.lines.clear();
  float gap = 0;
  bool first = true;
  const std::string& body = article.body;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    size_t stop = end == std::string::npos ? body.size() : end;
    std::string piece = body.substr(start, stop - start);
    start = stop + 1;
    while (!piece.empty() && (piece.back() == '\r' || piece.back() == ' ')) {
      piece.pop_back();
    }
    if (piece.empty()) {
      if (!first) {
        gap = 12;  // however many empty lines there are
      }
      if (end == std::string::npos) {
        break;
      }
      continue;
    }
    uint32_t c = kParagraph;
    float width = kWrapWidth;
    float indent = 0;
    bool bullet = false;
    std::string text = piece;
    if (piece.back() == ':' && piece.size() <= 39 && piece[0] != '-') {
      c = startsWith(piece, "Fixed") ? colour::Yellow : colour::Green;
    } else if (startsWith(piece, "- ")) {
      text = piece.substr(2);
      c = colour::White;
      width = 778;
      indent = 22;
      bullet = true;
    }
    std::vector<std::string> wrapped = draw.wrap(text, 20, width);
    for (size_t k = 0; k < wrapped.size(); k++) {
      NewsLine line;
      line.text = std::move(wrapped[k]);
      line.colour = c;
      line.indent = indent;
      line.bullet = bullet && k == 0;
      line.gap = k == 0 ? gap : 0;
      article.lines.push_back(std::move(line));
    }
    gap = (c & 0xff) == 0x55 ? 4.0f : 0.0f;  // a little air below a green heading
    first = false;
    if (end == std::string::npos) {
      break;
    }
  }
  float height = 0;
  for (const NewsLine& line : article.lines) {
    height += line.gap + kLineHeight;
  }
  article.contentHeight = height;
}

void App::drawNews() {
  draw.card(190, 86, 900, 576, 0.86f);
  if (news.empty()) {
    draw.text(tr("No news yet"), 640, 320, 20, colour::Grey, 1, true);
    return;
  }
  newsIndex = std::max(std::min(newsIndex, int(news.size()) - 1), 0);
  NewsArticle& a = news[size_t(newsIndex)];
  draw.text(a.title, 640, 106, 30, colour::White, 1, true);

  // Newer and Older, each with its key or pad picture and a click area.
  float newer = newsIndex > 0 ? 1.0f : 0.3f;
  float older = newsIndex + 1 < int(news.size()) ? 1.0f : 0.3f;
  if (keyboardHints) {
    draw.image(keyGlyphs[3], 218, 102, 30, 30, newer, colour::White);
    draw.image(keyGlyphs[4], 1032, 102, 30, 30, older, colour::White);
  } else {
    draw.image(padGlyphs[7], 214, 98, 38, 38, newer, colour::White);
    draw.image(padGlyphs[7], 1028, 98, 38, 38, older, colour::White);
  }
  draw.text(tr("< Newer"), 258, 108, 20, withAlpha(0xc8c8c8, int(newer * 255.0f)), 0, true);
  draw.text(tr("Older >"), 1022, 108, 20, withAlpha(0xc8c8c8, int(older * 255.0f)), 2, true);
  hitRects.push_back(HitRect{210, 98, 130, 40, HintLeft});
  hitRects.push_back(HitRect{940, 98, 130, 40, HintRight});
  draw.fillRect(214, 148, 852, 2, 0xc8787878);

  if (a.layoutWidth != kWrapWidth) {
    layoutArticle(draw, a);
  }
  float maximum = a.contentHeight - kVisible;
  if (maximum > 0) {
    newsScrollTarget = std::clamp(newsScrollTarget, 0.0f, maximum);
    newsScroll = std::clamp(newsScroll, 0.0f, maximum);
  } else {
    newsScrollTarget = 0;
    newsScroll = 0;
    maximum = 0;
  }

  // The text area and two units spare above and below it; lines a little way past
  // it (10 below, 30 above) are left undrawn.
  draw.setClip(194, kTextTop - 2, 892, kVisible + 4);
  float y = kTextTop - newsScroll;
  for (const NewsLine& line : a.lines) {
    y += line.gap;
    if (y >= kTextTop + kVisible + 10) {
      break;  // everything after is further down
    }
    if (y > kTextTop - 30) {
      if (line.bullet) {
        draw.fillRect(234, y + 7, 6, 6, colour::Green);
      }
      draw.text(line.text, 230 + line.indent, y, 20, line.colour, 0, true);
    }
    y += kLineHeight;
  }
  draw.clearClip();

  if (maximum > 0) {
    draw.scrollbar(1056, kTextTop, kVisible, kVisible / a.contentHeight, newsScroll / maximum);
    if (newsScroll < maximum - 4) {
      draw.triangle(640, 650 + 3 * float(std::sin(4.0 * time)), 10, colour::Yellow);
    }
  }
}
