// Input through the App's own entry points and synthetic SDL events: focus rules,
// dialogs, tabs, the pointer, the controller and dropped files.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "i18n/i18n.h"
#include "storage/paths.h"
#include "support/account_services.h"

namespace {

using InputTest = AppTest;

// Card n opens article n - 1, since slot 0 of the focus list is the play button. The articles have
// to be on disk before makeApp, because the item count is checked with no reload in between.
TEST_F(InputTest, HomeFocusMovesBetweenPlayAndTheCards) {
  writeArticles(5);
  App& a = makeApp();
  ASSERT_EQ(a.items[App::Home].size(), 4u) << "play button and three cards, however many articles";
  EXPECT_EQ(a.focus[App::Home], 0);
  key(SDLK_DOWN);
  EXPECT_EQ(a.focus[App::Home], 0) << "nothing below the play button";
  key(SDLK_UP);
  EXPECT_EQ(a.focus[App::Home], 1) << "up from play goes to the last card focused (first time: the first)";
  key(SDLK_UP);
  EXPECT_EQ(a.focus[App::Home], 1) << "nothing above the cards";
  key(SDLK_LEFT);
  EXPECT_EQ(a.focus[App::Home], 1);
  // W, A, S and D act as the arrow keys. Three presses from card 1 go 2, 3, 3, so the last one
  // proves the stop at the edge.
  key(SDLK_d);
  key(SDLK_d);
  key(SDLK_d);
  EXPECT_EQ(a.focus[App::Home], 3) << "right stops at the third card";
  key(SDLK_a);
  EXPECT_EQ(a.focus[App::Home], 2);
  // Leaves from card 2, not card 1, so that the W below can tell a remembered card from a fixed
  // return to the first.
  key(SDLK_s);
  EXPECT_EQ(a.focus[App::Home], 0);
  key(SDLK_w);
  EXPECT_EQ(a.focus[App::Home], 2) << "back to the card left from";
  key(SDLK_RETURN);
  EXPECT_EQ(a.screen, App::News);
  EXPECT_EQ(a.newsIndex, 1);
  // A screen change starts its transition at 0.5. The tab and Back tests further down rely on the
  // same value.
  EXPECT_FLOAT_EQ(a.transition, 0.5f);
}

TEST_F(InputTest, HomeWithoutNewsKeepsThePlayButton) {
  App& a = makeApp();
  ASSERT_EQ(a.items[App::Home].size(), 1u);
  key(SDLK_UP);
  EXPECT_EQ(a.focus[App::Home], 0);
  key(SDLK_RIGHT);
  EXPECT_EQ(a.focus[App::Home], 0);
}

// Rows 7 and 8 sit side by side, so Up and Down treat them as one line while Left and Right move
// between them. The reference f lets each step put the focus where it likes and read the result
// from the same place.
TEST_F(InputTest, SettingsFolderAndFileCheckShareALine) {
  App& a = makeApp();
  a.openScreen(App::Settings, 0);
  int& f = a.focus[App::Settings];
  // Row 8 (Check Game Files) is disabled: the update check hasn't said the game is installed.
  // Row 6 is Language, row 7 Open Game Folder, row 9 Done.
  struct Step {
    int from;
    SDL_Keycode key;
    int to;
  } steps[] = {
      {5, SDLK_DOWN, 6}, {6, SDLK_DOWN, 7}, {7, SDLK_RIGHT, 7}, {7, SDLK_DOWN, 9}, {8, SDLK_DOWN, 9},
      {9, SDLK_UP, 7},   {8, SDLK_UP, 6},   {7, SDLK_UP, 6},    {8, SDLK_LEFT, 7}, {9, SDLK_DOWN, 9},
      {0, SDLK_UP, 0},   {3, SDLK_DOWN, 4},
  };
  // Setting the start row each time keeps the steps independent. It also allows a start on row 8,
  // which the keys can't reach while it is disabled: Up from there gives 6, not 7, because 7 is on
  // the same line.
  for (const Step& s : steps) {
    f = s.from;
    key(s.key);
    EXPECT_EQ(f, s.to) << "from row " << s.from << " with key " << SDL_GetKeyName(s.key);
  }
}

// Either direction flips a toggle, so Left and then Return bring the value back to where it began.
// The launcher's own setting goes to launcherConfigPath, while Depth of Field belongs to the
// game's settings.
TEST_F(InputTest, TogglesFlipWithSelectLeftAndRight) {
  App& a = makeApp();
  a.openScreen(App::Settings, 0);
  a.focus[App::Settings] = 5;  // Close the Launcher When the Game Starts
  EXPECT_TRUE(a.closeOnLaunch());
  key(SDLK_LEFT);
  EXPECT_FALSE(a.closeOnLaunch());
  key(SDLK_RETURN);
  EXPECT_TRUE(a.closeOnLaunch());
  std::string saved;
  ASSERT_TRUE(readFile(a.launcherConfigPath, saved, kFileMiB));
  // The whole file is compared, so a change to this one setting must not write any other key.
  EXPECT_EQ(saved, "closeOnLaunch=1\n");
  a.focus[App::Settings] = 3;  // Depth of Field
  key(SDLK_RIGHT);
  EXPECT_EQ(a.gameConfig.get("dof"), "1");
  EXPECT_FALSE(fileExists(gameDir() + "pathtracing.ini")) << "no game folder: kept in memory only";
}

TEST_F(InputTest, SliderClicksReachBothEndsAndPathTracingIsSavedWithAGameFolder) {
  ASSERT_TRUE(makeFolders(gameDir()));
  App& a = makeApp();
  a.openScreen(App::Settings, 0);
  // The y of a row is read just below, so the frame has to come first.
  frame();  // lays the rows out
  const MenuItem& scale = a.items[App::Settings][1];
  int y = int(scale.y + 20);
  EXPECT_EQ(scale.labelText(), "Render Scale: 50%");
  click(380, y);
  EXPECT_EQ(a.gameConfig.get("scale"), "0.25");
  click(899, y);
  EXPECT_EQ(a.gameConfig.get("scale"), "1.00");
  // 640 is midway between the two ends. Midway between 0.25 and 1.00 is 0.625, and since the
  // slider moves in steps of 0.05 this comes out as 0.65.
  click(640, y);
  EXPECT_EQ(a.gameConfig.get("scale"), "0.65");
  EXPECT_EQ(a.focus[App::Settings], 1);
  std::string saved;
  ASSERT_TRUE(readFile(gameDir() + "pathtracing.ini", saved, kFileMiB));
  EXPECT_NE(saved.find("scale=0.65\n"), std::string::npos);
  a.focus[App::Settings] = 2;
  // Brightness moves by 0.25 a press: 0 to 0.25, back to 0, then -0.25 and -0.5. The label shows a
  // plus sign above zero and drops trailing zeros.
  key(SDLK_RIGHT);
  EXPECT_EQ(a.items[App::Settings][2].labelText(), "Brightness: +0.25");
  key(SDLK_LEFT);
  EXPECT_EQ(a.items[App::Settings][2].labelText(), "Brightness: 0");
  key(SDLK_LEFT);
  key(SDLK_LEFT);
  EXPECT_EQ(a.items[App::Settings][2].labelText(), "Brightness: -0.5");
}

// A change must start from the file as it is now, not from the values read at start-up. With the
// stale 0.5 the scale would end at 0.55, and enabled would fall back to 0.
TEST_F(InputTest, ASettingsChangeKeepsWhatTheGameWroteMeanwhile) {
  ASSERT_TRUE(makeFolders(gameDir()));
  ASSERT_TRUE(writeFileAtomic(gameDir() + "pathtracing.ini", "enabled=0\nscale=0.5\n"));
  App& a = makeApp();
  a.openScreen(App::Settings, 0);
  // The game, while running, turns path tracing on, moves the scale and adds a key of its own.
  ASSERT_TRUE(writeFileAtomic(gameDir() + "pathtracing.ini", "enabled=1\nscale=0.8\ndenoiser=2\n"));
  a.focus[App::Settings] = 1;  // Render Scale
  key(SDLK_RIGHT);
  std::string saved;
  ASSERT_TRUE(readFile(gameDir() + "pathtracing.ini", saved, kFileMiB));
  // One step of 0.05 on the game's 0.8 gives 0.85. The unknown denoiser key and the order of the
  // lines survive the rewrite.
  EXPECT_EQ(saved, "enabled=1\nscale=0.85\ndenoiser=2\n");
  EXPECT_EQ(a.items[App::Settings][1].labelText(), "Render Scale: 85%");
  a.focus[App::Settings] = 3;  // Depth of Field
  key(SDLK_RETURN);
  ASSERT_TRUE(readFile(gameDir() + "pathtracing.ini", saved, kFileMiB));
  // A key the file didn't have yet is added at the end, after the lines already there.
  EXPECT_EQ(saved, "enabled=1\nscale=0.85\ndenoiser=2\ndof=1\n");
}

// Return flips a toggle but has no direction to give a slider, so only Left and Right may change
// the value.
TEST_F(InputTest, SelectOnASliderDoesNothing) {
  App& a = makeApp();
  a.openScreen(App::Settings, 0);
  a.focus[App::Settings] = 4;  // Display
  key(SDLK_RETURN);
  EXPECT_EQ(a.items[App::Settings][4].labelText(), "Display: Full Screen");
  key(SDLK_RIGHT);
  EXPECT_EQ(a.items[App::Settings][4].labelText(), "Display: Window 1280x720");
}

// Back on Home only opens the question, and quitRequested stays false until the dialog's own
// button is chosen. The first half cancels with the keyboard, the second confirms with the
// controller, where B is Back and A is Select.
TEST_F(InputTest, BackOnHomeAsksBeforeQuitting) {
  App& a = makeApp();
  key(SDLK_ESCAPE);
  ASSERT_TRUE(a.dialogOpen);
  EXPECT_EQ(a.dialogTitle, "Quit the Launcher?");
  EXPECT_EQ(a.dialogButton, "Quit");
  key(SDLK_ESCAPE, true);
  EXPECT_TRUE(a.dialogOpen) << "a held Escape doesn't repeat";
  key(SDLK_ESCAPE);
  EXPECT_FALSE(a.dialogOpen) << "Back on a dialog cancels it";
  EXPECT_FALSE(a.quitRequested);
  button(SDL_CONTROLLER_BUTTON_B);
  ASSERT_TRUE(a.dialogOpen);
  button(SDL_CONTROLLER_BUTTON_A);
  EXPECT_FALSE(a.dialogOpen);
  EXPECT_TRUE(a.quitRequested);
}

TEST_F(InputTest, AnOpenDialogHoldsFocusTabsAndTheAccountPrompt) {
  writeArticles(2);
  App& a = makeApp();
  a.showMessage("Title", "Body");
  // Without the dialog these four keys would move to a card, move along the cards, switch to News
  // and open the Account screen.
  key(SDLK_UP);
  key(SDLK_RIGHT);
  key(SDLK_e);
  key(SDLK_TAB);
  EXPECT_EQ(a.screen, App::Home);
  EXPECT_EQ(a.focus[App::Home], 0);
  frame(1.0);
  EXPECT_LT(a.items[App::Home][0].glow, 0.01f) << "no glow under a dialog";
  key(SDLK_RETURN);
  EXPECT_FALSE(a.dialogOpen);
  // The focus was held and not lost, so the play button lights up again as soon as the dialog is
  // gone.
  frame(1.0);
  EXPECT_GT(a.items[App::Home][0].glow, 0.99f);
}

TEST_F(InputTest, DialogButtonsAnswerTheMouse) {
  App& a = makeApp();
  key(SDLK_ESCAPE);
  frame(1.0);  // fully faded in and drawn
  // The panel is centred on the 720-high screen: 360 - 130 / 2 = 295 is its top, and the buttons
  // start 56 above its bottom edge, at 369.
  EXPECT_NEAR(a.dialogButtonY, 295 + 130 - 56, 0.5) << "an empty body gives the 130-high panel";
  click(700, int(a.dialogButtonY) + 20);  // Cancel
  EXPECT_FALSE(a.dialogOpen);
  EXPECT_FALSE(a.quitRequested);
  key(SDLK_ESCAPE);
  // The dialog was opened anew, so it is drawn again before dialogButtonY is used for the next
  // clicks.
  frame(1.0);
  click(640, int(a.dialogButtonY) - 5);  // above the buttons: nothing
  EXPECT_TRUE(a.dialogOpen);
  click(470, int(a.dialogButtonY) + 20);  // Quit
  EXPECT_TRUE(a.quitRequested);

  // Choosing Quit only sets the flag, so the same App can go on to the message dialog once it is
  // cleared.
  a.quitRequested = false;
  a.showMessage("One", "Line one\nLine two");
  frame(1.0);
  // The two lines add 46 to the panel, which makes it 176 high. Its top is then 360 - 88 = 272 and
  // the buttons start at 272 + 176 - 56 = 392.
  EXPECT_NEAR(a.dialogButtonY, 360 - (130 + 46) / 2.0 + 130 + 46 - 56, 0.5);
  click(565, int(a.dialogButtonY) + 20);  // OK
  EXPECT_FALSE(a.dialogOpen);
}

TEST_F(InputTest, TabsSwitchWithKeysShouldersAndClicks) {
  App& a = makeApp();
  key(SDLK_q);
  EXPECT_EQ(a.screen, App::Home) << "nothing left of Home";
  key(SDLK_e);
  EXPECT_EQ(a.screen, App::News);
  EXPECT_FLOAT_EQ(a.transition, 0.5f);
  // A leftover focus of 4 is planted here, so that the check for row 0 can't pass by accident.
  a.focus[App::Settings] = 4;
  button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  EXPECT_EQ(a.screen, App::Settings);
  EXPECT_EQ(a.focus[App::Settings], 0) << "entering Settings starts at the first row";
  EXPECT_FALSE(a.keyboardHints);
  key(SDLK_e);
  EXPECT_EQ(a.screen, App::Settings);
  frame();
  // The tabs are click areas of the top bar.
  const HitRect* homeTab = nullptr;
  // Each drawn frame leaves its click areas in hitRects, and the action tells them apart. The
  // pointer leads into that list, so it is used before another frame is drawn.
  for (const HitRect& r : a.hitRects) {
    if (r.action == HintHomeTab) {
      homeTab = &r;
    }
  }
  ASSERT_NE(homeTab, nullptr);
  click(int(homeTab->x + 5), 30);
  EXPECT_EQ(a.screen, App::Home);
  key(SDLK_ESCAPE);
  // Escape on Home has just opened the quit dialog, and back() cancels it. Left open, it would
  // hold the tabs itself and prove nothing about the splash.
  a.back();
  a.openScreen(App::Launch, 0);
  key(SDLK_e);
  key(SDLK_TAB);
  key(SDLK_ESCAPE);
  EXPECT_EQ(a.screen, App::Launch) << "tabs, the account prompt and Back do nothing on the splash";
  EXPECT_FALSE(a.dialogOpen);
}

TEST_F(InputTest, BackFromTabScreensGoesHome) {
  App& a = makeApp();
  for (int s : {int(App::News), int(App::Mods), int(App::Settings)}) {
    a.openScreen(s, 0);
    // The right mouse button stands for Back on each of these screens.
    click(10, 300, SDL_BUTTON_RIGHT);
    EXPECT_EQ(a.screen, App::Home) << "from screen " << s;
    EXPECT_FLOAT_EQ(a.transition, 0.5f);
  }
}

TEST_F(InputTest, HintBarPromptsAreClickable) {
  App& a = makeApp();
  frame();
  const HitRect* quit = nullptr;
  for (const HitRect& r : a.hitRects) {
    if (r.action == HintBack) {
      quit = &r;
    }
  }
  ASSERT_NE(quit, nullptr);
  // The hint bar begins at 672, 48 above the bottom of the screen, so the click at 690 falls
  // inside it.
  EXPECT_EQ(quit->y, 672);
  click(int(quit->x + quit->w / 2), 690);
  EXPECT_TRUE(a.dialogOpen);
  // This frame renews the click areas for the open dialog. The loop below would otherwise see the
  // ones from before, and quit must not be used after it.
  frame();
  // With the dialog open the bar shows only its keys, and the top bar takes no clicks.
  for (const HitRect& r : a.hitRects) {
    EXPECT_TRUE(r.action == HintSelect || r.action == HintBack) << r.action;
  }
}

TEST_F(InputTest, AccountPromptOpensTheAccountScreenWithoutSigningIn) {
  App& a = makeApp();
  key(SDLK_TAB);
  frame();
  EXPECT_EQ(a.screen, App::Account);
  EXPECT_EQ(a.account.status().state, AccountState::SignedOut);
  ASSERT_EQ(a.items[App::Account].size(), 2u);
  EXPECT_EQ(a.items[App::Account][0].labelText(), "Sign In with Microsoft");
  // The last button sits at 556 and the others stack upwards from it, 50 apart.
  EXPECT_EQ(a.items[App::Account][0].y, 506);
  EXPECT_EQ(a.items[App::Account][1].y, 556);
  // Set by hand, as if Play had sent the player here to sign in. Leaving the screen has to end
  // that wait too, not only change the screen.
  a.playStep = PlayStep::SigningIn;
  key(SDLK_ESCAPE);
  EXPECT_EQ(a.screen, App::Home);
  EXPECT_EQ(a.playStep, PlayStep::None);
}

TEST_F(InputTest, PointerHoverSkipsDisabledItems) {
  App& a = makeApp();
  a.openScreen(App::Settings, 0);
  frame();
  mouseTo(700, 490);  // the first motion only places the pointer
  frame();
  EXPECT_EQ(a.focus[App::Settings], 0);
  mouseTo(700, 496);  // over row 8 (Check Game Files), disabled
  frame();
  EXPECT_EQ(a.focus[App::Settings], 0);
  mouseTo(500, 410);  // over row 5
  frame();
  EXPECT_EQ(a.focus[App::Settings], 5);
  key(SDLK_UP);
  EXPECT_EQ(a.mouseX, -1) << "a key hides the pointer until it moves again";
}

// The repeat is measured on a.time, which the test sets itself, so no real time has to pass. A
// virtual SDL controller supplies the stick positions.
TEST_F(InputTest, HeldLeftStickRepeatsAfterAPauseThenQuickly) {
  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                        SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  App& a = makeApp();
  SDL_Event added{};
  added.type = SDL_CONTROLLERDEVICEADDED;
  // SDL gives the device index in an added event, but the instance id in a removed one, as at the
  // end of this test.
  added.cdevice.which = index;
  a.handleEvent(added);
  ASSERT_NE(a.controller, nullptr) << SDL_GetError();
  SDL_Joystick* stick = SDL_GameControllerGetJoystick(a.controller);
  a.openScreen(App::Settings, 0);
  a.time = 10.0;
  a.update(0);
  ASSERT_EQ(a.focus[App::Settings], 0);

  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 30000);
  // A virtual axis value reaches readers of the controller only after an SDL update, so one
  // follows each change.
  SDL_GameControllerUpdate();
  // Time of each update and the row expected after it.
  struct Step {
    double time;
    // The first move comes at once, the second after 0.4 (10.39 is too early, 10.4 is not), and
    // the following ones every 0.12, at 10.52 and 10.64.
    int row;
  } steps[] = {{10.0, 1}, {10.2, 1}, {10.39, 1}, {10.4, 2}, {10.5, 2}, {10.52, 3}, {10.6, 3}, {10.64, 4}};
  for (const Step& s : steps) {
    a.time = s.time;
    a.update(0.01f);
    EXPECT_EQ(a.focus[App::Settings], s.row) << "at " << s.time;
  }
  EXPECT_FALSE(a.keyboardHints);
  // Let go and push again: the first move is immediate once more.
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 0);
  SDL_GameControllerUpdate();
  a.time = 10.7;
  // The centred stick has to be seen by one update to count as let go. The next push, at 10.71,
  // comes only 0.07 after the last move, less than a repeat would need.
  a.update(0.01f);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, -30000);
  SDL_GameControllerUpdate();
  a.time = 10.71;
  a.update(0.01f);
  EXPECT_EQ(a.focus[App::Settings], 3);
  // Sideways beats a weaker vertical push: left on the Display slider changes it.
  a.focus[App::Settings] = 4;
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 0);
  // Positive X is to the right, one step on the Display slider from Full Screen to the first
  // window size.
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 32000);
  SDL_GameControllerUpdate();
  a.time = 10.8;
  a.update(0.01f);
  EXPECT_EQ(a.items[App::Settings][4].labelText(), "Display: Window 1280x720");

  SDL_Event removed{};
  removed.type = SDL_CONTROLLERDEVICEREMOVED;
  removed.cdevice.which = SDL_JoystickInstanceID(stick);
  a.handleEvent(removed);
  EXPECT_EQ(a.controller, nullptr);
  EXPECT_TRUE(a.keyboardHints);
  // The virtual device belongs to SDL and not to the App, so it would still be attached for later
  // tests.
  SDL_JoystickDetachVirtual(index);
}

TEST_F(InputTest, DroppedFilesGoToTheSkinScreen) {
  std::string good = dir.write("skins/steve.png", standin::skinPng(7));
  std::string bad = dir.write("skins/notes.png", "not a picture");
  App& a = makeApp();
  // The drop is tried on three screens where a change of screen would interrupt what is going on.
  for (int s : {int(App::Progress), int(App::Launch), int(App::Files)}) {
    a.openScreen(s, 0);
    drop(good);
    EXPECT_EQ(a.screen, s) << "ignored on screen " << s;
  }
  a.goHome();
  a.showMessage("Busy", "");
  drop(good);
  EXPECT_EQ(a.screen, App::Home) << "ignored under a dialog";
  a.dialogOpen = false;
  drop(good);
  EXPECT_EQ(a.screen, App::Skin);
  // The name is the file's own, without folder and extension: skins/steve.png becomes steve.
  EXPECT_EQ(a.pickedName, "steve");
  EXPECT_FALSE(a.showingAccountSkin);
  EXPECT_TRUE(a.pickedTexture);
  drop(bad);
  EXPECT_EQ(a.screen, App::Skin);
  EXPECT_TRUE(a.dialogOpen);
  EXPECT_EQ(a.pickedName, "steve") << "a failed pick keeps the picture";
}

TEST_F(InputTest, NewsArticlesChangeWithLeftAndRight) {
  writeArticles(3);
  App& a = makeApp();
  a.openScreen(App::News, 0);
  // A planted offset shows the difference between a refused move, which keeps it, and a real
  // change of article, which sets it to 0.
  a.newsScrollTarget = 120;
  key(SDLK_LEFT);
  EXPECT_EQ(a.newsIndex, 0);
  EXPECT_EQ(a.newsScrollTarget, 120) << "no change, no reset";
  key(SDLK_RIGHT);
  EXPECT_EQ(a.newsIndex, 1);
  EXPECT_EQ(a.newsScrollTarget, 0);
  key(SDLK_DOWN);
  EXPECT_EQ(a.newsScrollTarget, 60);
  // Page Down adds 300 to the 60 already there. It is sent as a held key, so repeats count here,
  // unlike for Escape.
  key(SDLK_PAGEDOWN, true);
  EXPECT_EQ(a.newsScrollTarget, 360);
  key(SDLK_HOME);
  EXPECT_EQ(a.newsScrollTarget, 0);
  a.showMessage("x", "");
  key(SDLK_DOWN);
  EXPECT_EQ(a.newsScrollTarget, 60) << "scrolling still works under a dialog";
}

}  // namespace

// The Language row switches every text at once and keeps the choice in launcher.cfg.
TEST_F(InputTest, LanguageRowChangesTheTextsAtOnce) {
  std::string de;
  ASSERT_TRUE(readFile(std::string(QM_SOURCE_DIR) + "/launcher-data/locale/de.mo", de, 4 * kFileMiB));
  // The catalogue has to be in the data folder before makeApp, and German is the only one put
  // there. That makes the row's choices Automatic, English, Deutsch, in this order.
  dir.write("data/locale/de.mo", de);
  App& a = makeApp();
  a.openScreen(App::Settings, 0);
  int& f = a.focus[App::Settings];
  f = SettingsLanguage;
  // The label is worked out on each call, so this one reference shows the new language without the
  // screen being opened again.
  const MenuItem& row = a.items[App::Settings][SettingsLanguage];
  EXPECT_EQ(row.labelText(), "Language: Automatic (English)");
  key(SDLK_RIGHT);
  EXPECT_EQ(row.labelText(), "Language: English");
  key(SDLK_RIGHT);
  EXPECT_EQ(row.labelText(), "Sprache: Deutsch");
  EXPECT_EQ(a.items[App::Settings][SettingsDone].labelText(), "Fertig");
  EXPECT_EQ(a.items[App::Settings][SettingsRenderScale].labelText(), "Renderskalierung: 50 %");
  frame();
  std::string saved;
  ASSERT_TRUE(readFile(prefsFolder() + "launcher.cfg", saved, kFileMiB));
  EXPECT_NE(saved.find("language=de\n"), std::string::npos) << saved;
  key(SDLK_RIGHT);  // the last one: stays
  EXPECT_EQ(row.labelText(), "Sprache: Deutsch");
  // Two steps back, from Deutsch over English to Automatic. The language is shared by the whole
  // process, so leaving German on would change the labels that later tests compare.
  key(SDLK_LEFT);
  key(SDLK_LEFT);
  EXPECT_EQ(row.labelText(), "Language: Automatic (English)");
  EXPECT_EQ(i18n::currentLanguage(), "en");
}
