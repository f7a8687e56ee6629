/*
 * Draws on float RGBA images and writes them out as PNG or JPEG. Shapes, rectangles, copied images
 * and text reach the picture through blend, which does both the clipping and the alpha arithmetic,
 * so those callers may run over an edge. pixelArt and downsample instead fill fresh images
 * directly. Colours stay unclamped floats until toBytes turns them into 8-bit channels for the
 * encoders.
 */
#include "canvas.h"

#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Alpha is interpolated along with the colour, and t is not clamped: 0 gives x, 1 gives y, and
// values beyond extrapolate.
Rgba mix(const Rgba& x, const Rgba& y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// A k above 1 can push channels past 1; the excess is cut off only when the image is written.
Rgba scaled(const Rgba& c, float k) {
  return {c.r * k, c.g * k, c.b * k, c.a};
}

void blend(Image& image, int x, int y, const Rgba& c) {
  if (!image.inside(x, y) || c.a <= 0) {
    return;
  }
  Rgba& d = image.at(x, y);
  // Alpha is straight, so each colour is weighted by its own coverage and divided by the combined
  // alpha. Half-opaque red on an empty pixel gives a = 0.5 and r = 1 * 0.5 / 0.5 = 1: the red
  // stays pure and only the alpha is low.
  float a = c.a + d.a * (1 - c.a);
  if (a <= 0) {
    d = {};
    return;
  }
  d.r = (c.r * c.a + d.r * d.a * (1 - c.a)) / a;
  d.g = (c.g * c.a + d.g * d.a * (1 - c.a)) / a;
  d.b = (c.b * c.a + d.b * d.a * (1 - c.a)) / a;
  d.a = a;
}

// Covers x to x + w - 1 and y to y + h - 1; a zero or negative size draws nothing.
void fillRect(Image& image, int x, int y, int w, int h, const Rgba& c) {
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      blend(image, i, j, c);
    }
  }
}

void paint(Image& image, float scale, const std::function<bool(float, float)>& inside, const Rgba& c) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (inside((x + 0.5f) / scale, (y + 0.5f) / scale)) {
        blend(image, x, y, c);
      }
    }
  }
}

Image downsample(const Image& image, int factor) {
  // Integer division drops leftover pixels at the right and bottom: a width of 10 with factor 4
  // gives 2 columns, and source columns 8 and 9 are not read.
  Image out(image.width / factor, image.height / factor);
  float n = float(factor * factor);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int j = 0; j < factor; ++j) {
        for (int i = 0; i < factor; ++i) {
          const Rgba& p = image.at(x * factor + i, y * factor + j);
          r += p.r * p.a;
          g += p.g * p.a;
          b += p.b * p.a;
          a += p.a;
        }
      }
      Rgba& o = out.at(x, y);
      // Colour is divided by the summed alpha but alpha by the sample count. With factor 2, one
      // opaque red sample and three empty ones give full red at alpha 0.25. A wholly empty block
      // keeps the default transparent pixel, which also avoids dividing by zero.
      if (a > 0) {
        o = {r / a, g / a, b / a, a / n};
      }
    }
  }
  return out;
}

void blit(Image& dst, const Image& src, int x, int y) {
  for (int j = 0; j < src.height; ++j) {
    for (int i = 0; i < src.width; ++i) {
      blend(dst, x + i, y + j, src.at(i, j));
    }
  }
}

Image pixelArt(const std::vector<std::string>& rows, const std::function<Rgba(char)>& palette) {
  // The longest row sets the width; shorter rows stay transparent on their right.
  int w = 0;
  for (const std::string& row : rows) {
    w = std::max(w, int(row.size()));
  }
  Image image(w, int(rows.size()));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < int(rows[y].size()); ++x) {
      char key = rows[y][x];
      if (key != '.' && key != ' ') {
        image.at(x, y) = palette(key);
      }
    }
  }
  return image;
}

namespace {

// The font info keeps pointing into fontBytes, so the string must outlive its use. The first font
// is taken when the file is a collection.
bool initFont(const std::string& fontBytes, stbtt_fontinfo& font) {
  auto data = reinterpret_cast<const unsigned char*>(fontBytes.data());
  return stbtt_InitFont(&font, data, stbtt_GetFontOffsetForIndex(data, 0)) != 0;
}

}  // namespace

float measureText(const std::string& fontBytes, const std::string& text, float px) {
  stbtt_fontinfo font;
  if (!initFont(fontBytes, font)) {
    return 0;
  }
  float scale = stbtt_ScaleForMappingEmToPixels(&font, px);
  float width = 0;
  // Each byte counts as one code point, read unsigned so that values above 127 don't turn
  // negative. Advances are summed without kerning, just as drawText moves its pen, so the two
  // widths agree.
  for (unsigned char ch : text) {
    int advance = 0;
    int bearing = 0;
    stbtt_GetCodepointHMetrics(&font, ch, &advance, &bearing);
    width += advance * scale;
  }
  return width;
}

float drawText(Image& image, const std::string& fontBytes, const std::string& text, float x, float y, float px,
               const Rgba& colour) {
  stbtt_fontinfo font;
  if (!initFont(fontBytes, font)) {
    return 0;
  }
  float scale = stbtt_ScaleForMappingEmToPixels(&font, px);
  int ascent = 0;
  int descent = 0;
  int gap = 0;
  stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
  // The ascent is the distance from the top of the text down to the baseline, which turns the
  // caller's top-left y into the line the glyphs stand on.
  float baseline = y + ascent * scale;
  float pen = x;
  for (unsigned char ch : text) {
    int advance = 0;
    int bearing = 0;
    stbtt_GetCodepointHMetrics(&font, ch, &advance, &bearing);
    int w = 0;
    int h = 0;
    int xoff = 0;
    int yoff = 0;
    // The fraction of the pen position is rasterised into the glyph and the whole part places the
    // bitmap: at pen 10.3 the glyph is shifted by 0.3 and drawn from column 10 + xoff. This keeps
    // letter spacing even at small sizes.
    float shiftX = pen - std::floor(pen);
    unsigned char* bitmap =
        stbtt_GetCodepointBitmapSubpixel(&font, scale, scale, shiftX, 0, ch, &w, &h, &xoff, &yoff);
    int left = int(std::floor(pen)) + xoff;
    int top = int(std::lround(baseline)) + yoff;
    // A blank glyph such as a space has zero size, so nothing is drawn and only the pen moves on.
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        Rgba c = colour;
        c.a *= bitmap[j * w + i] / 255.0f;
        blend(image, left + i, top + j, c);
      }
    }
    stbtt_FreeBitmap(bitmap, nullptr);
    pen += advance * scale;
  }
  return pen - x;
}

namespace {

std::vector<unsigned char> toBytes(const Image& image, int channels) {
  std::vector<unsigned char> bytes(size_t(image.width) * image.height * channels);
  // Rounds to nearest after clamping, so 0.5 becomes 128 and anything above 1 becomes 255.
  auto byte = [](float v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const Rgba& p = image.pixels[i];
    bytes[i * channels + 0] = byte(p.r);
    bytes[i * channels + 1] = byte(p.g);
    bytes[i * channels + 2] = byte(p.b);
    if (channels == 4) {
      // Fully transparent pixels get zero colour so the PNG compresses better.
      bytes[i * channels + 3] = byte(p.a);
      // Tests the rounded byte, so an alpha of 0.001 also counts as fully transparent.
      if (bytes[i * channels + 3] == 0) {
        bytes[i * channels + 0] = bytes[i * channels + 1] = bytes[i * channels + 2] = 0;
      }
    }
  }
  return bytes;
}

}  // namespace

bool writePng(const Image& image, const std::string& path) {
  std::vector<unsigned char> bytes = toBytes(image, 4);
  // This is a global of stb_image_write, so it also applies to later PNG writes in the process.
  stbi_write_png_compression_level = 9;
  return stbi_write_png(path.c_str(), image.width, image.height, 4, bytes.data(), image.width * 4) != 0;
}

bool writeText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so the file is closed even after a short write, and a failed final flush
  // counts as failure too.
  return std::fclose(file) == 0 && ok;
}

bool writeJpg(const Image& image, const std::string& path, int quality) {
  // Three channels drop the alpha without blending against a background, so the image should
  // already be opaque.
  std::vector<unsigned char> bytes = toBytes(image, 3);
  return stbi_write_jpg(path.c_str(), image.width, image.height, 3, bytes.data(), quality) != 0;
}

uint32_t hash32(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t h = 0x9e3779b9u;
  // Each value is stirred into the result of the ones before it, so the order of the arguments
  // matters.
  for (uint32_t v : {a, b, c, d}) {
    h ^= v + 0x7f4a7c15u + (h << 6) + (h >> 2);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
  }
  return h;
}

float hashUnit(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Keeps the top 24 bits, which a float holds exactly. The largest result is 16777215 / 16777216,
  // so it can't round up to 1 and int(hashUnit(...) * 3) stays within 0 to 2.
  return (hash32(a, b, c, d) >> 8) * (1.0f / 16777216.0f);
}
