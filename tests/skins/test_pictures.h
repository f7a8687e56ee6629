// Pictures for the skin tests, made with real encoders: stb_image_write for
// RGBA and grey PNGs, and a small hand-built writer (zlib + CRC) for palette
// PNGs, which stb_image_write can't produce.
#pragma once

#include <stb_image_write.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "skins/skin_picture.h"
#include "util/stb_extra.h"

namespace testpics {

// A picture whose every pixel tells where it came from: R = x, G = y, B = 7, A = 255.
inline SkinPicture coordinates(int width, int height) {
  SkinPicture p;
  p.width = width;
  p.height = height;
  p.pixels.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.pixels[size_t(y * width + x) * 4];
      px[0] = uint8_t(x);
      px[1] = uint8_t(y);
      px[2] = 7;
      px[3] = 255;
    }
  }
  return p;
}

// PNG bytes of 8-bit pixels with 1 (grey), 2, 3 or 4 channels.
inline std::string png(const std::vector<uint8_t>& pixels, int width, int height, int channels) {
  int length = 0;
  unsigned char* bytes = stbi_write_png_to_mem(pixels.data(), width * channels, width, height, channels, &length);
  std::string out(reinterpret_cast<const char*>(bytes), size_t(length));
  std::free(bytes);
  return out;
}

inline std::string png(const SkinPicture& p) { return png(p.pixels, p.width, p.height, 4); }

// An opaque RGBA PNG of any size.
inline std::string solidPng(int width, int height) {
  return png(std::vector<uint8_t>(size_t(width) * size_t(height) * 4, 200), width, height, 4);
}

inline void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) {
    s.push_back(char((v >> (8 * i)) & 0xff));
  }
}

inline std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  put32(out, uint32_t(data.size()));
  std::string body = type + data;
  out += body;
  put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return out;
}

// A palette PNG (colour type 3, 8 bits): index[y * width + x] picks palette[index] (RGB).
inline std::string palettePng(int width, int height, const std::vector<uint8_t>& index,
                              const std::vector<uint32_t>& paletteRgb) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(ihdr, uint32_t(width));
  put32(ihdr, uint32_t(height));
  ihdr += std::string("\x08\x03\x00\x00\x00", 5);
  out += chunk("IHDR", ihdr);
  std::string plte;
  for (uint32_t rgb : paletteRgb) {
    plte.push_back(char((rgb >> 16) & 0xff));
    plte.push_back(char((rgb >> 8) & 0xff));
    plte.push_back(char(rgb & 0xff));
  }
  out += chunk("PLTE", plte);
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(reinterpret_cast<const char*>(&index[size_t(y * width)]), size_t(width));
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  packed.resize(packedSize);
  out += chunk("IDAT", packed);
  out += chunk("IEND", "");
  return out;
}

// The same PNG with an ancillary text chunk of padding bytes before IEND, so a
// valid picture can be made as large as a test needs.
inline std::string paddedPng(const std::string& png, size_t padding) {
  std::string out = png.substr(0, png.size() - 12);  // IEND is the last 12 bytes
  out += chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(padding, 'x'));
  out += png.substr(png.size() - 12);
  return out;
}

}  // namespace testpics
