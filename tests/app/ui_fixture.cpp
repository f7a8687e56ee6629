/*
 * Copies a Canvas surface into tightly packed RGBA and writes it as a PNG; rows are found through
 * the pitch, which may exceed four bytes per pixel, and alpha becomes 255 as in at().
 */
#include "ui_fixture.h"

#include <stb_image_write.h>

#include <vector>

void Canvas::savePng(const std::string& path) const {
  std::vector<uint8_t> rgba(size_t(surface->w) * size_t(surface->h) * 4);
  for (int y = 0; y < surface->h; y++) {
    const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
    for (int x = 0; x < surface->w; x++) {
      uint8_t* o = &rgba[(size_t(y) * surface->w + x) * 4];
      o[0] = row[x * 4];
      o[1] = row[x * 4 + 1];
      o[2] = row[x * 4 + 2];
      o[3] = 255;
    }
  }
  (void)stbi_write_png(path.c_str(), surface->w, surface->h, 4, rgba.data(), surface->w * 4);  // a debugging aid
}
