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

struct Font {
  Texture atlas;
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
    advance += font->glyph(nextCodePoint(text, i)).xadvance;
  }
  return advance / scale;
}

void DrawContext::drawGlyphs(Font& font, const std::string& text, float penX, float penY, uint32_t c) {
  SDL_Texture* atlas = font.atlas.texture;
  if (!atlas || !renderer) {
    return;
  }
  DrawCommand command = blankCommand(DrawCommand::Copy);
  command.texture = atlas;
  command.colour = c;
  command.blend = SDL_BLENDMODE_BLEND;
  command.hasSource = true;
  float x = penX;
  float y = penY;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = nextCodePoint(text, i);
    const stbtt_packedchar& g = font.glyph(cp);
    stbtt_aligned_quad q;
    stbtt_GetPackedQuad(&g, font.atlasWidth, font.atlasHeight, 0, &x, &y, &q, 1);
    if (cp == ' ' || g.x1 <= g.x0 || g.y1 <= g.y0) {
      continue;
    }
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
    total += font->glyph(cp).xadvance;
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
    command.texture = font->atlas.texture;
    command.colour = col;
    command.blend = SDL_BLENDMODE_BLEND;
    command.hasSource = true;
    float pen = -total / 2.0f;
    for (uint32_t cp : codePoints) {
      const stbtt_packedchar& g = font->glyph(cp);
      float w = float(g.x1 - g.x0);
      float h = float(g.y1 - g.y0);
      if (cp != ' ' && w > 0 && h > 0) {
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
  const float spaceAdvance = font->glyph(' ').xadvance;
  std::vector<std::string> lines;
  std::string line;
  float lineAdvance = 0.0f;
  std::string word;
  auto endWord = [&]() {
    if (word.empty()) {
      return;
    }
    float wordAdvance = 0.0f;
    float candidate = lineAdvance + spaceAdvance;
    for (size_t i = 0; i < word.size();) {
      float a = font->glyph(nextCodePoint(word, i)).xadvance;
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
      line += ' ';
      line += word;
      lineAdvance = candidate;
    }
    word.clear();
  };
  for (char ch : text) {
    if (ch == ' ') {
      endWord();
    } else if (ch == '\n') {
      endWord();
      lines.push_back(line);
      line.clear();
      lineAdvance = 0.0f;
    } else {
      word.push_back(ch);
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

std::string DrawContext::fitText(const std::string& text, float maxWidth, float size, bool trimSpaces) {
  Font* font = fontFor(pixelSizeFor(size));
  // Does it fit whole? Advances are never negative, so the first overflow settles it.
  float total = 0.0f;
  bool fits = true;
  for (size_t i = 0; i < text.size();) {
    total += font->glyph(nextCodePoint(text, i)).xadvance;
    if (total / scale > maxWidth) {
      fits = false;
      break;
    }
  }
  if (fits) {
    return text;
  }
  // The longest start that fits with "..." after it; at least one character.
  const float dot = font->glyph('.').xadvance;
  float prefix = 0.0f;
  size_t keep = 0;
  for (size_t i = 0; i < text.size();) {
    prefix += font->glyph(nextCodePoint(text, i)).xadvance;
    float withDots = prefix;
    withDots += dot;
    withDots += dot;
    withDots += dot;
    if (keep > 0 && withDots / scale > maxWidth) {
      break;
    }
    keep = i;
  }
  std::string cut = text.substr(0, keep);
  if (trimSpaces) {
    while (!cut.empty() && cut.back() == ' ') {
      cut.pop_back();
    }
  }
  return cut + "...";
}
