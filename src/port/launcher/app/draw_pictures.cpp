// The drawing context's pictures: textures made from files, decoded pictures and
// raw pixels (in the format that suits the renderer), the count that tells when
// textures come and go, and drawing a picture (placed, in pixels, or as a cover).
//
// Index of this file
// [SECTION] Texture lifetimes
// [SECTION] Making textures
// [SECTION] Drawing pictures
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/draw.h"
#include "app/draw_internal.h"

using namespace drawing;

// ---------------------------------------------------------------------------
// [SECTION] Texture lifetimes

namespace {
uint64_t g_textureEpoch = 1;  // main thread only, like every texture
}  // namespace

uint64_t textureEpoch() { return g_textureEpoch; }

void drawing::countTextureChange() { g_textureEpoch++; }

void destroyTexture(Texture& texture) {
  if (texture.texture) {
    SDL_DestroyTexture(texture.texture);
    countTextureChange();
  }
  texture = Texture{};
}

// ---------------------------------------------------------------------------
// [SECTION] Making textures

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
  countTextureChange();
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
  countTextureChange();
  SDL_UpdateTexture(t, nullptr, picture.pixels.get(), picture.width * 4);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  return Texture{t, picture.width, picture.height, picture.opaque};
}

Texture DrawContext::loadTexture(const std::string& path, bool linear) {
  return textureFromPicture(decodePicture(path, wantsBgra()), linear);
}

// ---------------------------------------------------------------------------
// [SECTION] Drawing pictures

SDL_FRect drawing::coverRect(const Texture& t, int windowWidth, int windowHeight, float zoom, float panX, float panY) {
  float factor = zoom * std::max(float(windowHeight) / float(t.height), float(windowWidth) / float(t.width));
  float w = float(t.width) * factor;
  float h = float(t.height) * factor;
  float x = (float(windowWidth) - w) / 2.0f + panX * (w - float(windowWidth)) / 2.0f;
  float y = (float(windowHeight) - h) / 2.0f + panY * (h - float(windowHeight)) / 2.0f;
  return SDL_FRect{x, y, w, h};
}

SDL_BlendMode drawing::chooseBlend(const Texture& t, Uint8 alphaMod) {
  bool plain = t.opaque && alphaMod == 255;
  return plain ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND;
}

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

void DrawContext::cover(const Texture& t, float zoom, float panX, float panY, float alphaValue) {
  if (!t.texture || t.width <= 0 || t.height <= 0) {
    return;
  }
  imagePixels(t, nullptr, coverRect(t, windowWidth, windowHeight, zoom, panX, panY), alphaValue, 0.0);
}
