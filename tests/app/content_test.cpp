// The window's half of the launcher content: pictures become textures (the later
// ones after the first frame), sounds are converted, broken files drop out.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <vector>

#include "app_fixture.h"

namespace {

// A width x height picture of one colour, written with a real encoder.
void writePicture(const std::string& path, int width, int height, uint8_t r, uint8_t g, uint8_t b, bool jpeg) {
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
  }
  int ok = jpeg ? stbi_write_jpg(path.c_str(), width, height, 3, pixels.data(), 95)
                : stbi_write_png(path.c_str(), width, height, 3, pixels.data(), width * 3);
  ASSERT_NE(ok, 0) << path;
}

using ContentTest = AppTest;

TEST_F(ContentTest, LaterPicturesArriveAfterTheFirstFrameAndBrokenOnesDropOut) {
  ASSERT_TRUE(makeFolders(dataDir() + "bg/") && makeFolders(dataDir() + "news/"));
  writePicture(dataDir() + "bg/a.png", 32, 18, 255, 0, 0, false);
  dir.write("data/bg/b.png", "not a picture");
  writePicture(dataDir() + "bg/c.png", 32, 18, 0, 0, 255, false);
  writePicture(dataDir() + "bg/d.png", 32, 18, 0, 255, 0, false);
  dir.write("data/bg/captions.txt", "c.png|Blue\n");
  dir.write("data/news/1.0.0.txt", "Title\nBody");
  writePicture(dataDir() + "news/1.0.0.jpg", 16, 9, 200, 200, 200, true);
  dir.write("data/news/2.0.0.txt", "No picture\n");
  App& a = makeApp();
  ASSERT_EQ(a.backgrounds.size(), 4u) << "the ones not decoded yet count until they fail";
  EXPECT_TRUE(a.backgrounds[3].picture) << "the last slide, which the slideshow opens by fading out, is there";
  EXPECT_TRUE(a.backgrounds[0].picture) << "the first, which shows 20 ms into that fade, is there too";
  EXPECT_FALSE(a.backgrounds[2].picture) << "the others follow after the first frame";

  a.finishPictures();
  ASSERT_EQ(a.backgrounds.size(), 3u);
  EXPECT_EQ(a.backgrounds[1].caption, "Blue");
  for (const Background& b : a.backgrounds) {
    EXPECT_TRUE(b.picture);
    EXPECT_TRUE(b.picture.opaque);
  }
  ASSERT_EQ(a.news.size(), 2u);
  EXPECT_EQ(a.news[0].name, "2.0.0");
  EXPECT_FALSE(a.news[0].picture);
  EXPECT_TRUE(a.news[1].picture);
}

TEST_F(ContentTest, ASlideStillDecodingIsWaitedFor) {
  ASSERT_TRUE(makeFolders(dataDir() + "bg/"));
  writePicture(dataDir() + "bg/a.png", 32, 18, 255, 0, 0, false);
  writePicture(dataDir() + "bg/b.png", 32, 18, 0, 0, 255, false);
  writePicture(dataDir() + "bg/c.png", 32, 18, 0, 255, 0, false);
  App& a = makeApp();
  a.slide = 1;  // not decoded at start
  a.time = 5;
  a.drawFrame();
  EXPECT_TRUE(a.backgrounds[1].picture);
  // The blue slide covers the window (under the shading), not the dark fill.
  uint32_t c = canvas.at(640, 300);
  EXPECT_GT(int(c >> 16 & 255), 100) << std::hex << c;
  EXPECT_LT(int(c & 255), 30);
}

TEST_F(ContentTest, TheOpeningFadeHasBothItsSlidesFromTheFirstFrame) {
  ASSERT_TRUE(makeFolders(dataDir() + "bg/"));
  writePicture(dataDir() + "bg/a.png", 32, 18, 255, 0, 0, false);
  writePicture(dataDir() + "bg/b.png", 32, 18, 0, 0, 255, false);
  writePicture(dataDir() + "bg/c.png", 32, 18, 0, 255, 0, false);
  App& a = makeApp();
  EXPECT_TRUE(a.backgrounds[0].picture) << "decoded before the first frame: the fade never waits for it";
  EXPECT_FALSE(a.backgrounds[1].picture);
  a.time = 0.001;  // the green last slide fades out over the red first one
  a.drawFrame();
  uint32_t c = canvas.at(640, 300);
  EXPECT_GT(int(c >> 8 & 255), 100) << std::hex << c;
  a.time = 1.0;  // half way: the red one shows
  a.drawFrame();
  c = canvas.at(640, 300);
  EXPECT_GT(int(c & 255), 60) << std::hex << c;
  EXPECT_GT(int(c >> 8 & 255), 60) << std::hex << c;
}

TEST_F(ContentTest, SoundsAreConvertedToTheDevice) {
  // A mono 8-bit 22,050 Hz WAV: SDL converts it to the device's 16-bit stereo 44.1 kHz.
  std::string wav;
  auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t samples = 2205;
  wav = "RIFF";
  u32(36 + samples);
  wav += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(22050);
  u32(22050);
  u16(1);
  u16(8);
  wav += "data";
  u32(samples);
  wav.append(samples, char(0x90));
  dir.write("data/sounds/click.wav", wav);
  dir.write("data/sounds/back.wav", "RIFF broken");
  App& a = makeApp();
  ASSERT_NE(a.audioDevice, 0u) << "the dummy audio driver gives a device";
  EXPECT_EQ(a.audioSpec.freq, 44100);
  EXPECT_EQ(a.audioSpec.channels, 2);
  // 0.1 s at 44.1 kHz, 2 channels, 2 bytes: about 17,640 bytes.
  EXPECT_NEAR(double(a.clickSound.bytes.size()), 17640.0, 400.0);
  EXPECT_TRUE(a.backSound.bytes.empty());
  a.playClick();
  EXPECT_GT(SDL_GetQueuedAudioSize(a.audioDevice), 0u);
  a.playBack();  // nothing to play: the click goes on
  EXPECT_GT(SDL_GetQueuedAudioSize(a.audioDevice), 0u);
}

}  // namespace
