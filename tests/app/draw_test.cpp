// DrawContext on a software renderer, checked pixel by pixel.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>

#include "app/draw.h"
#include "ui_fixture.h"

namespace {

class DrawTest : public ::testing::Test {
 protected:
  // At 1280 x 720 the scale is 1 and both offsets are 0, so tests that don't resize can use
  // logical units and canvas pixels interchangeably.
  DrawTest() : canvas(1280, 720) {
    EXPECT_TRUE(draw.loadFont(canvas.renderer, testFontPath()));
    draw.resize(1280, 720);
  }
  // Declared before the DrawContext, so it is destroyed after it: members go in reverse order, and
  // the renderer outlives whatever the context made with it.
  Canvas canvas;
  DrawContext draw;
};

// The scale is the smaller of w / 1280 and h / 720, and the space left over is split evenly. For
// 1000 x 720 it is 1000 / 1280 = 0.78125, the canvas is 562.5 pixels high, and (720 - 562.5) / 2 =
// 78.75 lies above it.
TEST_F(DrawTest, ResizeKeepsTheCanvasCentred) {
  struct Case {
    int w, h;
    float scale, offsetX, offsetY;
  } cases[] = {
      {1280, 720, 1.0f, 0, 0}, {1920, 1080, 1.5f, 0, 0}, {1920, 1200, 1.5f, 0, 60}, {1000, 720, 0.78125f, 0, 78.75f},
  };
  for (const Case& c : cases) {
    draw.resize(c.w, c.h);
    EXPECT_FLOAT_EQ(draw.scale, c.scale) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(draw.offsetX, c.offsetX) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(draw.offsetY, c.offsetY) << c.w << "x" << c.h;
  }
}

TEST_F(DrawTest, ToPixelsRoundsCornersSoNeighboursShareEdges) {
  draw.resize(1920, 1080);  // scale 1.5: halves everywhere
  SDL_Rect a = draw.toPixels(1, 1, 1, 1);
  EXPECT_EQ(a.x, 2);  // floor(1.5 + 0.5)
  EXPECT_EQ(a.y, 2);
  EXPECT_EQ(a.w, 1);  // floor(3 + 0.5) - 2
  EXPECT_EQ(a.h, 1);
  // Both corners are rounded and the size is their difference; rounding position and size
  // separately could leave gaps or overlaps. Box 1 runs from 1.95 to 3.9 pixels, which round to 2
  // and 4, and box 2 starts at that same 4.
  for (int i = 0; i < 7; i++) {
    SDL_Rect left = draw.toPixels(float(i) * 1.3f, 0, 1.3f, 1);
    SDL_Rect right = draw.toPixels(float(i + 1) * 1.3f, 0, 1.3f, 1);
    EXPECT_EQ(left.x + left.w, right.x) << "box " << i;
  }
  // The offset goes in before rounding: 0 * 1.5 + 60 gives the top, and 10 * 1.5 the height of 15.
  draw.resize(1920, 1200);
  SDL_Rect b = draw.toPixels(0, 0, 10, 10);
  EXPECT_EQ(b.y, 60);
  EXPECT_EQ(b.h, 15);
}

// Closeness is not a fixed number of pixels: 48 moves by 2 to reach 50, while 22, also 2 away from
// a ten, stays. 21 becomes 20, and a size of 3 is raised to 6.
TEST_F(DrawTest, PixelSizesSnapToTensWhenClose) {
  struct Case {
    float size, scale;
    int pixels;
  } cases[] = {
      {20, 1.0f, 20}, {20, 1.1f, 22}, {20, 1.05f, 20}, {3, 1.0f, 6},  {30, 0.9f, 27},
      {25, 1.0f, 25}, {48, 1.0f, 50}, {30, 1.5f, 45}, {20, 1.5f, 30}, {20, 1.2f, 24},
  };
  for (const Case& c : cases) {
    // Set directly instead of through resize(), which lets each row pick a scale without finding a
    // window size for it.
    draw.scale = c.scale;
    EXPECT_EQ(draw.pixelSizeFor(c.size), c.pixels) << "size " << c.size << " at scale " << c.scale;
  }
}

TEST_F(DrawTest, BevelBoxEdgesAndCutCorners) {
  // Colours hold alpha in the top byte, then blue, green and red, so 0xff0000ff is opaque red.
  // canvas.at() returns the same order, which is why the values can be compared directly.
  const uint32_t fill = 0xff102030, light = 0xff405060, dark = 0xff708090, border = 0xff0000ff;
  draw.bevelBox(100, 100, 40, 30, fill, light, dark, border, true);
  const int t = 2;  // two logical units at scale 1
  // The box covers x 100 to 139 and y 100 to 129. From the outside in come t pixels of border, t
  // pixels of bevel, then the fill, so the bottom strip starts at 130 - 2 * 2 = 126 and the right
  // one at 136. Each cut corner is a t x t square left undrawn.
  EXPECT_EQ(canvas.at(100, 100), 0xff000000u) << "cut corner stays empty";
  EXPECT_EQ(canvas.at(101, 101), 0xff000000u);
  EXPECT_EQ(canvas.at(139, 129), 0xff000000u);
  EXPECT_EQ(canvas.at(100 + t, 100), border) << "top edge";
  EXPECT_EQ(canvas.at(100, 100 + t), border) << "left edge";
  EXPECT_EQ(canvas.at(139, 115), border) << "right edge";
  EXPECT_EQ(canvas.at(120, 129), border) << "bottom edge";
  EXPECT_EQ(canvas.at(100 + t, 100 + t), light) << "light top strip";
  EXPECT_EQ(canvas.at(100 + t, 120), light) << "light left strip";
  EXPECT_EQ(canvas.at(120, 130 - 2 * t), dark) << "dark bottom strip";
  EXPECT_EQ(canvas.at(140 - 2 * t, 115), dark) << "dark right strip";
  EXPECT_EQ(canvas.at(140 - 2 * t, 100 + t), fill) << "inner top-right square keeps the fill";
  EXPECT_EQ(canvas.at(100 + t, 130 - 2 * t), fill) << "inner bottom-left square keeps the fill";
  EXPECT_EQ(canvas.at(120, 115), fill);

  draw.bevelBox(200, 100, 40, 30, fill, light, dark, border, false);
  EXPECT_EQ(canvas.at(200, 100), border) << "square corners are drawn";
  EXPECT_EQ(canvas.at(239, 129), border);
}

TEST_F(DrawTest, EdgesGrowWithTheScale) {
  // Only the DrawContext is resized; the canvas keeps its 1280 x 720 pixels, so the box is near
  // the top left. It starts at 10 * 1.5 = 15: border on rows 15 to 17, light strip on 18 to 20,
  // fill from 21.
  draw.resize(1920, 1080);  // t = 3 pixels
  draw.bevelBox(10, 10, 40, 30, 0xff102030, 0xff405060, 0xff708090, 0xff0000ff, true);
  EXPECT_EQ(canvas.at(16, 16), 0xff000000u) << "the cut corner is 3 x 3";
  EXPECT_EQ(canvas.at(25, 17), 0xff0000ffu);
  EXPECT_EQ(canvas.at(25, 18), 0xff405060u);
  EXPECT_EQ(canvas.at(25, 20), 0xff405060u);
  EXPECT_EQ(canvas.at(25, 21), 0xff102030u);
}

TEST_F(DrawTest, ColoursWithoutAlphaDrawNothing) {
  draw.fillRect(0, 0, 100, 100, 0x00ffffff);
  draw.bevelBox(0, 0, 100, 100, 0x00ffffff, 0x00ffffff, 0x00ffffff, 0x00ffffff, false);
  draw.gradientHorizontal(0, 0, 100, 100, 0x00ffffff, 0x00ffffff);
  draw.triangle(50, 50, 40, 0x00ffffff);
  // A caller that advances by the returned width doesn't move for invisible text, although
  // measure() would give the same string a width.
  EXPECT_EQ(draw.text("Hello", 10, 10, 20, 0x00ffffff), 0.0f);
  draw.textRotated("Hello", 50, 50, 20, 0x00ffffff, 30, 1);
  EXPECT_EQ(canvas.countOther(0, 0, 120, 120, 0xff000000), 0);
}

TEST_F(DrawTest, FillBlendsByAlpha) {
  draw.fillRect(0, 0, 10, 10, rgba(255, 255, 255, 128));
  uint32_t c = canvas.at(5, 5);
  // White at 128 of 255 over black gives about 128 in each channel; the 2 leaves room for the
  // renderer's rounding.
  EXPECT_NEAR(int(c & 255), 128, 2);
}

TEST_F(DrawTest, TextDrawsInItsColourWithAShadowBelowRight) {
  float width = draw.text("H", 100, 100, 20, 0xff00ff00, 0, true);
  EXPECT_GT(width, 8.0f);
  EXPECT_NEAR(width, draw.measure("H", 20), 0.001f);
  int green = 0, shadow = 0, maxGreenX = 0, maxShadowX = 0;
  for (int y = 95; y < 130; y++) {
    for (int x = 95; x < 130; x++) {
      uint32_t c = canvas.at(x, y);
      // Exact matches count just the fully covered pixels and skip the soft glyph edges. The
      // shadow is the text colour with its channels quartered: 255 / 4 is 63, or 0x3f.
      if (c == 0xff00ff00) {
        green++;
        maxGreenX = std::max(maxGreenX, x);
      } else if (c == 0xff003f00) {
        shadow++;
        maxShadowX = std::max(maxShadowX, x);
      }
    }
  }
  EXPECT_GT(green, 20);
  EXPECT_GT(shadow, 5);
  // At 20 pixels the shadow is moved by 20 / 10 = 2. The right stem of the H is the last ink in
  // both colours, so its two right edges differ by just that shift.
  EXPECT_EQ(maxShadowX, maxGreenX + 2) << "the shadow sits pixelSize / 10 to the right";
}

TEST_F(DrawTest, AlignmentMovesTheTextByItsWidth) {
  // Finds the first column with ink in a band of 30 rows, or -1 for an empty band. The three lines
  // are 100 apart, so no band sees another line's text.
  auto leftmost = [&](int y0) {
    for (int x = 0; x < 1280; x++) {
      for (int y = y0; y < y0 + 30; y++) {
        if (canvas.at(x, y) != 0xff000000) {
          return x;
        }
      }
    }
    return -1;
  };
  float w = draw.measure("Wide", 20);
  draw.text("Wide", 600, 100, 20, 0xffffffff, 0);
  draw.text("Wide", 600, 200, 20, 0xffffffff, 1);
  draw.text("Wide", 600, 300, 20, 0xffffffff, 2);
  int left = leftmost(100);
  // Compared with the left-aligned line and not with 600, because a glyph's ink needn't begin at
  // its pen position. The shift is the same for all three lines and cancels out.
  EXPECT_NEAR(leftmost(200), left - w / 2, 1.5);
  EXPECT_NEAR(leftmost(300), left - w, 1.5);
}

TEST_F(DrawTest, MeasureFollowsTheScale) {
  float atOne = draw.measure("Quillmark", 20);
  draw.resize(1920, 1080);  // pixel size 30, logical width about the same
  // The glyphs come from a 30 pixel atlas and their widths are brought back to logical units, so
  // the result stays near the one at scale 1; 5% allows for the two sizes not having exactly
  // proportional widths.
  EXPECT_NEAR(draw.measure("Quillmark", 20), atOne, atOne * 0.05f);
  EXPECT_EQ(draw.measure("", 20), 0.0f);
}

TEST_F(DrawTest, UnknownCodePointsUseTheQuestionMark) {
  // Width serves as the sign of which glyph was used. An equal width also shows that a whole
  // broken or unknown sequence gives one question mark, not one for each byte.
  float question = draw.measure("?", 20);
  EXPECT_FLOAT_EQ(draw.measure("\xF0\x9F\x98\x80", 20), question) << "4-byte sequence (an emoji)";
  EXPECT_FLOAT_EQ(draw.measure("\xE3\x81\x82", 20), question) << "hiragana: outside the tables";
  EXPECT_FLOAT_EQ(draw.measure("\xC3", 20), question) << "lead byte without its continuation";
  EXPECT_FLOAT_EQ(draw.measure("\x80", 20), question) << "stray continuation byte";
  EXPECT_NE(draw.measure("\xC3\xA9", 20), question) << "e acute comes from the 160-255 table";
  EXPECT_NE(draw.measure("\xE2\x80\xA6", 20), question) << "the ellipsis comes from the extra table";
  EXPECT_GT(draw.measure("\xE2\x80\x94", 20), draw.measure("\xE2\x80\x93", 20)) << "em dash wider than en dash";
}

// A two-byte example: C3 A9 gives (3 << 6) + 41 = 233. An unsupported four-byte sequence is
// consumed whole, so the exclamation mark after it survives. When a sequence is cut short,
// decoding resumes at the next byte, and the leftover 80 becomes a question mark of its own.
TEST_F(DrawTest, Utf8Decoding) {
  struct Case {
    const char* text;
    std::vector<uint32_t> codePoints;
  } cases[] = {
      {"A\xC3\xA9", {65, 233}},
      {"\xE2\x80\xA6x", {8230, 120}},
      {"\xF0\x9F\x98\x80!", {63, 33}},
      {"\xE2\x80", {63, 63}},  // a 3-byte lead with one byte left: two '?'
      {"\xFF", {63}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeUtf8(c.text), c.codePoints) << c.text;
  }
}

TEST_F(DrawTest, WrapKeepsWordsWholeAndEmptyLines) {
  // Empty text still gives one line, so a caller can count on at least one. A newline at the very
  // end adds none, while two in a row leave an empty line between.
  EXPECT_EQ(draw.wrap("", 20, 100), std::vector<std::string>{""});
  EXPECT_EQ(draw.wrap("a\n\nb", 20, 100), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(draw.wrap("a  b", 20, 500), std::vector<std::string>{"a b"}) << "runs of spaces make no empty words";
  // A word wider than the limit is put on a line by itself and left to overflow; it isn't split.
  EXPECT_EQ(draw.wrap("Supercalifragilistic", 20, 30), std::vector<std::string>{"Supercalifragilistic"});
  EXPECT_EQ(draw.wrap("text\n", 20, 300), std::vector<std::string>{"text"});
  // The limit is measured from the font, so the test doesn't depend on its exact widths. One unit
  // more fits both words; one unit less separates them, and the longer "two three" can't fit
  // either.
  float one = draw.measure("one two", 20);
  EXPECT_EQ(draw.wrap("one two three", 20, one + 1), (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(draw.wrap("one two three", 20, one - 1), (std::vector<std::string>{"one", "two", "three"}));
}

// Atlases are told apart by the pixel size after snapping, not by the size asked for, so nearby
// sizes share one and 30 needs a second.
TEST_F(DrawTest, AtlasesAreBakedOncePerPixelSize) {
  draw.text("a", 0, 0, 20, 0xffffffff);
  draw.text("a", 0, 0, 21, 0xffffffff);  // snaps to 20
  EXPECT_EQ(draw.fontCount(), 1u);
  draw.text("a", 0, 0, 30, 0xffffffff);
  EXPECT_EQ(draw.fontCount(), 2u);
}

TEST_F(DrawTest, CheckboxDrawsTheMarkWithItsShadow) {
  draw.checkbox(100, 100, 32, false, 0);
  EXPECT_EQ(canvas.at(120, 110), colour::CheckFill);
  EXPECT_EQ(canvas.at(100, 100), colour::BoxTopLeft);
  EXPECT_EQ(canvas.at(131, 131), colour::White);
  draw.checkbox(200, 100, 32, true, 0);
  // Cell (row 3, column 0) of the mark is set; cell (row 0, column 0) is not.
  float c = 26.0f / 9.0f;
  // The 32 pixel box has 3 pixels of edge on each side, leaving 26 for 9 x 9 cells of about 2.89.
  // The centre of row 3, column 0 is at 203 + 1.44 and 103 + 10.11, so pixel (204, 113) is read.
  EXPECT_EQ(canvas.at(int(200 + 3 + 0.5f * c), int(100 + 3 + 3.5f * c)), colour::White);
  EXPECT_EQ(canvas.at(int(200 + 3 + 0.5f * c), int(100 + 3 + 0.5f * c)), colour::CheckFill);
  // Just below the lowest set cell of column 3 (row 6) lies its shadow.
  EXPECT_EQ(canvas.at(int(200 + 3 + 3.5f * c), int(100 + 3 + 7 * c + 0.5f)), rgba(40, 40, 40));
}

TEST_F(DrawTest, ProgressBarFillsItsFraction) {
  // The bar has 2 pixels of edge on each side, so the track is 400 long from x = 102. Half of it
  // ends before 302: pixel 300 is filled and 303 is not.
  draw.progressBar(100, 100, 404, 20, 0.5f, 0.0);
  uint32_t filled = canvas.at(150, 110);
  EXPECT_GT(int(filled >> 8 & 255), 150) << "green fill";
  EXPECT_EQ(canvas.at(400, 110), 0xff282828u) << "beyond the fraction is the empty track";
  EXPECT_NE(canvas.at(300, 110), 0xff282828u);
  EXPECT_EQ(canvas.at(303, 110), 0xff282828u);
  // Fractions above 1 fill the track and no more.
  draw.progressBar(100, 200, 404, 20, 3.0f, 0.0);
  // The track's last pixel is 501 and the right edge takes 502 and 503, so an unclamped fraction
  // of 3 would paint over the white edge.
  EXPECT_NE(canvas.at(501, 210), 0xff282828u);
  EXPECT_EQ(canvas.at(503, 210), colour::White);
}

TEST_F(DrawTest, ScrollbarThumbFollowsThePosition) {
  // The track is 200 long from y = 102, so a thumb of half that length covers 102 to 201 at
  // position 0 and 202 to 301 at position 1. Rows 150 and 260 each lie inside one of the two and
  // outside the other.
  draw.scrollbar(100, 100, 204, 0.5f, 0.0f);
  draw.scrollbar(200, 100, 204, 0.5f, 1.0f);
  // Thumb 100 long (its light left edge is looked for): at the top for 0, at the bottom for 1.
  EXPECT_EQ(canvas.at(103, 150), 0xffdcdcdcu);
  EXPECT_NE(canvas.at(103, 260), 0xffdcdcdcu);
  EXPECT_EQ(canvas.at(203, 260), 0xffdcdcdcu);
  EXPECT_NE(canvas.at(203, 150), 0xffdcdcdcu);
}

TEST_F(DrawTest, CardAtZeroOpacityDrawsOnlyItsEdges) {
  // The opacity applies to the card's inside; the edges are drawn regardless, so the centre stays
  // black while the top edge shows.
  draw.card(100, 100, 200, 100, 0.0f);
  EXPECT_EQ(canvas.at(200, 150), 0xff000000u);
  EXPECT_NE(canvas.at(200, 100), 0xff000000u) << "top edge";
  EXPECT_EQ(canvas.at(100, 100), 0xff000000u) << "rounded corner";
}

TEST_F(DrawTest, NullTexturesDrawNothing) {
  Texture none;
  draw.image(none, 0, 0, 100, 100, 1, colour::White);
  draw.cover(none, 1, 0, 0, 1);
  // Checking one corner is enough for cover() too, since a covering picture would reach it.
  EXPECT_EQ(canvas.countOther(0, 0, 100, 100, 0xff000000), 0);
  EXPECT_FALSE(draw.loadTexture("/nonexistent/picture.png", true));
}

TEST_F(DrawTest, CoverFillsTheWindowWithThePicture) {
  // A 2 x 1 picture, red then blue: covering 1280 x 720 shows both halves.
  const unsigned char pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  Texture t = draw.textureFromPixels(pixels, 2, 1, false);
  ASSERT_TRUE(t);
  // To cover the window the 2 : 1 picture becomes 1440 x 720, with its colours meeting at the
  // window's centre, x = 640, when the pan is 0.
  draw.cover(t, 1.0f, 0, 0, 1.0f);
  EXPECT_EQ(canvas.at(10, 10), 0xff0000ffu);
  EXPECT_EQ(canvas.at(1270, 710), 0xffff0000u);
  // 1440 wide: the pan moves it across its 160 pixels of overflow.
  draw.cover(t, 1.0f, -1.0f, 0, 1.0f);
  // A pan of -1 moves the picture 80 pixels left, so the colours meet at 560 and x = 600 turns
  // blue. A pan of 1 moves them to 720, and x = 700 is red.
  EXPECT_EQ(canvas.at(600, 10), 0xffff0000u);
  draw.cover(t, 1.0f, 1.0f, 0, 1.0f);
  EXPECT_EQ(canvas.at(700, 10), 0xff0000ffu);
  // The test made this texture and frees it here, while the canvas's renderer still exists.
  destroyTexture(t);
}

// Stands outside the fixture, whose constructor has already loaded a good font. One context takes
// every file in turn, so the last line also shows that refused files leave it able to load a
// proper one.
TEST(DrawFont, RefusesFilesThatAreNoFont) {
  Canvas canvas(64, 64);
  TempDir dir;
  DrawContext draw;
  EXPECT_FALSE(draw.loadFont(canvas.renderer, dir.path() + "missing.ttf"));
  EXPECT_FALSE(draw.loadFont(canvas.renderer, dir.write("short.ttf", "abc")));
  EXPECT_FALSE(draw.loadFont(canvas.renderer, dir.write("text.ttf", std::string(4096, 'x'))));
  EXPECT_TRUE(draw.loadFont(canvas.renderer, testFontPath()));
}

}  // namespace

// Atlases are as tall as their glyphs need: every glyph of the three tables must still
// have found a place, at sizes on both sides of each change of atlas width.
TEST_F(DrawTest, EveryGlyphIsPackedAtEverySize) {
  // The space characters 32 and 160 are left out because they have no ink to look for.
  std::vector<uint32_t> codePoints;
  for (uint32_t cp = 33; cp <= 126; cp++) {
    codePoints.push_back(cp);
  }
  for (uint32_t cp = 161; cp <= 255; cp++) {
    if (cp != 173) {  // the soft hyphen has no outline
      codePoints.push_back(cp);
    }
  }
  for (uint32_t cp : {8211u, 8212u, 8216u, 8217u, 8220u, 8221u, 8226u, 8230u, 8592u, 8594u, 215u}) {
    codePoints.push_back(cp);
  }
  // Three bytes are enough, as the highest code point here is 8594. For 8212, which is 0x2014, the
  // parts 2, 0 and 0x14 give E2 80 94.
  auto utf8 = [](uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xc0 | cp >> 6);
      s += char(0x80 | (cp & 0x3f));
    } else {
      s += char(0xe0 | cp >> 12);
      s += char(0x80 | (cp >> 6 & 0x3f));
      s += char(0x80 | (cp & 0x3f));
    }
    return s;
  };
  for (float size : {6.0f, 26.0f, 27.0f, 40.0f, 41.0f, 52.0f, 53.0f, 90.0f}) {
    for (uint32_t cp : codePoints) {
      // Cleared for every glyph, or the ink of the one before would let a missing glyph pass.
      canvas.clear(0xff000000);
      draw.text(utf8(cp), 10, 10, size, 0xffffffff);
      bool inked = false;
      // Both loops stop at the first inked pixel. The 140 pixel square leaves room for the largest
      // size, 90, drawn from 10.
      for (int y = 0; y < 140 && !inked; y++) {
        for (int x = 0; x < 140 && !inked; x++) {
          inked = canvas.at(x, y) != 0xff000000;
        }
      }
      EXPECT_TRUE(inked) << "code point " << cp << " at size " << size;
    }
  }
}

TEST_F(DrawTest, SizesBakedAheadDrawAsSizesBakedWhenDrawn) {
  // The second context gets a canvas of its own, because textures belong to the renderer that made
  // them and the two pictures must stay separate to be compared.
  Canvas ahead(1280, 720);
  DrawContext prepared;
  ASSERT_TRUE(prepared.loadFont(ahead.renderer, testFontPath()));
  prepared.resize(1280, 720);
  prepared.prepareTextSizes({20.0f, 30.0f, 16.0f});
  // Mixes plain letters with a dash, an accented letter and an arrow, so that glyphs from all
  // three tables are compared.
  const char* line = "Quillmark \xE2\x80\x94 caf\xC3\xA9 \xE2\x86\x92 play";
  for (float size : {20.0f, 30.0f, 16.0f}) {
    prepared.text(line, 20, 20 + 3 * size, size, 0xffffffff, 0, true);
    draw.text(line, 20, 20 + 3 * size, size, 0xffffffff, 0, true);
  }
  // Still three after drawing: the sizes baked ahead were found and used, not baked a second time.
  EXPECT_EQ(prepared.fontCount(), 3u);
  int differing = 0;
  for (int y = 0; y < 200; y++) {
    for (int x = 0; x < 900; x++) {
      differing += ahead.at(x, y) != canvas.at(x, y);
    }
  }
  EXPECT_EQ(differing, 0);
}

// Japanese and Chinese from the second font, each glyph packed when first used;
// the picture is compared with one drawn when the code was written.
TEST_F(DrawTest, FallbackGlyphsAreDrawnAndPackedOnFirstUse) {
  const char* fallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
  draw.setFallbackFont(fallback);
  (void)draw.measure("Quillmark, Zürich \xE2\x80\xA6", 20);
  EXPECT_EQ(draw.lazyGlyphCount(), 0u) << "Latin text needs nothing packed on first use";

  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xA8\xAD\xE5\xAE\x9A "  // 日本語の設定
                           "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87";                          // 简体中文
  EXPECT_GT(draw.measure(text, 30), 6 * draw.measure("?", 30)) << "drawn as glyphs, not as '?'";
  // measure() already packs the glyphs it needs, so drawing the same text at 30 adds none. Size 20
  // needs its own ten, which makes the twenty below.
  EXPECT_EQ(draw.lazyGlyphCount(), 10u) << "ten distinct characters, each packed once";
  canvas.clear(0xff000000);
  draw.text(text, 10, 10, 30, colour::White, 0, false);
  draw.text(text, 10, 50, 20, 0xff55ffff, 0, false);
  EXPECT_EQ(draw.lazyGlyphCount(), 20u) << "again at a second size; the first size's are kept";

  // Grey levels of the 420 x 90 corner against the reference picture.
  const int w = 420;
  const int h = 90;
  std::vector<unsigned char> grey(size_t(w) * h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint32_t p = canvas.at(x, y);
      // Averaging drops the hue but keeps both lines bright: white gives 255, and the second
      // colour (255 + 255 + 85) / 3 = 198, well above the 64 that counts as lit.
      grey[size_t(y) * w + size_t(x)] = (unsigned char)(((p & 255) + (p >> 8 & 255) + (p >> 16 & 255)) / 3);
    }
  }
  const std::string reference = std::string(QM_SOURCE_DIR) + "/tests/app/pictures/fallback-glyphs.png";
  // With the variable set, the reference in the source tree is overwritten before it is read back,
  // so that run compares the picture with itself; look at the new picture before keeping it.
  if (std::getenv("QM_UPDATE_PICTURES") != nullptr) {
    ASSERT_TRUE(stbi_write_png(reference.c_str(), w, h, 1, grey.data(), w));
  }
  int rw = 0, rh = 0, channels = 0;
  // The last argument asks for one channel whatever the file holds, so the buffer has the same
  // layout as grey. It belongs to the test until stbi_image_free().
  unsigned char* ref = stbi_load(reference.c_str(), &rw, &rh, &channels, 1);
  ASSERT_NE(ref, nullptr) << reference << " (QM_UPDATE_PICTURES=1 remakes it)";
  ASSERT_EQ(rw, w);
  ASSERT_EQ(rh, h);
  int differing = 0;
  int lit = 0;
  for (size_t i = 0; i < grey.size(); i++) {
    // Small differences in smoothing are let through: up to 24 grey levels for a pixel, and fewer
    // than 40 larger ones among 420 * 90 = 37,800. The lit count keeps two blank pictures from
    // passing as equal.
    differing += std::abs(int(grey[i]) - int(ref[i])) > 24 ? 1 : 0;
    lit += grey[i] > 64 ? 1 : 0;
  }
  stbi_image_free(ref);
  EXPECT_GT(lit, 1500) << "the glyphs cover part of the picture";
  EXPECT_LT(differing, 40) << "pixels that differ from the reference picture";

  // Such text wraps between characters, with closing punctuation kept on its line.
  std::vector<std::string> lines = draw.wrap("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x80\x82\xE4\xB8\xAD", 30,
                                             draw.measure("\xE6\x97\xA5\xE6\x9C\xAC", 30) + 1);
  // The limit holds two characters and one unit more. The first two fill a line, the third and the
  // full stop fill the next, and the last character starts a line of its own, all without a space
  // to break at.
  EXPECT_EQ(lines, (std::vector<std::string>{"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E\xE3\x80\x82", "\xE4\xB8\xAD"}));
}
