// The frame loop's pacing and the drawing context's recorded frames: a frame that
// repeats the last one costs no drawing, and the kept layer shows the same pixels
// as drawing everything anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/draw.h"
#include "app/frame_pacing.h"
#include "ui_fixture.h"

namespace {

TEST(FramePacer, WithoutVsyncFramesStartOnePeriodApart) {
  FramePacer pacer(50.0);  // 20 ms
  // Presents that return at once: the pacer spaces the starts itself.
  double next = pacer.framePresented(1.000, 1.004, 1.0041);
  EXPECT_NEAR(next, 1.020, 1e-9);
  next = pacer.framePresented(1.020, 1.023, 1.0231);
  EXPECT_NEAR(next, 1.040, 1e-9);
  // A frame that started late (the loop rested) starts a new grid.
  next = pacer.framePresented(2.500, 2.503, 2.5031);
  EXPECT_NEAR(next, 2.520, 1e-9);
  EXPECT_FALSE(pacer.vsyncHonoured());
}

TEST(FramePacer, PresentsThatWaitForTheDisplayPaceTheLoop) {
  FramePacer pacer(50.0);
  double start = 1.0;
  double next = 0;
  for (int i = 0; i < 3; i++) {
    // Each present blocks 15 ms, most of a period: vsync at work.
    next = pacer.framePresented(start, start + 0.004, start + 0.019);
    start += 0.020;
  }
  EXPECT_TRUE(pacer.vsyncHonoured());
  EXPECT_NEAR(next, start - 0.020 + 0.019, 1e-9);  // no sleeping on top of vsync
  // One quick present and the pacer takes over again.
  pacer.framePresented(start, start + 0.004, start + 0.0041);
  EXPECT_FALSE(pacer.vsyncHonoured());
}

TEST(FramePacer, UnknownOrSillyRatesCountAsSixtyHertz) {
  for (double hz : {0.0, -1.0, 5000.0}) {
    EXPECT_NEAR(FramePacer(hz).period(), 1.0 / 60.0, 1e-12) << hz;
  }
  EXPECT_NEAR(FramePacer(144.0).period(), 1.0 / 144.0, 1e-12);
}

class FrameTest : public ::testing::Test {
 protected:
  FrameTest() : canvas(320, 180) {
    EXPECT_TRUE(draw.loadFont(canvas.renderer, testFontPath()));
    draw.resize(320, 180);
    // A 2 x 1 picture, red then blue, for the backdrop.
    const unsigned char pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    picture = draw.textureFromPixels(pixels, 2, 1, false);
  }
  ~FrameTest() override { destroyTexture(picture); }

  // A frame of translucent and opaque drawing over a backdrop; with a pulse, a
  // translucent square (a spinner's dot) between the card and what is drawn over it.
  DrawContext::FrameChange frame(bool onlyIfChanged, float cardX = 100, int pulse = -1) {
    return frameIn(draw, onlyIfChanged, cardX, pulse);
  }
  DrawContext::FrameChange frameIn(DrawContext& context, bool onlyIfChanged, float cardX, int pulse,
                                   float pan = -1) {
    canvas.clear(0xff00ff00);  // green shows anything left undrawn
    context.beginFrame();
    DrawContext::ShadeSpec shade;
    shade.topShare = 0.3f;
    shade.topAlpha = 120;
    shade.tintAlpha = 30;
    // pan >= 0: the picture zoomed and panned that far, so the backdrop moves under the rest.
    DrawContext::Cover cover = pan < 0 ? DrawContext::Cover{&picture, 1.0f, 0.0f, 0.0f, 1.0f}
                                       : DrawContext::Cover{&picture, 1.1f, pan, 0.0f, 1.0f};
    context.backdrop(0xff101010, {cover}, shade);
    context.card(cardX, 100, 400, 300, 0.78f);
    if (pulse >= 0) {
      context.fillRect(300, 200, 400, 200, rgba(200, 40, 40, pulse));
    }
    context.fillRect(700, 100, 200, 200, rgba(255, 255, 255, 128));
    context.text("Kept layers", 120, 150, 30, 0xffe0e0e0, 0, true);
    return context.endFrame(onlyIfChanged);
  }
  std::vector<uint32_t> pixels() const {
    std::vector<uint32_t> out;
    for (int y = 0; y < 180; y++) {
      for (int x = 0; x < 320; x++) {
        out.push_back(canvas.at(x, y));
      }
    }
    return out;
  }

  Canvas canvas;
  DrawContext draw;
  Texture picture;
};

TEST_F(FrameTest, ARepeatedFrameIsNotDrawnAgain) {
  DrawContext::FrameChange first = frame(true);
  EXPECT_TRUE(first.drawn);
  EXPECT_TRUE(first.layer);
  EXPECT_TRUE(first.backdrop);
  DrawContext::FrameChange again = frame(true);
  EXPECT_FALSE(again.drawn);
  EXPECT_FALSE(again.layer);
  EXPECT_FALSE(again.backdrop);
  EXPECT_EQ(canvas.at(5, 5), 0xff00ff00u) << "nothing touched the target";
  // Moving one card changes the layer, not the backdrop.
  DrawContext::FrameChange moved = frame(true, 104);
  EXPECT_TRUE(moved.drawn);
  EXPECT_TRUE(moved.layer);
  EXPECT_FALSE(moved.backdrop);
}

TEST_F(FrameTest, TheKeptLayerLooksLikeDrawingItAnew) {
  frame(false);  // changed: drawn directly
  std::vector<uint32_t> direct = pixels();
  frame(false);  // repeated: the layer is kept and copied
  std::vector<uint32_t> kept = pixels();
  ASSERT_EQ(direct.size(), kept.size());
  int worst = 0;
  for (size_t i = 0; i < direct.size(); i++) {
    for (int shift = 0; shift < 24; shift += 8) {
      worst = std::max(worst, std::abs(int(direct[i] >> shift & 255) - int(kept[i] >> shift & 255)));
    }
  }
  // Drawn anew, every layer's blend is rounded down on its own; the kept layer is
  // blended over the backdrop in one step: the text's edges may differ by three.
  EXPECT_LE(worst, 3) << "the translucent card, the half-white square and the text's edges";
  EXPECT_NE(canvas.at(5, 5), 0xff00ff00u);
}

TEST_F(FrameTest, ACallThatKeepsChangingIsDrawnBetweenKeptLayers) {
  // The pulsing square changes every frame; what is drawn under and over it is kept
  // from the second such frame on, and the picture stays what drawing anew gives.
  for (int pulse : {40, 90, 140, 190}) {
    DrawContext::FrameChange change = frame(false, 100, pulse);
    EXPECT_TRUE(change.layer);
    EXPECT_TRUE(change.drawn);
    std::vector<uint32_t> kept = pixels();
    DrawContext fresh;  // its first frame is drawn directly
    ASSERT_TRUE(fresh.loadFont(canvas.renderer, testFontPath()));
    fresh.resize(320, 180);
    frameIn(fresh, false, 100, pulse);
    std::vector<uint32_t> direct = pixels();
    int worst = 0;
    for (size_t i = 0; i < direct.size(); i++) {
      for (int shift = 0; shift < 24; shift += 8) {
        worst = std::max(worst, std::abs(int(direct[i] >> shift & 255) - int(kept[i] >> shift & 255)));
      }
    }
    EXPECT_LE(worst, 2) << "pulse " << pulse;
  }
  // A change elsewhere (the card moves) drops the kept layers: still the right picture.
  frame(false, 104, 200);
  std::vector<uint32_t> moved = pixels();
  DrawContext fresh;
  ASSERT_TRUE(fresh.loadFont(canvas.renderer, testFontPath()));
  fresh.resize(320, 180);
  frameIn(fresh, false, 104, 200);
  std::vector<uint32_t> direct = pixels();
  int worst = 0;
  for (size_t i = 0; i < direct.size(); i++) {
    for (int shift = 0; shift < 24; shift += 8) {
      worst = std::max(worst, std::abs(int(direct[i] >> shift & 255) - int(moved[i] >> shift & 255)));
    }
  }
  EXPECT_LE(worst, 2);
}

// The kept layers' memory, made a piece after each frame, changes no picture:
// whether a piece comes before its layer is kept or after (in use, left alone),
// every frame matches, bit for bit, a context that never made them ahead.
TEST_F(FrameTest, LayersMadeAheadDrawTheSamePictures) {
  struct Step {
    float cardX;
    int pulse;
    float pan;
  };
  // Drawn directly, then the kept layer over a backdrop that moves (composed anew
  // each frame) while the pieces are made, a pulse kept between layers, a move.
  const Step steps[] = {{100, -1, 0.0f},  {100, -1, 0.1f}, {100, -1, 0.2f}, {100, -1, 0.3f},
                        {100, -1, 0.4f},  {100, -1, 0.5f}, {100, -1, 0.6f}, {100, 40, 0.6f},
                        {100, 90, 0.6f},  {100, 140, 0.6f}, {104, -1, 0.6f}, {104, -1, 0.7f}};
  // Each context walks the steps alone: a texture one makes would count as new for
  // the other and change how its next frame is drawn.
  auto walk = [&](DrawContext& context, bool ahead, bool& allMade) {
    std::vector<std::vector<uint32_t>> frames;
    for (const Step& step : steps) {
      frameIn(context, false, step.cardX, step.pulse, step.pan);
      frames.push_back(pixels());
      if (ahead) {
        allMade = context.prepareKeptLayers();
      }
    }
    return frames;
  };
  bool allMade = false;
  std::vector<std::vector<uint32_t>> made = walk(draw, true, allMade);
  EXPECT_TRUE(allMade) << "every piece was made within these frames";
  DrawContext plain;
  ASSERT_TRUE(plain.loadFont(canvas.renderer, testFontPath()));
  plain.resize(320, 180);
  bool unused = false;
  std::vector<std::vector<uint32_t>> drawn = walk(plain, false, unused);
  for (size_t i = 0; i < std::size(steps); i++) {
    EXPECT_EQ(made[i], drawn[i]) << "frame " << i;
  }
}

TEST_F(FrameTest, ANewTextureRedrawsEvenWithTheSameCalls) {
  frame(true);
  EXPECT_FALSE(frame(true).drawn);
  // A picture made (or freed) elsewhere may have taken a drawn texture's address.
  const unsigned char white[4] = {255, 255, 255, 255};
  Texture other = draw.textureFromPixels(white, 1, 1, false);
  EXPECT_TRUE(frame(true).drawn);
  destroyTexture(other);
}

TEST_F(FrameTest, CoverShiftTellsHowFarThePicturesMoved) {
  DrawContext::Cover still{&picture, 1.1f, 0.0f, 0.0f, 1.0f};
  DrawContext::Cover panned{&picture, 1.1f, 0.5f, 0.0f, 1.0f};
  DrawContext::Cover fading{&picture, 1.1f, 0.0f, 0.0f, 0.5f};
  Texture none;
  DrawContext::Cover other{&none, 1.1f, 0.0f, 0.0f, 1.0f};
  EXPECT_EQ(draw.coverShift({still}, {still}), 0.0f);
  // The 2 x 1 picture covers 320 x 180 at 396 x 198 (zoom 1.1): 76 pixels of
  // overhang, so half a pan moves it by 19.
  EXPECT_NEAR(draw.coverShift({still}, {panned}), 19.0f, 0.01f);
  EXPECT_NEAR(draw.coverShift({still}, {fading}), 127.5f, 0.01f);
  EXPECT_EQ(draw.coverShift({still}, {other}), -1.0f);
  EXPECT_EQ(draw.coverShift({still}, {still, still}), -1.0f);
}

TEST_F(FrameTest, ABackdropPictureCutToTheWindowStillCoversIt) {
  frame(false);
  // Red on the left, blue on the right, darkened by the tint; nothing left green.
  uint32_t left = canvas.at(10, 170);
  uint32_t right = canvas.at(310, 170);
  EXPECT_GT(int(left & 255), 150);
  EXPECT_LT(int(left >> 16 & 255), 30);
  EXPECT_GT(int(right >> 16 & 255), 150);
  EXPECT_LT(int(right & 255), 30);
  EXPECT_EQ(canvas.countOther(0, 0, 320, 180, 0xff00ff00), 320 * 180);
}

}  // namespace
