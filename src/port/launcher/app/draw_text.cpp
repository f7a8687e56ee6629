// The drawing context's text: one TrueType font baked into a glyph atlas per
// snapped pixel size, UTF-8 read one code point at a time, and measuring,
// drawing, turning, wrapping and fitting lines of text.
//
// Index of this file
// [SECTION] Font and glyph atlases
// [SECTION] UTF-8
// [SECTION] Measuring and drawing
// [SECTION] Wrapping and fitting
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>

#include "app/draw.h"
#include "app/draw_internal.h"
#include "app/startup_trace.h"
#include "storage/paths.h"

using namespace drawing;

// ---------------------------------------------------------------------------
// [SECTION] Font and glyph atlases

namespace {

// The extra code points after 32-126 and 160-255, in atlas order.
const int kExtraCodePoints[11] = {8211, 8212, 8216, 8217, 8220, 8221, 8226, 8230, 8592, 8594, 215};

}  // namespace

// A page of glyphs packed on first use, in shelves: left to right, a new shelf
// below when a row is full. Its coverage stays here only as its texture.
struct GlyphPage {
  Texture texture;
  int width = 0;
  int height = 0;
  int x = 1;
  int y = 1;
  int shelf = 0;
};

struct Font {
  Texture atlas;
  // Code points outside the three tables, packed the first time they were asked for.
  std::unordered_map<uint32_t, std::pair<stbtt_packedchar, int>> lazy;  // box, page (-1: draw '?')
  std::vector<GlyphPage> pages;
  int atlasWidth = 0;
  int atlasHeight = 0;
  int pixelSize = 0;
  float ascent = 0.0f;
  stbtt_packedchar ascii[95] = {};
  stbtt_packedchar latin1[96] = {};
  stbtt_packedchar extra[11] = {};

  // The packed record of a code point; anything outside the three tables is '?'.
  const stbtt_packedchar& glyph(uint32_t cp) const {
    if (cp >= 32 && cp <= 126) {
      return ascii[cp - 32];
    }
    if (cp >= 160 && cp <= 255) {
      return latin1[cp - 160];
    }
    for (int i = 0; i < 11; i++) {
      if (uint32_t(kExtraCodePoints[i]) == cp) {
        return extra[i];
      }
    }
    return ascii['?' - 32];
  }
};

struct GlyphRef {
  const stbtt_packedchar* box;
  SDL_Texture* texture;
};

// Here, where Font is whole: the atlas map's destructor needs it. Atlases are not
// destroyed here: the renderer is gone by the time the App is.
DrawContext::DrawContext() = default;
DrawContext::~DrawContext() = default;

bool DrawContext::loadFont(SDL_Renderer* r, const std::string& path) {
  setRenderer(r);
  std::string bytes;
  if (!readFile(path, bytes, 64 * kFileMiB)) {
    return false;
  }
  // stb_truetype trusts its input; refuse what is plainly not a font before anything bakes it.
  stbtt_fontinfo info;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 || stbtt_GetFontOffsetForIndex(data, 0) != 0 || !stbtt_InitFont(&info, data, 0)) {
    return false;
  }
  fontData.assign(bytes.begin(), bytes.end());
  fonts_.clear();
  return true;
}

bool DrawContext::loadFallbackFont() {
  fallbackTried_ = true;
  std::string bytes;
  if (fallbackPath_.empty() || !readFile(fallbackPath_, bytes, 64 * kFileMiB)) {
    return false;
  }
  stbtt_fontinfo info;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 || stbtt_GetFontOffsetForIndex(data, 0) != 0 || !stbtt_InitFont(&info, data, 0)) {
    return false;
  }
  fallbackData_.assign(bytes.begin(), bytes.end());
  return true;
}

int DrawContext::pixelSizeFor(float size) const {
  int p = int(std::floor(size * scale + 0.5f));
  int n = (p + 5) / 10 * 10;
  int tolerance = p > 23 ? p / 12 : 1;
  if (n > 0 && std::abs(n - p) <= tolerance) {
    p = n;
  }
  return std::max(p, 6);
}

// White pixels whose alpha is the coverage, uploaded in strips of rows so that the
// RGBA copy of a large atlas never exists whole.
Texture DrawContext::atlasTexture(const unsigned char* coverage, int width, int height) {
  if (!renderer) {
    return Texture{};
  }
  SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, width, height);
  if (!t) {
    return Texture{};
  }
  countTextureChange();
  const int strip = 32;
  std::vector<unsigned char> rgba(size_t(width) * strip * 4);
  for (int y0 = 0; y0 < height; y0 += strip) {
    int rows = std::min(strip, height - y0);
    const unsigned char* source = coverage + size_t(y0) * size_t(width);
    for (size_t i = 0; i < size_t(width) * size_t(rows); i++) {
      rgba[i * 4] = 255;
      rgba[i * 4 + 1] = 255;
      rgba[i * 4 + 2] = 255;
      rgba[i * 4 + 3] = source[i];
    }
    SDL_Rect area{0, y0, width, rows};
    SDL_UpdateTexture(t, &area, rgba.data(), width * 4);
  }
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
  return Texture{t, width, height, false};
}

namespace {

// A font's glyphs at one pixel size, rasterized but not yet a texture.
struct BakedGlyphs {
  std::unique_ptr<Font> font;
  std::vector<unsigned char> coverage;  // font->atlasWidth x font->atlasHeight
};

BakedGlyphs bakeGlyphs(const std::vector<unsigned char>& fontData, int pixelSize) {
  BakedGlyphs baked;
  auto font = std::make_unique<Font>();
  font->pixelSize = pixelSize;
  // The atlas is this wide and only as tall as the glyphs reach (a 30 px atlas fills
  // about a quarter of 1024 x 1024): uploading and blending over it costs by its size.
  int width = pixelSize < 27 ? 512 : pixelSize <= 52 ? 1024 : 2048;
  int tallest = pixelSize < 27 ? 512 : pixelSize <= 40 ? 1024 : pixelSize <= 52 ? 2048 : 4096;
  stbtt_fontinfo info;
  if (fontData.empty() || !stbtt_InitFont(&info, fontData.data(), 0)) {
    baked.font = std::move(font);
    return baked;
  }
  stbtt_pack_range ranges[3] = {};
  ranges[0].font_size = -float(pixelSize);
  ranges[0].first_unicode_codepoint_in_range = 32;
  ranges[0].num_chars = 95;
  ranges[0].chardata_for_range = font->ascii;
  ranges[1].font_size = -float(pixelSize);
  ranges[1].first_unicode_codepoint_in_range = 160;
  ranges[1].num_chars = 96;
  ranges[1].chardata_for_range = font->latin1;
  ranges[2].font_size = -float(pixelSize);
  ranges[2].array_of_unicode_codepoints = const_cast<int*>(kExtraCodePoints);
  ranges[2].num_chars = 11;
  ranges[2].chardata_for_range = font->extra;
  // Packs into `height` rows; false when a glyph didn't fit.
  auto packInto = [&](int height) {
    baked.coverage.assign(size_t(width) * size_t(height), 0);
    stbtt_pack_context pack;
    if (!stbtt_PackBegin(&pack, baked.coverage.data(), width, height, 0, 1, nullptr)) {
      return false;
    }
    stbtt_PackSetOversampling(&pack, 1, 1);
    int packed = stbtt_PackFontRanges(&pack, fontData.data(), 0, ranges, 3);
    stbtt_PackEnd(&pack);
    return packed != 0;
  };
  // Twice the rows the glyphs' boxes would fill is nearly always enough; when it isn't,
  // the whole height is tried (a glyph that still doesn't fit draws nothing).
  int cell = pixelSize + 2;
  int guess = std::min(tallest, (95 + 96 + 11) * cell * cell / width * 2 + cell);
  if (!packInto(guess) && guess < tallest) {
    (void)packInto(tallest);
  }
  int used = 1;
  for (std::span<const stbtt_packedchar> table : {std::span<const stbtt_packedchar>(font->ascii),
                                                  std::span<const stbtt_packedchar>(font->latin1),
                                                  std::span<const stbtt_packedchar>(font->extra)}) {
    for (const stbtt_packedchar& g : table) {
      used = std::max(used, int(g.y1) + 1);
    }
  }
  font->atlasWidth = width;
  font->atlasHeight = std::min(used, int(baked.coverage.size() / size_t(width)));
  int ascent = 0;
  int descent = 0;
  int lineGap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
  font->ascent = stbtt_ScaleForMappingEmToPixels(&info, float(pixelSize)) * float(ascent);
  baked.font = std::move(font);
  return baked;
}

}  // namespace

void DrawContext::prepareTextSizes(std::initializer_list<float> sizes) {
  for (float size : sizes) {
    (void)fontFor(pixelSizeFor(size));
  }
}

Font* DrawContext::fontFor(int pixelSize) {
  auto found = fonts_.find(pixelSize);
  if (found != fonts_.end()) {
    return found->second.get();
  }
  BakedGlyphs baked = bakeGlyphs(fontData, pixelSize);
  std::unique_ptr<Font> font = std::move(baked.font);
  if (!baked.coverage.empty() && font->atlasHeight > 0) {
    font->atlas = atlasTexture(baked.coverage.data(), font->atlasWidth, font->atlasHeight);
  }
  Font* result = font.get();
  fonts_[pixelSize] = std::move(font);
  traceStartup("  glyph atlas baked, " + std::to_string(pixelSize) + " px");
  return result;
}

namespace {

// A glyph rasterized on its own: its coverage, box and advance at one pixel size.
struct LoneGlyph {
  std::vector<unsigned char> coverage;
  int width = 0;
  int height = 0;
  int xoff = 0;
  int yoff = 0;
  float advance = 0;
};

// The glyph of cp in the first of the two fonts that has it; false when neither does.
bool rasterize(const std::vector<unsigned char>& first, const std::vector<unsigned char>& second, uint32_t cp,
               int pixelSize, LoneGlyph& out) {
  for (const std::vector<unsigned char>* data : {&first, &second}) {
    stbtt_fontinfo info;
    if (data->empty() || !stbtt_InitFont(&info, data->data(), 0)) {
      continue;
    }
    int index = stbtt_FindGlyphIndex(&info, int(cp));
    if (index == 0) {
      continue;
    }
    float scale = stbtt_ScaleForMappingEmToPixels(&info, float(pixelSize));
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(&info, index, &advance, &bearing);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(&info, index, scale, scale, &x0, &y0, &x1, &y1);
    out.width = std::clamp(x1 - x0, 0, 4 * pixelSize);
    out.height = std::clamp(y1 - y0, 0, 4 * pixelSize);
    out.xoff = x0;
    out.yoff = y0;
    out.advance = scale * float(advance);
    out.coverage.assign(size_t(out.width) * size_t(out.height), 0);
    if (out.width > 0 && out.height > 0) {
      stbtt_MakeGlyphBitmap(&info, out.coverage.data(), out.width, out.height, out.width, scale, scale, index);
    }
    return true;
  }
  return false;
}

}  // namespace

GlyphRef DrawContext::glyphOf(Font& font, uint32_t cp) {
  bool inTables = (cp >= 32 && cp <= 126) || (cp >= 160 && cp <= 255);
  for (int i = 0; i < 11 && !inTables; i++) {
    inTables = uint32_t(kExtraCodePoints[i]) == cp;
  }
  if (inTables) {
    return GlyphRef{&font.glyph(cp), font.atlas.texture};
  }
  auto found = font.lazy.find(cp);
  if (found == font.lazy.end()) {
    if (!fallbackTried_) {
      (void)loadFallbackFont();
      traceStartup("fallback font read");
    }
    // First use of this code point at this size: pack it into a page.
    std::pair<stbtt_packedchar, int> entry{stbtt_packedchar{}, -1};
    LoneGlyph g;
    if (rasterize(fontData, fallbackData_, cp, font.pixelSize, g)) {
      const int side = font.pixelSize < 27 ? 512 : 1024;
      // Where the glyph would go on the last page: this shelf, or the next one down.
      bool fits = false;
      if (!font.pages.empty()) {
        GlyphPage& last = font.pages.back();
        if (last.x + g.width + 1 > last.width) {
          last.x = 1;
          last.y += last.shelf + 1;
          last.shelf = 0;
        }
        fits = last.y + g.height + 1 <= last.height;
      }
      if (!fits) {
        GlyphPage page;
        page.width = side;
        page.height = side;
        std::vector<unsigned char> clear(size_t(side) * size_t(side), 0);
        page.texture = atlasTexture(clear.data(), side, side);
        font.pages.push_back(page);
      }
      GlyphPage& page = font.pages.back();
      if (page.texture.texture && g.width > 0 && g.height > 0 && page.y + g.height + 1 <= page.height) {
        std::vector<unsigned char> rgba(g.coverage.size() * 4, 255);
        for (size_t k = 0; k < g.coverage.size(); k++) {
          rgba[k * 4 + 3] = g.coverage[k];
        }
        SDL_Rect area{page.x, page.y, g.width, g.height};
        SDL_UpdateTexture(page.texture.texture, &area, rgba.data(), g.width * 4);
      }
      stbtt_packedchar& box = entry.first;
      box.x0 = (unsigned short)page.x;
      box.y0 = (unsigned short)page.y;
      box.x1 = (unsigned short)(page.x + g.width);
      box.y1 = (unsigned short)(page.y + g.height);
      box.xoff = float(g.xoff);
      box.yoff = float(g.yoff);
      box.xoff2 = float(g.xoff + g.width);
      box.yoff2 = float(g.yoff + g.height);
      box.xadvance = g.advance;
      entry.second = int(font.pages.size()) - 1;
      page.x += g.width + 1;
      page.shelf = std::max(page.shelf, g.height);
      ++lazyGlyphs_;
    }
    found = font.lazy.emplace(cp, entry).first;
  }
  if (found->second.second < 0) {
    return GlyphRef{&font.glyph('?'), font.atlas.texture};
  }
  return GlyphRef{&found->second.first, font.pages[size_t(found->second.second)].texture.texture};
}

// ---------------------------------------------------------------------------
// [SECTION] UTF-8

uint32_t nextCodePoint(const std::string& text, size_t& i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  unsigned char b = s[i];
  if (b < 0x80) {
    i += 1;
    return b;
  }
  if ((b & 0xe0) == 0xc0 && i + 1 < n) {
    uint32_t cp = uint32_t(b & 0x1f) << 6 | uint32_t(s[i + 1] & 0x3f);
    i += 2;
    return cp;
  }
  if ((b & 0xf0) == 0xe0 && i + 2 < n) {
    uint32_t cp = uint32_t(b & 0x0f) << 12 | uint32_t(s[i + 1] & 0x3f) << 6 | uint32_t(s[i + 2] & 0x3f);
    i += 3;
    return cp;
  }
  i += ((b & 0xf8) == 0xf0 && i + 3 < n) ? 4 : 1;
  return '?';
}

std::vector<uint32_t> decodeUtf8(const std::string& text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    out.push_back(nextCodePoint(text, i));
  }
  return out;
}

void popCharacter(std::string& text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80) {
    text.pop_back();
  }
  if (!text.empty()) {
    text.pop_back();
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Measuring and drawing

float DrawContext::measure(const std::string& text, float size) {
  if (text.empty()) {
    return 0.0f;
  }
  Font* font = fontFor(pixelSizeFor(size));
  float advance = 0.0f;
  for (size_t i = 0; i < text.size();) {
    advance += glyphOf(*font, nextCodePoint(text, i)).box->xadvance;
  }
  return advance / scale;
}

void DrawContext::drawGlyphs(Font& font, const std::string& text, float penX, float penY, uint32_t c) {
  if (!font.atlas.texture || !renderer) {
    return;
  }
  DrawCommand command = blankCommand(DrawCommand::Copy);
  command.colour = c;
  command.blend = SDL_BLENDMODE_BLEND;
  command.hasSource = true;
  float x = penX;
  float y = penY;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = nextCodePoint(text, i);
    GlyphRef ref = glyphOf(font, cp);
    const stbtt_packedchar& g = *ref.box;
    stbtt_aligned_quad q;
    stbtt_GetPackedQuad(&g, font.atlasWidth, font.atlasHeight, 0, &x, &y, &q, 1);
    if (cp == ' ' || g.x1 <= g.x0 || g.y1 <= g.y0 || !ref.texture) {
      continue;
    }
    command.texture = ref.texture;
    command.rect = SDL_Rect{g.x0, g.y0, g.x1 - g.x0, g.y1 - g.y0};
    command.target = SDL_FRect{float(int(q.x0)), float(int(q.y0)), float(int(q.x1 - q.x0)), float(int(q.y1 - q.y0))};
    emit(command);
  }
}

float DrawContext::text(const std::string& text, float x, float y, float size, uint32_t c, int align, bool shadow) {
  if (alpha(c) == 0) {
    return 0.0f;
  }
  int pixelSize = pixelSizeFor(size);
  Font* font = fontFor(pixelSize);
  float width = measure(text, size);
  if (align == 1) {
    x -= width / 2.0f;
  } else if (align == 2) {
    x -= width;
  }
  float penX = std::floor(x * scale + offsetX + 0.5f);
  float penY = std::floor(font->ascent + y * scale + offsetY + 0.5f);
  if (shadow) {
    int s = pixelSize >= 20 ? pixelSize / 10 : 1;
    uint32_t dim = rgba(red(c) / 4, green(c) / 4, blue(c) / 4, alpha(c));
    drawGlyphs(*font, text, penX + float(s), penY + float(s), dim);
  }
  drawGlyphs(*font, text, penX, penY, c);
  return width;
}

void DrawContext::textRotated(const std::string& text, float cx, float cy, float size, uint32_t c, float angle,
                              float sizeFactor) {
  if (alpha(c) == 0 || !renderer) {
    return;
  }
  int pixelSize = pixelSizeFor(sizeFactor * size);
  Font* font = fontFor(pixelSize);
  if (!font->atlas.texture) {
    return;
  }
  std::vector<uint32_t> codePoints = decodeUtf8(text);
  float total = 0.0f;
  for (uint32_t cp : codePoints) {
    total += glyphOf(*font, cp).box->xadvance;
  }
  float radians = angle * 3.14159265f / 180.0f;
  float cosA = std::cos(radians);
  float sinA = std::sin(radians);
  float originX = cx * scale + offsetX;
  float originY = cy * scale + offsetY;
  int shift = pixelSize > 19 ? pixelSize / 10 : 1;
  uint32_t dim = rgba(red(c) / 4, green(c) / 4, blue(c) / 4, alpha(c));
  for (int pass = 0; pass < 2; pass++) {
    uint32_t col = pass == 0 ? dim : c;
    float offset = pass == 0 ? float(shift) : 0.0f;
    DrawCommand command = blankCommand(DrawCommand::CopyEx);
    command.colour = col;
    command.blend = SDL_BLENDMODE_BLEND;
    command.hasSource = true;
    float pen = -total / 2.0f;
    for (uint32_t cp : codePoints) {
      GlyphRef ref = glyphOf(*font, cp);
      const stbtt_packedchar& g = *ref.box;
      float w = float(g.x1 - g.x0);
      float h = float(g.y1 - g.y0);
      command.texture = ref.texture;
      if (cp != ' ' && w > 0 && h > 0 && ref.texture) {
        float bx = pen + g.xoff + w / 2.0f;
        float by = g.yoff + h / 2.0f + 0.35f * font->ascent;
        float rx = bx * cosA - by * sinA + originX + offset;
        float ry = bx * sinA + by * cosA + originY + offset;
        command.rect = SDL_Rect{g.x0, g.y0, g.x1 - g.x0, g.y1 - g.y0};
        command.target = SDL_FRect{rx - w / 2.0f, ry - h / 2.0f, w, h};
        command.angle = angle;
        emit(command);
      }
      pen += g.xadvance;
    }
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Wrapping and fitting

// The widths are kept as running sums of glyph advances in pixels, added in the
// same order measure() adds them, so every decision equals measure()'s while each
// byte is read once: a long paragraph costs its length, not its length squared.
std::vector<std::string> DrawContext::wrap(const std::string& text, float size, float width) {
  Font* font = fontFor(pixelSizeFor(size));
  const float spaceAdvance = glyphOf(*font, ' ').box->xadvance;
  std::vector<std::string> lines;
  std::string line;
  float lineAdvance = 0.0f;
  std::string word;
  // Japanese and Chinese put no spaces between words: each of their characters may
  // start a line, joined to what comes before without a space, but closing
  // punctuation stays with the character before it.
  bool spaced = false;      // a space came since the last word ended
  bool wordSpaced = false;  // the word being read came after a space
  bool cjkWord = false;     // the word being read is one such character
  auto endWord = [&]() {
    cjkWord = false;
    if (word.empty()) {
      return;
    }
    float wordAdvance = 0.0f;
    float candidate = lineAdvance + (wordSpaced ? spaceAdvance : 0.0f);
    for (size_t i = 0; i < word.size();) {
      float a = glyphOf(*font, nextCodePoint(word, i)).box->xadvance;
      wordAdvance += a;
      candidate += a;
    }
    if (line.empty()) {
      line = word;
      lineAdvance = wordAdvance;
    } else if (candidate / scale > width) {
      lines.push_back(line);
      line = word;
      lineAdvance = wordAdvance;
    } else {
      if (wordSpaced) {
        line += ' ';
      }
      line += word;
      lineAdvance = candidate;
    }
    word.clear();
  };
  auto startWord = [&]() {
    if (word.empty()) {
      wordSpaced = spaced;
      spaced = false;
    }
  };
  for (size_t i = 0; i < text.size();) {
    char ch = text[i];
    const auto* b = reinterpret_cast<const unsigned char*>(text.data()) + i;
    uint32_t cp = 0;
    if ((b[0] & 0xf0) == 0xe0 && i + 2 < text.size() && (b[1] & 0xc0) == 0x80 && (b[2] & 0xc0) == 0x80) {
      size_t at = i;
      cp = nextCodePoint(text, at);
    }
    bool cjk = (cp >= 0x2e80 && cp <= 0x9fff) || (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xff00 && cp <= 0xffef);
    bool closing = cp == 0x3001 || cp == 0x3002 || cp == 0x300d || cp == 0x300f || cp == 0x3011 || cp == 0xff01 ||
                   cp == 0xff09 || cp == 0xff0c || cp == 0xff0e || cp == 0xff1a || cp == 0xff1b || cp == 0xff1f ||
                   cp == 0x2026 || cp == 0x201d;
    if (ch == ' ') {
      endWord();
      spaced = true;
      i += 1;
    } else if (ch == '\n') {
      endWord();
      lines.push_back(line);
      line.clear();
      lineAdvance = 0.0f;
      spaced = false;
      i += 1;
    } else if (cp != 0 && (cjk || closing)) {
      if (!closing || word.empty()) {
        endWord();
        startWord();
      }
      word.append(text, i, 3);
      cjkWord = cjkWord || !closing;
      i += 3;
    } else {
      if (cjkWord) {
        endWord();  // a letter right after such a character starts a word of its own
      }
      startWord();
      word.push_back(ch);
      i += 1;
    }
  }
  endWord();
  if (!line.empty() || lines.empty()) {
    lines.push_back(line);
  }
  return lines;
}

float DrawContext::paragraph(const std::string& text, float x, float y, float width, uint32_t c, int align,
                             bool shadow) {
  std::vector<std::string> lines = wrap(text, 20, width);
  for (size_t k = 0; k < lines.size(); k++) {
    this->text(lines[k], x, y + 23.0f * float(k), 20, c, align, shadow);
  }
  return y + 23.0f * float(lines.size());
}

std::string DrawContext::fitText(const std::string& text, float maxWidth, float size, bool trimSpaces,
                                 bool interfaceText) {
  Font* font = fontFor(pixelSizeFor(size));
  // Does it fit whole? Advances are never negative, so the first overflow settles it.
  float total = 0.0f;
  bool fits = true;
  for (size_t i = 0; i < text.size();) {
    total += glyphOf(*font, nextCodePoint(text, i)).box->xadvance;
    if (total / scale > maxWidth) {
      fits = false;
      break;
    }
  }
  if (fits) {
    return text;
  }
  // The longest start that fits with "..." after it; at least one character.
  const float dot = glyphOf(*font, '.').box->xadvance;
  float prefix = 0.0f;
  size_t keep = 0;
  for (size_t i = 0; i < text.size();) {
    prefix += glyphOf(*font, nextCodePoint(text, i)).box->xadvance;
    float withDots = prefix;
    withDots += dot;
    withDots += dot;
    withDots += dot;
    if (keep > 0 && withDots / scale > maxWidth) {
      break;
    }
    keep = i;
  }
  if (interfaceText && std::find(cutTexts_.begin(), cutTexts_.end(), text) == cutTexts_.end() &&
      cutTexts_.size() < 64) {
    cutTexts_.push_back(text);
  }
  std::string cut = text.substr(0, keep);
  if (trimSpaces) {
    while (!cut.empty() && cut.back() == ' ') {
      cut.pop_back();
    }
  }
  return cut + "...";
}

float DrawContext::fitSize(const std::string& text, float maxWidth, float size, std::string& shown) {
  shown = text;
  if (measure(text, size) <= maxWidth) {
    return size;
  }
  const float floor = 0.8f * size;
  for (float smaller = size - 1.0f; smaller >= floor; smaller -= 1.0f) {
    if (measure(text, smaller) <= maxWidth) {
      return smaller;
    }
  }
  shown = fitText(text, maxWidth, floor, true);
  return floor;
}

std::vector<std::string> DrawContext::takeCutTexts() {
  std::vector<std::string> cut;
  cut.swap(cutTexts_);
  return cut;
}
