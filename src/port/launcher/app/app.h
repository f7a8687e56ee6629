// App: the launcher window's one central object.
//
// It owns the drawing context, both settings files, the items of all nine
// screens, the message dialog, the input state and the four background jobs
// (update check, installer, Microsoft account, Minecraft asset builder). It
// knows which screen is shown, turns input into screen changes and, once per
// frame in update(), reads every job's snapshot and turns finished or failed
// jobs into screen changes and message dialogs.
//
// Threads: everything here runs on the main thread. The jobs run on their own
// threads and are only read through their snapshot calls; no job lock is held
// across a frame. What would make the main thread wait on the disk once the
// window is up (is the game there, do Minecraft's files need making, the game's
// skin pack) runs on a BackgroundTask whose result update() picks up. The window
// and renderer belong to the entry point.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "app/background_task.h"
#include "app/draw.h"
#include "app/items.h"
#include "app/picture_loader.h"
#include "content/content.h"
#include "mojang/builder.h"
#include "skins/skin_picker.h"
#include "skins/skin_picture.h"
#include "storage/config_file.h"
#include "upd/checker.h"
#include "upd/installer.h"

// One drawn line of a news article body.
struct NewsLine {
  std::string text;
  uint32_t colour = 0xffd0d0d0;
  float indent = 0;
  bool bullet = false;
  float gap = 0;
};

struct NewsArticle {
  std::string name;  // a version text such as 0.9.2
  std::string title;
  std::string body;
  std::vector<NewsLine> lines;  // laid out on first show
  float layoutWidth = -1;
  float contentHeight = 0;
  Texture picture;
  std::string caption;
  float fade = 0;  // the picture's fade on Home
  int pendingPicture = -1;  // the picture loader's index while its picture is still decoding
  // The Home card's texts, fitted once for the card width and canvas scale they were made for.
  float cardWidth = -1;
  float cardScale = 0;
  std::string cardSummary;
  std::vector<std::string> cardBullets;
};

struct Background {
  Texture picture;
  std::string caption;
  int pending = -1;  // the picture loader's index while the picture is still decoding
};

// Home's status line: what the game is at, in a line beside a dot of its colour,
// and under it (when there is more to say) a short reason in grey.
struct HomeStatus {
  std::string text;
  std::string detail;  // "" for none
  uint32_t dot = 0;
};

// What the Progress and Files panels say about a job's snapshot.
struct JobText {
  std::string title;
  std::string status;
  std::string detail;
  float fraction = 0;
};

// PCM bytes already in the audio device's format.
struct Sound {
  std::vector<uint8_t> bytes;
};

// The steps Play walks, in this order (a step that has nothing to do is passed
// by). Input and screens start Play (App::play) or drop it; only App::update
// moves it from one step to the next.
//   FindingGame    a worker looks for the game's program
//   SigningIn      the Account screen, until a sign-in ends there
//   Installing     the Progress screen, installing or updating the game
//   CheckingFiles  a worker asks whether Minecraft's files need making
//   Building       the Files screen, while the builder makes them
//   Starting       the game is started at this update
enum class PlayStep { None, FindingGame, SigningIn, Installing, CheckingFiles, Building, Starting };

// A look at the disk that a step of Play waits for: the answer, and the step
// change (ticket) it was asked for.
struct PlayLook {
  int ticket = -1;
  bool yes = false;
};

// What a worker did with the game's skin pack.
struct SkinPackResult {
  bool tried = false;  // false: the game isn't installed yet
  bool written = false;
  std::string error;
  int skinVersion = -1;  // the account's skin version it was asked to write
};

// Input's asks whose answer hangs on a job's state: update() answers them.
enum class ScreenRequest {
  None,
  AccountPrompt,  // the Account screen when signed out, else the Skin screen
  LeaveProgress,  // Back on Progress: cancel and go Home, unless the run is done
};

class App {
 public:
  enum Screen : int { Home = 0, News, Mods, Settings, Progress, Launch, Account, Files, Skin, ScreenCount };

  App(SDL_Window* window, SDL_Renderer* renderer);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Start-up, in the entry point's order (app.cpp, content_loader.cpp, home.cpp, settings.cpp)
  void loadSettings();
  // Makes the lookups speak launcher.cfg's `language`, or when it is empty the
  // first of the system's languages the launcher has a catalogue for.
  void applyLanguage();
  // Reads the content listings and starts decoding the pictures the first frame
  // shows, on other threads; loadContent (which starts it if need be) waits for them.
  void startContent();
  void loadContent();
  // Bakes the glyphs the first frame's text needs (after startContent: while the
  // pictures decode on other threads).
  void prepareFirstText();
  void buildHome();
  void buildSettings();
  // The audio device and the two interface sounds; the entry point calls it after the
  // first frame is on screen (opening a sound device can take longer than the frame).
  void loadSounds();
  // QM_LAUNCHER_SCREEN: opens a screen or starts a flow at start-up; unknown values do nothing.
  void applyStartScreen(const std::string& value);

  // ---- Frame (input.cpp, app.cpp, home.cpp)
  void handleEvent(const SDL_Event& event);
  void update(float dt);
  // Draws the frame; with onlyIfChanged nothing is drawn when it would repeat the
  // last one. True when the renderer holds a new frame.
  bool drawFrame(bool onlyIfChanged = false);
  // Seconds until the next frame is worth drawing: 0 while anything animates (draw
  // at the display's rate), else until the background has drifted by a pixel or
  // the next slide begins, at most the job poll interval.
  double nextFrameIn();

  // ---- Dialog and screens (app.cpp)
  void showMessage(const std::string& title, const std::string& body);
  void confirm(const std::string& title, const std::string& body, const std::string& button,
               std::function<void()> action);
  void goHome();
  void openScreen(int target, float transitionStart);

  // ---- Input, also called by tests (input.cpp)
  void back();
  void activate();
  void moveFocus(int step);
  void adjust(int step);
  void switchTab(int step);
  void hintAction(int action);
  void clickAt(float x, float y);
  void playClick();
  void playBack();

  // ---- Play flow and jobs (app.cpp)
  // Starts Play from its first step (the Play button; a finished install).
  void play();
  // Drops Play wherever it is (Back on its screens).
  void cancelPlay();
  void startGame();
  void startInstaller(upd::Installer::Kind kind);
  // Starts making Minecraft's files on the Files screen; the game starts once they are made.
  void startBuilder();
  // launcher.cfg says to quit once the game has started (the default).
  bool closeOnLaunch() const;
  // Follows the account's skin (every frame, whatever the screen): the badge's face,
  // the Skin screen's picture when it shows the account's, and the game's skin pack.
  void pollSkin();

  // ---- Account and Skin screens (account/account_screen.cpp, skins/skin_screen.cpp)
  void openAccount(bool startSignIn);
  void buildAccount();
  void openSkinScreen();
  void buildSkin();
  void pickAccountSkin();
  void updateSkinScreen(float dt);
  void pickSkinFile(const std::string& path);
  void choosePicture(const std::string& path, const std::string& name);

  // ---- Pictures still decoding after start-up (content_loader.cpp)
  // Starts decoding the pictures loadContent left for later (once; called after the
  // first frame, so that frame doesn't share the processor with them).
  void startPictureLoader();
  // Makes textures of up to `limit` pictures the loader has finished.
  void takePictures(size_t limit);
  // Waits for every picture still decoding and makes their textures (tests, benchmarks).
  void finishPictures();
  // Waits for background `index` when it is still decoding; false when it turned out
  // unreadable and was dropped (the list is then shorter).
  bool awaitBackground(size_t index);

  // ---- Drawing: background, hint bar, Home, dialog, job panel, launch splash (home.cpp)
  void drawBackground();
  // The background's pictures and their motion at time t.
  std::vector<DrawContext::Cover> backgroundCovers(double t);
  void drawHintBar();
  float addPrompt(const Texture* picture, const std::string& label, float x, int action, float height);
  void drawHome();
  void drawNewsCard(const MenuItem& item, NewsArticle& article, bool first);
  void drawPlayButton(const MenuItem& item);
  std::string fitText(const std::string& text, float width);
  // What Home's status line says now (the game, the update check's snapshot).
  HomeStatus homeStatus();
  void drawDialog();
  // The card the Progress and Files panels share: title, status, a bar barHeight
  // high, the figures.
  void drawJobPanel(const JobText& text, float barHeight);
  void drawLaunch();
  // ---- Drawing: the top bar and the spinner (top_bar.cpp); Settings and its items (settings.cpp)
  void drawTopBar();
  void drawSpinner(float cx, float cy);
  void drawSettings();
  void drawItem(const MenuItem& item);
  // ---- Drawing: the other screens (each in its subsystem's *_screen.cpp)
  void drawNews();
  void drawMods();
  void drawProgress();
  void drawAccountScreen();
  // A word-wrapped paragraph centred on the Account panel; y moves below it.
  void drawParagraph(const std::string& text, float& y, uint32_t c);
  void drawFilesScreen();
  // The Progress and Files panels for a given job snapshot (the screens pass the live one).
  void drawProgressPanel(const upd::InstallStatus& status, upd::Installer::Kind kind, bool freshInstall);
  void drawFilesPanel(const mojang::BuilderStatus& status);
  void drawSkinScreen();
  void drawSkinPreview(const Texture& skin, bool slim, bool back, float x, float y, float scale);

  // =========================================================================
  // Fields, grouped by the screen (or job) that reads them. Main thread only.

  // ---- Shared: the window, drawing, sound, the clock and the frame loop's state
  SDL_Window* window = nullptr;
  DrawContext draw;
  SDL_AudioDeviceID audioDevice = 0;
  SDL_AudioSpec audioSpec{};
  Sound clickSound;
  Sound backSound;
  bool quitRequested = false;
  double time = 0;
  bool firstFrameDrawn = false;
  double lastLayerChangeAt = -1;  // time of the last of two frames running whose drawing (not backdrop) changed
  bool layerChangedLastFrame = false;

  // ---- Shared: screens, their items and focus, and this frame's click areas
  int screen = Home;
  float transition = 1.0f;
  std::array<std::vector<MenuItem>, ScreenCount> items;
  std::array<int, ScreenCount> focus{};
  std::vector<HitRect> hitRects;

  // ---- Shared: input (pointer, controller, which prompts the hint bar shows)
  float mouseX = -1;
  float mouseY = -1;
  bool mouseSeen = false;
  int rawMouseX = 0;
  int rawMouseY = 0;
  bool hoverPending = false;
  SDL_GameController* controller = nullptr;
  int stickDirection = 0;
  double stickRepeatAt = 0;
  bool keyboardHints = true;

  // ---- Shared: the message dialog
  std::string dialogTitle;
  std::string dialogBody;
  std::function<void()> dialogAction;
  std::string dialogButton;
  bool dialogOpen = false;
  float dialogAnim = 0;
  float dialogButtonY = 0;

  // ---- Shared: launcher content (content_loader.cpp): background, logo, prompt pictures, news
  std::vector<Background> backgrounds;
  Texture logo;
  std::array<Texture, 8> padGlyphs{};  // A, B, X, Y, L1, R1, right stick, d-pad
  std::array<Texture, 6> keyGlyphs{};  // Return, Esc, Tab, Left, Right, mouse wheel
  int slide = -1;
  std::string splash;
  std::vector<NewsArticle> news;
  int shownArticle = -1;  // the article whose picture Home or News shows on top
  PictureLoader pictureLoader;  // its thread waits for the first frame to be out
  bool contentStarted = false;
  content::ContentFiles contentFiles;                      // from startContent until loadContent
  std::future<std::vector<DecodedPicture>> firstPictures;  // likewise

  // ---- Home
  int lastHomeFocus = HomeFirstCard;

  // ---- News
  int newsIndex = 0;
  float newsScroll = 0;
  float newsScrollTarget = 0;

  // ---- Mods
  std::array<Texture, 3> modIcons{};

  // ---- Settings: the two settings files (the play flow reads them too)
  ConfigFile launcherConfig;
  ConfigFile gameConfig;
  std::string launcherConfigPath;
  std::string gameConfigPath;

  // ---- Input's ask that update() answers from a job's state; it lapses when the
  // screen it was made on goes or a dialog comes over it
  ScreenRequest screenRequest = ScreenRequest::None;
  int requestScreen = Home;

  // ---- Play: its step (moved only by update()) and the worker its looks at the disk run on
  PlayStep playStep = PlayStep::None;
  int playTicket = 0;         // raised at every step change; a look counts only for its own
  int playScreen = Home;      // the screen a look was started on; Play is dropped when it goes
  double playStepTime = 0.0;  // when the step began
  BackgroundTask<PlayLook> playLook;

  // ---- Progress: the installer's run and the requests waiting on the update check
  double progressStarted = 0;
  double progressFinishedAt = -1;
  bool selfUpdateStarted = false;
  bool installCancelled = false;
  bool installRequested = false;
  bool repairRequested = false;
  bool relaunchRequested = false;
  std::string relaunchProgram;  // the launcher program to start after a self-update; "" = this one

  // ---- Launch: the splash and the game it started
  double launchStarted = 0;
  bool launchPathTracing = false;
  bool gameLaunched = false;

  // ---- Account: the sign-in as last shown
  bool accountSeen = false;
  int accountSeenState = 0;
  std::string accountSeenMessage;
  double codeCopiedAt = -100;

  // ---- Files: nothing of its own; it shows the builder (below)

  // ---- Skin: the picked picture and the list of pictures found
  std::string pickedPath;
  std::string pickedName;
  std::string pickedPng;
  SkinPicture pickedPicture;
  bool pickedSlim = false;
  Texture pickedTexture;
  bool showingAccountSkin = false;
  std::vector<SkinFile> skinFiles;
  std::vector<Texture> skinFaces;
  std::vector<float> skinRowY;
  float skinScroll = 0;
  float skinScrollTarget = 0;
  int skinLastFocus = -1;
  int skinListFocus = SkinFirstRow;

  // ---- Job: the account's own skin (pollSkin), for the badge, the Skin screen and the game
  int seenSkinVersion = -1;
  std::string accountSkinPng;
  bool accountSkinSlim = false;
  SkinPicture accountSkinPicture;
  Texture accountHead;
  int gameSkinVersion = -1;
  bool gameSkinClear = false;  // the account's skin went while signed in: take it out of the game too
  double gameSkinAttempt = -10.0;
  BackgroundTask<SkinPackResult> gameSkinWriter;

  // ---- Jobs: read only through their snapshots, once a frame in update()
  upd::Checker checker;
  upd::Installer installer;
  ::Account account;
  mojang::Builder builder;

 private:
  bool gameIsRunning() const { return gameRunningNow_; }
  bool gameRunningNow_ = false;  // read once per frame in update()
  void resetGlow(int target);
  // ---- update's steps (app.cpp)
  void fadeArticlePictures(float dt);
  void followHover();
  void pollJobs(bool running);
  void request(ScreenRequest what);
  void followRequest();
  void leaveProgress();
  void followGame(bool running);
  void followSignIn();
  void followBuilder();
  void startWaitingRequests(bool running);
  void followInstaller();
  void installerDone(const upd::InstallStatus& s, upd::Installer::Kind kind);
  void installerFailed(const upd::InstallStatus& s, upd::Installer::Kind kind);
  void takeAccountSkin(const SkinStatus& s);
  void updateGameSkinPack(const SkinStatus& s);
  bool gameSkinPending();
  // ---- Play's steps (app.cpp)
  // Play waits on a worker's look at the disk (or starts the game at this update).
  bool playLooking() const {
    return playStep == PlayStep::FindingGame || playStep == PlayStep::CheckingFiles || playStep == PlayStep::Starting;
  }
  void setPlayStep(PlayStep step);
  void advancePlay();
  // The answer of the look at the disk this step waits for; empty while a worker looks.
  std::optional<bool> lookForPlay(std::function<bool()> question);
  void afterFindingGame(bool installed);
  void afterCheckingFiles(bool needsBuild);
  // ---- handleEvent's steps, one a kind of event (input.cpp)
  void keyPressed(const SDL_KeyboardEvent& event);
  void toggleFullscreen();
  void mouseMoved(const SDL_MouseMotionEvent& event);
  void mousePressed(const SDL_MouseButtonEvent& event);
  void wheelTurned(const SDL_MouseWheelEvent& event);
  void padPressed(const SDL_ControllerButtonEvent& event);
  void controllerAdded(const SDL_ControllerDeviceEvent& event);
  void controllerRemoved(const SDL_ControllerDeviceEvent& event);
  void fileDropped(const SDL_DropEvent& event);
  void updateSticks(float dt);
  // ---- Home's parts (home.cpp)
  void drawGameStatus();
  // ---- The top bar's parts (top_bar.cpp)
  float drawBrand();
  void drawTabs(float x, bool clickable);
  void drawAccountBadge(bool clickable);
  // ---- The Skin screen's steps (skins/skin_screen.cpp)
  void addSkinButtons(std::vector<MenuItem>& list);
  void addSkinRows(std::vector<MenuItem>& list);
  void drawSkinFigurePanel();
  void drawSkinListPanel();
  void drawSkinRow(const MenuItem& item, size_t index, float top);
};

// The window's native handle for dialogs owned by it; 0 when the system gives none.
intptr_t nativeWindowHandle(SDL_Window* window);

JobText progressText(const upd::InstallStatus& status, upd::Installer::Kind kind, bool freshInstall);
JobText filesText(const mojang::BuilderStatus& status);

// Lays out an article's body for the News screen (wrap width 800), once per article.
void layoutArticle(DrawContext& draw, NewsArticle& article);

// The 8 x 8 face of a 64 x 64 skin with the hat blended over it by the hat's alpha,
// opaque RGBA. Empty when the picture isn't 64 x 64.
std::vector<uint8_t> skinFacePixels(const SkinPicture& picture);
// The face as a texture (a 64 x 32 picture is converted first); null when there is none.
Texture skinFaceTexture(DrawContext& draw, const SkinPicture& picture);

// How many news cards Home shows for this many articles.
inline int homeCardCount(size_t articles) { return articles < 3 ? int(articles) : 3; }
