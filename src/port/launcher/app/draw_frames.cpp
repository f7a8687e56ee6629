// The drawing context's frames: between beginFrame and endFrame every call is
// recorded as a DrawCommand; endFrame compares the frame with the last one and
// draws it, from what a software renderer keeps where it can (the kept layers,
// the whole kept frame) or by replaying the calls.
//
// Index of this file
// [SECTION] Recording and replay
// [SECTION] Ending a frame
// [SECTION] Kept layers
#include <algorithm>
#include <cstring>
#include <span>

#include "app/draw.h"
#include "app/draw_internal.h"

using namespace drawing;

// ---------------------------------------------------------------------------
// [SECTION] Recording and replay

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

// ---------------------------------------------------------------------------
// [SECTION] Ending a frame
//
// What endFrame draws, in the first way that fits:
//   nothing                  the frame repeats the last one and the caller allows that
//   backdrop, then replay    a renderer other than the software one; or the drawing
//                            just changed (kept only once it repeats)
//   drawSplit                only a short run of calls keeps changing (a spinner): the
//                            kept layers below and above it, and the run drawn anew
//   backdrop and kept layer  the drawing repeats: one kept layer over the backdrop, and
//                            the whole frame kept too while the caller draws every frame

DrawContext::FrameChange DrawContext::endFrame(bool onlyIfChanged) {
  FrameDiff diff = closeRecording();
  FrameChange change = diff.change;
  if (!renderer || (onlyIfChanged && !change.layer && !change.backdrop)) {
    return change;
  }
  change.drawn = true;
  if (!software_) {
    drawBackdropThenLayer(false);
    return change;
  }
  std::vector<int64_t> shading = shadingKey();
  if (drawMovingRun(diff, shading)) {
    return change;
  }
  if (change.layer) {
    // A layer that just changed is drawn directly: while something animates, keeping
    // it would cost more than it saves. It is kept from the first frame that repeats,
    // and so is the whole frame, until the backdrop moves.
    layerReady_ = false;
    splitReady_ = false;
    compositeReady_ = false;
    drawBackdropThenLayer(false);
    return change;
  }
  drawRepeated(change.backdrop, onlyIfChanged, shading);
  return change;
}

DrawContext::FrameDiff DrawContext::closeRecording() {
  recording_ = false;
  if (recorded_ != commands_.size()) {
    commands_.resize(recorded_);
    commandsChanged_ = true;
    countChanged_ = true;
  }
  bool sizeChanged = windowWidth != frameWidth_ || windowHeight != frameHeight_;
  bool epochChanged = textureEpoch() != frameEpoch_;
  FrameDiff diff;
  diff.change.layer = commandsChanged_ || sizeChanged || epochChanged;
  diff.change.backdrop = backdrop_.key != frameBackdropKey_ || sizeChanged || epochChanged;
  diff.confined = diff.change.layer && !countChanged_ && !sizeChanged && !epochChanged && firstDiff_ <= lastDiff_;
  frameWidth_ = windowWidth;
  frameHeight_ = windowHeight;
  frameEpoch_ = textureEpoch();
  frameBackdropKey_ = backdrop_.key;
  return diff;
}

// Something small that moves on its own (a spinner) changes the same few calls
// frame after frame: what is drawn before them and what after are kept as two
// layers, and only those calls are drawn anew. The layers are made once the same
// run has changed in two frames running.
bool DrawContext::drawMovingRun(const FrameDiff& diff, const std::vector<int64_t>& shading) {
  bool confined = diff.confined;
  if (confined && splitReady_ && firstDiff_ >= splitFrom_ && lastDiff_ < splitTo_ && shading == layerShading_) {
    drawSplit(diff.change.backdrop);
    return true;
  }
  if (confined && firstDiff_ == lastSpanFrom_ && lastDiff_ + 1 == lastSpanTo_ && lastDiff_ - firstDiff_ < kSplitMost) {
    layerReady_ = false;
    splitFrom_ = firstDiff_;
    splitTo_ = lastDiff_ + 1;
    splitReady_ = buildLayer(0, splitFrom_, true, layerPicture_, layerRows_) &&
                  buildLayer(splitTo_, recorded_, false, abovePicture_, aboveRows_);
    layerShading_ = shading;
    compositeReady_ = false;
    if (splitReady_) {
      drawSplit(true);
      return true;
    }
  }
  lastSpanFrom_ = confined ? firstDiff_ : SIZE_MAX;
  lastSpanTo_ = confined ? lastDiff_ + 1 : 0;
  return false;
}

// The drawing repeats the last frame's: the kept layers as they are (split) or one
// kept layer, made again when missing or when the shade it carries has changed.
void DrawContext::drawRepeated(bool backdropChanged, bool onlyIfChanged, const std::vector<int64_t>& shading) {
  if (splitReady_ && shading == layerShading_) {
    drawSplit(backdropChanged);
    return;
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
    drawBackdropThenLayer(false);
    return;
  }
  if (onlyIfChanged) {
    // Resting: a repeated frame isn't drawn at all, so keeping this one whole would
    // only add a copy.
    compositeReady_ = false;
    drawBackdropThenLayer(true);
    return;
  }
  // A composed frame is kept whole already.
  if (!drawComposed(true)) {
    showComposite(backdropChanged, [&] { drawBackdropThenLayer(true); });
  }
}

// The kept layer carries the backdrop's shade itself, so under it the backdrop is
// painted without: one blend over the window instead of two.
void DrawContext::drawBackdropThenLayer(bool kept) {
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
    blendRows(layerPicture_, layerRows_);
  } else {
    replay(0, recorded_);
  }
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

// ---------------------------------------------------------------------------
// [SECTION] Kept layers

namespace {

// straight.table[a][c]: a colour channel c premultiplied by alpha a made straight
// again, rounding up, at most 255.
struct StraightAlpha {
  uint8_t table[256][256];
};

const StraightAlpha& straightAlpha() {
  static const StraightAlpha made = [] {
    StraightAlpha t{};
    for (uint32_t a = 1; a < 256; a++) {
      for (uint32_t c = 0; c < 256; c++) {
        t.table[a][c] = uint8_t(std::min<uint32_t>(255, (c * 255 + a - 1) / a));
      }
    }
    return t;
  }();
  return made;
}

}  // namespace

// Made directly, not through textureFromPixels: kept layers must not count as new pictures.
bool DrawContext::ensureLayerTexture(Texture& t, int access) {
  int w = windowWidth;
  int h = windowHeight;
  if (t.texture && t.width == w && t.height == h) {
    return true;
  }
  if (t.texture) {
    SDL_DestroyTexture(t.texture);
  }
  t = Texture{SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, access, w, h), w, h};
  return t.texture != nullptr;
}

bool DrawContext::prepareKeptLayers() {
  int w = windowWidth;
  int h = windowHeight;
  if (!renderer || !software_ || w <= 0 || h <= 0) {
    return true;
  }
  size_t pixels = size_t(w) * size_t(h);
  auto buffer = [pixels](std::vector<uint32_t>& b) {
    bool made = b.size() != pixels;
    if (made) {
      b.assign(pixels, 0);
    }
    return made;
  };
  auto picture = [&](Texture& t) {
    if (!t.texture && ensureLayerTexture(t, SDL_TEXTUREACCESS_STATIC)) {
      buffer(layerPixels_);
      SDL_UpdateTexture(t.texture, nullptr, layerPixels_.data(), w * 4);
    }
  };
  // One piece a call, in the order the first kept layer needs them; a piece that
  // is made already (a layer was kept before its turn) is in use and left alone.
  switch (keptLayersPrepared_++) {
    case 0:
      if (!layerTarget_.texture && ensureLayerTexture(layerTarget_, SDL_TEXTUREACCESS_TARGET)) {
        clearTarget(layerTarget_);
      }
      return false;
    case 1:
      buffer(layerPixels_);
      return false;
    case 2:
      picture(layerPicture_);
      return false;
    case 3:
      if (buffer(layerPremultiplied_)) {
        layerBuilds_++;  // zeros, not a layer drawn: nothing composed from it is kept
      }
      return false;
    case 4:
      picture(abovePicture_);
      return false;
    case 5:
      if (!composite_.texture && ensureTarget(composite_)) {
        clearTarget(composite_);
      }
      return false;
    default:
      return true;
  }
}

void DrawContext::clearTarget(const Texture& t) {
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  if (t.texture && SDL_SetRenderTarget(renderer, t.texture) == 0) {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
  }
  SDL_SetRenderTarget(renderer, previous);
}

bool DrawContext::buildLayer(size_t from, size_t to, bool withShade, Texture& picture, std::vector<SDL_Rect>& rows) {
  int w = windowWidth;
  int h = windowHeight;
  if (w <= 0 || h <= 0) {
    return false;
  }
  if (!ensureLayerTexture(layerTarget_, SDL_TEXTUREACCESS_TARGET) ||
      !ensureLayerTexture(picture, SDL_TEXTUREACCESS_STATIC)) {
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
  // Read into a buffer kept from frame to frame: a fresh one of a window's size
  // would be new memory, faulted in page by page, every time.
  std::vector<uint32_t>& pixels = layerPixels_;
  pixels.resize(size_t(w) * size_t(h));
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
  // A layer with the shade in it is partly clear nearly everywhere: the division is
  // looked up rather than worked out three times a pixel.
  const StraightAlpha& straight = straightAlpha();
  rows.clear();
  for (int y = 0; y < h; y++) {
    bool any = false;
    for (uint32_t& p : std::span<uint32_t>(pixels.data() + size_t(y) * size_t(w), size_t(w))) {
      uint32_t a = p >> 24;
      any = any || a != 0;
      if (a == 0 || a == 255) {
        continue;
      }
      const uint8_t* row = straight.table[a];
      p = a << 24 | uint32_t(row[p >> 16 & 255]) << 16 | uint32_t(row[p >> 8 & 255]) << 8 | row[p & 255];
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

void DrawContext::blendRows(const Texture& t, const std::vector<SDL_Rect>& rows) {
  SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
  for (const SDL_Rect& r : rows) {
    SDL_RenderCopy(renderer, t.texture, &r, &r);
  }
}
