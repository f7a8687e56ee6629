// Whole screens through the launcher's screenshot mode: the real program under
// SDL's offscreen driver and software renderer, one run per screen. The pictures
// stay in build/screenshots/ for people to look at; the checks here sample the
// places that show whether the layout is right.
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/draw.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "support/http_server.h"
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

  // The shipped content with the news replaced by these articles (name -> text).
  std::string dataWithNews(const std::vector<std::pair<std::string, std::string>>& articles) {
    std::string data = dir.path() + "news-data/";
    std::filesystem::copy(std::string(QM_SOURCE_DIR) + "/launcher-data/", data,
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(data + "news/");
    for (const auto& a : articles) {
      dir.write("news-data/news/" + a.first + ".txt", a.second);
    }
    return data;
  }

  // Pixels in the rectangle near colour (every channel within 24).
  static int near(const Shot& s, int x, int y, int w, int h, uint32_t colour) {
    int n = 0;
    for (int j = y; j < y + h; j++) {
      for (int i = x; i < x + w; i++) {
        uint32_t c = at(s, i, j);
        n += std::abs(red(c) - red(colour)) < 24 && std::abs(green(c) - green(colour)) < 24 &&
                     std::abs(blue(c) - blue(colour)) < 24
                 ? 1
                 : 0;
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

// The site answered, but not with a manifest signed by this build's key: Home says
// so (an orange dot, the reason under the line) rather than "offline".
TEST_F(ShotTest, HomeSaysTheUpdateSitesAnswerWasRefused) {
  HttpServer site;
  site.addFile("/pc/latest.json", R"({"body":"{\"windows\":{}}","sig":"00"})", "application/json");
  dir.write("game-home-refused/MinecraftQuillmark.exe", "game");
  dir.write("game-home-refused/qm-installed.json", R"({"version":"1.1.0","files":[]})");
  Shot s = run("home-refused", fullData(), {{"QM_UPDATE_BASE", site.url("/pc/")}, {"QM_LAUNCHER_SHOT_AT", "2"}});
  ASSERT_EQ(s.exitCode, 0);
  ASSERT_TRUE(s.picture);
  EXPECT_EQ(site.requestCount("/pc/latest.json"), 1) << "the check asked the site";
  // Two lines of reason: the block rises (dot at 592..600) to stay clear of the hint bar.
  uint32_t dot = at(s, 52, 596);
  EXPECT_GT(red(dot), 200) << std::hex << dot;
  EXPECT_GT(green(dot), 120) << std::hex << dot;
  EXPECT_LT(blue(dot), 100) << std::hex << dot;
  EXPECT_GT(bright(s, 64, 584, 300, 22), 50) << "the status line, raised";
  EXPECT_GT(near(s, 64, 608, 380, 44, 0xffaaaaaa), 40) << "the reason under it";
  EXPECT_EQ(near(s, 64, 656, 380, 12, 0xffaaaaaa), 0) << "clear of the hint bar";
  uint32_t play = at(s, 500, 640);
  EXPECT_GT(green(play), red(play) + 40) << "the play button, as ever";

  // An update that was cut off, with the answer that would finish it refused.
  dir.write("game-home-refused-marked/MinecraftQuillmark.exe", "game");
  dir.write("game-home-refused-marked/qm-installed.json", R"({"version":"1.1.0","files":[]})");
  dir.write("game-home-refused-marked/qm-updating.json", R"({"version":"1.2.0","files":[]})");
  Shot marked =
      run("home-refused-marked", fullData(), {{"QM_UPDATE_BASE", site.url("/pc/")}, {"QM_LAUNCHER_SHOT_AT", "2"}});
  ASSERT_EQ(marked.exitCode, 0);
  ASSERT_TRUE(marked.picture);
  EXPECT_GT(bright(marked, 64, 584, 300, 22), 50);
  EXPECT_GT(near(marked, 64, 608, 380, 44, 0xffaaaaaa), 40);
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

// A long article: headings, items and paragraphs well past one screen.
std::string longArticle(const std::string& title) {
  std::string text = title + "\nAdded:\n";
  for (int i = 0; i < 40; i++) {
    text += "- Item number " + std::to_string(i) + " of a long list of changes\n";
  }
  text += "\nFixed:\nA closing paragraph after the list.\n";
  return text;
}

TEST_F(ShotTest, NewsFirstAndLastArticleScrolled) {
  std::string data =
      dataWithNews({{"1.0.0", longArticle("Newest")}, {"0.9.0", "Middle\nShort."}, {"0.8.0", longArticle("Oldest")}});
  Shot first = run("news-first", data, {{"QM_LAUNCHER_SCREEN", "news"}});
  ASSERT_EQ(first.exitCode, 0);
  ASSERT_TRUE(first.picture);
  EXPECT_GT(bright(first, 940, 106, 80, 24, 180), 20) << "Older > at full strength";
  EXPECT_EQ(bright(first, 258, 106, 80, 24, 180), 0) << "< Newer dimmed on the newest";
  EXPECT_GT(near(first, 230, 164, 100, 20, colour::Green), 10) << "the green heading on the first line";
  EXPECT_GT(near(first, 234, 198, 6, 6, colour::Green), 20) << "the first item's bullet";
  EXPECT_GT(near(first, 1057, 168, 8, 30, 0xffdcdcdc), 40) << "the scrollbar thumb at the top";
  EXPECT_GT(near(first, 628, 640, 24, 20, colour::Yellow), 20) << "the more-below triangle";
  EXPECT_EQ(bright(first, 200, 648, 880, 10, 150), 0) << "text is clipped above the card's foot";

  Shot last = run("news-last-scrolled", data,
                  {{"QM_LAUNCHER_SCREEN", "news"}, {"QM_LAUNCHER_NEWS", "2"}, {"QM_LAUNCHER_SCROLL", "100000"}});
  ASSERT_EQ(last.exitCode, 0);
  ASSERT_TRUE(last.picture);
  EXPECT_GT(bright(last, 258, 106, 80, 24, 180), 20) << "< Newer at full strength";
  EXPECT_EQ(bright(last, 940, 106, 80, 24, 180), 0) << "Older > dimmed on the oldest";
  EXPECT_GT(near(last, 1057, 600, 8, 40, 0xffdcdcdc), 40) << "the thumb at the bottom";
  EXPECT_EQ(near(last, 628, 640, 24, 20, colour::Yellow), 0) << "no triangle at the end";
  EXPECT_GT(near(last, 230, 560, 200, 90, colour::Yellow), 10) << "the yellow Fixed heading near the end";
}

TEST_F(ShotTest, Mods) {
  Shot s = run("mods", fullData(), {{"QM_LAUNCHER_SCREEN", "mods"}});
  ASSERT_EQ(s.exitCode, 0);
  ASSERT_TRUE(s.picture);
  // Intro of two lines: the cards start at 170 + 46 = 216 and come 138 apart.
  for (int k = 0; k < 3; k++) {
    int e = 216 + 138 * k;
    EXPECT_GT(near(s, 350, e + 20, 120, 20, colour::Yellow), 20) << "title of card " << k;
    EXPECT_GT(bright(s, 960, e + 20, 72, 20, 120), 10) << "Planned on card " << k;
    EXPECT_EQ(at(s, 249, e + 27), 0xff373737u) << "the icon frame's top-left edge on card " << k;
  }
}

TEST_F(ShotTest, AccountSignedOutAndSkinSignedOut) {
  Shot account = run("account-signed-out", fullData(), {{"QM_LAUNCHER_SCREEN", "account"}});
  ASSERT_EQ(account.exitCode, 0);
  ASSERT_TRUE(account.picture);
  EXPECT_EQ(at(account, 300, 120), 0xffc6c6c6u) << "the panel";
  EXPECT_EQ(at(account, 450, 570), colour::ButtonFill) << "Back at y 556";
  EXPECT_EQ(at(account, 450, 470), 0xffc6c6c6u) << "no third button";
  EXPECT_GT(near(account, 360, 250, 560, 80, 0xff505050), 50) << "the second paragraph in the secondary colour";

  Shot skin = run("skin-signed-out", fullData(), {{"QM_LAUNCHER_SCREEN", "skin"}, {"HOME", dir.path() + "nohome"}});
  ASSERT_EQ(skin.exitCode, 0);
  ASSERT_TRUE(skin.picture);
  EXPECT_EQ(at(skin, 100, 190), 0xff887c70u) << "the preview box";
  EXPECT_GT(near(skin, 250, 262, 60, 60, 0xff3c3c3c), 20) << "the spinner where the figure would be";
  EXPECT_GT(near(skin, 100, 412, 360, 22, 0xff303030), 30) << "Sign in to change your Java skin.";
  EXPECT_EQ(at(skin, 530, 110), 0xffc6c6c6u) << "the right panel";
}

TEST_F(ShotTest, BandsReachTheEdgesOfATallWindow) {
  Shot s = run("home-1280x1024", fullData(), {{"QM_LAUNCHER_SIZE", "1280x1024"}});
  ASSERT_EQ(s.exitCode, 0);
  ASSERT_TRUE(s.picture);
  ASSERT_EQ(s.picture->h, 1024);
  // The canvas sits 152 pixels down; both bands must cover the strips beyond it:
  // the band's fill (0x34, 0x46, 0x50 at 84%) leaves little of the picture behind.
  auto banded = [&](int x, int y) {
    uint32_t c = at(s, x, y);
    return std::abs(red(c) - 0x34) < 45 && std::abs(green(c) - 0x46) < 45 && std::abs(blue(c) - 0x50) < 45;
  };
  for (int x : {40, 640, 1240}) {
    EXPECT_TRUE(banded(x, 2)) << "above the top bar at x " << x << ": " << std::hex << at(s, x, 2);
    EXPECT_TRUE(banded(x, 1021)) << "below the hint bar at x " << x << ": " << std::hex << at(s, x, 1021);
  }
}

TEST_F(ShotTest, MissingFontEndsStartUp) {
  std::string empty = dir.path() + "empty/";
  (void)makeFolders(empty);
  Shot s = run("never", empty);
  EXPECT_EQ(s.exitCode, 1);
  EXPECT_FALSE(s.picture);
}

}  // namespace

namespace {

// Quitting a few frames in ends the process while the update check's thread (started
// after the first frame) is still loading the web library and setting TLS up: that
// must not bring the exiting process down.
TEST_F(ShotTest, QuittingWhileTheUpdateCheckStartsExitsCleanly) {
  const char* quitAt[] = {"0.01", "0.02", "0.04", "0.07"};
  for (int i = 0; i < 12; i++) {
    Shot s = run("quit-at-once", fontOnlyData(),
                 {{"QM_LAUNCHER_SHOT_AT", quitAt[i % 4]}, {"QM_UPDATE_BASE", "https://127.0.0.1:1/pc/"}});
    EXPECT_EQ(s.exitCode, 0) << "run " << i;
    EXPECT_TRUE(s.picture) << "run " << i;
  }
}

}  // namespace
