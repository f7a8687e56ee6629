// The window's backdrop: a fill, pictures placed like covers, and the shade over
// them. Other renderers draw it every frame; for a software renderer it is kept
// (the finished backdrop, pictures scaled to where they land) or composed by the
// launcher itself in one pass (compose.h), with the kept layer blended in.
//
// Index of this file
// [SECTION] Shade
// [SECTION] Placing the pictures
// [SECTION] Painting and keeping the backdrop
// [SECTION] The composed backdrop
#include <algorithm>
#include <cmath>

#include "app/compose.h"
#include "app/draw.h"
#include "app/draw_internal.h"

using namespace drawing;

// ---------------------------------------------------------------------------
// [SECTION] Shade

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

// The shade of this frame's backdrop, to tell a changed one; empty without a backdrop.
std::vector<int64_t> DrawContext::shadingKey() const {
  if (!backdrop_.set) {
    return {};
  }
  const ShadeSpec& s = backdrop_.shading;
  return {int64_t(s.topShare * 10000), s.topAlpha, int64_t(s.bottomStart * 10000), s.bottomAlpha, s.tintAlpha};
}

// ---------------------------------------------------------------------------
// [SECTION] Placing the pictures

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

// ---------------------------------------------------------------------------
// [SECTION] Painting and keeping the backdrop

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

// ---------------------------------------------------------------------------
// [SECTION] The composed backdrop

// A software renderer's backdrop composed in one pass (compose.h):
//   1. only where every picture can be read in place and the result copied plainly
//   2. into composed_, remade for the window's size
//   3. composed again only when the backdrop, a texture or the kept layer changed
//   4. copied to the current target
bool DrawContext::drawComposed(bool withLayer) {
  if (!canCompose(withLayer) || !ensureComposedTexture()) {
    return false;
  }
  std::vector<int64_t> key = backdrop_.key;
  key.insert(key.end(), {int64_t(textureEpoch()), withLayer ? int64_t(layerBuilds_) : -1});
  if (key != composedKey_) {
    composedKey_.clear();
    if (!composeFrame(withLayer)) {
      return false;
    }
    composedKey_ = key;
  }
  SDL_SetTextureBlendMode(composed_.texture, SDL_BLENDMODE_NONE);
  SDL_RenderCopy(renderer, composed_.texture, nullptr, nullptr);
  return true;
}

namespace {

bool fourBytes(Uint32 format) { return format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888; }

}  // namespace

// A software renderer, a backdrop this frame, the kept layer's pixels when it goes
// over, and pictures that are opaque streaming textures of four-byte pixels.
bool DrawContext::canCompose(bool withLayer) const {
  int w = windowWidth;
  int h = windowHeight;
  if (!software_ || !backdrop_.set || w <= 0 || h <= 0) {
    return false;
  }
  if (withLayer && layerPremultiplied_.size() != size_t(w) * size_t(h)) {
    return false;
  }
  for (const Placed& p : backdrop_.placed) {
    Uint32 format = 0;
    int access = 0;
    if (!p.texture->opaque || SDL_QueryTexture(p.texture->texture, &format, &access, nullptr, nullptr) != 0 ||
        access != SDL_TEXTUREACCESS_STREAMING || !fourBytes(format)) {
      return false;
    }
  }
  return true;
}

bool DrawContext::ensureComposedTexture() {
  int w = windowWidth;
  int h = windowHeight;
  if (composed_.width == w && composed_.height == h && composed_.texture) {
    return true;
  }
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
  return true;
}

// The backdrop's pictures and the overlay composed into composed_. False, with
// composed_ left unfinished, when a picture or composed_ can't be locked.
bool DrawContext::composeFrame(bool withLayer) {
  std::vector<ComposePicture> pictures;
  std::vector<SDL_Texture*> locked;
  bool readable = lockPictures(pictures, locked);
  void* out = nullptr;
  int outPitch = 0;
  bool drawn = readable && SDL_LockTexture(composed_.texture, nullptr, &out, &outPitch) == 0;
  if (drawn) {
    ComposeOverlay overlay = composeOverlay(withLayer);
    // The fill is 0xAABBGGRR; the window's pixels are 0xAARRGGBB.
    uint32_t c = backdrop_.fill;
    uint32_t fill = 0xff000000u | (c & 255) << 16 | (c & 0xff00) | (c >> 16 & 255);
    composeBackdrop(static_cast<uint32_t*>(out), outPitch / 4, windowWidth, windowHeight, fill, pictures, overlay);
    SDL_UnlockTexture(composed_.texture);
  }
  for (SDL_Texture* t : locked) {
    if (t) {
      SDL_UnlockTexture(t);
    }
  }
  return drawn;
}

// SDL's software renderer keeps a streaming texture's pixels where they are and
// hands that memory out on lock: the pictures are read in place. A picture placed
// twice is locked once (`locked` then holds null for the second place). False when
// a lock fails; what was locked is in `locked` either way.
bool DrawContext::lockPictures(std::vector<ComposePicture>& pictures, std::vector<SDL_Texture*>& locked) {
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
        return false;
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
  return true;
}

// What goes over the pictures: the kept layer as drawn, or else the shade, one alpha
// a row (worked out again only when the shade or the window's height changes).
ComposeOverlay DrawContext::composeOverlay(bool withLayer) {
  ComposeOverlay overlay;
  if (withLayer) {
    overlay.layer = layerPremultiplied_.data();
    overlay.layerPitch = windowWidth;
    return overlay;
  }
  int h = windowHeight;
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
  return overlay;
}
