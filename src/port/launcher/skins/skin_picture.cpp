/*
 * Decodes PNG bytes into RGBA skin pixels, encodes them again, and inspects or converts the
 * layout. Loading goes from cheap to costly: signature, size from the header, limits, then the
 * decoder, whose own result is checked once more. The other functions accept a picture only if its
 * dimensions and its pixel count agree, because they index the buffer directly. No state is shared
 * between calls.
 */
#include "skins/skin_picture.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include "util/png_check.h"
#include "util/stb_extra.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "storage/paths.h"
#include "util/text.h"
#include "i18n/i18n.h"

namespace {

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t kMaxSkinFileBytes = 4194304;

bool validSize(int width, int height) { return width == 64 && (height == 32 || height == 64); }

// Four bytes per pixel with alpha last: x = 50, y = 16 in a 64-wide picture reads byte 4299. There
// is no bounds check, so the caller checks the size first.
uint8_t alphaAt(const SkinPicture& p, int x, int y) { return p.pixels[size_t(y * p.width + x) * 4 + 3]; }

}  // namespace

bool loadSkinPicture(const std::string& png, SkinPicture& out, std::string& error) {
  // The width and height end at byte 24, so 23 bytes or fewer can't hold them.
  if (png.size() <= 23 || std::memcmp(png.data(), kPngSignature, 8) != 0) {
    error = i18n::tr("That file isn't a PNG picture.");
    return false;
  }
  // stb takes an int length; nothing that large is a skin anyway.
  if (png.size() > size_t(INT_MAX)) {
    error = i18n::tr("That picture couldn't be read.");
    return false;
  }
  // The size is told from the header, so a picture of the wrong size is named as such
  // without the decoder allocating for it.
  uint32_t claimedWidth = 0;
  uint32_t claimedHeight = 0;
  // The INT_MAX tests come before the casts to int. A zero or larger size isn't named in this
  // message and falls through to the checks below.
  if (pngHeaderSize(png, claimedWidth, claimedHeight) && claimedWidth <= uint32_t(INT_MAX) &&
      claimedHeight <= uint32_t(INT_MAX) && claimedWidth != 0 && claimedHeight != 0 &&
      !validSize(int(claimedWidth), int(claimedHeight))) {
    error = formatText(i18n::trf("A skin is a 64 x 64 picture (or the old 64 x 32 kind). This one is %u x %u."),
                       unsigned(claimedWidth), unsigned(claimedHeight));
    return false;
  }
  if (!pngFitsLimits(png, PngLimits{64, 64 * 64})) {
    error = i18n::tr("That picture couldn't be read.");
    return false;
  }
  // The palette padding changes its argument, so it works on a copy and the caller's bytes stay as
  // they were.
  std::string padded = png;
  padPngPalette(padded);
  int width = 0;
  int height = 0;
  int channels = 0;
  // The final 4 asks for RGBA whatever the file holds, so channels doesn't describe this buffer.
  // The unique_ptr frees it on every return.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(padded.data()), int(padded.size()), &width, &height,
                            &channels, 4),
      stbi_image_free);
  if (!pixels) {
    error = i18n::tr("That picture couldn't be read.");
    return false;
  }
  if (!validSize(width, height)) {
    error = formatText(i18n::trf("A skin is a 64 x 64 picture (or the old 64 x 32 kind). This one is %d x %d."), width,
                       height);
    return false;
  }
  // out is written only after the last check, so a failed load leaves it untouched.
  out.width = width;
  out.height = height;
  out.pixels.assign(pixels.get(), pixels.get() + size_t(width) * size_t(height) * 4);
  return true;
}

std::string encodeSkinPng(const SkinPicture& picture) {
  // The encoder reads height rows of width * 4 bytes, so a shorter pixel buffer would be read past
  // its end.
  if (!validSize(picture.width, picture.height) ||
      picture.pixels.size() != size_t(picture.width) * size_t(picture.height) * 4) {
    return std::string();
  }
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(picture.pixels.data(), picture.width * 4, picture.width,
                                             picture.height, 4, &length);
  if (png == nullptr) {
    return std::string();
  }
  std::string bytes(reinterpret_cast<const char*>(png), size_t(length));
  std::free(png);
  return bytes;
}

SkinPicture toSquareLayout(const SkinPicture& picture) {
  // Only a complete 64 x 32 picture is converted; anything else would be read past its end.
  if (picture.width != 64 || picture.height != 32 || picture.pixels.size() != 64 * 32 * 4) {
    return picture;
  }
  SkinPicture square;
  square.width = 64;
  square.height = 64;
  // Zero is transparent, so whatever the limbs below don't cover in the lower half stays empty.
  square.pixels.assign(64 * 64 * 4, 0);
  std::memcpy(square.pixels.data(), picture.pixels.data(), 64 * 32 * 4);

  struct Strip {
    int srcX, srcY, dstX, dstY, w, h;  // offsets from the limb's origins
  };
  // The six faces of a limb; each strip is mirrored left to right.
  const Strip strips[] = {
      {4, 16, 4, 48, 4, 4},    // top
      {8, 16, 8, 48, 4, 4},    // bottom
      {0, 20, 8, 52, 4, 12},   // outer side
      {4, 20, 4, 52, 4, 12},   // front
      {8, 20, 0, 52, 4, 12},   // inner side
      {12, 20, 12, 52, 4, 12}, // back
  };
  // Mirroring also swaps the outer and inner sides, hence their crossed dstX values of 8 and 0.
  // For the arm's front, the pixel at (40 + 4, 20) = (44, 20) lands at (32 + 4 + 3, 52) = (39,
  // 52).
  const int limbs[2][2] = {{0, 16}, {40, 32}};  // {old origin, new origin}: leg, arm
  for (const auto& limb : limbs) {
    for (const Strip& s : strips) {
      for (int row = 0; row < s.h; ++row) {
        for (int k = 0; k < s.w; ++k) {
          const uint8_t* from = &picture.pixels[size_t((s.srcY + row) * 64 + limb[0] + s.srcX + k) * 4];
          uint8_t* to = &square.pixels[size_t((s.dstY + row) * 64 + limb[1] + s.dstX + (s.w - 1 - k)) * 4];
          std::memcpy(to, from, 4);
        }
      }
    }
  }
  return square;
}

// One pixel that isn't fully transparent in either area makes the arm wide; colour is ignored. A
// wholly transparent picture therefore counts as slim.
bool looksSlim(const SkinPicture& picture) {
  if (picture.width != 64 || picture.height != 64 || picture.pixels.size() != 64 * 64 * 4) {
    return false;
  }
  // Top and bottom faces: two 4-pixel faces from x = 44 reach 51, two 3-pixel ones stop at 49.
  for (int y = 16; y <= 19; ++y) {
    for (int x = 50; x <= 51; ++x) {
      if (alphaAt(picture, x, y) != 0) {
        return false;
      }
    }
  }
  // The four sides from x = 40 take 16 columns on a wide arm, but 4 + 3 + 4 + 3 = 14 on a slim
  // one, leaving 54 and 55 empty.
  for (int y = 20; y <= 31; ++y) {
    for (int x = 54; x <= 55; ++x) {
      if (alphaAt(picture, x, y) != 0) {
        return false;
      }
    }
  }
  return true;
}

bool readSkinFile(const std::string& path, std::string& bytes) {
  platform::FileInfo info;
  if (!platform::fileInfo(path, info) || info.isFolder || info.size > kMaxSkinFileBytes) {
    return false;
  }
  std::string data;
  if (!readFile(path, data, kMaxSkinFileBytes)) {
    return false;
  }
  // bytes is replaced only on success, so a failed read keeps what the caller had.
  bytes = std::move(data);
  return true;
}
