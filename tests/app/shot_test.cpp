// Whole screens through the launcher's screenshot mode: the real program under
// SDL's offscreen driver and software renderer, one run per screen. The pictures
// stay in build/screenshots/ for people to look at; the checks here sample the
// places that show whether the layout is right.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "support/temp_dir.h"
#include "ui_fixture.h"

namespace {

using Surface = std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>;

struct Shot {
  int exitCode = -1;
  Surface picture{nullptr, SDL_FreeSurface};
};

int red(uint32_t c) { return int(c & 255); }
int green(uint32_t c) { return int(c >> 8 & 255); }
int blue(uint32_t c) { return int(c >> 16 & 255); }

class ShotTest : public ::testing::Test {
 protected:
  ShotTest() {
    testEnvironment();
    (void)makeFolders(shotFolder());
  }

  static std::string shotFolder() { return std::string(QM_BINARY_DIR) + "/screenshots/"; }

  // The shipped content when it is there; the test font alone otherwise.
  std::string fullData() {
    std::string shipped = std::string(QM_SOURCE_DIR) + "/launcher-data/";
    if (fileExists(shipped + "font.ttf")) {
      return shipped;
    }
    return fontOnlyData();
  }
  std::string fontOnlyData() {
    std::string bytes;
    EXPECT_TRUE(readFile(testFontPath(), bytes, 64 * kFileMiB));
    dir.write("bare/font.ttf", bytes);
    return dir.path() + "bare/";
  }

  // Runs the launcher until it has written its screenshot and quit.
  Shot run(const std::string& name, const std::string& data,
           std::vector<std::pair<std::string, std::string>> variables = {}) {
    std::string path = shotFolder() + name + ".bmp";
    (void)platform::removeFile(path);
    platform::ProcessOptions options;
    options.program = std::string(QM_BINARY_DIR) + "/quillmark-launcher";
    options.folder = dir.path();
    options.setVariables = {{"SDL_VIDEODRIVER", "offscreen"},
                            {"SDL_AUDIODRIVER", "dummy"},
                            {"SDL_RENDER_DRIVER", "software"},
                            {"QM_LAUNCHER_DATA", data},
                            {"QM_LAUNCHER_PREFS", dir.path() + "prefs-" + name + "/"},
                            {"QM_GAME_RUN", dir.path() + "game-" + name + "/"},
                            {"QM_UPDATE_BASE", "http://127.0.0.1:1/pc/"},
                            {"QM_LAUNCHER_SLIDE", "0"},
                            {"QM_LAUNCHER_SHOT", path},
                            {"QM_LAUNCHER_SHOT_AT", "1"}};
    for (auto& v : variables) {
      bool replaced = false;
      for (auto& existing : options.setVariables) {
        if (existing.first == v.first) {
          existing.second = v.second;
          replaced = true;
        }
      }
      if (!replaced) {
        options.setVariables.push_back(std::move(v));
      }
    }
    options.removeVariables = {"QM_LAUNCHER_SCREEN", "QM_LAUNCHER_FOCUS", "QM_LAUNCHER_SIZE", "QM_GAME_EXE"};
    Shot shot;
    platform::Process process;
    int error = 0;
    if (!platform::startProcess(options, process, error)) {
      ADD_FAILURE() << "can't start the launcher: " << platform::systemErrorText(error);
      return shot;
    }
    if (!process.wait(60000)) {
      ADD_FAILURE() << "the launcher didn't quit after its screenshot";
      return shot;
    }
    shot.exitCode = process.lastEnd().code;
    shot.picture.reset(SDL_LoadBMP(path.c_str()));
    if (shot.picture) {
      shot.picture.reset(SDL_ConvertSurfaceFormat(shot.picture.get(), SDL_PIXELFORMAT_RGBA32, 0));
    }
    return shot;
  }

  // The pixel as 0xAABBGGRR.
  static uint32_t at(const Shot& s, int x, int y) {
    const SDL_Surface* p = s.picture.get();
    const uint8_t* px = static_cast<const uint8_t*>(p->pixels) + y * p->pitch + x * 4;
    return uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16 | 0xff000000u;
  }
  // Pixels in the rectangle brighter than the threshold on every channel (text on dark ground).
  static int bright(const Shot& s, int x, int y, int w, int h, int threshold = 200) {
    int n = 0;
    for (int j = y; j < y + h; j++) {
      for (int i = x; i < x + w; i++) {
        uint32_t c = at(s, i, j);
        n += red(c) > threshold && green(c) > threshold && blue(c) > threshold ? 1 : 0;
      }
    }
    return n;
  }
  // Pixels in the rectangle that are clearly red (the Settings note, error texts).
  static int reddish(const Shot& s, int x, int y, int w, int h) {
    int n = 0;
    for (int j = y; j < y + h; j++) {
      for (int i = x; i < x + w; i++) {
        uint32_t c = at(s, i, j);
        n += red(c) > 120 && red(c) > 2 * green(c) && red(c) > 2 * blue(c) ? 1 : 0;
      }
    }
    return n;
  }

  TempDir dir;
};

TEST_F(ShotTest, HomeWithNews) {
  Shot s = run("home", fullData());
  ASSERT_EQ(s.exitCode, 0);
  ASSERT_TRUE(s.picture);
  ASSERT_EQ(s.picture->w, 1280);
  ASSERT_EQ(s.picture->h, 720);
  uint32_t play = at(s, 500, 640);  // inside the focused play button, clear of its label
  EXPECT_GT(green(play), red(play) + 40) << std::hex << play;
  EXPECT_GT(green(play), blue(play) + 40);
  EXPECT_GT(bright(s, 470, 574, 340, 4), 300) << "the focus glow frames the play button";
  EXPECT_GT(bright(s, 64, 610, 250, 22), 50) << "the status line";
  EXPECT_GT(bright(s, 250, 20, 400, 30), 20) << "the tabs";
  EXPECT_GT(bright(s, 40, 672, 300, 36), 30) << "the hint bar";
  if (fullData() == std::string(QM_SOURCE_DIR) + "/launcher-data/") {
    EXPECT_GT(bright(s, 64, 452, 300, 24), 40) << "the first news card's summary";
  }
}

TEST_F(ShotTest, HomeWithoutNewsAtFullHd) {
  Shot s = run("home-no-news-1080", fontOnlyData(), {{"QM_LAUNCHER_SIZE", "1920x1080"}});
  ASSERT_EQ(s.exitCode, 0);
  ASSERT_TRUE(s.picture);
  ASSERT_EQ(s.picture->w, 1920);
  ASSERT_EQ(s.picture->h, 1080);
  // "No news yet" centred at (640, 470) logical: (960, 705) in pixels.
  EXPECT_GT(bright(s, 860, 705, 200, 30, 150), 30);
  EXPECT_EQ(bright(s, 80, 630, 500, 150, 150), 0) << "no cards";
  uint32_t play = at(s, 750, 960);
  EXPECT_GT(green(play), red(play) + 40);
}

TEST_F(ShotTest, QuitDialog) {
  Shot s = run("dialog", fullData(), {{"QM_LAUNCHER_SCREEN", "quit"}});
  ASSERT_EQ(s.exitCode, 0);
  ASSERT_TRUE(s.picture);
  // Panel 350..930 x 295..425, face 0xc6c6c6.
  EXPECT_EQ(at(s, 400, 360), 0xffc6c6c6u);
  EXPECT_EQ(at(s, 900, 300), 0xffc6c6c6u);
  EXPECT_NE(at(s, 340, 360), 0xffc6c6c6u);
  // Two buttons: Quit (focused) and Cancel.
  uint32_t quit = at(s, 470, 380);
  uint32_t cancel = at(s, 660, 380);
  EXPECT_NE(quit, cancel);
  EXPECT_EQ(bright(s, 1000, 672, 232, 30), 0) << "no version line under a dialog";
}

TEST_F(ShotTest, SettingsWithAndWithoutAGameFolder) {
  Shot without = run("settings-no-game", fullData(), {{"QM_LAUNCHER_SCREEN", "settings"}});
  ASSERT_EQ(without.exitCode, 0);
  ASSERT_TRUE(without.picture);
  EXPECT_EQ(at(without, 360, 110), 0xffc6c6c6u) << "the panel";
  EXPECT_GT(reddish(without, 650, 142, 250, 22), 20) << "the Not saved note";

  (void)makeFolders(dir.path() + "game-settings-game/");
  Shot with = run("settings-game", fullData(), {{"QM_LAUNCHER_SCREEN", "settings"}});
  ASSERT_EQ(with.exitCode, 0);
  ASSERT_TRUE(with.picture);
  EXPECT_EQ(reddish(with, 650, 142, 250, 22), 0);
  // The first row (a slider) is focused: its outline is drawn in the focus colour.
  uint32_t outline = at(with, 379, 190);
  EXPECT_GT(red(outline), 200) << std::hex << outline;
  EXPECT_GT(green(outline), 200);
}

TEST_F(ShotTest, LaunchSplash) {
  Shot s = run("launch", fullData(), {{"QM_LAUNCHER_SCREEN", "launch"}, {"QM_LAUNCHER_SHOT_AT", "0.3"}});
  ASSERT_EQ(s.exitCode, 0);
  ASSERT_TRUE(s.picture);
  uint32_t bar = at(s, 450, 428);
  EXPECT_GT(green(bar), 150) << "the bar is more than half full 1.7 s into the splash";
  EXPECT_EQ(at(s, 830, 428) & 0xffffff, 0x282828u) << "and not yet full";
  EXPECT_GT(bright(s, 500, 380, 280, 24), 30) << "Starting the game with path tracing";
  EXPECT_EQ(bright(s, 40, 672, 300, 36), 0) << "no hint bar on the splash";
}

TEST_F(ShotTest, MissingFontEndsStartUp) {
  std::string empty = dir.path() + "empty/";
  (void)makeFolders(empty);
  Shot s = run("never", empty);
  EXPECT_EQ(s.exitCode, 1);
  EXPECT_FALSE(s.picture);
}

}  // namespace
