// What the drawing context's own files (draw_*.cpp) share, and nothing else
// includes: the channels of a packed colour, where a cover lands, how a picture
// blends, and the count behind textureEpoch().
#pragma once

#include <SDL.h>

#include <cstdint>

#include "app/draw.h"

namespace drawing {

// The channels of a packed 0xAABBGGRR colour.
inline int red(uint32_t c) { return int(c & 255); }
inline int green(uint32_t c) { return int(c >> 8 & 255); }
inline int blue(uint32_t c) { return int(c >> 16 & 255); }
inline int alpha(uint32_t c) { return int(c >> 24 & 255); }

inline SDL_Color sdlColour(uint32_t c) {
  return SDL_Color{Uint8(red(c)), Uint8(green(c)), Uint8(blue(c)), Uint8(alpha(c))};
}

// (draw_pictures.cpp) Moves textureEpoch() on: a texture was made or destroyed.
void countTextureChange();

// (draw_pictures.cpp) Where cover() puts a picture, in window pixels.
SDL_FRect coverRect(const Texture& t, int windowWidth, int windowHeight, float zoom, float panX, float panY);

// (draw_pictures.cpp) An opaque picture drawn at full strength covers what is below
// it exactly; skipping the blend gives the same pixels at a fraction of a software
// renderer's cost.
SDL_BlendMode chooseBlend(const Texture& t, Uint8 alphaMod);

}  // namespace drawing
