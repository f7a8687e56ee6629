// A look at a PNG's structure before any decoder sees it. stb_image trusts a
// chunk's length and grows its buffer to it before reading, and inflates the
// pixel data into a buffer that doubles without end: a few bytes can make it ask
// for gigabytes. Call this before decoding PNG bytes that came from outside.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PngLimits {
  int maxSide = 0;         // widest and tallest picture taken
  uint64_t maxPixels = 0;  // width x height
};

// True when the bytes are a PNG whose picture fits the limits, whose chunks all
// lie inside the bytes up to IEND, and whose pixel data doesn't inflate to more
// than its rows need. Says nothing about whether the pixels themselves decode.
bool pngFitsLimits(const unsigned char* data, size_t size, const PngLimits& limits);
bool pngFitsLimits(const std::string& bytes, const PngLimits& limits);

// The size its header gives (the first chunk, or the second after Apple's CgBI);
// false when the bytes don't start like a PNG. Reads nothing past the header.
bool pngHeaderSize(const std::string& bytes, uint32_t& width, uint32_t& height);

// stb_image looks a palette picture's indices up in a table it fills only as far
// as the PLTE chunk goes: an index past the palette reads whatever the stack held
// (so the same file decodes differently from call to call, and shows stray
// memory). This pads every PLTE of a palette picture to 256 entries, the added
// ones opaque black as libpng shows them, so every index is defined. Call it
// after pngFitsLimits accepted the bytes; other pictures are left as they are.
void padPngPalette(std::string& bytes);
