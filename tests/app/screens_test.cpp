// The screens drawn in-process on a software renderer, in the states the launcher
// meets only with jobs running: the Account screen through a whole sign-in at the
// loopback stand-ins, the Skin screen signed in and with a long list, the Progress
// and Files panels in each phase; plus the figure preview, the face pictures and
// the screens' input rules. Pictures go to build/screenshots/ for people to look
// at; the checks sample the places that prove the layout.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_fixture.h"
#include "content/content.h"
#include "i18n/i18n.h"
#include "net/web.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "support/account_services.h"

namespace {

// Colours are packed with red in the lowest byte, then green, blue and alpha. kError, 0xff1e28aa,
// is therefore red 170, green 40 and blue 30, a dark red.
int red(uint32_t c) { return int(c & 255); }
int green(uint32_t c) { return int(c >> 8 & 255); }
int blue(uint32_t c) { return int(c >> 16 & 255); }

// Adds picture keeping and pixel counting to AppTest. Tests bring the App into a state, let frames
// run, and then sample the canvas or compare item labels and positions. The shortened retry step
// is a global setting, so TearDown puts 250 back for the tests that follow.
class ScreensTest : public AppTest {
 protected:
  void SetUp() override { setRetryStepForTesting(1); }
  void TearDown() override {
    AppTest::TearDown();
    setRetryStepForTesting(250);
  }

  // Keeps what the canvas shows as build/screenshots/<name>.png.
  void keep(const std::string& name) {
    // The folder lies in the build tree, not in the test's own data folder, so the pictures are
    // still there after the run.
    std::string folder = std::string(QM_BINARY_DIR) + "/screenshots/";
    (void)makeFolders(folder);
    canvas.savePng(folder + name + ".png");
  }
  void shot(const std::string& name) {
    // Draws the App's current state once more before saving. Panels drawn by hand with
    // drawJobScreen go straight to keep(), as drawing a frame here would replace them.
    app->drawFrame();
    keep(name);
  }
  // Frames enough for glows and scrolling to settle.
  void settle(int frames = 40) {
    for (int i = 0; i < frames; i++) {
      frame();
    }
  }
  // Pixels in the rectangle within 24 of colour on every channel.
  int near(int x, int y, int w, int h, uint32_t colour) const {
    int n = 0;
    for (int j = y; j < y + h; j++) {
      for (int i = x; i < x + w; i++) {
        uint32_t c = canvas.at(i, j);
        n += std::abs(red(c) - red(colour)) < 24 && std::abs(green(c) - green(colour)) < 24 &&
                     std::abs(blue(c) - blue(colour)) < 24
                 ? 1
                 : 0;
      }
    }
    return n;
  }
  std::vector<std::string> labels(int screen) const {
    std::vector<std::string> out;
    for (const MenuItem& item : app->items[screen]) {
      out.push_back(item.labelText());
    }
    return out;
  }
  // Exact tops are compared, which shows that the buttons stay anchored at the bottom whatever
  // their number.
  std::vector<float> tops(int screen) const {
    std::vector<float> out;
    for (const MenuItem& item : app->items[screen]) {
      out.push_back(item.y);
    }
    return out;
  }
  // Chooses an item on the current screen without walking there by key. The index is the position
  // in that screen's item list, which changes with the state: on the Account screen 0 is Sign In,
  // Open the Website or Change Skin.
  void focusAndSelect(int index) {
    app->focus[app->screen] = index;
    app->activate();
  }
};

// The text and panel colours that near() and at() look for, in the packed order described above.
// They have to match what the screens draw with.
constexpr uint32_t kBody = 0xff303030;
constexpr uint32_t kSecondary = 0xff505050;
constexpr uint32_t kError = 0xff1e28aa;
constexpr uint32_t kAddress = 0xffaa5a1e;
constexpr uint32_t kSuccess = 0xff287828;
constexpr uint32_t kPanel = 0xffc6c6c6;

// ---------------------------------------------------------------------------
// Account

TEST_F(ScreensTest, AccountScreenThroughASignIn) {
  App& a = makeApp();
  AccountSetup setup = standInAccount();
  standIns->setProfile("Quillbert", "0123456789abcdef0123456789abcdef");
  standIns->setActiveSkin(standin::skinPng(5), "CLASSIC");
  // The App's account is replaced before its screen is opened, so each sign-in below talks to the
  // loopback services. ::Account is the class, while App::Account is the number of the screen.
  a.account = ::Account(setup);
  // With false the screen opens without starting a sign-in. The waiting test further down passes
  // true and is at once in RequestingCode.
  a.openAccount(false);
  settle();
  EXPECT_EQ(labels(App::Account), (std::vector<std::string>{"Sign In with Microsoft", "Back"}));
  EXPECT_EQ(tops(App::Account), (std::vector<float>{506, 556}));
  EXPECT_GT(near(360, 250, 560, 80, kSecondary), 50) << "the second paragraph";

  // Declined on Microsoft's page: Failed, with the reason in red and no Try Again.
  standIns->scriptPolls({"authorization_declined"});
  // The answers to the polls are set up before this starts the sign-in, so the first poll already
  // gets the refusal.
  focusAndSelect(0);
  ASSERT_TRUE(runUntil([&] { return a.account.status().state == AccountState::Failed; }));
  settle(5);
  shot("account-failed");
  EXPECT_EQ(labels(App::Account), (std::vector<std::string>{"Sign In with Microsoft", "Back"}));
  EXPECT_EQ(tops(App::Account), (std::vector<float>{506, 556}));
  EXPECT_GT(near(300, 340, 680, 100, kError), 30) << "the failure in the error colour";
  EXPECT_EQ(a.focus[App::Account], 0);

  // The code: the address without its scheme, the box, the countdown.
  standIns->holdPolls();
  // The polls stay unanswered from here on, which keeps the code on screen for as long as the
  // checks need it.
  focusAndSelect(0);
  ASSERT_TRUE(runUntil([&] { return a.account.status().state == AccountState::ShowingCode; }));
  settle(5);
  shot("account-code");
  EXPECT_EQ(labels(App::Account), (std::vector<std::string>{"Open the Website", "Copy the Code", "Cancel"}));
  // Three buttons need one more place than two. The stack grows upwards by 50 to 456, and the last
  // button stays at 556.
  EXPECT_EQ(tops(App::Account), (std::vector<float>{456, 506, 556}));
  EXPECT_GT(near(440, 207, 400, 34, kAddress), 40) << "microsoft.com/link under the first line";
  std::string code = a.account.status().code;
  // The box is the code's width at size 48 plus 80, but at least 300, and centred on 640. At 300
  // wide its left edge is at 640 - 150 = 490. Adding 0.5 before the floor rounds to the nearest
  // whole pixel.
  float w = std::max(300.0f, a.draw.measure(code, 48) + 80);
  int left = int(std::floor(640 - w / 2 + 0.5f));
  EXPECT_EQ(canvas.at(left, 300), 0xff373737u) << "the code box's left edge";
  // Two pixels further left the plain panel has to show, so the edge is where the sum puts it and
  // not merely somewhere near.
  EXPECT_EQ(canvas.at(left - 2, 300), kPanel);
  EXPECT_GT(near(360, 372, 560, 22, kSecondary), 30) << "the countdown";
  EXPECT_EQ(near(360, 372, 560, 22, kSuccess), 0);

  focusAndSelect(1);  // Copy the Code
  frame();
  shot("account-code-copied");
  EXPECT_GT(near(360, 372, 560, 22, kSuccess), 30) << "Code copied.";
  EXPECT_EQ(near(360, 372, 560, 22, kSecondary), 0) << "in place of the countdown";
  // Moving the clock by hand past the two seconds saves the test from waiting for them.
  a.time += 2.1;
  frame();
  EXPECT_GT(near(360, 372, 560, 22, kSecondary), 30) << "the countdown is back after two seconds";

  // Cancel goes back to the start.
  focusAndSelect(2);
  // Cancelling isn't finished when activate() returns, so the test runs on until the state has
  // changed.
  ASSERT_TRUE(runUntil([&] { return a.account.status().state == AccountState::SignedOut; }));
  EXPECT_EQ(labels(App::Account), (std::vector<std::string>{"Sign In with Microsoft", "Back"}));

  // Approved: signed in with the name, and the badge's head comes from the skin.
  focusAndSelect(0);
  ASSERT_TRUE(runUntil([&] { return a.account.status().state == AccountState::ShowingCode; }));
  // Approval comes only once the code is showing, the point at which a player could enter it.
  standIns->approve();
  // Being signed in isn't enough, because the head is made from the skin and can arrive later. The
  // checks below need both.
  ASSERT_TRUE(runUntil([&] { return a.account.isSignedIn() && a.accountHead; })) << a.account.status().message;
  settle(5);
  shot("account-signed-in");
  EXPECT_EQ(labels(App::Account), (std::vector<std::string>{"Change Skin", "Done", "Sign Out"}));
  EXPECT_GT(near(500, 190, 280, 34, kSuccess), 40) << "the name";
  EXPECT_EQ(a.accountHead.width, 8);

  focusAndSelect(0);  // Change Skin
  EXPECT_EQ(a.screen, App::Skin);
  // The account prompt in the hint bar leads from the Skin screen back here, where Sign Out is the
  // third item.
  a.hintAction(HintAccount);
  EXPECT_EQ(a.screen, App::Account);
  focusAndSelect(2);  // Sign Out
  ASSERT_TRUE(runUntil([&] { return a.account.status().state == AccountState::SignedOut; }));
  EXPECT_EQ(labels(App::Account), (std::vector<std::string>{"Sign In with Microsoft", "Back"}));
  EXPECT_TRUE(standIns->problems().empty());
}

TEST_F(ScreensTest, AccountWaitingShowsTheSpinnerAndWhatItAsks) {
  App& a = makeApp();
  AccountSetup setup = standInAccount();
  // The delay is set before the sign-in starts. It holds back the answer with the code, so the
  // state stays RequestingCode while three frames and the picture are drawn.
  standIns->server().setDelay(standin::kDeviceCodePath, 3000);
  a.account = ::Account(setup);
  a.openAccount(true);
  ASSERT_EQ(a.account.status().state, AccountState::RequestingCode);
  settle(3);
  shot("account-requesting");
  EXPECT_EQ(labels(App::Account), (std::vector<std::string>{"Cancel"}));
  // A single button takes the bottom place, 556, not the top of the stack.
  EXPECT_EQ(tops(App::Account), (std::vector<float>{556}));
  EXPECT_GT(near(610, 250, 60, 60, 0xff3c3c3c), 20) << "the spinner around (640, 280)";
  EXPECT_GT(near(400, 332, 480, 22, kBody), 30) << "Asking Microsoft for a code…";
  // Cancels the sign-in, which is still waiting for the delayed answer.
  focusAndSelect(0);
}

// ---------------------------------------------------------------------------
// Skin

TEST_F(ScreensTest, SkinScreenSignedInWithASkin) {
  App& a = makeApp();
  AccountSetup setup = standInAccount();
  standIns->setProfile("Quillbert", "0123456789abcdef0123456789abcdef");
  standIns->setActiveSkin(standin::skinPng(9), "CLASSIC");
  a.account = ::Account(setup);
  // No code has to be approved here: as long as the polls aren't held, the loopback services let
  // the sign-in run through.
  a.account.signInNew();
  ASSERT_TRUE(runUntil([&] { return a.account.isSignedIn() && a.accountHead; })) << a.account.status().message;
  a.openSkinScreen();
  settle();
  shot("skin-signed-in");
  ASSERT_TRUE(a.pickedTexture);
  EXPECT_TRUE(a.showingAccountSkin);
  // The colour of the empty box is the reference for the next three samples. The two body points
  // must differ from it, and the gap halfway between them, at x 280, must equal it.
  EXPECT_EQ(canvas.at(100, 190), 0xff887c70u) << "the box around the figures";
  EXPECT_NE(canvas.at(215, 279), 0xff887c70u) << "the front figure's body";
  EXPECT_NE(canvas.at(345, 279), 0xff887c70u) << "the back figure's body";
  EXPECT_EQ(canvas.at(280, 300), 0xff887c70u) << "between the front and the back figure";
  EXPECT_GT(near(200, 116, 160, 30, colour::Text), 40) << "the name as the title";
  // Item 1 is Upload and item 2 is Reset. The picture shown is the account's own skin, so there is
  // nothing to upload but something to reset.
  EXPECT_FALSE(a.items[App::Skin][1].isEnabled()) << "nothing new to upload";
  EXPECT_TRUE(a.items[App::Skin][2].isEnabled());
  EXPECT_EQ(canvas.at(100, 550), colour::DisabledFill);
}

// Writes count skin pictures into the launcher's own skins folder, newest last.
std::vector<std::string> writeSkins(int count) {
  std::vector<std::string> paths;
  std::string folder = prefsFolder() + "skins/";
  (void)makeFolders(folder);
  for (int i = 0; i < count; i++) {
    // Counting from 100 keeps the numbers three digits long, so sorting by name gives the order of
    // writing: skin-100, skin-101 and so on.
    std::string path = folder + "skin-" + std::to_string(100 + i) + ".png";
    // Seed i + 1 gives each file its own picture, and the first one equals skinPng(1), which the
    // messages test relies on. EXPECT is used because a gtest ASSERT can't stand in a function
    // that returns a value.
    EXPECT_TRUE(writeFileAtomic(path, standin::skinPng(uint32_t(i + 1))));
    paths.push_back(path);
  }
  return paths;
}

// The pictures lie in the launcher's preferences folder, so tests that write them take them out
// again. Otherwise a later Skin screen could list them.
void removeSkins(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    (void)platform::removeFile(p);
  }
}

TEST_F(ScreensTest, SkinListScrollsPanelsAndWheel) {
  std::vector<std::string> skins = writeSkins(12);
  App& a = makeApp();
  a.openSkinScreen();
  settle();
  std::vector<MenuItem>& list = a.items[App::Skin];
  // Four fixed items come before the 12 pictures: Slim Arms, Upload, Reset and Browse, at 0 to 3.
  // Picture n is therefore item n + 4, while skinRowY and skinFaces count from the first picture.
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(a.focus[App::Skin], 4);
  EXPECT_EQ(a.skinFaces.size(), 12u);
  EXPECT_TRUE(a.skinFaces[0]);

  // Down to the last row: each focused row ends up wholly inside 264..628.
  for (int f = 5; f <= 15; f++) {
    key(SDLK_DOWN);
    EXPECT_EQ(a.focus[App::Skin], f);
    // Scrolling glides towards its target, so the row's position is measured only after it has
    // come to rest.
    settle(30);
    float top = a.skinRowY[size_t(f - 4)];
    // The window is 364 high and a row 40, so a row fits if its top is at least 264 and its bottom
    // at most 628. The tenth either way allows for the last bit of the glide.
    EXPECT_GE(top, 263.9f) << "row " << f;
    EXPECT_LE(top + 40, 628.1f) << "row " << f;
  }
  key(SDLK_DOWN);
  EXPECT_EQ(a.focus[App::Skin], 15) << "no wrap-around";
  shot("skin-list-scrolled");
  EXPECT_EQ(list[4].h, 0) << "the first row is scrolled away and can't be clicked";
  EXPECT_GT(near(1199, 560, 2, 60, 0xffdcdcdc), 40) << "the scrollbar's thumb at the bottom";
  // Six pixels below the end of the list, where a row cut through by the edge would show if it
  // weren't clipped.
  EXPECT_EQ(canvas.at(560, 634), kPanel) << "rows are clipped to the list";

  // Up to the first row scrolls back to the top; further up reaches Browse and stops there.
  for (int i = 0; i < 11; i++) {
    key(SDLK_UP);
  }
  EXPECT_EQ(a.focus[App::Skin], 4);
  settle(30);
  EXPECT_NEAR(a.skinRowY[0], 264.0f, 0.1f) << "back at the top";
  for (int i = 0; i < 3; i++) {
    key(SDLK_UP);
  }
  EXPECT_EQ(a.focus[App::Skin], 3);

  // A click picks a picture; Slim Arms is then the only enabled button (signed out).
  frame();
  // Row 2 of the pictures is item 6. Its y comes from the frame just drawn, with the list scrolled
  // back to the top.
  click(700, int(a.skinRowY[2]) + 20);
  EXPECT_EQ(a.focus[App::Skin], 6);
  EXPECT_FALSE(a.showingAccountSkin);
  EXPECT_EQ(a.pickedName, list[6].labelText());
  key(SDLK_LEFT);
  // The two panels are moved between with Left and Right, and each step skips disabled buttons.
  // skinListFocus keeps the list's row, 6, while the focus is in the left panel, so that Right can
  // return to it.
  EXPECT_EQ(a.focus[App::Skin], 0) << "Upload is off, so Left lands on Slim Arms";
  EXPECT_EQ(a.skinListFocus, 6);
  key(SDLK_LEFT);
  EXPECT_EQ(a.focus[App::Skin], 0);
  key(SDLK_DOWN);
  EXPECT_EQ(a.focus[App::Skin], 0) << "Upload and Reset are off: the left panel keeps the focus";
  key(SDLK_RIGHT);
  EXPECT_EQ(a.focus[App::Skin], 6) << "back to the remembered row";
  key(SDLK_RIGHT);
  EXPECT_EQ(a.focus[App::Skin], 6);

  // The wheel moves the list without moving the focus.
  settle(30);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  // Negative is towards the end of the list, and one notch is 60: two notches from the top set the
  // target to 120. Only preciseY is filled in, so the distance has to come from there.
  wheel.wheel.preciseY = -2;
  a.handleEvent(wheel);
  EXPECT_FLOAT_EQ(a.skinScrollTarget, 120);
  settle(30);
  EXPECT_EQ(a.focus[App::Skin], 6);
  // The visible offset follows the target gradually, so it is checked against 100 and not for
  // exactly 120.
  EXPECT_GT(a.skinScroll, 100);
  removeSkins(skins);
}

TEST_F(ScreensTest, SkinMessagesFollowThePickedPicture) {
  std::vector<std::string> skins = writeSkins(1);
  App& a = makeApp();
  AccountSetup setup = standInAccount();
  standIns->setActiveSkin(standin::skinPng(1), "CLASSIC");  // the same picture as the list's
  a.account = ::Account(setup);
  a.account.signInNew();
  ASSERT_TRUE(runUntil([&] { return a.account.isSignedIn() && a.accountHead; }));
  a.openSkinScreen();
  settle(3);
  // The file was written with the seed of the account's skin, so the contents are equal though one
  // is a file and the other a download.
  a.choosePicture(skins[0], "skin-100");
  settle(3);
  EXPECT_FALSE(a.items[App::Skin][1].isEnabled()) << "the very picture that is the Java skin";
  a.focus[App::Skin] = 0;
  // The account's skin was set as CLASSIC. Changing only the arm shape makes an upload worthwhile
  // again although the picture is still the same.
  a.activate();  // Slim Arms
  settle(3);
  shot("skin-arm-shape-changed");
  EXPECT_TRUE(a.items[App::Skin][1].isEnabled());
  EXPECT_GT(near(100, 412, 360, 22, kBody), 30) << "Arm shape changed. Upload to use it.";
  removeSkins(skins);
}

TEST(SkinFace, HatBlendsOverTheFaceInIntegers) {
  SkinPicture p;
  // The face is the 8 x 8 square at (8, 8) and the hat the one at (40, 8), so each face pixel has
  // its hat pixel 32 to the right. The pixels are rows of four bytes: red, green, blue, alpha.
  p.width = 64;
  p.height = 64;
  p.pixels.assign(64 * 64 * 4, 0);
  auto set = [&](int x, int y, int r, int g, int b, int alpha) {
    uint8_t* px = &p.pixels[size_t(y * 64 + x) * 4];
    px[0] = uint8_t(r), px[1] = uint8_t(g), px[2] = uint8_t(b), px[3] = uint8_t(alpha);
  };
  set(8, 8, 200, 100, 50, 255);
  set(40, 8, 0, 0, 255, 128);  // half covered
  set(15, 8, 10, 20, 30, 255);
  set(47, 8, 250, 0, 0, 0);  // an invisible hat pixel leaves the face
  set(8, 15, 10, 20, 30, 7);
  set(40, 15, 1, 2, 3, 255);  // a solid hat pixel replaces it
  std::vector<uint8_t> face = skinFacePixels(p);
  ASSERT_EQ(face.size(), 8u * 8u * 4u);
  struct Case {
    // The first case is the half-covered pixel, rounded down: red 200 * 127 / 255 = 99, green 100
    // * 127 / 255 = 49, blue (255 * 128 + 50 * 127) / 255 = 152. The others are the corners with a
    // clear hat and a solid hat.
    int x, y, r, g, b;
  } cases[] = {{0, 0, 99, 49, 152}, {7, 0, 10, 20, 30}, {0, 7, 1, 2, 3}};
  for (const Case& c : cases) {
    const uint8_t* px = &face[size_t(c.y * 8 + c.x) * 4];
    EXPECT_EQ(int(px[0]), c.r) << c.x << "," << c.y;
    EXPECT_EQ(int(px[1]), c.g) << c.x << "," << c.y;
    EXPECT_EQ(int(px[2]), c.b) << c.x << "," << c.y;
    // One of the face pixels was written with alpha 7, and its result must still be 255.
    EXPECT_EQ(int(px[3]), 255) << "always opaque";
  }
  // Height and buffer shrink together, so the refusal comes from the layout and not from a buffer
  // of the wrong size.
  p.height = 32;
  p.pixels.resize(64 * 32 * 4);
  EXPECT_TRUE(skinFacePixels(p).empty()) << "only the 64 x 64 layout";
}

// ---------------------------------------------------------------------------
// The figure preview: every part of the skin has its own colour.

struct Part {
  // front and back are the corners of the part's two pictures in the 64 x 64 skin, w and h their
  // size. The place fields say where that corner goes on the figure, in skin pixels from its top
  // left, for each view.
  int frontX, frontY, backX, backY, w, h, placeFrontX, placeFrontY, placeBackX, placeBackY;
  // The margin by which an outer layer stands out on each side, in skin pixels. At 0 the part
  // belongs to the body itself.
  float grow;
};

// The parts as the figure's table gives them for slim (s = 1, a = 3) or wide arms.
std::vector<Part> figureParts(bool slim) {
  // Slim arms are 3 wide instead of 4. The outer arm then starts at 1 instead of 0, so that it
  // still ends at 4, where the body begins. Its back picture follows front and side: 44 + 4 + 4 =
  // 52 for wide arms, 44 + 3 + 4 = 51 for slim ones.
  int s = slim ? 1 : 0;
  int a = slim ? 3 : 4;
  // Each body part is followed by its outer layer, so even indexes are the body and odd ones the
  // layers. Seen from behind, left and right trade places: the leg at x 4 in front is at x 8 in
  // back.
  return {
      {4, 20, 12, 20, 4, 12, 4, 20, 8, 20, 0},     {4, 36, 12, 36, 4, 12, 4, 20, 8, 20, 0.25f},
      {20, 52, 28, 52, 4, 12, 8, 20, 4, 20, 0},    {4, 52, 12, 52, 4, 12, 8, 20, 4, 20, 0.25f},
      {20, 20, 32, 20, 8, 12, 4, 8, 4, 8, 0},      {20, 36, 32, 36, 8, 12, 4, 8, 4, 8, 0.25f},
      {44, 20, 52 - s, 20, a, 12, s, 8, 12, 8, 0}, {44, 36, 52 - s, 36, a, 12, s, 8, 12, 8, 0.25f},
      {36, 52, 44 - s, 52, a, 12, 12, 8, s, 8, 0}, {52, 52, 60 - s, 52, a, 12, 12, 8, s, 8, 0.25f},
      {8, 8, 24, 8, 8, 8, 4, 0, 4, 0, 0},          {40, 8, 56, 8, 8, 8, 4, 0, 4, 0, 0.5f},
  };
}

uint32_t partColour(int index, bool back) {
  // Twelve parts with two sides give k from 0 to 23. Red then runs from 30 to 237 and green from
  // 250 down to 66, so each value fits in a byte and no two sides share a colour.
  int k = index * 2 + (back ? 1 : 0);
  return rgba(30 + k * 9, 250 - k * 8, (k * 53) % 200 + 40);
}

// A skin whose every part (front and back source) has its own colour; outer
// layers only when withOuter.
std::vector<uint8_t> partSkin(bool slim, bool withOuter) {
  // Everything starts transparent, so areas of the skin that belong to no part stay invisible in
  // the preview.
  std::vector<uint8_t> pixels(64 * 64 * 4, 0);
  std::vector<Part> parts = figureParts(slim);
  for (int i = 0; i < int(parts.size()); i++) {
    if (parts[i].grow > 0 && !withOuter) {
      continue;
    }
    for (int back = 0; back < 2; back++) {
      uint32_t c = partColour(i, back == 1);
      int sx = back ? parts[i].backX : parts[i].frontX;
      int sy = back ? parts[i].backY : parts[i].frontY;
      for (int y = sy; y < sy + parts[i].h; y++) {
        for (int x = sx; x < sx + parts[i].w; x++) {
          uint8_t* px = &pixels[size_t(y * 64 + x) * 4];
          // Takes the packed colour apart from the lowest byte up, so canvas.at() can later be
          // compared with partColour() directly.
          px[0] = uint8_t(c), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c >> 16), px[3] = 255;
        }
      }
    }
  }
  return pixels;
}

// Sixteen drawings cover both arm shapes, with and without outer layers, both scales and both
// views. Since each side of each part has its own colour, a swapped, shifted or mirrored part
// shows up as a wrong colour at its centre.
TEST_F(ScreensTest, SkinPreviewPutsEveryPartInItsPlace) {
  App& a = makeApp();
  for (bool slim : {false, true}) {
    for (bool outer : {false, true}) {
      std::vector<uint8_t> pixels = partSkin(slim, outer);
      Texture skin = a.draw.textureFromPixels(pixels.data(), 64, 64, false);
      ASSERT_TRUE(skin);
      std::vector<Part> parts = figureParts(slim);
      for (float scale : {1.0f, 6.5f}) {
        for (bool back : {false, true}) {
          // Wipes the previous drawing, whose pixels could otherwise satisfy a check when a part
          // isn't drawn at all.
          canvas.clear(0xff000000);
          const float x0 = 100, y0 = 100;
          a.drawSkinPreview(skin, slim, back, x0, y0, scale);
          if (slim && outer && scale > 2 && back) {
            keep("skin-preview-parts");
          }
          for (int i = 0; i < int(parts.size()); i++) {
            const Part& p = parts[size_t(i)];
            // Runs with outer layers check only those layers, as they cover the body. The body
            // parts have their turn in the runs without.
            if ((p.grow > 0) != outer) {
              continue;  // base parts are checked without the outer layer over them
            }
            float px = float(back ? p.placeBackX : p.placeFrontX);
            float py = float(back ? p.placeBackY : p.placeFrontY);
            // For the front of the body, part 4, at scale 6.5 the centre is 100 + (4 + 4) * 6.5 =
            // 152 across and 100 + (8 + 6) * 6.5 = 191 down.
            int cx = int(x0 + (px + p.w / 2.0f) * scale);
            int cy = int(y0 + (py + p.h / 2.0f) * scale);
            std::string where = "part " + std::to_string(i) + (slim ? " slim" : " wide") + (back ? " back" : " front") +
                                " scale " + std::to_string(scale);
            EXPECT_EQ(canvas.at(cx, cy), partColour(i, back)) << where;
            // At scale 1 a margin of 0.25 is less than a pixel, so there would be nothing to
            // sample.
            if (p.grow > 0 && scale > 2) {
              // The outer layer stands off the body by its margin: the pixel row just
              // below the body's bottom edge (where only earlier parts lie) is still
              // the outer layer, and two rows past the margin it is not.
              int bottom = int(y0 + (py + float(p.h)) * scale);
              EXPECT_EQ(canvas.at(cx, bottom), partColour(i, back)) << where << " grows below";
              // The body's outer layer, part 5, ends at 100 + 20.25 * 6.5 = 231.625. Row 230 still
              // has to show it, and row 233, the ceiling plus one, must not.
              int beyond = int(std::ceil(y0 + (py + float(p.h) + p.grow) * scale)) + 1;
              EXPECT_NE(canvas.at(cx, beyond), partColour(i, back)) << where << " and no further";
            }
          }
        }
      }
      // The texture was made by the test, one for each skin, and is given back when both scales
      // and views are done.
      destroyTexture(skin);
    }
  }
}

// ---------------------------------------------------------------------------
// Progress and Files

TEST(JobTexts, ProgressSentences) {
  using upd::InstallPhase;
  // The version is filled in for each phase, so a sentence that leaves it out does so by its own
  // rule.
  auto status = [](InstallPhase phase) {
    upd::InstallStatus s;
    s.phase = phase;
    s.version = "1.2.0";
    return s;
  };
  upd::InstallStatus comparing = status(InstallPhase::Comparing);
  // The last argument says whether this is a first install: true gives Installing, false Updating.
  // A repair has its own title.
  JobText t = progressText(comparing, upd::Installer::Repair, false);
  EXPECT_EQ(t.title, "Checking the Game Files");
  EXPECT_EQ(t.status, "Checking every file…");
  EXPECT_EQ(t.detail, "") << "no count before the list is known";
  comparing.filesDone = 3;
  comparing.filesTotal = 12;
  t = progressText(comparing, upd::Installer::Game, true);
  EXPECT_EQ(t.title, "Installing Quillmark");
  EXPECT_EQ(t.status, "Looking at what's changed…");
  EXPECT_EQ(t.detail, "3 of 12 files");
  EXPECT_FLOAT_EQ(t.fraction, 0.25f);

  upd::InstallStatus down = status(InstallPhase::Downloading);
  // A megabyte here is 2 to the power of 20 bytes, so the shift by 20 gives round numbers in the
  // text.
  down.bytesDone = 3u << 20;
  down.bytesTotal = 12u << 20;
  t = progressText(down, upd::Installer::Game, false);
  EXPECT_EQ(t.title, "Updating Quillmark");
  EXPECT_EQ(t.status, "Downloading Quillmark 1.2.0");
  EXPECT_EQ(t.detail, "3.0 MB of 12.0 MB");
  EXPECT_FLOAT_EQ(t.fraction, 0.25f);
  EXPECT_EQ(progressText(down, upd::Installer::Launcher, false).status, "Downloading the new launcher");
  EXPECT_EQ(progressText(down, upd::Installer::Repair, false).status, "Downloading the damaged files");
  // A retry replaces only the status sentence. The amount already loaded stays in the detail line.
  down.retrying = 1;
  EXPECT_EQ(progressText(down, upd::Installer::Game, false).status, "The connection dropped. Trying again…");
  EXPECT_EQ(progressText(down, upd::Installer::Game, false).detail, "3.0 MB of 12.0 MB");
  // Both byte counts are 0, as before the first answer arrives. The share must come out as 0 and
  // not as a division by zero.
  upd::InstallStatus empty = status(InstallPhase::Downloading);
  EXPECT_EQ(progressText(empty, upd::Installer::Game, false).detail, "0.0 MB of 0.0 MB");
  EXPECT_FLOAT_EQ(progressText(empty, upd::Installer::Game, false).fraction, 0.0f);

  upd::InstallStatus placing = status(InstallPhase::Placing);
  // The opposite rule from downloading: with no files to place, 0 of 0 counts as finished.
  EXPECT_FLOAT_EQ(progressText(placing, upd::Installer::Game, false).fraction, 1.0f)
      << "nothing to place is all placed";
  EXPECT_EQ(progressText(placing, upd::Installer::Game, false).status, "Putting the new files in place…");

  upd::InstallStatus done = status(InstallPhase::Done);
  EXPECT_EQ(progressText(done, upd::Installer::Game, false).status, "Quillmark 1.2.0 is ready.");
  EXPECT_EQ(progressText(done, upd::Installer::Launcher, false).status, "Done. Starting the new launcher…");
  EXPECT_EQ(progressText(done, upd::Installer::Repair, false).status, "Done.");
  upd::InstallStatus failed = status(InstallPhase::Failed);
  failed.message = "The update site couldn't be reached.";
  // The installer's message is shown word for word, and the bar goes back to empty.
  EXPECT_EQ(progressText(failed, upd::Installer::Game, false).status, failed.message);
  EXPECT_FLOAT_EQ(progressText(failed, upd::Installer::Game, false).fraction, 0.0f);
}

TEST(JobTexts, FilesSentences) {
  mojang::BuilderStatus s;
  EXPECT_EQ(filesText(s).status, "Getting ready…");
  s.phase = mojang::BuilderPhase::Downloading;
  s.bytesDone = 1 << 20;
  s.bytesTotal = 4u << 20;
  JobText t = filesText(s);
  EXPECT_EQ(t.title, "Getting Minecraft's Files");
  EXPECT_EQ(t.status, "Downloading sounds, music and textures from Mojang");
  EXPECT_EQ(t.detail, "1.0 MB of 4.0 MB");
  EXPECT_FLOAT_EQ(t.fraction, 0.25f);
  s.retrying = 2;
  EXPECT_EQ(filesText(s).status, "The connection dropped. Trying again…");
  // Starts from a fresh status, so the byte counts and the retry from the download can't reach the
  // next phase.
  s = mojang::BuilderStatus{};
  s.phase = mojang::BuilderPhase::SettingUp;
  s.filesDone = 1;
  s.filesTotal = 4;
  EXPECT_FLOAT_EQ(filesText(s).fraction, 0.25f) << "files count when there is no work total";
  s.workDone = 3;
  s.workTotal = 4;
  // Work done now decides the bar, 3 / 4 = 0.75, while the detail line goes on counting files, 1
  // of 4.
  t = filesText(s);
  EXPECT_EQ(t.status, "Setting them up for the game");
  EXPECT_EQ(t.detail, "1 of 4 files");
  EXPECT_FLOAT_EQ(t.fraction, 0.75f);
  s.phase = mojang::BuilderPhase::Done;
  EXPECT_EQ(filesText(s).status, "All done.");
  // Done fills the bar by itself, as the counts still say three quarters.
  EXPECT_FLOAT_EQ(filesText(s).fraction, 1.0f);
  s.phase = mojang::BuilderPhase::Failed;
  EXPECT_EQ(filesText(s).status, "Stopped.");
  EXPECT_EQ(filesText(s).detail, "");
}

// Draws a job panel the way the frame does, with the chrome around it.
template <typename Panel>
void drawJobScreen(App& a, int screen, Panel panel) {
  // The screen is set directly, not opened, and no update runs. The panel therefore shows the
  // status passed in, with no job needed. The background goes first because it covers everything,
  // the bars last. The App stays on this screen afterwards.
  a.screen = screen;
  a.draw.resize(1280, 720);
  a.drawBackground();
  panel();
  a.drawTopBar();
  a.drawHintBar();
}

TEST_F(ScreensTest, ProgressPanelInItsPhases) {
  App& a = makeApp();
  upd::InstallStatus s;
  s.phase = upd::InstallPhase::Downloading;
  s.version = "1.2.0";
  s.bytesDone = 3u << 20;
  s.bytesTotal = 12u << 20;
  drawJobScreen(a, App::Progress, [&] { a.drawProgressPanel(s, upd::Installer::Game, true); });
  keep("progress-downloading");
  EXPECT_EQ(canvas.at(330, 300), kPanel) << "the card at (320, 230)";
  EXPECT_NE(canvas.at(318, 300), kPanel);
  // The empty track has a green value of 40, so more than 150 can only be the filled part. At a
  // quarter the fill has to end somewhere between x 380 and x 600.
  EXPECT_GT(green(canvas.at(380, 364)), 150) << "a quarter of the bar";
  EXPECT_EQ(canvas.at(600, 364), 0xff282828u) << "and no more";
  EXPECT_GT(near(500, 312, 280, 22, 0xff303030), 30) << "the status line";
  EXPECT_GT(near(540, 396, 200, 22, kSecondary), 30) << "the MB line";
  EXPECT_GT(near(460, 434, 360, 22, 0xff6e6e6e), 30) << "worlds and settings are kept";

  s.retrying = 1;
  drawJobScreen(a, App::Progress, [&] { a.drawProgressPanel(s, upd::Installer::Game, true); });
  keep("progress-retrying");
  // The sentence about the dropped connection is longer, so the counted area is wider than the one
  // for the download line.
  EXPECT_GT(near(460, 312, 360, 22, 0xff303030), 30);

  s.retrying = 0;
  s.phase = upd::InstallPhase::Done;
  drawJobScreen(a, App::Progress, [&] { a.drawProgressPanel(s, upd::Installer::Game, true); });
  keep("progress-done");
  EXPECT_GT(green(canvas.at(900, 364)), 150) << "the whole bar";
  EXPECT_EQ(near(540, 396, 200, 22, kSecondary), 0) << "no detail line";

  drawJobScreen(a, App::Progress, [&] { a.drawProgressPanel(s, upd::Installer::Launcher, false); });
  EXPECT_EQ(near(460, 434, 360, 22, 0xff6e6e6e), 0) << "a launcher update keeps nothing of the player's";
}

TEST_F(ScreensTest, FilesPanelDownloadingAndConverting) {
  App& a = makeApp();
  mojang::BuilderStatus s;
  s.phase = mojang::BuilderPhase::Downloading;
  s.bytesDone = 1 << 20;
  s.bytesTotal = 2u << 20;
  drawJobScreen(a, App::Files, [&] { a.drawFilesPanel(s); });
  keep("files-downloading");
  EXPECT_GT(green(canvas.at(380, 365)), 150);
  EXPECT_GT(green(canvas.at(630, 365)), 150) << "half the bar";
  EXPECT_EQ(canvas.at(700, 365), 0xff282828u);
  EXPECT_GT(near(420, 494, 440, 22, 0xffe6e6e6), 30) << "once per update, below the card";

  s.phase = mojang::BuilderPhase::SettingUp;
  // 30 of 40 files would fill three quarters of the bar, the work done fills nine tenths. The two
  // are set apart on purpose, so the sample at x 850 can tell which one is used.
  s.filesDone = 30;
  s.filesTotal = 40;
  s.workDone = 9;
  s.workTotal = 10;
  drawJobScreen(a, App::Files, [&] { a.drawFilesPanel(s); });
  keep("files-converting");
  EXPECT_GT(green(canvas.at(850, 365)), 150) << "nine tenths by the work done";
  EXPECT_GT(near(540, 396, 200, 22, kSecondary), 30) << "30 of 40 files";
}

TEST_F(ScreensTest, ProgressWhileARealInstallDownloads) {
  TestSite site;
  site.publishGame("1.0.0", {{"MinecraftQuillmark.exe", std::string(200000, 'x')}});
  App& a = makeApp();
  checkAgainst(site);
  // Set only after the update check has its answers. From here each reply waits, so the phase
  // stays Downloading with no byte received while the picture is taken.
  site.server.setDelay("*", 3000);
  a.startInstaller(upd::Installer::Game);
  ASSERT_TRUE(waitFor([&] { return a.installer.status().phase == upd::InstallPhase::Downloading; }));
  // Drawing before this would mix the panel with the fade, and the exact colour check on the track
  // would fail.
  a.transition = 1;  // past the fade-in
  a.drawFrame();
  keep("progress-real-download");
  EXPECT_EQ(canvas.at(600, 364), 0xff282828u) << "nothing has arrived yet";
  EXPECT_GT(near(460, 434, 360, 22, 0xff6e6e6e), 30);
  EXPECT_GT(near(540, 396, 200, 22, kSecondary), 30) << "0.0 MB of 0.2 MB";
  key(SDLK_ESCAPE);
  frame();  // Back on Progress is answered by the update, from the run's state
  EXPECT_EQ(a.screen, App::Home);
}

// ---------------------------------------------------------------------------
// News input

TEST_F(ScreensTest, NewsArrowsByClickAndScrollByWheelAndStick) {
  std::string longBody;
  // Sixty lines of 23 make at least 1380, well over the visible 480, so there is something to
  // scroll.
  for (int i = 0; i < 60; i++) {
    longBody += "- Line " + std::to_string(i) + "\n";
  }
  dir.write("data/news/2.0.0.txt", "Newest\n" + longBody);
  dir.write("data/news/1.0.0.txt", "Older\nShort.");
  App& a = makeApp();
  a.openScreen(App::News, 0);
  frame();
  click(1000, 110);  // Older >
  EXPECT_EQ(a.newsIndex, 1);
  // Each change of article is drawn before the next click, so the arrows are those of the article
  // now showing.
  frame();
  click(1000, 110);
  EXPECT_EQ(a.newsIndex, 1) << "already the oldest";
  click(300, 110);  // < Newer
  EXPECT_EQ(a.newsIndex, 0);
  frame();
  // The height is known only once the article has been laid out for drawing. It has to exceed the
  // window, or the scroll checks below would mean nothing.
  ASSERT_GT(a.news[0].contentHeight, 480);

  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.preciseY = -1.5f;
  a.handleEvent(wheel);
  // One and a half notches of 60, the same step as in the skin list.
  EXPECT_FLOAT_EQ(a.newsScrollTarget, 90);

  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                        SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Event added{};
  added.type = SDL_CONTROLLERDEVICEADDED;
  added.cdevice.which = index;
  a.handleEvent(added);
  ASSERT_NE(a.controller, nullptr);
  SDL_Joystick* stick = SDL_GameControllerGetJoystick(a.controller);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_RIGHTY, 32767);
  SDL_GameControllerUpdate();
  // The stick's speed depends on the time passed to update: 900 * 0.1 = 90 on top of the wheel's
  // 90. It moves the target only, so no frame is needed.
  a.update(0.1f);
  EXPECT_NEAR(a.newsScrollTarget, 180, 0.01) << "900 a second for a tenth of a second";
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_RIGHTY, 5000);
  SDL_GameControllerUpdate();
  a.update(0.1f);
  EXPECT_NEAR(a.newsScrollTarget, 180, 0.01) << "inside the dead zone";
  SDL_JoystickDetachVirtual(index);

  // Far past the end: drawing pins both offsets to the last screenful.
  a.newsScrollTarget = 1e6f;
  frame();
  EXPECT_FLOAT_EQ(a.newsScrollTarget, a.news[0].contentHeight - 480);
  key(SDLK_RIGHT);
  EXPECT_EQ(a.newsScrollTarget, 0) << "a new article starts at the top";
}

TEST_F(ScreensTest, ArticleLayoutMarkup) {
  // Each line tries one rule: the title and leading blanks drop out, several blanks make one gap,
  // "- " makes a bullet and a closing colon a heading. The last two aren't headings although they
  // end in a colon: one is 48 characters long, the other begins with a dash.
  dir.write("data/news/1.0.0.txt",
            "Title\n\n\nIntro line\n\n\n\nAdded:\n- An item\nFixed:\nFixed in this version:\nText\n"
            "A line of more than thirty-nine characters ends:\n--not a heading:\n");
  App& a = makeApp();
  NewsArticle& n = a.news[0];
  layoutArticle(a.draw, n);
  // Stops here if the count is off, since the loop below reads eight entries.
  ASSERT_EQ(n.lines.size(), 8u);
  struct Want {
    const char* text;
    uint32_t colour;
    float gap;
    bool bullet;
  } want[] = {{"Intro line", 0xffd0d0d0, 0, false},
              {"Added:", colour::Green, 12, false},
              {"An item", colour::White, 4, true},
              {"Fixed:", colour::Yellow, 0, false},
              {"Fixed in this version:", colour::Yellow, 0, false},
              {"Text", 0xffd0d0d0, 0, false},
              {"A line of more than thirty-nine characters ends:", 0xffd0d0d0, 0, false},
              {"--not a heading:", 0xffd0d0d0, 0, false}};
  for (size_t i = 0; i < 8; i++) {
    EXPECT_EQ(n.lines[i].text, want[i].text) << i;
    EXPECT_EQ(n.lines[i].colour, want[i].colour) << i;
    EXPECT_EQ(n.lines[i].gap, want[i].gap) << i;
    EXPECT_EQ(n.lines[i].bullet, want[i].bullet) << i;
  }
  EXPECT_EQ(n.lines[2].indent, 22);
  // Eight lines of 23 make 184, and the gaps of 12 before the first heading and 4 before the
  // bullet bring it to 200.
  EXPECT_FLOAT_EQ(n.contentHeight, 8 * 23 + 12 + 4);
}

}  // namespace

namespace {

// The cut as it used to be found: one character off the end at a time, measuring again.
std::string fitOneAtATime(DrawContext& draw, const std::string& text, float width, float size, bool trim) {
  if (draw.measure(text, size) <= width) {
    return text;
  }
  std::string cut = text;
  // Whole UTF-8 characters are taken off, so a cut never leaves half of one. The loop stops at a
  // single byte, so a width too small for anything still gives a letter: "W" at width 4 becomes
  // "W...".
  while (cut.size() > 1 && draw.measure(cut + "...", size) > width) {
    popCharacter(cut);
  }
  // Spaces left at the cut go before the dots are added. This can only make the text narrower, so
  // it needn't be measured again.
  while (trim && !cut.empty() && cut.back() == ' ') {
    cut.pop_back();
  }
  return cut + "...";
}

TEST_F(ScreensTest, FitTextAndWrapAgreeWithMeasuring) {
  App& a = makeApp();
  // Chosen for their edges: no text, a text that mostly fits, runs of spaces around the cut,
  // characters of two, three and four bytes, a single letter, and one word far wider than any of
  // the widths.
  const std::string texts[] = {
      "",
      "Short",
      "A summary that is much too long to fit on one news card of the home screen",
      "Words and spaces      that end in spaces            before the cut point here",
      "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65 \xe2\x80\x94 \xe2\x80\x9cquoted\xe2\x80\x9d and "
      "\xf0\x9f\x98\x80 emoji",
      "W",
      std::string(3000, 'm'),
  };
  for (float scale : {1.0f, 1.5f}) {
    // At 1.5 the canvas is 1920 x 1080, and the fitted text must agree with measuring at that size
    // as well.
    a.draw.resize(int(1280 * scale), int(720 * scale));
    for (const std::string& t : texts) {
      for (float width : {4.0f, 60.0f, 200.0f, 336.0f}) {
        for (float size : {20.0f, 30.0f}) {
          for (bool trim : {false, true}) {
            EXPECT_EQ(a.draw.fitText(t, width, size, trim), fitOneAtATime(a.draw, t, width, size, trim))
                << t.substr(0, 40) << " width " << width << " size " << size << " scale " << scale;
          }
        }
        // Wrapping: every line but a lone long word fits, and the words come back in order.
        std::vector<std::string> lines = a.draw.wrap(t, 20, width);
        std::string joined;
        for (const std::string& line : lines) {
          // A line without a space is a single word, which may be wider than the limit because
          // wrap() doesn't break words.
          if (line.find(' ') != std::string::npos) {
            EXPECT_LE(a.draw.measure(line, 20), width) << line;
          }
          joined += (joined.empty() ? "" : " ") + line;
        }
        // Checks that lines are filled as far as possible: the first word of the next line must
        // not have fitted on this one. Writing i + 1 < size() keeps the loop from running on an
        // empty list, where size() - 1 would wrap around.
        for (size_t i = 0; i + 1 < lines.size(); i++) {
          std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
          EXPECT_GT(a.draw.measure(lines[i] + " " + next, 20), width) << "line " << i << " could take the next word";
        }
        // Builds what the joined lines should be: the text without leading and trailing spaces,
        // each run of spaces reduced to one. If the two agree, wrapping has lost or reordered no
        // word.
        std::string squeezed;
        for (char c : t) {
          if (!(c == ' ' && (squeezed.empty() || squeezed.back() == ' '))) {
            squeezed += c;
          }
        }
        while (!squeezed.empty() && squeezed.back() == ' ') {
          squeezed.pop_back();
        }
        EXPECT_EQ(joined, squeezed);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Languages

// Every screen in every shipped language, with nothing cut to fit (fitText
// records each text it cuts). The pictures are kept as lang-<language>-<screen>.png,
// taken while screens still fade in: two frames each keep the suite quick.
TEST_F(ScreensTest, EveryScreenFitsInEveryLanguage) {
  const std::string shipped = std::string(QM_SOURCE_DIR) + "/launcher-data/";
  for (const std::string& lang : i18n::availableLanguages(shipped + "locale/")) {
    // English is listed as a language but has no catalogue to copy. The others have to be in the
    // data folder before the App is made.
    if (lang != "en") {
      std::string mo;
      ASSERT_TRUE(readFile(shipped + "locale/" + lang + ".mo", mo, 4 * kFileMiB));
      dir.write("data/locale/" + lang + ".mo", mo);
    }
  }
  writeArticles(3);
  App& a = makeApp();
  a.draw.setFallbackFont(shipped + content::kFallbackFontFile);
  std::vector<std::string> languages = i18n::availableLanguages(dataDir() + "locale/");
  // English and the eight shipped catalogues. A language added to the launcher changes this
  // number.
  ASSERT_EQ(languages.size(), 9u);
  for (const std::string& lang : languages) {
    // Cut texts pile up until they are taken, so the list is emptied after each switch. Anything
    // recorded before would be blamed on this language's first screen.
    ASSERT_TRUE(i18n::useLanguage(dataDir() + "locale/", lang));
    (void)a.draw.takeCutTexts();
    // Saves the picture and takes the cuts recorded since the last look, so a failure names the
    // screen it came from. ADD_FAILURE doesn't stop the test, and one run reports all the texts
    // that are too long.
    auto look = [&](const std::string& name) {
      keep("lang-" + lang + "-" + name);
      for (const std::string& cut : a.draw.takeCutTexts()) {
        ADD_FAILURE() << lang << ", " << name << ": cut to fit: " << cut;
      }
    };
    a.openScreen(App::Home, 0);
    settle(2);
    look("home");
    a.openScreen(App::Mods, 0);
    settle(2);
    look("mods");
    a.openScreen(App::Settings, 0);
    // Each row has its turn as the focused one, so text drawn only for the focused row is checked
    // as well.
    for (int row = 0; row < int(a.items[App::Settings].size()); row++) {
      a.focus[App::Settings] = row;
      frame();
      look("settings-" + std::to_string(row));
    }
    a.openAccount(false);
    settle(2);
    look("account");
    a.openSkinScreen();
    settle(2);
    look("skin");
    upd::InstallStatus s;
    s.phase = upd::InstallPhase::Downloading;
    s.version = "1.2.0";
    s.bytesDone = 3u << 20;
    s.bytesTotal = 12u << 20;
    // Puts the sentence about the dropped connection on the Progress panel, while the Files panel
    // below shows its ordinary download line.
    s.retrying = 1;
    drawJobScreen(a, App::Progress, [&] { a.drawProgressPanel(s, upd::Installer::Game, true); });
    look("progress");
    mojang::BuilderStatus b;
    b.phase = mojang::BuilderPhase::Downloading;
    b.bytesDone = 1 << 20;
    b.bytesTotal = 2u << 20;
    drawJobScreen(a, App::Files, [&] { a.drawFilesPanel(b); });
    look("files");
    // drawJobScreen left the App on the Files screen, so Home is opened again before the dialog
    // goes over it.
    a.openScreen(App::Home, 0);
    a.showMessage(i18n::tr(kCantStartTitle), gameMissingMessage());
    settle(2);
    look("dialog");
    // The dialog would otherwise still lie over the first screens of the next language.
    a.dialogOpen = false;
  }
  // The chosen language outlives the App, and other tests compare English texts.
  ASSERT_TRUE(i18n::useLanguage(dataDir() + "locale/", "en"));
}
