// The window's backdrop as a software renderer would draw it, done here in one pass
// per row: the pictures scaled with bilinear filtering, cross-faded, and what lies
// over them (the kept layer, or just the shade) blended on top. SDL's software
// renderer would scale each picture, then blend every layer over the whole window
// one after the other; this reads each picture once and writes each pixel once.
//
// Pixels are 32-bit words of four 8-bit channels with the alpha (or an unused byte)
// on top, as in the renderer's ARGB8888 and RGB888 formats; the three colour bytes
// are treated alike, so their order doesn't matter. No SDL here.
#pragma once

#include <cstdint>
#include <span>

struct ComposeRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// An opaque picture and where the whole of it lands in the window (whole pixels; it
// may reach past the window's edges), drawn at `alpha` over what is below it.
struct ComposePicture {
  const uint32_t* pixels = nullptr;
  int pitch = 0;  // in pixels
  int width = 0;
  int height = 0;
  ComposeRect place;
  uint8_t alpha = 255;
};

// What goes over the pictures: a layer of premultiplied colours (alpha on top) the
// size of the window, or, when there is none, black at rowAlpha[y] on row y.
struct ComposeOverlay {
  const uint32_t* layer = nullptr;
  int layerPitch = 0;  // in pixels
  const uint8_t* rowAlpha = nullptr;
};

// Writes width x height pixels to `out` (pitch in pixels), every one with 255 on top:
// the fill, then the pictures in order, then the overlay.
void composeBackdrop(uint32_t* out, int outPitch, int width, int height, uint32_t fill,
                     std::span<const ComposePicture> pictures, const ComposeOverlay& overlay);

// Whether 256-bit vectors may be used where the processor has them (they may, unless
// told otherwise); the 128-bit code gives the same bits. For tests and benchmarks.
void composeAllowWideVectors(bool allowed);
