// Index of this file
// [SECTION] Colours and textures
// [SECTION] Canvas mapping and rectangles
// [SECTION] Widgets
// [SECTION] Pictures
// [SECTION] Font atlases
// [SECTION] Text
#include "app/draw.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "app/compose.h"
#include "app/startup_trace.h"
#include "storage/paths.h"

// ---------------------------------------------------------------------------
// [SECTION] Colours and textures

namespace {

inline int red(uint32_t c) { return int(c & 255); }
inline int green(uint32_t c) { return int(c >> 8 & 255); }
inline int blue(uint32_t c) { return int(c >> 16 & 255); }
inline int alpha(uint32_t c) { return int(c >> 24 & 255); }

SDL_Color sdlColour(uint32_t c) { return SDL_Color{Uint8(red(c)), Uint8(green(c)), Uint8(blue(c)), Uint8(alpha(c))}; }

// Edge thickness of bevels and inset boxes: two logical units, at least one pixel.
int edgeThickness(float scale) { return std::max(1, int(2.0f * scale + 0.5f)); }

// Line thickness of cards and bands.
int cardLine(float scale) {
  int t = edgeThickness(scale);
  return t < 2 ? 1 : t / 2 + 1;
}

// The extra code points after 32-126 and 160-255, in atlas order.
const int kExtraCodePoints[11] = {8211, 8212, 8216, 8217, 8220, 8221, 8226, 8230, 8592, 8594, 215};

}  // namespace

uint32_t blendColour(uint32_t a, uint32_t b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  auto mix = [t](int x, int y) { return int(float(x) + float(y - x) * t + 0.5f); };
  return rgba(mix(red(a), red(b)), mix(green(a), green(b)), mix(blue(a), blue(b)), mix(alpha(a), alpha(b)));
}

namespace {
uint64_t g_textureEpoch = 1;  // main thread only, like every texture
}  // namespace

uint64_t textureEpoch() { return g_textureEpoch; }

void destroyTexture(Texture& texture) {
  if (texture.texture) {
    SDL_DestroyTexture(texture.texture);
    g_textureEpoch++;
  }
  texture = Texture{};
}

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

DrawContext::DrawContext() = default;
// Atlases are not destroyed here: the renderer is gone by the time the App is.
DrawContext::~DrawContext() = default;

// ---------------------------------------------------------------------------
// [SECTION] Canvas mapping and rectangles

void DrawContext::fitToRenderer() {
  int width = 0;
  int height = 0;
  if (renderer && SDL_GetRendererOutputSize(renderer, &width, &height) == 0) {
    resize(width, height);
  }
}

void DrawContext::resize(int width, int height) {
  windowWidth = width;
  windowHeight = height;
  scale = std::min(float(height) / 720.0f, float(width) / 1280.0f);
  offsetX = (float(width) - 1280.0f * scale) / 2.0f;
  offsetY = (float(height) - 720.0f * scale) / 2.0f;
}

SDL_Rect DrawContext::toPixels(float x, float y, float w, float h) const {
  int x0 = int(std::floor(x * scale + offsetX + 0.5f));
  int y0 = int(std::floor(y * scale + offsetY + 0.5f));
  int x1 = int(std::floor((x + w) * scale + offsetX + 0.5f));
  int y1 = int(std::floor((y + h) * scale + offsetY + 0.5f));
  return SDL_Rect{x0, y0, x1 - x0, y1 - y0};
}

void DrawContext::fillRectPixels(const SDL_Rect& r, uint32_t c) {
  if (r.w <= 0 || r.h <= 0 || alpha(c) == 0 || !renderer) {
    return;
  }
  DrawCommand command = blankCommand(DrawCommand::Fill);
  command.rect = r;
  command.colour = c;
  emit(command);
}

void DrawContext::fillRect(float x, float y, float w, float h, uint32_t c) {
  if (alpha(c) == 0) {
    return;
  }
  fillRectPixels(toPixels(x, y, w, h), c);
}

namespace {

}  // namespace

// Two triangles over a pixel rectangle with one colour per corner.
void DrawContext::quad(float x, float y, float w, float h, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                       uint32_t bottomRight) {
  if (!renderer || w <= 0 || h <= 0) {
    return;
  }
  if (alpha(topLeft) == 0 && alpha(topRight) == 0 && alpha(bottomLeft) == 0 && alpha(bottomRight) == 0) {
    return;
  }
  SDL_Vertex v[4] = {
      {{x, y}, sdlColour(topLeft), {0, 0}},
      {{x + w, y}, sdlColour(topRight), {1, 0}},
      {{x, y + h}, sdlColour(bottomLeft), {0, 1}},
      {{x + w, y + h}, sdlColour(bottomRight), {1, 1}},
  };
  DrawCommand command = blankCommand(DrawCommand::Geometry);
  command.vertexCount = 4;
  std::memcpy(command.vertices, v, sizeof v);
  emit(command);
}

void DrawContext::gradientPixels(float x, float y, float w, float h, uint32_t top, uint32_t bottom) {
  quad(x, y, w, h, top, top, bottom, bottom);
}

void DrawContext::gradientHorizontal(float x, float y, float w, float h, uint32_t left, uint32_t right) {
  SDL_Rect r = toPixels(x, y, w, h);
  quad(float(r.x), float(r.y), float(r.w), float(r.h), left, right, left, right);
}

void DrawContext::bevelBox(float x, float y, float w, float h, uint32_t fill, uint32_t light, uint32_t dark,
                           uint32_t border, bool cutCorners) {
  SDL_Rect r = toPixels(x, y, w, h);
  int t = edgeThickness(scale);
  auto rect = [this](int rx, int ry, int rw, int rh, uint32_t c) { fillRectPixels(SDL_Rect{rx, ry, rw, rh}, c); };
  if (cutCorners) {
    rect(r.x + t, r.y, r.w - 2 * t, t, border);
    rect(r.x + t, r.y + r.h - t, r.w - 2 * t, t, border);
  } else {
    rect(r.x, r.y, r.w, t, border);
    rect(r.x, r.y + r.h - t, r.w, t, border);
  }
  rect(r.x, r.y + t, t, r.h - 2 * t, border);
  rect(r.x + r.w - t, r.y + t, t, r.h - 2 * t, border);
  rect(r.x + t, r.y + t, r.w - 2 * t, r.h - 2 * t, fill);
  rect(r.x + t, r.y + t, r.w - 3 * t, t, light);
  rect(r.x + t, r.y + 2 * t, t, r.h - 4 * t, light);
  rect(r.x + 2 * t, r.y + r.h - 2 * t, r.w - 3 * t, t, dark);
  rect(r.x + r.w - 2 * t, r.y + 2 * t, t, r.h - 4 * t, dark);
}

void DrawContext::panel(float x, float y, float w, float h) {
  SDL_Rect r = toPixels(x, y, w, h);
  int t = edgeThickness(scale);
  fillRectPixels(SDL_Rect{r.x + 3 * t, r.y + 3 * t, r.w, r.h}, rgba(0, 0, 0, 70));
  bevelBox(x, y, w, h, colour::PanelFill, colour::White, colour::DarkEdge, colour::Border, true);
}

void DrawContext::insetBox(float x, float y, float w, float h, uint32_t fill) {
  SDL_Rect r = toPixels(x, y, w, h);
  int t = edgeThickness(scale);
  fillRectPixels(r, fill);
  fillRectPixels(SDL_Rect{r.x, r.y, r.w - t, t}, colour::BoxTopLeft);
  fillRectPixels(SDL_Rect{r.x, r.y, t, r.h - t}, colour::BoxTopLeft);
  fillRectPixels(SDL_Rect{r.x + t, r.y + r.h - t, r.w - t, t}, colour::White);
  fillRectPixels(SDL_Rect{r.x + r.w - t, r.y + t, t, r.h - t}, colour::White);
}

void DrawContext::card(float x, float y, float w, float h, float opacity) {
  SDL_Rect r = toPixels(x, y, w, h);
  int o = cardLine(scale);
  int fillAlpha = int(float(alpha(colour::CardFill)) * std::clamp(opacity, 0.0f, 1.0f));
  fillRectPixels(SDL_Rect{r.x + o, r.y + o, r.w - 2 * o, r.h - 2 * o}, withAlpha(colour::CardFill, fillAlpha));
  uint32_t edge = withAlpha(colour::CardEdge, 234);
  fillRectPixels(SDL_Rect{r.x + 2 * o, r.y, r.w - 4 * o, o}, edge);
  fillRectPixels(SDL_Rect{r.x + 2 * o, r.y + r.h - o, r.w - 4 * o, o}, edge);
  fillRectPixels(SDL_Rect{r.x, r.y + 2 * o, o, r.h - 4 * o}, edge);
  fillRectPixels(SDL_Rect{r.x + r.w - o, r.y + 2 * o, o, r.h - 4 * o}, edge);
}

void DrawContext::band(float y, float h, bool topLine, bool bottomLine) {
  int y0 = int(std::floor(y * scale + offsetY + 0.5f));
  int y1 = int(std::floor((y + h) * scale + offsetY + 0.5f));
  if (y <= 0.0f) {
    y0 = std::min(y0, 0);
  }
  if (y + h >= 720.0f) {
    y1 = std::max(y1, windowHeight);
  }
  int o = cardLine(scale);
  fillRectPixels(SDL_Rect{0, y0, windowWidth, y1 - y0}, withAlpha(colour::CardFill, 214));
  uint32_t edge = withAlpha(colour::CardEdge, 234);
  if (topLine) {
    fillRectPixels(SDL_Rect{0, y0, windowWidth, o}, edge);
  }
  if (bottomLine) {
    fillRectPixels(SDL_Rect{0, y1 - o, windowWidth, o}, edge);
  }
}

void DrawContext::triangle(float cx, float cy, float size, uint32_t c) {
  if (alpha(c) == 0 || !renderer) {
    return;
  }
  auto px = [this](float lx) { return lx * scale + offsetX; };
  auto py = [this](float ly) { return ly * scale + offsetY; };
  SDL_Color sc = sdlColour(c);
  SDL_Vertex v[3] = {
      {{px(cx - size), py(cy - 0.6f * size)}, sc, {0, 0}},
      {{px(cx + size), py(cy - 0.6f * size)}, sc, {0, 0}},
      {{px(cx), py(cy + 0.6f * size)}, sc, {0, 0}},
  };
  DrawCommand command = blankCommand(DrawCommand::Geometry);
  command.vertexCount = 3;
  std::memcpy(command.vertices, v, sizeof v);
  emit(command);
}

void DrawContext::setClip(float x, float y, float w, float h) {
  if (!renderer) {
    return;
  }
  DrawCommand command = blankCommand(DrawCommand::Clip);
  command.rect = toPixels(x, y, w, h);
  emit(command);
}

void DrawContext::clearClip() {
  if (renderer) {
    emit(blankCommand(DrawCommand::NoClip));
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Widgets

namespace {

// The check mark of checkboxes, 9 x 9 cells.
const char* const kCheckMark[9] = {"........#", ".......##", "......##.", "#....##..", "##..##...",
                                   ".####....", "..##.....", ".........", "........."};

}  // namespace

void DrawContext::checkbox(float x, float y, float size, bool checked, float glow) {
  insetBox(x, y, size, size, blendColour(colour::CheckFill, colour::FocusFill, 0.8f * glow));
  if (!checked) {
    return;
  }
  float c = (size - 6.0f) / 9.0f;
  for (int pass = 0; pass < 2; pass++) {
    float shift = pass == 0 ? 1.0f : 0.0f;
    uint32_t col = pass == 0 ? rgba(40, 40, 40) : colour::White;
    for (int i = 0; i < 9; i++) {
      for (int j = 0; j < 9; j++) {
        if (kCheckMark[i][j] == '#') {
          fillRect(x + 3 + float(j) * c + shift, y + 3 + float(i) * c + shift, c, c, col);
        }
      }
    }
  }
}

void DrawContext::progressBar(float x, float y, float w, float h, float fraction, double shimmerPhase) {
  insetBox(x, y, w, h, 0xff282828);
  if (!(fraction > 0.0f)) {
    return;
  }
  fraction = std::min(fraction, 1.0f);
  float f = fraction * (w - 4);
  SDL_Rect bar = toPixels(x + 2, y + 2, f, h - 4);
  gradientPixels(float(bar.x), float(bar.y), float(bar.w), float(bar.h), 0xff60ff80, 0xff1eaa28);
  double phase = shimmerPhase - std::floor(shimmerPhase);
  float o = float(phase) * (f + 80.0f) + x + 2.0f - 80.0f;
  float left = std::max(o, x + 2.0f);
  float right = std::min(o + 80.0f, x + 2.0f + f);
  if (right <= left) {
    return;
  }
  // The visible slice keeps the ramp of the whole 80-unit highlight.
  int a0 = int(70.0f * (left - o) / 80.0f + 0.5f);
  int a1 = int(70.0f * (right - o) / 80.0f + 0.5f);
  gradientHorizontal(left, y + 2, right - left, h - 4, rgba(255, 255, 255, a0), rgba(255, 255, 255, a1));
}

void DrawContext::scrollbar(float x, float y, float h, float visibleFraction, float position) {
  insetBox(x, y, 10, h, 0xc81e1e1e);
  float length = std::clamp(visibleFraction, 0.08f, 1.0f) * (h - 4);
  position = std::clamp(position, 0.0f, 1.0f);
  bevelBox(x + 1, y + 2 + position * (h - 4 - length), 8, length, colour::ButtonLight, 0xffdcdcdc,
           colour::ButtonDark, colour::Border, false);
}

float DrawContext::button(float x, float y, float w, float h, const std::string& label, float glow, bool enabled,
                          float textSize, const Texture* icon) {
  uint32_t labelColour = colour::DisabledText;
  if (enabled) {
    bevelBox(x, y, w, h, blendColour(colour::ButtonFill, colour::FocusFill, glow),
             blendColour(colour::ButtonLight, colour::FocusLight, glow),
             blendColour(colour::ButtonDark, colour::FocusDark, glow), colour::Border, true);
    labelColour = blendColour(colour::LabelText, colour::FocusText, glow);
  } else {
    bevelBox(x, y, w, h, colour::DisabledFill, colour::DisabledLight, colour::DisabledDark, colour::Border, true);
  }
  float labelWidth = measure(label, textSize);
  float top = y + (h - 0.82f * textSize) / 2.0f;
  if (icon && *icon) {
    float s = 0.62f * h;
    float iconX = x + (w - labelWidth - s - 10.0f) / 2.0f;
    image(*icon, iconX, y + (h - s) / 2.0f, s, s, enabled ? 1.0f : 0.5f, colour::White);
    text(label, iconX + s + 10.0f, top, textSize, labelColour, 0, true);
  } else {
    text(label, x + w / 2.0f, top, textSize, labelColour, 1, true);
  }
  return labelWidth;
}

void DrawContext::slider(float x, float y, float w, float h, float value, const std::string& label, float glow) {
  uint32_t fill = blendColour(rgba(96, 96, 96), colour::FocusDark, glow);
  uint32_t light = blendColour(rgba(70, 70, 70), colour::FocusDark, glow);
  uint32_t dark = blendColour(rgba(120, 120, 120), colour::FocusFill, glow);
  bevelBox(x, y, w, h, fill, light, dark, colour::Border, true);
  if (glow > 0.01f) {
    uint32_t outline = withAlpha(colour::FocusText, int(std::min(glow, 1.0f) * float(alpha(colour::FocusText))));
    fillRect(x - 1, y - 1, w + 2, 2, outline);
    fillRect(x - 1, y + h - 1, w + 2, 2, outline);
    fillRect(x - 1, y + 1, 2, h - 2, outline);
    fillRect(x + w - 1, y + 1, 2, h - 2, outline);
  }
  value = std::clamp(value, 0.0f, 1.0f);
  bevelBox(x + 2 + (w - 20) * value, y + 1, 16, h - 2, blendColour(colour::ButtonLight, colour::FocusFill, glow),
           blendColour(rgba(220, 220, 220), colour::FocusLight, glow),
           blendColour(colour::ButtonDark, colour::FocusDark, glow), colour::Border, true);
  text(label, x + w / 2.0f, y + (h - 16.4f) / 2.0f, 20, blendColour(colour::LabelText, colour::FocusText, glow), 1,
       true);
}

float DrawContext::iconLabel(const Texture* icon, const std::string& label, float x, float y, float size,
                             float iconHeight) {
  float d = iconHeight > 0 ? iconHeight : 1.45f * size;
  float iconWidth = 0.0f;
  if (icon && *icon && icon->height > 0) {
    iconWidth = d * float(icon->width) / float(icon->height);
    image(*icon, x, y - (d - size) / 2.0f - 2.0f, iconWidth, d, 1.0f, colour::White);
  }
  float labelWidth = text(label, x + iconWidth + 6.0f, y, size, colour::White, 0, true);
  return labelWidth + iconWidth + 6.0f + 26.0f;
}

// ---------------------------------------------------------------------------
// [SECTION] Pictures

namespace {

// Where cover() puts a picture, in window pixels.
SDL_FRect coverRect(const Texture& t, int windowWidth, int windowHeight, float zoom, float panX, float panY) {
  float factor = zoom * std::max(float(windowHeight) / float(t.height), float(windowWidth) / float(t.width));
  float w = float(t.width) * factor;
  float h = float(t.height) * factor;
  float x = (float(windowWidth) - w) / 2.0f + panX * (w - float(windowWidth)) / 2.0f;
  float y = (float(windowHeight) - h) / 2.0f + panY * (h - float(windowHeight)) / 2.0f;
  return SDL_FRect{x, y, w, h};
}

// An opaque picture drawn at full strength covers what is below it exactly; skipping
// the blend gives the same pixels at a fraction of a software renderer's cost.
SDL_BlendMode chooseBlend(const Texture& t, Uint8 alphaMod) {
  bool plain = t.opaque && alphaMod == 255;
  return plain ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND;
}

}  // namespace

void DrawContext::image(const Texture& t, float x, float y, float w, float h, float alphaValue, uint32_t tint) {
  if (!t.texture || alphaValue <= 0.0f || !renderer) {
    return;
  }
  Uint8 alphaMod = Uint8(float(alpha(tint)) * std::min(alphaValue, 1.0f));
  DrawCommand command = blankCommand(DrawCommand::CopyF);
  command.texture = t.texture;
  command.colour = withAlpha(tint, alphaMod);
  command.blend = Uint8(chooseBlend(t, alphaMod));
  command.target = SDL_FRect{x * scale + offsetX, y * scale + offsetY, w * scale, h * scale};
  emit(command);
}

void DrawContext::imagePixels(const Texture& t, const SDL_Rect* source, const SDL_FRect& destination,
                              float alphaValue, double angle) {
  if (!t.texture || alphaValue <= 0.0f || !renderer) {
    return;
  }
  Uint8 alphaMod = Uint8(std::min(alphaValue, 1.0f) * 255.0f);
  DrawCommand command = blankCommand(DrawCommand::CopyEx);
  command.texture = t.texture;
  command.colour = withAlpha(colour::White, alphaMod);
  command.blend = Uint8(chooseBlend(t, angle == 0.0 ? alphaMod : 0));  // turned pictures leave corners to blend
  if (source) {
    command.hasSource = true;
    command.rect = *source;
  }
  command.target = destination;
  command.angle = angle;
  emit(command);
}

namespace {

// The shade's alpha on row y of a window h pixels high: the gradient's as the two
// triangles would interpolate it at the pixel's centre, then the tint over it (black
// over black: 1 - (1 - a)(1 - b)).
int shadeAlpha(const DrawContext::ShadeSpec& shading, int y, int h) {
  float topEnd = shading.topShare * float(h);
  float bottomBegin = shading.bottomStart * float(h);
  float centre = float(y) + 0.5f;
  float g = 0.0f;
  if (centre < topEnd) {
    g = float(shading.topAlpha) * (1.0f - centre / topEnd);
  } else if (centre >= bottomBegin) {
    g = float(shading.bottomAlpha) * (centre - bottomBegin) / (float(h) - bottomBegin);
  }
  float combined = 255.0f - (255.0f - g) * (255.0f - float(shading.tintAlpha)) / 255.0f;
  return std::clamp(int(combined + 0.5f), 0, 255);
}

}  // namespace

void DrawContext::shade(const ShadeSpec& shading) {
  if (!renderer || windowWidth <= 0 || windowHeight <= 0) {
    return;
  }
  if (shadeWidth_ != windowWidth || shadeHeight_ != windowHeight) {
    for (Shade& old : shades_) {
      destroyTexture(old.texture);
    }
    shades_.clear();
    shadeWidth_ = windowWidth;
    shadeHeight_ = windowHeight;
  }
  std::vector<int> key = {int(shading.topShare * 10000), shading.topAlpha, int(shading.bottomStart * 10000),
                          shading.bottomAlpha, shading.tintAlpha};
  Shade* found = nullptr;
  for (Shade& s : shades_) {
    if (s.key == key) {
      found = &s;
    }
  }
  if (!found) {
    int w = windowWidth;
    int h = windowHeight;
    Texture t;
    t.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t.texture) {
      return;
    }
    t.width = w;
    t.height = h;
    std::vector<uint32_t> row(static_cast<size_t>(w));  // uploaded a row at a time: no window-sized buffer
    for (int y = 0; y < h; y++) {
      std::fill(row.begin(), row.end(), uint32_t(shadeAlpha(shading, y, h)) << 24);  // ARGB8888: black
      SDL_Rect line{0, y, w, 1};
      SDL_UpdateTexture(t.texture, &line, row.data(), w * 4);
    }
    SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
    shades_.push_back(Shade{key, t});
    found = &shades_.back();
  }
  DrawCommand command = blankCommand(DrawCommand::Copy);
  command.texture = found->texture.texture;
  command.colour = colour::White;
  command.blend = SDL_BLENDMODE_BLEND;
  command.target = SDL_FRect{0, 0, float(windowWidth), float(windowHeight)};
  emit(command);
}

// SDL's software renderer scales a picture that overhangs the target into a
// temporary surface of the picture's whole scaled size (allocated, cleared and
// freed on every copy) and then blits the visible part. A cover always overhangs,
// so here the source is cut down to what lands in the window first: the part of
// the picture that shows, from whole source pixels, stretched over the window's
// span. That moves the picture by under a pixel, which a software renderer's
// whole-pixel placement does anyway.
void DrawContext::clipToWindow(SDL_Rect& rect, SDL_Rect& source) const {
  auto axis = [](int& position, int& length, int& from, int& span, int window) {
    if (length <= 0 || span <= 0 || (position >= 0 && position + length <= window)) {
      return;
    }
    double perPixel = double(span) / double(length);  // source pixels per window pixel
    int first = std::max(0, int(std::floor(double(-position) * perPixel)));
    int last = std::min(span, int(std::ceil(double(window - position) * perPixel)));
    if (last <= first) {
      return;
    }
    int start = std::max(0, int(std::lround(position + double(first) / perPixel)));
    int end = std::min(window, int(std::lround(position + double(last) / perPixel)));
    if (end <= start) {
      return;
    }
    from += first;
    span = last - first;
    position = start;
    length = end - start;
  };
  axis(rect.x, rect.w, source.x, source.w, windowWidth);
  axis(rect.y, rect.h, source.y, source.h, windowHeight);
}

void DrawContext::cover(const Texture& t, float zoom, float panX, float panY, float alphaValue) {
  if (!t.texture || t.width <= 0 || t.height <= 0) {
    return;
  }
  imagePixels(t, nullptr, coverRect(t, windowWidth, windowHeight, zoom, panX, panY), alphaValue, 0.0);
}

void DrawContext::backdrop(uint32_t fill, const std::vector<Cover>& covers, const ShadeSpec& shading) {
  if (!renderer) {
    return;
  }
  backdrop_.fill = fill;
  backdrop_.shading = shading;
  backdrop_.placed.clear();
  for (const Cover& c : covers) {
    if (!c.texture || !c.texture->texture || c.texture->width <= 0 || c.texture->height <= 0 || c.alpha <= 0.0f) {
      continue;
    }
    SDL_FRect f = coverRect(*c.texture, windowWidth, windowHeight, c.zoom, c.panX, c.panY);
    Placed p;
    p.texture = c.texture;
    p.exact = f;
    p.alphaMod = Uint8(std::min(c.alpha, 1.0f) * 255.0f);
    // Each picture on whole pixels, as a software renderer would place it anyway.
    int x0 = int(std::floor(f.x + 0.5f));
    int y0 = int(std::floor(f.y + 0.5f));
    int x1 = int(std::floor(f.x + f.w + 0.5f));
    int y1 = int(std::floor(f.y + f.h + 0.5f));
    p.whole = SDL_Rect{x0, y0, x1 - x0, y1 - y0};
    p.rect = p.whole;
    p.source = SDL_Rect{0, 0, c.texture->width, c.texture->height};
    if (software_) {
      clipToWindow(p.rect, p.source);
    }
    backdrop_.placed.push_back(p);
  }
  // A picture drawn opaque at full strength over the whole window hides everything
  // before it: those are neither drawn nor part of what tells a changed backdrop, so
  // a slide drifting under a news picture costs nothing.
  backdrop_.covered = false;
  for (size_t i = backdrop_.placed.size(); i-- > 0;) {
    const Placed& p = backdrop_.placed[i];
    bool covers = software_ ? p.rect.x <= 0 && p.rect.y <= 0 && p.rect.x + p.rect.w >= windowWidth &&
                                  p.rect.y + p.rect.h >= windowHeight
                            : p.exact.x <= 0 && p.exact.y <= 0 && p.exact.x + p.exact.w >= float(windowWidth) &&
                                  p.exact.y + p.exact.h >= float(windowHeight);
    if (covers && p.alphaMod == 255 && p.texture->opaque) {
      backdrop_.placed.erase(backdrop_.placed.begin(), backdrop_.placed.begin() + ptrdiff_t(i));
      backdrop_.covered = true;
      break;
    }
  }
  // What the backdrop looks like, to tell a changed one: a software renderer draws
  // whole pixels; others are told apart at an eighth of a pixel.
  std::vector<int64_t>& key = backdrop_.key;
  key.assign({windowWidth, windowHeight, int64_t(fill), int64_t(shading.topShare * 10000), shading.topAlpha,
              int64_t(shading.bottomStart * 10000), shading.bottomAlpha, shading.tintAlpha});
  for (const Placed& p : backdrop_.placed) {
    key.insert(key.end(), {int64_t(reinterpret_cast<intptr_t>(p.texture->texture)), p.alphaMod});
    if (software_) {
      key.insert(key.end(), {p.whole.x, p.whole.y, p.whole.w, p.whole.h});
    } else {
      key.insert(key.end(), {int64_t(std::lround(p.exact.x * 8)), int64_t(std::lround(p.exact.y * 8)),
                             int64_t(std::lround(p.exact.w * 8)), int64_t(std::lround(p.exact.h * 8))});
    }
  }
  backdrop_.set = true;
  if (!recording_) {
    renderBackdrop();
  }
}

float DrawContext::coverShift(const std::vector<Cover>& from, const std::vector<Cover>& to) const {
  if (from.size() != to.size()) {
    return -1.0f;
  }
  // Pictures under one that covers the window opaque at full strength don't show.
  auto firstShown = [&](const std::vector<Cover>& covers) {
    for (size_t i = covers.size(); i-- > 0;) {
      const Cover& c = covers[i];
      if (!c.texture || !c.texture->opaque || c.alpha < 1.0f || c.texture->width <= 0 || c.texture->height <= 0) {
        continue;
      }
      SDL_FRect r = coverRect(*c.texture, windowWidth, windowHeight, c.zoom, c.panX, c.panY);
      if (r.x <= -0.5f && r.y <= -0.5f && r.x + r.w >= float(windowWidth) + 0.5f &&
          r.y + r.h >= float(windowHeight) + 0.5f) {
        return i;
      }
    }
    return size_t(0);
  };
  size_t shown = std::min(firstShown(from), firstShown(to));
  float most = 0.0f;
  for (size_t i = shown; i < from.size(); i++) {
    const Cover& a = from[i];
    const Cover& b = to[i];
    if (a.texture != b.texture) {
      return -1.0f;
    }
    if (!a.texture || a.texture->width <= 0 || a.texture->height <= 0) {
      continue;
    }
    SDL_FRect p = coverRect(*a.texture, windowWidth, windowHeight, a.zoom, a.panX, a.panY);
    SDL_FRect q = coverRect(*b.texture, windowWidth, windowHeight, b.zoom, b.panX, b.panY);
    most = std::max({most, std::fabs(p.x - q.x), std::fabs(p.y - q.y), std::fabs(p.x + p.w - q.x - q.w),
                     std::fabs(p.y + p.h - q.y - q.h), 255.0f * std::fabs(a.alpha - b.alpha)});
  }
  return most;
}

// The fill, the pictures in order, then the shade, straight onto the current target.
void DrawContext::paintBackdrop(bool withShade) {
  if (!backdrop_.covered) {
    fillRectPixels(SDL_Rect{0, 0, windowWidth, windowHeight}, backdrop_.fill);
  }
  // While a picture fades, its strength changes far more often than any picture moves
  // by a pixel: then every picture is scaled into a kept one, redone only once it moves.
  bool fading = false;
  for (const Placed& p : backdrop_.placed) {
    fading = fading || p.alphaMod < 255;
  }
  for (size_t i = 0; i < backdrop_.placed.size(); i++) {
    const Placed& p = backdrop_.placed[i];
    SDL_SetTextureColorMod(p.texture->texture, 255, 255, 255);
    SDL_SetTextureAlphaMod(p.texture->texture, p.alphaMod);
    SDL_SetTextureBlendMode(p.texture->texture, chooseBlend(*p.texture, p.alphaMod));
    if (software_ && (fading || !p.texture->opaque) && copyScaled(i, p)) {
      continue;
    }
    if (software_) {
      SDL_RenderCopy(renderer, p.texture->texture, &p.source, &p.rect);
    } else {
      SDL_RenderCopyF(renderer, p.texture->texture, nullptr, &p.exact);
    }
  }
  if (withShade) {
    shade(backdrop_.shading);
  }
}

// SDL's software renderer scales a picture that blends into a temporary surface made
// and freed on every copy. Here it is scaled into a kept one first and then copied
// (or blended) unscaled.
bool DrawContext::copyScaled(size_t slot, const Placed& p) {
  if (p.rect.w <= 0 || p.rect.h <= 0) {
    return true;
  }
  if (scaled_.size() <= slot) {
    scaled_.resize(slot + 1);
  }
  Scaled& kept = scaled_[slot];
  // An opaque picture is faded from a kept picture without an alpha channel (the fast blend).
  Uint32 format = p.texture->opaque ? opaqueFormat_ : Uint32(SDL_PIXELFORMAT_ARGB8888);
  if (kept.picture.width < p.rect.w || kept.picture.height < p.rect.h || !kept.picture.texture ||
      kept.format != format) {
    if (kept.picture.texture) {
      SDL_DestroyTexture(kept.picture.texture);  // not through destroyTexture: nothing drawn used it
    }
    int w = std::max(p.rect.w, windowWidth);
    int h = std::max(p.rect.h, windowHeight);
    kept.picture = Texture{SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_TARGET, w, h), w, h};
    kept.format = format;
    kept.key.clear();
    if (!kept.picture.texture) {
      kept.picture = Texture{};
      return false;
    }
  }
  SDL_Rect part{0, 0, p.rect.w, p.rect.h};
  std::vector<int64_t> key = {int64_t(reinterpret_cast<intptr_t>(p.texture->texture)), int64_t(textureEpoch()),
                              p.source.x, p.source.y, p.source.w, p.source.h, p.rect.w, p.rect.h};
  if (key != kept.key) {
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    if (SDL_SetRenderTarget(renderer, kept.picture.texture) != 0) {
      return false;
    }
    SDL_SetTextureAlphaMod(p.texture->texture, 255);
    SDL_SetTextureBlendMode(p.texture->texture, SDL_BLENDMODE_NONE);
    SDL_RenderCopy(renderer, p.texture->texture, &p.source, &part);
    SDL_SetRenderTarget(renderer, previous);
    kept.key = key;
  }
  SDL_SetTextureColorMod(kept.picture.texture, 255, 255, 255);
  SDL_SetTextureAlphaMod(kept.picture.texture, p.alphaMod);
  bool plain = p.texture->opaque && p.alphaMod == 255;
  SDL_SetTextureBlendMode(kept.picture.texture, plain ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_RenderCopy(renderer, kept.picture.texture, &part, &p.rect);
  return true;
}

bool DrawContext::drawComposed(bool withLayer) {
  int w = windowWidth;
  int h = windowHeight;
  if (!software_ || !backdrop_.set || w <= 0 || h <= 0) {
    return false;
  }
  if (withLayer && layerPremultiplied_.size() != size_t(w) * size_t(h)) {
    return false;
  }
  auto fourBytes = [](Uint32 format) {
    return format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
  };
  for (const Placed& p : backdrop_.placed) {
    Uint32 format = 0;
    int access = 0;
    if (!p.texture->opaque || SDL_QueryTexture(p.texture->texture, &format, &access, nullptr, nullptr) != 0 ||
        access != SDL_TEXTUREACCESS_STREAMING || !fourBytes(format)) {
      return false;
    }
  }
  if (composed_.width != w || composed_.height != h || !composed_.texture) {
    if (composed_.texture) {
      SDL_DestroyTexture(composed_.texture);  // ours alone: no drawn texture's address to worry about
    }
    composed_ = Texture{SDL_CreateTexture(renderer, opaqueFormat_, SDL_TEXTUREACCESS_STREAMING, w, h), w, h, true};
    composedKey_.clear();
    if (!composed_.texture || !fourBytes(opaqueFormat_)) {
      if (composed_.texture) {
        SDL_DestroyTexture(composed_.texture);
      }
      composed_ = Texture{};
      return false;
    }
  }
  std::vector<int64_t> key = backdrop_.key;
  key.insert(key.end(), {int64_t(textureEpoch()), withLayer ? int64_t(layerBuilds_) : -1});
  if (key != composedKey_) {
    composedKey_.clear();
    // SDL's software renderer keeps a streaming texture's pixels where they are and
    // hands that memory out on lock: the pictures are read in place.
    std::vector<ComposePicture> pictures;
    std::vector<SDL_Texture*> locked;
    bool readable = true;
    for (const Placed& p : backdrop_.placed) {
      ComposePicture c;
      for (size_t i = 0; i < locked.size(); i++) {
        if (locked[i] == p.texture->texture) {
          c = pictures[i];
        }
      }
      if (!c.pixels) {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(p.texture->texture, nullptr, &pixels, &pitch) != 0) {
          readable = false;
          break;
        }
        locked.push_back(p.texture->texture);
        c.pixels = static_cast<const uint32_t*>(pixels);
        c.pitch = pitch / 4;
        c.width = p.texture->width;
        c.height = p.texture->height;
      } else {
        locked.push_back(nullptr);
      }
      c.place = ComposeRect{p.whole.x, p.whole.y, p.whole.w, p.whole.h};
      c.alpha = p.alphaMod;
      pictures.push_back(c);
    }
    void* out = nullptr;
    int outPitch = 0;
    bool drawn = readable && SDL_LockTexture(composed_.texture, nullptr, &out, &outPitch) == 0;
    if (drawn) {
      ComposeOverlay overlay;
      if (withLayer) {
        overlay.layer = layerPremultiplied_.data();
        overlay.layerPitch = w;
      } else {
        std::vector<int64_t> shading = shadingKey();
        shading.push_back(h);
        if (shading != shadeRowsKey_) {
          shadeRows_.resize(size_t(h));
          for (int y = 0; y < h; y++) {
            shadeRows_[size_t(y)] = uint8_t(shadeAlpha(backdrop_.shading, y, h));
          }
          shadeRowsKey_ = shading;
        }
        overlay.rowAlpha = shadeRows_.data();
      }
      // The fill is 0xAABBGGRR; the window's pixels are 0xAARRGGBB.
      uint32_t c = backdrop_.fill;
      uint32_t fill = 0xff000000u | (c & 255) << 16 | (c & 0xff00) | (c >> 16 & 255);
      composeBackdrop(static_cast<uint32_t*>(out), outPitch / 4, w, h, fill, pictures, overlay);
      SDL_UnlockTexture(composed_.texture);
    }
    for (SDL_Texture* t : locked) {
      if (t) {
        SDL_UnlockTexture(t);
      }
    }
    if (!drawn) {
      return false;
    }
    composedKey_ = key;
  }
  SDL_SetTextureBlendMode(composed_.texture, SDL_BLENDMODE_NONE);
  SDL_RenderCopy(renderer, composed_.texture, nullptr, nullptr);
  return true;
}

// A software renderer keeps the finished backdrop and copies it again for as long
// as every picture lands on the same pixels with the same strength; that saves
// nearly all of a frame's work while a picture drifts slowly. Others draw it anew.
void DrawContext::renderBackdrop() {
  if (drawComposed(false)) {
    return;
  }
  if (!software_) {
    paintBackdrop(true);
    return;
  }
  // A backdrop that differs from the last one asked for is moving (or new, as in the
  // first frame): keeping it would only add a copy. It is kept from the first repeat.
  bool moving = backdrop_.key != lastBackdropKey_;
  lastBackdropKey_ = backdrop_.key;
  if (moving && (backdrop_.key != backdropDrawnKey_ || textureEpoch() != backdropEpoch_)) {
    paintBackdrop(true);
    return;
  }
  if (backdropTexture_.width != windowWidth || backdropTexture_.height != windowHeight) {
    destroyTexture(backdropTexture_);
    backdropDrawnKey_.clear();
    SDL_Texture* t =
        SDL_CreateTexture(renderer, opaqueFormat_, SDL_TEXTUREACCESS_TARGET, windowWidth, windowHeight);
    if (t) {
      backdropTexture_ = Texture{t, windowWidth, windowHeight, true};
    }
  }
  if (!backdropTexture_.texture) {
    paintBackdrop(true);
    return;
  }
  if (backdrop_.key != backdropDrawnKey_ || textureEpoch() != backdropEpoch_) {
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    if (SDL_SetRenderTarget(renderer, backdropTexture_.texture) != 0) {
      paintBackdrop(true);
      return;
    }
    paintBackdrop(true);
    SDL_SetRenderTarget(renderer, previous);
    backdropDrawnKey_ = backdrop_.key;
    backdropEpoch_ = textureEpoch();
  }
  SDL_SetTextureBlendMode(backdropTexture_.texture, SDL_BLENDMODE_NONE);
  SDL_RenderCopy(renderer, backdropTexture_.texture, nullptr, nullptr);
}

// A software renderer's pictures are streaming textures, whose pixels drawComposed()
// can read; elsewhere they are static.
int DrawContext::pictureAccess() const {
  return software_ ? SDL_TEXTUREACCESS_STREAMING : SDL_TEXTUREACCESS_STATIC;
}

Texture DrawContext::textureFromPixels(const unsigned char* pixels, int width, int height, bool linear) {
  if (!renderer || !pixels || width <= 0 || height <= 0) {
    return Texture{};
  }
  bool opaque = true;
  size_t count = size_t(width) * size_t(height);
  for (size_t i = 0; i < count && opaque; i++) {
    opaque = pixels[i * 4 + 3] == 255;
  }
  // A software renderer scales a picture in one fast pass only when it already has
  // the format of what it is drawn into (the window and the kept layers); otherwise
  // every copy goes through full-size temporary surfaces. An opaque picture without
  // an alpha channel also fades (alpha modulation) in its fast blend, ten times
  // quicker than one whose every pixel carries an alpha of its own.
  Uint32 format = SDL_PIXELFORMAT_ABGR8888;
  if (software_) {
    format = opaque ? opaqueFormat_ : Uint32(SDL_PIXELFORMAT_ARGB8888);
  }
  SDL_Texture* t = SDL_CreateTexture(renderer, format, pictureAccess(), width, height);
  if (!t) {
    return Texture{};
  }
  g_textureEpoch++;
  if (format == SDL_PIXELFORMAT_ABGR8888) {
    SDL_UpdateTexture(t, nullptr, pixels, width * 4);
  } else {
    // Left uninitialised: every byte is written by the conversion.
    std::unique_ptr<unsigned char[]> converted(new unsigned char[size_t(width) * size_t(height) * 4]);
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_ABGR8888, pixels, width * 4, format, converted.get(), width * 4);
    SDL_UpdateTexture(t, nullptr, converted.get(), width * 4);
  }
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  return Texture{t, width, height, opaque};
}

Texture DrawContext::textureFromPicture(const DecodedPicture& picture, bool linear) {
  if (!picture.pixels) {
    SDL_Log("launcher: can't read %s", picture.path.c_str());
    return Texture{};
  }
  if (!picture.bgra) {
    return textureFromPixels(picture.pixels.get(), picture.width, picture.height, linear);
  }
  // Already in the software renderer's order: one copy into the texture.
  if (!renderer || !software_ || picture.width <= 0 || picture.height <= 0) {
    return Texture{};
  }
  Uint32 format = picture.opaque ? opaqueFormat_ : Uint32(SDL_PIXELFORMAT_ARGB8888);
  SDL_Texture* t = SDL_CreateTexture(renderer, format, pictureAccess(), picture.width, picture.height);
  if (!t) {
    return Texture{};
  }
  g_textureEpoch++;
  SDL_UpdateTexture(t, nullptr, picture.pixels.get(), picture.width * 4);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  return Texture{t, picture.width, picture.height, picture.opaque};
}

Texture DrawContext::loadTexture(const std::string& path, bool linear) {
  return textureFromPicture(decodePicture(path, wantsBgra()), linear);
}

// ---------------------------------------------------------------------------
// [SECTION] Font atlases

void DrawContext::setRenderer(SDL_Renderer* r) {
  renderer = r;
  if (renderer) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_RendererInfo info;
    software_ = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    // Opaque pictures and kept frames take the window's own format when it is ARGB
    // without the alpha: copies into the window are then plain, and fades fast.
    opaqueFormat_ = SDL_PIXELFORMAT_ARGB8888;
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    if (software_ && window && SDL_GetWindowPixelFormat(window) == SDL_PIXELFORMAT_RGB888) {
      opaqueFormat_ = SDL_PIXELFORMAT_RGB888;
    }
  }
}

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
  g_textureEpoch++;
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
// [SECTION] Text

namespace {

// One code point read the way decodeUtf8 reads it; i moves past its bytes.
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

}  // namespace

std::vector<uint32_t> decodeUtf8(const std::string& text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if ((b & 0xe0) == 0xc0 && i + 1 < n) {
      out.push_back(uint32_t(b & 0x1f) << 6 | uint32_t(s[i + 1] & 0x3f));
      i += 2;
    } else if ((b & 0xf0) == 0xe0 && i + 2 < n) {
      out.push_back(uint32_t(b & 0x0f) << 12 | uint32_t(s[i + 1] & 0x3f) << 6 | uint32_t(s[i + 2] & 0x3f));
      i += 3;
    } else if ((b & 0xf8) == 0xf0 && i + 3 < n) {
      out.push_back('?');
      i += 4;
    } else {
      out.push_back('?');
      i += 1;
    }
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

float DrawContext::measure(const std::string& text, float size) {
  if (text.empty()) {
    return 0.0f;
  }
  Font* font = fontFor(pixelSizeFor(size));
  float advance = 0.0f;
  for (uint32_t cp : decodeUtf8(text)) {
    advance += font->glyph(cp).xadvance;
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
  for (uint32_t cp : decodeUtf8(text)) {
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

// ---------------------------------------------------------------------------
// [SECTION] Frames: recording and the kept layer

DrawCommand DrawContext::blankCommand(DrawCommand::Kind kind) {
  DrawCommand command;
  std::memset(&command, 0, sizeof command);  // padding too: frames are compared byte for byte
  command.kind = kind;
  return command;
}

void DrawContext::emit(const DrawCommand& command) {
  if (!recording_) {
    execute(command);
    return;
  }
  if (recorded_ < commands_.size()) {
    if (std::memcmp(&commands_[recorded_], &command, sizeof command) != 0) {
      commands_[recorded_] = command;
      commandsChanged_ = true;
      firstDiff_ = std::min(firstDiff_, recorded_);
      lastDiff_ = recorded_;
    }
  } else {
    commands_.push_back(command);
    commandsChanged_ = true;
    countChanged_ = true;
  }
  recorded_++;
}

void DrawContext::execute(const DrawCommand& c) {
  if (!renderer) {
    return;
  }
  switch (c.kind) {
    case DrawCommand::Fill:
      SDL_SetRenderDrawColor(renderer, Uint8(red(c.colour)), Uint8(green(c.colour)), Uint8(blue(c.colour)),
                             Uint8(alpha(c.colour)));
      if (alpha(c.colour) == 255) {
        // Same pixels as blending, but software renderers take a plain fill instead of a per-pixel blend.
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_RenderFillRect(renderer, &c.rect);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
      } else {
        SDL_RenderFillRect(renderer, &c.rect);
      }
      break;
    case DrawCommand::Geometry:
      if (c.vertexCount == 4) {
        const int indices[6] = {0, 1, 2, 1, 3, 2};
        SDL_RenderGeometry(renderer, nullptr, c.vertices, 4, indices, 6);
      } else {
        SDL_RenderGeometry(renderer, nullptr, c.vertices, 3, nullptr, 0);
      }
      break;
    case DrawCommand::Clip:
      SDL_RenderSetClipRect(renderer, &c.rect);
      break;
    case DrawCommand::NoClip:
      SDL_RenderSetClipRect(renderer, nullptr);
      break;
    case DrawCommand::Copy:
    case DrawCommand::CopyF:
    case DrawCommand::CopyEx: {
      SDL_SetTextureColorMod(c.texture, Uint8(red(c.colour)), Uint8(green(c.colour)), Uint8(blue(c.colour)));
      SDL_SetTextureAlphaMod(c.texture, Uint8(alpha(c.colour)));
      SDL_SetTextureBlendMode(c.texture, SDL_BlendMode(c.blend));
      const SDL_Rect* source = c.hasSource ? &c.rect : nullptr;
      if (c.kind == DrawCommand::Copy) {
        SDL_Rect target{int(c.target.x), int(c.target.y), int(c.target.w), int(c.target.h)};
        SDL_RenderCopy(renderer, c.texture, source, &target);
      } else if (c.kind == DrawCommand::CopyF) {
        SDL_RenderCopyF(renderer, c.texture, source, &c.target);
      } else {
        SDL_RenderCopyExF(renderer, c.texture, source, &c.target, c.angle, nullptr, SDL_FLIP_NONE);
      }
      break;
    }
  }
}

void DrawContext::replay(size_t from, size_t to) {
  // The clip in force where the run starts.
  for (size_t i = from; i-- > 0;) {
    if (commands_[i].kind == DrawCommand::Clip || commands_[i].kind == DrawCommand::NoClip) {
      execute(commands_[i]);
      break;
    }
  }
  for (size_t i = from; i < to && i < recorded_; i++) {
    execute(commands_[i]);
  }
  SDL_RenderSetClipRect(renderer, nullptr);
}

void DrawContext::beginFrame() {
  recording_ = true;
  recorded_ = 0;
  commandsChanged_ = false;
  countChanged_ = false;
  firstDiff_ = SIZE_MAX;
  lastDiff_ = 0;
  backdrop_.set = false;
  backdrop_.key.clear();
}

DrawContext::FrameChange DrawContext::endFrame(bool onlyIfChanged) {
  recording_ = false;
  if (recorded_ != commands_.size()) {
    commands_.resize(recorded_);
    commandsChanged_ = true;
    countChanged_ = true;
  }
  bool sizeChanged = windowWidth != frameWidth_ || windowHeight != frameHeight_;
  bool epochChanged = textureEpoch() != frameEpoch_;
  FrameChange change;
  change.layer = commandsChanged_ || sizeChanged || epochChanged;
  change.backdrop = backdrop_.key != frameBackdropKey_ || sizeChanged || epochChanged;
  frameWidth_ = windowWidth;
  frameHeight_ = windowHeight;
  frameEpoch_ = textureEpoch();
  frameBackdropKey_ = backdrop_.key;
  if (!renderer || (onlyIfChanged && !change.layer && !change.backdrop)) {
    return change;
  }
  change.drawn = true;
  // The kept layer carries the backdrop's shade itself, so under it the backdrop is
  // painted without: one blend over the window instead of two.
  auto backdropThenLayer = [&](bool kept) {
    if (kept && drawComposed(true)) {
      return;
    }
    if (!backdrop_.set || !software_) {
      SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
      SDL_RenderClear(renderer);
    }
    if (backdrop_.set && kept) {
      paintBackdrop(false);
    } else if (backdrop_.set) {
      renderBackdrop();
    }
    if (kept) {
      SDL_SetTextureBlendMode(layerPicture_.texture, SDL_BLENDMODE_BLEND);
      for (const SDL_Rect& rows : layerRows_) {
        SDL_RenderCopy(renderer, layerPicture_.texture, &rows, &rows);
      }
    } else {
      replay(0, recorded_);
    }
  };
  if (!software_) {
    backdropThenLayer(false);
    return change;
  }
  std::vector<int64_t> shading = shadingKey();
  // Something small that moves on its own (a spinner) changes the same few calls
  // frame after frame: what is drawn before them and what after are kept as two
  // layers, and only those calls are drawn anew.
  bool confined = change.layer && !countChanged_ && !sizeChanged && !epochChanged && firstDiff_ <= lastDiff_;
  if (confined && splitReady_ && firstDiff_ >= splitFrom_ && lastDiff_ < splitTo_ && shading == layerShading_) {
    drawSplit(change.backdrop);
    return change;
  }
  if (confined && firstDiff_ == lastSpanFrom_ && lastDiff_ + 1 == lastSpanTo_ &&
      lastDiff_ - firstDiff_ < kSplitMost) {
    layerReady_ = false;
    splitFrom_ = firstDiff_;
    splitTo_ = lastDiff_ + 1;
    splitReady_ = buildLayer(0, splitFrom_, true, layerPicture_, layerRows_) &&
                  buildLayer(splitTo_, recorded_, false, abovePicture_, aboveRows_);
    layerShading_ = shading;
    compositeReady_ = false;
    if (splitReady_) {
      drawSplit(true);
      return change;
    }
  }
  lastSpanFrom_ = confined ? firstDiff_ : SIZE_MAX;
  lastSpanTo_ = confined ? lastDiff_ + 1 : 0;
  // A layer that just changed is drawn directly: while something animates, keeping
  // it would cost more than it saves. It is kept from the first frame that repeats,
  // and so is the whole frame, until the backdrop moves.
  if (change.layer) {
    layerReady_ = false;
    splitReady_ = false;
    compositeReady_ = false;
    backdropThenLayer(false);
    return change;
  }
  if (splitReady_ && shading == layerShading_) {
    drawSplit(change.backdrop);
    return change;
  }
  splitReady_ = false;
  if (layerReady_ && shading != layerShading_) {
    layerReady_ = false;
  }
  if (!layerReady_) {
    layerReady_ = buildLayer(0, recorded_, true, layerPicture_, layerRows_);
    layerShading_ = shading;
    compositeReady_ = false;
  }
  if (!layerReady_) {
    backdropThenLayer(false);
    return change;
  }
  if (onlyIfChanged) {
    // Resting: a repeated frame isn't drawn at all, so keeping this one whole would
    // only add a copy.
    compositeReady_ = false;
    backdropThenLayer(true);
    return change;
  }
  // A composed frame is kept whole already.
  if (!drawComposed(true)) {
    showComposite(change.backdrop, [&] { backdropThenLayer(true); });
  }
  return change;
}

std::vector<int64_t> DrawContext::shadingKey() const {
  if (!backdrop_.set) {
    return {};
  }
  const ShadeSpec& s = backdrop_.shading;
  return {int64_t(s.topShare * 10000), s.topAlpha, int64_t(s.bottomStart * 10000), s.bottomAlpha, s.tintAlpha};
}

template <typename DrawBelow>
void DrawContext::showComposite(bool rebuild, const DrawBelow& drawBelow) {
  if (rebuild || !compositeReady_) {
    compositeReady_ = false;
    if (ensureTarget(composite_)) {
      SDL_Texture* previous = SDL_GetRenderTarget(renderer);
      if (SDL_SetRenderTarget(renderer, composite_.texture) == 0) {
        drawBelow();
        SDL_SetRenderTarget(renderer, previous);
        compositeReady_ = true;
      }
    }
  }
  if (compositeReady_) {
    SDL_SetTextureBlendMode(composite_.texture, SDL_BLENDMODE_NONE);
    SDL_RenderCopy(renderer, composite_.texture, nullptr, nullptr);
  } else {
    drawBelow();
  }
}

bool DrawContext::ensureTarget(Texture& t) {
  if (t.texture && t.width == windowWidth && t.height == windowHeight) {
    return true;
  }
  if (t.texture) {
    SDL_DestroyTexture(t.texture);  // ours alone: no drawn texture's address to worry about
  }
  t = Texture{SDL_CreateTexture(renderer, opaqueFormat_, SDL_TEXTUREACCESS_TARGET, windowWidth, windowHeight),
              windowWidth, windowHeight, true};
  if (!t.texture) {
    t = Texture{};
  }
  return t.texture != nullptr;
}

bool DrawContext::buildLayer(size_t from, size_t to, bool withShade, Texture& picture, std::vector<SDL_Rect>& rows) {
  int w = windowWidth;
  int h = windowHeight;
  if (w <= 0 || h <= 0) {
    return false;
  }
  // Made directly, not through textureFromPixels: they must not count as new pictures.
  auto ensure = [&](Texture& t, int access) {
    if (t.texture && t.width == w && t.height == h) {
      return true;
    }
    if (t.texture) {
      SDL_DestroyTexture(t.texture);
    }
    t = Texture{SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, access, w, h), w, h};
    return t.texture != nullptr;
  };
  if (!ensure(layerTarget_, SDL_TEXTUREACCESS_TARGET) || !ensure(picture, SDL_TEXTUREACCESS_STATIC)) {
    return false;
  }
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  if (SDL_SetRenderTarget(renderer, layerTarget_.texture) != 0) {
    return false;
  }
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
  SDL_RenderClear(renderer);
  if (withShade && backdrop_.set) {
    shade(backdrop_.shading);  // black over the backdrop, then the layer: one layer of both
  }
  replay(from, to);
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  bool read = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4) == 0;
  SDL_SetRenderTarget(renderer, previous);
  if (!read) {
    return false;
  }
  if (withShade) {
    // The layer over the backdrop: drawComposed() blends it as drawn.
    layerPremultiplied_ = pixels;
    layerBuilds_++;
  }
  // Blending into a clear target leaves colours multiplied by their alpha; drawing
  // the layer with ordinary blending multiplies again, so divide once here, rounding
  // up: the software renderer's blend rounds down.
  // Rows with nothing drawn are left out when the layer is copied: blending a clear
  // pixel still costs a software renderer its time.
  rows.clear();
  for (int y = 0; y < h; y++) {
    bool any = false;
    for (uint32_t& p : std::span<uint32_t>(pixels.data() + size_t(y) * size_t(w), size_t(w))) {
      uint32_t a = p >> 24;
      any = any || a != 0;
      if (a == 0 || a == 255) {
        continue;
      }
      auto straight = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a - 1) / a); };
      p = a << 24 | straight(p >> 16 & 255) << 16 | straight(p >> 8 & 255) << 8 | straight(p & 255);
    }
    if (!any) {
      continue;
    }
    if (!rows.empty() && rows.back().y + rows.back().h == y) {
      rows.back().h++;
    } else {
      rows.push_back(SDL_Rect{0, y, w, 1});
    }
  }
  return SDL_UpdateTexture(picture.texture, nullptr, pixels.data(), w * 4) == 0;
}

// The backdrop with the layer below the moving calls (kept together as one frame
// while neither changes), the moving calls, then the layer above them.
void DrawContext::drawSplit(bool backdropChanged) {
  auto blendRows = [&](const Texture& t, const std::vector<SDL_Rect>& rows) {
    SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
    for (const SDL_Rect& r : rows) {
      SDL_RenderCopy(renderer, t.texture, &r, &r);
    }
  };
  auto below = [&] {
    if (backdrop_.set) {
      paintBackdrop(false);
    } else {
      SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
      SDL_RenderClear(renderer);
    }
    blendRows(layerPicture_, layerRows_);
  };
  if (!drawComposed(true)) {
    showComposite(backdropChanged, below);
  }
  replay(splitFrom_, splitTo_);
  blendRows(abovePicture_, aboveRows_);
}
