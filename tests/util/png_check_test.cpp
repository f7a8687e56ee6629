/*
 * Builds small PNG pictures in memory, sound and damaged, and checks which of them pngFitsLimits
 * lets through and that stb_image decodes the sound ones as expected. Whole pictures come from
 * stb's writer; the others are put together from chunks or made by altering a whole one. Altered
 * and hand-built chunks get a matching CRC, so a refusal can't be put down to a bad checksum. The
 * palette test also runs padPngPalette between the check and the decoding, and the last test reads
 * a damaged picture from the source tree.
 */
#include <gtest/gtest.h>

#include <stb_image.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "storage/paths.h"
#include "util/png_check.h"
#include "util/stb_extra.h"

namespace {

// At most 64 pixels wide and 4096 in all, so a 64 x 64 picture sits exactly on both limits.
const PngLimits kLimits{64, 64 * 64};

std::string realPng(int width, int height) {
  std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < pixels.size(); i++) {
    pixels[i] = (unsigned char)(i * 7);
  }
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(pixels.data(), width * 4, width, height, 4, &length);
  std::string bytes(reinterpret_cast<const char*>(png), size_t(length));
  // stb hands over a malloc'ed buffer; it is freed here once its bytes are copied into the string.
  std::free(png);
  return bytes;
}

uint32_t be32(const std::string& b, size_t at) {
  // Each byte goes through unsigned char first: where char is signed, a byte of 0x80 or more would
  // otherwise widen to a negative number and spill ones over the higher bytes. The caller makes
  // sure four bytes are there.
  return uint32_t((unsigned char)b[at]) << 24 | uint32_t((unsigned char)b[at + 1]) << 16 |
         uint32_t((unsigned char)b[at + 2]) << 8 | uint32_t((unsigned char)b[at + 3]);
}

void putBe32(std::string& b, size_t at, uint32_t v) {
  // Overwrites four bytes that must already exist; the string never grows, so callers size it
  // first.
  b[at] = char(v >> 24);
  b[at + 1] = char(v >> 16);
  b[at + 2] = char(v >> 8);
  b[at + 3] = char(v);
}

std::string chunk(const char* type, const std::string& body) {
  std::string c(4, '\0');
  // The length field counts the body alone, while the CRC covers type and body, which is why it
  // starts 4 bytes in. An empty body, as in IEND, gives a chunk of 12 bytes.
  putBe32(c, 0, uint32_t(body.size()));
  c += type;
  c += body;
  std::string crc(4, '\0');
  putBe32(crc, 0, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4))));
  return c + crc;
}

// Offset of the first chunk of that type.
size_t findChunk(const std::string& png, const char* type) {
  // Chunks start after the 8-byte signature, and each takes its body plus 12 bytes for length,
  // type and CRC. The bound keeps the reads of length and type inside the string.
  for (size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at)) {
    if (png.compare(at + 4, 4, type) == 0) {
      return at;
    }
  }
  return std::string::npos;
}

// The first IDAT claims `length` bytes; its CRC is made right for the bytes that follow the
// claim, so only the length is wrong.
std::string withIdatLength(std::string png, uint32_t length) {
  size_t at = findChunk(png, "IDAT");
  // Read before it is overwritten, because the true length still tells where the CRC lies: at + 8
  // + real.
  uint32_t real = be32(png, at);
  putBe32(png, at, length);
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), uInt(4 + real)));
  putBe32(png, at + 8 + real, crc);
  return png;
}

// A 1 x 1 grey picture whose pixel data inflates to `inflated` bytes.
std::string pngInflatingTo(size_t inflated) {
  std::string header(13, '\0');
  putBe32(header, 0, 1);
  putBe32(header, 4, 1);
  // The bytes left at zero matter too: colour type 0 is grey, and the last one means no
  // interlacing. One such row is 2 bytes, a filter byte and one sample.
  header[8] = 8;  // 8 bits, grey
  std::string rows(inflated, '\0');
  // compress needs room for the worst case; it then reports the size it really used, and the
  // string is cut to that.
  std::string packed(compressBound(uLong(rows.size())), '\0');
  uLongf packedLength = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedLength, reinterpret_cast<const Bytef*>(rows.data()),
           uLong(rows.size()));
  packed.resize(packedLength);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

}  // namespace

TEST(PngCheck, ANormalPictureStillDecodes) {
  for (int height : {32, 64}) {
    std::string png = realPng(64, height);
    ASSERT_TRUE(pngFitsLimits(png, kLimits)) << height;
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &w, &h, &n, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, height);
    stbi_image_free(pixels);
  }
  // The exact amount of pixel data a picture needs is not too much.
  EXPECT_TRUE(pngFitsLimits(pngInflatingTo(2), kLimits));
}

TEST(PngCheck, RefusesClaimsAndSizesBeyondTheBytesAndLimits) {
  std::string png = realPng(64, 64);
  // An IDAT starting here can claim at most png.size() - idat - 12 bytes and still have its CRC
  // inside the file; the second case claims one more.
  size_t idat = findChunk(png, "IDAT");
  size_t iend = findChunk(png, "IEND");
  // Cutting at iend leaves every earlier chunk whole. The first 20 bytes end just after the width
  // in IHDR. The two limit cases use the sound picture with one limit lowered by one, 63 wide or
  // 4095 pixels, and the last case inflates to 3 bytes where 2 are needed.
  struct Case {
    const char* what;
    std::string bytes;
    PngLimits limits;
  } cases[] = {
      {"IDAT claims 1.9 GB", withIdatLength(png, 1934773843u), kLimits},
      {"IDAT claims one byte past the end", withIdatLength(png, uint32_t(png.size() - idat - 12 + 1)), kLimits},
      {"IDAT claims 4 GiB - 1", withIdatLength(png, 0xffffffffu), kLimits},
      {"ends before IEND", png.substr(0, iend), kLimits},
      {"ends inside the header", png.substr(0, 20), kLimits},
      {"not a PNG", "GIF89a" + png.substr(6), kLimits},
      {"wider than allowed", png, PngLimits{63, 64 * 64}},
      {"more pixels than allowed", png, PngLimits{64, 64 * 64 - 1}},
      {"pixel data inflates past its rows", pngInflatingTo(1 << 20), kLimits},
      {"pixel data one byte too long", pngInflatingTo(3), kLimits},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(pngFitsLimits(c.bytes, c.limits)) << c.what;
  }
}

namespace {

// A 4 x 2 palette picture whose PLTE holds two colours while its pixels name
// indices 0, 1, 2, 7, 255, 1, 0 and 100.
std::string shortPalettePng() {
  std::string header(13, '\0');
  putBe32(header, 0, 4);
  putBe32(header, 4, 2);
  header[8] = 8;  // bit depth
  header[9] = 3;  // palette colour
  // Each row starts with filter 0 (none).
  const unsigned char rowBytes[] = {0, 0, 1, 2, 7, 0, 255, 1, 0, 100};
  std::string rows(reinterpret_cast<const char*>(rowBytes), sizeof rowBytes);
  std::string packed(compressBound(uLong(rows.size())), '\0');
  uLongf packedLength = uLongf(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedLength, reinterpret_cast<const Bytef*>(rows.data()),
           uLong(rows.size()));
  packed.resize(packedLength);
  // PLTE takes three bytes a colour, so these six make two. None of them is zero, which lets a
  // plain literal carry them.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("PLTE", "\x10\x20\x30\x40\x50\x60") +
         chunk("IDAT", packed) + chunk("IEND", "");
}

}  // namespace

TEST(PngCheck, IndicesPastAShortPaletteDecodeAsOpaqueBlack) {
  std::string png = shortPalettePng();
  ASSERT_TRUE(pngFitsLimits(png, kLimits));
  // The limits are checked again afterwards because the padded picture must still pass as a sound
  // PNG.
  padPngPalette(png);
  ASSERT_TRUE(pngFitsLimits(png, kLimits));
  int width = 0;
  int height = 0;
  int channels = 0;
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &width,
                                                &height, &channels, 4);
  ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
  ASSERT_EQ(width, 4);
  ASSERT_EQ(height, 2);
  // Indices 0 and 1 keep their colours; 2, 7, 255 and 100 lie past the palette and must come out
  // black. Alpha is 255 throughout, as the picture carries no transparency.
  const unsigned char expected[8][4] = {{0x10, 0x20, 0x30, 255}, {0x40, 0x50, 0x60, 255}, {0, 0, 0, 255},
                                        {0, 0, 0, 255},          {0, 0, 0, 255},          {0x40, 0x50, 0x60, 255},
                                        {0x10, 0x20, 0x30, 255}, {0, 0, 0, 255}};
  for (int i = 0; i < 8; i++) {
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(pixels[i * 4 + c], expected[i][c]) << "pixel " << i << " channel " << c;
    }
  }
  stbi_image_free(pixels);

  // A picture that isn't a palette picture is left byte for byte.
  std::string rgba = realPng(5, 3);
  std::string copy = rgba;
  padPngPalette(copy);
  EXPECT_EQ(copy, rgba);
}

// Pictures fuzzing found to decode differently from one call to the next.
TEST(PngCheck, PixelDataWithAnInvalidDistanceCodeIsRefused) {
  std::string damaged;
  // A failed read has to end the test here; otherwise an empty string could be refused and pass
  // for the damaged picture.
  ASSERT_TRUE(readFile(std::string(QM_SOURCE_DIR) + "/tests/util/damaged/invalid-distance-code.png", damaged, kFileMiB));
  EXPECT_FALSE(pngFitsLimits(damaged, kLimits));

  // The same picture cut short of its stream's end is refused too.
  std::string whole = realPng(64, 64);
  size_t idat = findChunk(whole, "IDAT");
  ASSERT_NE(idat, std::string::npos);
  ASSERT_TRUE(pngFitsLimits(whole, kLimits));
  std::string cut = whole;
  uint32_t length = be32(cut, idat);
  // Keeps the first half of the compressed bytes and wraps them in a new chunk with its own length
  // and CRC, so the chunk layout is sound and only the zlib stream is unfinished.
  std::string body = cut.substr(idat + 8, length / 2);
  cut = cut.substr(0, idat) + chunk("IDAT", body) + chunk("IEND", "");
  EXPECT_FALSE(pngFitsLimits(cut, kLimits));
}
