// The drawing context's canvas: the renderer it draws with, the mapping of the
// 1280 x 720 canvas into the window, the rectangle primitives and the widgets
// built from them. See draw.h for where the other parts live.
//
// Index of this file
// [SECTION] Colours
// [SECTION] Renderer and canvas mapping
// [SECTION] Rectangles
// [SECTION] Widgets
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/draw.h"
#include "app/draw_internal.h"

using namespace drawing;

// ---------------------------------------------------------------------------
// [SECTION] Colours

uint32_t blendColour(uint32_t a, uint32_t b, float t) {
  // Clamping first keeps every channel between its two end values, so the rounding in mix never
  // sees a negative number. From 0 to 255 at t = 0.5 it works out 127.5 + 0.5 and gives 128.
  t = std::clamp(t, 0.0f, 1.0f);
  auto mix = [t](int x, int y) { return int(float(x) + float(y - x) * t + 0.5f); };
  return rgba(mix(red(a), red(b)), mix(green(a), green(b)), mix(blue(a), blue(b)), mix(alpha(a), alpha(b)));
}

// ---------------------------------------------------------------------------
// [SECTION] Renderer and canvas mapping

void DrawContext::setRenderer(SDL_Renderer* r) {
  renderer = r;
  if (renderer) {
    // execute() relies on blending being the resting mode: translucent fills set no mode of their
    // own, and opaque ones switch back to it afterwards.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_RendererInfo info;
    // This decides how endFrame() works: only a software renderer gets kept layers, any other one
    // has the recorded calls replayed. A failed query counts as not software.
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

// Without a renderer, or when the size can't be read, the previous mapping stays in force.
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
  // The smaller ratio makes the whole canvas fit, and the offsets centre it. A 1920 x 1200 window
  // gives min(1.667, 1.5) = 1.5, so offsetX is 0 and offsetY is (1200 - 1080) / 2 = 60.
  scale = std::min(float(height) / 720.0f, float(width) / 1280.0f);
  offsetX = (float(width) - 1280.0f * scale) / 2.0f;
  offsetY = (float(height) - 720.0f * scale) / 2.0f;
}

// Both edges are rounded and the size is their difference, so rectangles that share an edge on the
// canvas meet in the window without a gap or an overlap. At scale 1.5 with no offset, x = 0, w = 1
// covers pixels 0 to 2 and x = 1, w = 1 covers 2 to 3. Rounding the width by itself would lose
// this.
SDL_Rect DrawContext::toPixels(float x, float y, float w, float h) const {
  int x0 = int(std::floor(x * scale + offsetX + 0.5f));
  int y0 = int(std::floor(y * scale + offsetY + 0.5f));
  int x1 = int(std::floor((x + w) * scale + offsetX + 0.5f));
  int y1 = int(std::floor((y + h) * scale + offsetY + 0.5f));
  return SDL_Rect{x0, y0, x1 - x0, y1 - y0};
}

// ---------------------------------------------------------------------------
// [SECTION] Rectangles

namespace {

// Edge thickness of bevels and inset boxes: two logical units, at least one pixel.
int edgeThickness(float scale) { return std::max(1, int(2.0f * scale + 0.5f)); }

// Line thickness of cards and bands.
int cardLine(float scale) {
  int t = edgeThickness(scale);
  // Scale 1 gives t = 2 and a line of 2 pixels, scale 2 gives t = 4 and a line of 3, and a scale
  // of 0.5 stays at 1.
  return t < 2 ? 1 : t / 2 + 1;
}

}  // namespace

void DrawContext::fillRectPixels(const SDL_Rect& r, uint32_t c) {
  // Callers subtract edge thicknesses without checking the result, so a very small box can arrive
  // here with a zero or negative size; it is dropped instead of recorded.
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

// Two triangles over a pixel rectangle with one colour per corner.
void DrawContext::quad(float x, float y, float w, float h, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                       uint32_t bottomRight) {
  if (!renderer || w <= 0 || h <= 0) {
    return;
  }
  // One visible corner is enough to draw: a fade from clear to a colour has two clear corners.
  if (alpha(topLeft) == 0 && alpha(topRight) == 0 && alpha(bottomLeft) == 0 && alpha(bottomRight) == 0) {
    return;
  }
  // The order matters: execute() builds the triangles 0, 1, 2 and 1, 3, 2 from it, which share the
  // diagonal from top right to bottom left.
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

// Takes window pixels, unlike gradientHorizontal(), which takes canvas units and maps them itself.
void DrawContext::gradientPixels(float x, float y, float w, float h, uint32_t top, uint32_t bottom) {
  quad(x, y, w, h, top, top, bottom, bottom);
}

void DrawContext::gradientHorizontal(float x, float y, float w, float h, uint32_t left, uint32_t right) {
  // Rounding to whole pixels first lines the gradient up with fills made from the same canvas
  // coordinates.
  SDL_Rect r = toPixels(x, y, w, h);
  quad(float(r.x), float(r.y), float(r.w), float(r.h), left, right, left, right);
}

void DrawContext::bevelBox(float x, float y, float w, float h, uint32_t fill, uint32_t light, uint32_t dark,
                           uint32_t border, bool cutCorners) {
  SDL_Rect r = toPixels(x, y, w, h);
  int t = edgeThickness(scale);
  auto rect = [this](int rx, int ry, int rw, int rh, uint32_t c) { fillRectPixels(SDL_Rect{rx, ry, rw, rh}, c); };
  // With cut corners the border leaves out a t x t square at each corner, and what was drawn
  // before shows through there.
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
  // The light edges run along the top and left, the dark ones along the bottom and right, all
  // inside the border. For 100 x 20 pixels and t = 2, the top light edge covers x 2 to 96 and the
  // bottom dark edge 4 to 98, so the two squares where light would meet dark keep the fill.
  rect(r.x + t, r.y + t, r.w - 3 * t, t, light);
  rect(r.x + t, r.y + 2 * t, t, r.h - 4 * t, light);
  rect(r.x + 2 * t, r.y + r.h - 2 * t, r.w - 3 * t, t, dark);
  rect(r.x + r.w - 2 * t, r.y + 2 * t, t, r.h - 4 * t, dark);
}

void DrawContext::panel(float x, float y, float w, float h) {
  SDL_Rect r = toPixels(x, y, w, h);
  int t = edgeThickness(scale);
  // The shadow has to come first: the box then covers all of it but a strip at the right and
  // bottom, and the cut corner between them.
  fillRectPixels(SDL_Rect{r.x + 3 * t, r.y + 3 * t, r.w, r.h}, rgba(0, 0, 0, 70));
  bevelBox(x, y, w, h, colour::PanelFill, colour::White, colour::DarkEdge, colour::Border, true);
}

void DrawContext::insetBox(float x, float y, float w, float h, uint32_t fill) {
  SDL_Rect r = toPixels(x, y, w, h);
  int t = edgeThickness(scale);
  fillRectPixels(r, fill);
  // The top and left edges stop t short and the white ones start t in, so the top right and bottom
  // left corner squares keep the fill.
  fillRectPixels(SDL_Rect{r.x, r.y, r.w - t, t}, colour::BoxTopLeft);
  fillRectPixels(SDL_Rect{r.x, r.y, t, r.h - t}, colour::BoxTopLeft);
  fillRectPixels(SDL_Rect{r.x + t, r.y + r.h - t, r.w - t, t}, colour::White);
  fillRectPixels(SDL_Rect{r.x + r.w - t, r.y + t, t, r.h - t}, colour::White);
}

void DrawContext::card(float x, float y, float w, float h, float opacity) {
  SDL_Rect r = toPixels(x, y, w, h);
  int o = cardLine(scale);
  // Opacity fades the fill only; the edge lines keep their own alpha.
  int fillAlpha = int(float(alpha(colour::CardFill)) * std::clamp(opacity, 0.0f, 1.0f));
  fillRectPixels(SDL_Rect{r.x + o, r.y + o, r.w - 2 * o, r.h - 2 * o}, withAlpha(colour::CardFill, fillAlpha));
  uint32_t edge = withAlpha(colour::CardEdge, 234);
  // The lines stay clear of the fill and of each other, because translucent pixels drawn twice
  // would come out denser. Ending them 2 * o before the corners gives the card its stepped,
  // rounded look.
  fillRectPixels(SDL_Rect{r.x + 2 * o, r.y, r.w - 4 * o, o}, edge);
  fillRectPixels(SDL_Rect{r.x + 2 * o, r.y + r.h - o, r.w - 4 * o, o}, edge);
  fillRectPixels(SDL_Rect{r.x, r.y + 2 * o, o, r.h - 4 * o}, edge);
  fillRectPixels(SDL_Rect{r.x + r.w - o, r.y + 2 * o, o, r.h - 4 * o}, edge);
}

void DrawContext::band(float y, float h, bool topLine, bool bottomLine) {
  int y0 = int(std::floor(y * scale + offsetY + 0.5f));
  int y1 = int(std::floor((y + h) * scale + offsetY + 0.5f));
  // A band that touches the top or bottom of the canvas goes on to the window's edge, over the
  // margin there. In a 1920 x 1200 window, where offsetY is 60, y0 goes from 60 to 0 for y = 0,
  // and y1 from 1140 to 1200 for a band ending at 720.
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

// Points down, with cy halfway between the flat top and the tip. Size is half the width: 10 gives
// 20 units across and 12 high. The corners aren't rounded to pixels.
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

// Replaces the clip in force rather than narrowing it, and holds for the calls after it until the
// next setClip() or clearClip(). It is recorded in order with the drawing, so replay() can find
// the right clip when it starts partway through a frame.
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
  // The mark's 9 cells share what is left after a margin of 3 units on each side: a box of 24
  // gives cells of 2.
  float c = (size - 6.0f) / 9.0f;
  // The dark pass, shifted one unit right and down, goes first so that the white mark lies over
  // its own shadow.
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
  // Written as a negation so that a NaN fraction also leaves the bar empty.
  if (!(fraction > 0.0f)) {
    return;
  }
  fraction = std::min(fraction, 1.0f);
  float f = fraction * (w - 4);
  SDL_Rect bar = toPixels(x + 2, y + 2, f, h - 4);
  gradientPixels(float(bar.x), float(bar.y), float(bar.w), float(bar.h), 0xff60ff80, 0xff1eaa28);
  // Only the part after the whole number counts, so the phase may grow without limit: 3.25 gives
  // 0.25, and -0.25 gives 0.75.
  double phase = shimmerPhase - std::floor(shimmerPhase);
  // The 80-unit highlight starts just left of the filled part and leaves just past its right end,
  // so it slips in and out without a jump. With x = 0, f = 100 and phase 0.25, o is 45 + 2 - 80 =
  // -33; the slice from 2 to 47 is visible, with alpha from 31 to 70.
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
  // The thumb never gets shorter than 8% of the track, so it stays visible in very long lists.
  float length = std::clamp(visibleFraction, 0.08f, 1.0f) * (h - 4);
  position = std::clamp(position, 0.0f, 1.0f);
  // Position is spread over the free track only. For h = 204 and a thumb of 16, position 1 puts
  // its top at y + 186 and its end at y + 202, still 2 units inside the box.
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
  // A label longer than the button (a longer language) gets a smaller size, down to
  // a floor, before it is cut.
  bool hasIcon = icon && *icon;
  float s = 0.62f * h;
  std::string shown;
  // The icon's side and its gap of 10 units come off the room for the label. At w = 200 and h = 50
  // with an icon, that leaves 200 - 12 - 41 = 147.
  float size = fitSize(label, w - 12.0f - (hasIcon ? s + 10.0f : 0.0f), textSize, shown);
  float labelWidth = measure(shown, size);
  // The last term keeps a shrunken label on the same centre line. For h = 50, textSize 20 and size
  // 16, top is y + 16.8 + 1.64, and half of 0.82 * 16 below that is y + 25, the middle.
  float top = y + (h - 0.82f * textSize) / 2.0f + 0.41f * (textSize - size);
  if (hasIcon) {
    // Icon, gap and label are centred together as one group.
    float iconX = x + (w - labelWidth - s - 10.0f) / 2.0f;
    image(*icon, iconX, y + (h - s) / 2.0f, s, s, enabled ? 1.0f : 0.5f, colour::White);
    text(shown, iconX + s + 10.0f, top, size, labelColour, 0, true);
  } else {
    text(shown, x + w / 2.0f, top, size, labelColour, 1, true);
  }
  // The width of the label as shown, without the icon or its gap.
  return labelWidth;
}

void DrawContext::slider(float x, float y, float w, float h, float value, const std::string& label, float glow) {
  uint32_t fill = blendColour(rgba(96, 96, 96), colour::FocusDark, glow);
  // The light edge is darker than the fill and the dark edge lighter, which makes the track look
  // sunken while the knob, shaded the usual way, stands out.
  uint32_t light = blendColour(rgba(70, 70, 70), colour::FocusDark, glow);
  uint32_t dark = blendColour(rgba(120, 120, 120), colour::FocusFill, glow);
  bevelBox(x, y, w, h, fill, light, dark, colour::Border, true);
  if (glow > 0.01f) {
    uint32_t outline = withAlpha(colour::FocusText, int(std::min(glow, 1.0f) * float(alpha(colour::FocusText))));
    // The outline lies half outside and half inside the box. The side strips start below the top
    // one and end above the bottom one, so no corner is blended twice.
    fillRect(x - 1, y - 1, w + 2, 2, outline);
    fillRect(x - 1, y + h - 1, w + 2, 2, outline);
    fillRect(x - 1, y + 1, 2, h - 2, outline);
    fillRect(x + w - 1, y + 1, 2, h - 2, outline);
  }
  value = std::clamp(value, 0.0f, 1.0f);
  // The knob is 16 wide with 2 units free at either end, hence w - 20 of travel: at w = 220 and
  // value 0.5 it covers x + 102 to x + 118, centred on the track.
  bevelBox(x + 2 + (w - 20) * value, y + 1, 16, h - 2, blendColour(colour::ButtonLight, colour::FocusFill, glow),
           blendColour(rgba(220, 220, 220), colour::FocusLight, glow),
           blendColour(colour::ButtonDark, colour::FocusDark, glow), colour::Border, true);
  std::string shown;
  float size = fitSize(label, w - 12.0f, 20, shown);
  text(shown, x + w / 2.0f, y + (h - 16.4f) / 2.0f + 0.41f * (20 - size), size,
       blendColour(colour::LabelText, colour::FocusText, glow), 1, true);
}

float DrawContext::iconLabel(const Texture* icon, const std::string& label, float x, float y, float size,
                             float iconHeight) {
  float d = iconHeight > 0 ? iconHeight : 1.45f * size;
  float iconWidth = 0.0f;
  // The height test also guards the division below, which keeps the picture's proportions: 64 x 32
  // at d = 29 is drawn 58 wide.
  if (icon && *icon && icon->height > 0) {
    iconWidth = d * float(icon->width) / float(icon->height);
    image(*icon, x, y - (d - size) / 2.0f - 2.0f, iconWidth, d, 1.0f, colour::White);
  }
  float labelWidth = text(label, x + iconWidth + 6.0f, y, size, colour::White, 0, true);
  // Returns how far to move x for the next label: the icon, its gap of 6, the text and 26 units of
  // space. The gap of 6 is there without an icon too, matching where the text was drawn.
  return labelWidth + iconWidth + 6.0f + 26.0f;
}
