/*
 * Checks the steps a skin picture goes through: reading the file, decoding it to RGBA, guessing
 * the arm shape, converting the old 64 x 32 layout to 64 x 64 and encoding it as PNG again. Most
 * pictures come from testpics::coordinates, whose red and green bytes hold each pixel's column and
 * row, so a moved pixel still tells where it came from.
 */
#include <gtest/gtest.h>

#include "skins/skin_picture.h"
#include "support/temp_dir.h"
#include "test_pictures.h"

namespace {

const std::string kNotPng = "That file isn't a PNG picture.";
const std::string kUnreadable = "That picture couldn't be read.";

std::string sizeMessage(int w, int h) {
  return "A skin is a 64 x 64 picture (or the old 64 x 32 kind). This one is " + std::to_string(w) + " x " +
         std::to_string(h) + ".";
}

// Points at the four RGBA bytes of a pixel inside p, so p must outlive the pointer and keep its
// size. (9, 5) in a 64-wide picture starts at byte (5 * 64 + 9) * 4 = 1316. The position isn't
// checked.
const uint8_t* pixelAt(const SkinPicture& p, int x, int y) { return &p.pixels[size_t(y * p.width + x) * 4]; }

}  // namespace

TEST(SkinPicture, CheckAcceptsOnlyPngSkinsOfTheTwoSizes) {
  std::string good64 = testpics::png(testpics::coordinates(64, 64));
  std::string grey32 = testpics::png(std::vector<uint8_t>(64 * 32, 90), 64, 32, 1);
  std::string greyAlpha64 = testpics::png(std::vector<uint8_t>(64 * 64 * 2, 90), 64, 64, 2);
  std::vector<uint8_t> index(64 * 64);
  for (size_t i = 0; i < index.size(); ++i) {
    index[i] = uint8_t(i % 3);
  }
  std::string palette64 = testpics::palettePng(64, 64, index, {0xff0000, 0x00ff00, 0x123456});

  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    int height;
    std::string message;
  };
  // The message depends on how far the check gets. A wrong signature or fewer than 24 bytes is not
  // a PNG, a readable header with other sizes names them, and a good start with broken contents is
  // unreadable. The JPEG text needs its length of 26 given, because it contains zero bytes.
  const Case cases[] = {
      {"RGBA 64 x 64", good64, true, 64, ""},
      {"grey 64 x 32", grey32, true, 32, ""},
      {"grey with alpha 64 x 64", greyAlpha64, true, 64, ""},
      {"palette 64 x 64", palette64, true, 64, ""},
      {"128 x 128", testpics::solidPng(128, 128), false, 0, sizeMessage(128, 128)},
      {"64 x 48", testpics::solidPng(64, 48), false, 0, sizeMessage(64, 48)},
      {"32 x 64", testpics::solidPng(32, 64), false, 0, sizeMessage(32, 64)},
      {"empty", "", false, 0, kNotPng},
      {"a JPEG's start", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00xxxxxx", 26),
       false, 0, kNotPng},
      {"23 bytes of a real PNG", good64.substr(0, 23), false, 0, kNotPng},
      {"truncated PNG", good64.substr(0, good64.size() / 2), false, 0, kUnreadable},
      {"signature and junk", good64.substr(0, 8) + std::string(100, 'j'), false, 0, kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkinPicture out;
    std::string error;
    EXPECT_EQ(loadSkinPicture(c.bytes, out, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.width, 64);
      EXPECT_EQ(out.height, c.height);
      EXPECT_EQ(out.pixels.size(), size_t(64 * c.height * 4));
    } else {
      EXPECT_EQ(error, c.message);
    }
  }
}

TEST(SkinPicture, PaletteAndGreyPicturesDecodeToTheirColours) {
  std::vector<uint8_t> index(64 * 64, 0);
  index[5 * 64 + 9] = 1;  // (9, 5)
  index[63 * 64 + 63] = 2;
  SkinPicture out;
  std::string error;
  // Palette entries are written 0xRRGGBB, so 0x102030 must decode to 16, 32, 48. Colours without
  // alpha come out opaque.
  ASSERT_TRUE(loadSkinPicture(testpics::palettePng(64, 64, index, {0x102030, 0xa0b0c0, 0xfe0001}), out, error))
      << error;
  EXPECT_EQ(std::vector<uint8_t>(pixelAt(out, 0, 0), pixelAt(out, 0, 0) + 4), (std::vector<uint8_t>{16, 32, 48, 255}));
  EXPECT_EQ(std::vector<uint8_t>(pixelAt(out, 9, 5), pixelAt(out, 9, 5) + 4),
            (std::vector<uint8_t>{0xa0, 0xb0, 0xc0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(pixelAt(out, 63, 63), pixelAt(out, 63, 63) + 4),
            (std::vector<uint8_t>{0xfe, 0, 1, 255}));

  std::vector<uint8_t> grey(64 * 32, 0);
  grey[31 * 64 + 2] = 77;
  // out still holds the 64 x 64 picture, so this load must replace it completely.
  ASSERT_TRUE(loadSkinPicture(testpics::png(grey, 64, 32, 1), out, error));
  EXPECT_EQ(std::vector<uint8_t>(pixelAt(out, 2, 31), pixelAt(out, 2, 31) + 4), (std::vector<uint8_t>{77, 77, 77, 255}));
}

TEST(SkinPicture, EncodeRoundTripsAndRefusesOtherSizes) {
  SkinPicture p = testpics::coordinates(64, 32);
  p.pixels[3] = 0;  // one transparent pixel survives as transparent
  std::string bytes = encodeSkinPng(p);
  SkinPicture back;
  std::string error;
  ASSERT_TRUE(loadSkinPicture(bytes, back, error)) << error;
  EXPECT_EQ(back.height, 32);
  EXPECT_EQ(back.pixels, p.pixels);
  // In a PNG the header's width and height end at byte 23; the bit depth and the colour type
  // follow.
  EXPECT_EQ(bytes[25], 6) << "colour type RGBA";
  EXPECT_EQ(bytes[24], 8) << "8 bits per channel";

  EXPECT_EQ(encodeSkinPng(testpics::coordinates(64, 48)), "");
  EXPECT_EQ(encodeSkinPng(testpics::coordinates(32, 64)), "");
  SkinPicture shortPixels = testpics::coordinates(64, 64);
  // The sizes are right but the pixels are too few: 100 bytes where 64 * 64 * 4 = 16,384 are
  // needed. Encoding must refuse instead of reading past the end.
  shortPixels.pixels.resize(100);
  EXPECT_EQ(encodeSkinPng(shortPixels), "");
}

// Every pixel of the converted picture, checked against the layout table:
// rows 0-31 unchanged; six mirrored strips per left limb; everything else clear.
TEST(SkinPicture, OldLayoutConvertsPixelByPixel) {
  SkinPicture old = testpics::coordinates(64, 32);
  SkinPicture square = toSquareLayout(old);
  ASSERT_EQ(square.width, 64);
  ASSERT_EQ(square.height, 64);
  ASSERT_EQ(square.pixels.size(), size_t(64 * 64 * 4));

  // Expected source (x, y) of every target pixel; -1 for transparent black.
  int srcX[64][64];
  int srcY[64][64];
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      srcX[y][x] = y < 32 ? x : -1;
      srcY[y][x] = y < 32 ? y : -1;
    }
  }
  // Columns count from the limb's own origin, rows from the top of the picture. The outer and
  // inner sides change places, since a mirrored limb has them the other way round.
  struct Face {
    int srcCol, srcRow, dstCol, dstRow, h;
  };
  // top, bottom, outer side, front, inner side, back: all 4 wide.
  const Face faces[] = {{4, 16, 4, 48, 4}, {8, 16, 8, 48, 4},  {0, 20, 8, 52, 12},
                        {4, 20, 4, 52, 12}, {8, 20, 0, 52, 12}, {12, 20, 12, 52, 12}};
  const int origins[2][2] = {{0, 16}, {40, 32}};  // leg, arm
  for (const auto& o : origins) {
    for (const Face& f : faces) {
      for (int r = 0; r < f.h; ++r) {
        for (int k = 0; k < 4; ++k) {
          // k runs left to right in the source while the target runs right to left. For the leg's
          // front with r and k at 0, target (16 + 4 + 3, 52) = (23, 52) comes from (4, 20).
          srcX[f.dstRow + r][o[1] + f.dstCol + 3 - k] = o[0] + f.srcCol + k;
          srcY[f.dstRow + r][o[1] + f.dstCol + 3 - k] = f.srcRow + r;
        }
      }
    }
  }
  int filledBelow = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint8_t* px = pixelAt(square, x, y);
      if (srcX[y][x] < 0) {
        ASSERT_EQ(px[0] | px[1] | px[2] | px[3], 0) << "pixel " << x << "," << y << " should be clear";
        continue;
      }
      filledBelow += y >= 32 ? 1 : 0;
      ASSERT_EQ(px[0], srcX[y][x]) << "pixel " << x << "," << y;
      ASSERT_EQ(px[1], srcY[y][x]) << "pixel " << x << "," << y;
      ASSERT_EQ(px[3], 255);
    }
  }
  // Two limbs, each with two 4 x 4 ends and four 4 x 12 sides, make 448 pixels. A smaller count
  // would mean that faces in the table overlap.
  EXPECT_EQ(filledBelow, 2 * (2 * 4 * 4 + 4 * 4 * 12));

  // A few worked by hand: the leg's front, the arm's outer side, the leg's inner side.
  EXPECT_EQ(pixelAt(square, 23, 52)[0], 4);   // leg front: source column 4 lands on the right edge
  EXPECT_EQ(pixelAt(square, 20, 63)[0], 7);
  EXPECT_EQ(pixelAt(square, 43, 52)[0], 40);  // arm outer side 40..43 -> 40..43 mirrored
  // Column 19 is 16 + 0 + 3, so k is 0 and the source column 8; row 60 is 8 below 52, so the
  // source row is 20 + 8 = 28.
  EXPECT_EQ(pixelAt(square, 19, 60)[0], 8);   // leg inner side 8..11 -> 16..19 mirrored
  EXPECT_EQ(pixelAt(square, 19, 60)[1], 28);
}

TEST(SkinPicture, SquareAndIncompletePicturesAreCopiedUnchanged) {
  SkinPicture square = testpics::coordinates(64, 64);
  EXPECT_EQ(toSquareLayout(square).pixels, square.pixels);
  SkinPicture broken = testpics::coordinates(64, 32);
  broken.pixels.resize(64 * 4);  // would be read past its end if converted
  SkinPicture copy = toSquareLayout(broken);
  EXPECT_EQ(copy.height, 32);
  EXPECT_EQ(copy.pixels.size(), size_t(64 * 4));
}

TEST(SkinPicture, SlimGuessLooksAtExactlyTheEmptyArmColumns) {
  // Clears exactly the area looksSlim tests and nothing beside it, so that a single changed pixel
  // at its edge decides the answer.
  auto slimPicture = [] {
    SkinPicture p = testpics::coordinates(64, 64);
    for (int y = 16; y <= 19; ++y) {
      for (int x = 50; x <= 51; ++x) {
        p.pixels[size_t(y * 64 + x) * 4 + 3] = 0;
      }
    }
    for (int y = 20; y <= 31; ++y) {
      for (int x = 54; x <= 55; ++x) {
        p.pixels[size_t(y * 64 + x) * 4 + 3] = 0;
      }
    }
    return p;
  };
  EXPECT_TRUE(looksSlim(slimPicture()));
  EXPECT_FALSE(looksSlim(testpics::coordinates(64, 64)));
  EXPECT_FALSE(looksSlim(testpics::coordinates(64, 32))) << "an old skin is never slim";

  struct Probe {
    int x, y;
    bool stillSlim;
  };
  const Probe probes[] = {
      {50, 16, false}, {51, 19, false}, {54, 20, false}, {55, 31, false},  // inside: one opaque pixel spoils it
      {52, 16, true},  {49, 19, true},  {53, 20, true},  {56, 31, true},  {54, 32, true},  // just outside
  };
  for (const Probe& probe : probes) {
    SkinPicture p = slimPicture();
    // An alpha of 1 is nearly invisible but not empty, so it is enough to spoil the shape inside
    // the area. Outside it the value doesn't matter.
    p.pixels[size_t(probe.y * 64 + probe.x) * 4 + 3] = 1;
    EXPECT_EQ(looksSlim(p), probe.stillSlim) << probe.x << "," << probe.y;
  }
}

TEST(SkinPicture, ReadSkinFileStopsAtFourMebibytes) {
  TempDir dir("qm-skin");
  std::string exact = dir.write("exact.png", std::string(4194304, 'a'));
  std::string over = dir.write("over.png", std::string(4194305, 'a'));
  // A failed read must leave the caller's string alone, which this text shows at the end for a
  // file one byte too large, a missing one and a folder.
  std::string bytes = "untouched";
  EXPECT_TRUE(readSkinFile(exact, bytes));
  EXPECT_EQ(bytes.size(), 4194304u);
  bytes = "untouched";
  EXPECT_FALSE(readSkinFile(over, bytes));
  EXPECT_FALSE(readSkinFile(dir / "missing.png", bytes));
  EXPECT_FALSE(readSkinFile(dir.path(), bytes));
  EXPECT_EQ(bytes, "untouched");
}
