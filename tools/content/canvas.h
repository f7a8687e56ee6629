// Pictures for the content generator: float RGBA images, shapes drawn on a supersampled
// canvas (then boxed down for smooth edges), pixel art from text grids, TrueType text,
// and PNG / JPEG output through stb_image_write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;  // 0..1, straight (not premultiplied) alpha
};

inline Rgba rgb(int r, int g, int b, int a = 255) {
  return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}
Rgba mix(const Rgba& x, const Rgba& y, float t);
Rgba scaled(const Rgba& c, float k);  // RGB times k, alpha kept

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;

  Image() = default;
  Image(int w, int h, Rgba fill = {}) : width(w), height(h), pixels(size_t(w) * h, fill) {}
  Rgba& at(int x, int y) { return pixels[size_t(y) * width + x]; }
  const Rgba& at(int x, int y) const { return pixels[size_t(y) * width + x]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Source-over blend of c at (x, y); outside pixels are ignored.
void blend(Image& image, int x, int y, const Rgba& c);
void fillRect(Image& image, int x, int y, int w, int h, const Rgba& c);
// Every pixel whose centre, in the unit coordinates (px + 0.5) / scale, is inside gets c.
// Used on a supersampled canvas; scale is canvas pixels per output unit.
void paint(Image& image, float scale, const std::function<bool(float, float)>& inside, const Rgba& c);
// Box filter by an integer factor, averaging premultiplied colour so edges don't darken.
Image downsample(const Image& image, int factor);
// Copies src onto dst at (x, y) with source-over blending.
void blit(Image& dst, const Image& src, int x, int y);

// Pixel art: one string per row, each character a palette key; '.' and ' ' are empty.
Image pixelArt(const std::vector<std::string>& rows, const std::function<Rgba(char)>& palette);

// TrueType text from the font file's bytes, drawn with its top-left at (x, y) on the
// image, em height px pixels. Returns the advance width in pixels.
float drawText(Image& image, const std::string& fontBytes, const std::string& text, float x, float y, float px,
               const Rgba& colour);
float measureText(const std::string& fontBytes, const std::string& text, float px);

bool writePng(const Image& image, const std::string& path);
bool writeText(const std::string& path, const std::string& text);
bool writeJpg(const Image& image, const std::string& path, int quality);

// Deterministic hashing for procedural art: the same inputs give the same picture.
uint32_t hash32(uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);
float hashUnit(uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);  // [0, 1)
