// decodePicture, with a decoder of its own: stb_image compiled here, private to
// this file, so that its buffers come from the platform's large blocks. A decoded
// background is several megabytes that are touched once; taken from fresh heap
// memory, making them present costs more than the decoding itself where page
// faults are slow.
#include "platform/large_blocks.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_WINDOWS_UTF8  // our paths are UTF-8: on Windows stb opens them with the wide-character call
#define STBI_MALLOC(size) platform::allocateBlock(size)
#define STBI_REALLOC(block, size) platform::reallocateBlock(block, size)
#define STBI_FREE(block) platform::freeBlock(block)
#include <stb_image.h>

#include <cstdint>
#include <cstring>

#include "app/draw.h"

DecodedPicture decodePicture(const std::string& path, bool bgra) {
  DecodedPicture picture;
  picture.path = path;
  int channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4);
  if (!pixels) {
    return picture;
  }
  picture.pixels.reset(pixels, stbi_image_free);
  size_t count = size_t(picture.width) * size_t(picture.height);
  uint32_t alphas = 0xff000000u;
  for (size_t i = 0; i < count; i++) {
    uint32_t p = 0;
    std::memcpy(&p, pixels + i * 4, 4);  // R, G, B, A as bytes: alpha in the top byte either way
    alphas &= p;
    if (bgra) {
      p = (p & 0xff00ff00u) | (p & 0xffu) << 16 | (p >> 16 & 0xffu);
      std::memcpy(pixels + i * 4, &p, 4);
    }
  }
  picture.bgra = bgra;
  picture.opaque = alphas == 0xff000000u;
  return picture;
}
