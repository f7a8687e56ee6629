// The App's life: settings, the per-frame update with its job polling (the
// account's skin and the game's skin pack included), the play flow, screen changes
// and the message dialog.
//
// Index of this file
// [SECTION] Construction and settings
// [SECTION] Dialog and screen changes
// [SECTION] Frame update
// [SECTION] Job polling
// [SECTION] Play flow
#include "app/app.h"

#include "i18n/i18n.h"
#include "i18n/language.h"
#include "platform/ui_languages.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;

#include <algorithm>
#include <cmath>

#include "game/game_launch.h"
#include "skins/skin_pack.h"
#include "storage/paths.h"
#include "storage/settings_values.h"
#include "util/text.h"

// ---------------------------------------------------------------------------
// [SECTION] Construction and settings

App::App(SDL_Window* w, SDL_Renderer* renderer) : window(w) {
  draw.setRenderer(renderer);
  for (int& f : focus) {
    f = 0;
  }
}

// After SDL_Quit (the entry point's order) SDL has already closed both; closing
// them again would touch freed memory.
App::~App() {
  if (audioDevice != 0 && SDL_WasInit(SDL_INIT_AUDIO)) {
    SDL_CloseAudioDevice(audioDevice);
  }
  if (controller && SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
    SDL_GameControllerClose(controller);
  }
}

void App::loadSettings() {
  launcherConfigPath = prefsFolder() + "launcher.cfg";
  (void)launcherConfig.load(launcherConfigPath);  // missing: every default applies
  applyLanguage();
  gameConfigPath = gameFolder() + "pathtracing.ini";
  (void)loadGameSettings(gameConfig, gameConfigPath);  // missing: defaults in memory only
}

void App::applyLanguage() {
  std::string folder = i18n::catalogueFolder();
  std::string chosen = launcherConfig.get("language", "");
  if (chosen.empty()) {
    chosen = i18n::chooseLanguage(platform::preferredUiLanguages(), i18n::availableLanguages(folder));
  }
  std::string why;
  if (!i18n::useLanguage(folder, chosen, &why)) {
    SDL_Log("language %s: %s", chosen.c_str(), why.c_str());
  }
}

void App::applyStartScreen(const std::string& value) {
  if (value == "news" || value == "mods") {
    openScreen(value == "news" ? News : Mods, 0.0f);
  } else if (value == "settings") {
    openScreen(Settings, 0.0f);
    focus[Settings] = SettingsUpscaler;
  } else if (value == "install") {
    installRequested = true;
  } else if (value == "repair") {
    repairRequested = true;
  } else if (value == "account" || value == "signin") {
    openAccount(value == "signin");
  } else if (value == "skin") {
    pollSkin();
    openSkinScreen();
  } else if (value == "files") {
    startBuilder();
  } else if (value == "launch") {
    // A splash already 1.4 s into its animation, with no game behind it.
    openScreen(Launch, 0.0f);
    launchPathTracing = true;
    launchStarted = -1.4;
  } else if (value == "quit") {
    back();
  } else if (value == "message") {
    showMessage(tr(kCantStartTitle), gameMissingMessage());
  }
}

bool App::closeOnLaunch() const { return ::closeOnLaunch(launcherConfig); }

// ---------------------------------------------------------------------------
// [SECTION] Dialog and screen changes

void App::showMessage(const std::string& title, const std::string& body) {
  dialogTitle = title;
  dialogBody = body;
  dialogOpen = true;
  dialogAnim = 0;
  dialogAction = nullptr;
}

void App::confirm(const std::string& title, const std::string& body, const std::string& button,
                  std::function<void()> action) {
  dialogTitle = title;
  dialogBody = body;
  dialogButton = button;
  dialogAction = std::move(action);
  dialogOpen = true;
  dialogAnim = 0;
}

void App::resetGlow(int target) {
  for (MenuItem& item : items[target]) {
    item.glow = 0;
  }
}

void App::openScreen(int target, float transitionStart) {
  screen = target;
  transition = transitionStart;
  resetGlow(target);
}

void App::goHome() { openScreen(Home, 0.0f); }

namespace {

// Settings after a repair or a repair request: the first row focused.
void openSettingsAtTop(App& app) {
  app.openScreen(App::Settings, 0.0f);
  app.focus[App::Settings] = SettingsUpscaler;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Frame update

void App::update(float dt) {
  // Pictures decoded since the last frame; one texture a frame keeps frames even.
  if (firstFrameDrawn) {
    startPictureLoader();
  }
  takePictures(1);

  // 1. The account's skin, every frame on every screen.
  pollSkin();
  if (screen == Skin) {
    updateSkinScreen(dt);
  }

  // 2. Which article picture takes over the background.
  fadeArticlePictures(dt);

  // 3. Hover follows the pointer once it has moved.
  followHover();

  // 4. Sticks.
  if (controller) {
    updateSticks(dt);
  }

  // 5. Glow of every item: only the focused item of the current screen, and only without a dialog.
  float k16 = 1.0f - std::exp(-16.0f * dt);
  for (int s = 0; s < ScreenCount; s++) {
    for (int i = 0; i < int(items[s].size()); i++) {
      float target = (s == screen && i == focus[s] && !dialogOpen) ? 1.0f : 0.0f;
      items[s][i].glow += (target - items[s][i].glow) * k16;
    }
  }

  // 6. Fades and scrolling.
  transition = std::min(transition + 5.0f * dt, 1.0f);
  float k14 = 1.0f - std::exp(-14.0f * dt);
  dialogAnim += ((dialogOpen ? 1.0f : 0.0f) - dialogAnim) * k14;
  newsScroll += (newsScrollTarget - newsScroll) * k14;

  // 7. The game process, read once for the whole frame.
  gameRunningNow_ = gameRunning();

  pollJobs(gameRunningNow_);
}

// The article on show (on News, or the focused card on Home without a dialog) fades
// its picture in over the slideshow; every other article's fades out.
void App::fadeArticlePictures(float dt) {
  shownArticle = -1;
  if (screen == News) {
    if (newsIndex >= 0 && newsIndex < int(news.size()) && news[newsIndex].picture) {
      shownArticle = newsIndex;
    }
  } else if (screen == Home && !dialogOpen) {
    int card = focus[Home] - HomeFirstCard;
    if (card >= 0 && card < homeCardCount(news.size()) && news[card].picture) {
      shownArticle = card;
    }
  }
  float k5 = 1.0f - std::exp(-5.0f * dt);
  for (int i = 0; i < int(news.size()); i++) {
    float target = i == shownArticle ? 1.0f : 0.0f;
    news[i].fade += (target - news[i].fade) * k5;
  }
}

// The enabled item under a pointer that has moved takes the focus.
void App::followHover() {
  if (mouseX < 0 || !hoverPending) {
    return;
  }
  if (!dialogOpen) {
    std::vector<MenuItem>& list = items[screen];
    for (size_t i = 0; i < list.size(); i++) {
      if (!list[i].contains(mouseX, mouseY)) {
        continue;
      }
      if (list[i].isEnabled()) {
        focus[screen] = int(i);
        if (screen == Home && i >= HomeFirstCard) {
          lastHomeFocus = int(i);
        }
      }
      break;
    }
  }
  hoverPending = false;
}

// ---------------------------------------------------------------------------
// [SECTION] Job polling

void App::pollJobs(bool running) {
  // 8. What input asked that hangs on a job's state.
  followRequest();
  // 9. The launch splash and the game's end.
  followGame(running);
  // 10. The account screen follows the sign-in; a finished sign-in resumes Play.
  followSignIn();
  // 11. Minecraft's files.
  followBuilder();
  // 12. Requests waiting on the update check.
  startWaitingRequests(running);
  // 13. The installer's end.
  followInstaller();
  // 14. Play's next step.
  advancePlay();
}

void App::request(ScreenRequest what) {
  screenRequest = what;
  requestScreen = screen;
}

void App::followRequest() {
  ScreenRequest what = screenRequest;
  screenRequest = ScreenRequest::None;
  if (what == ScreenRequest::None || screen != requestScreen || dialogOpen) {
    return;
  }
  if (what == ScreenRequest::LeaveProgress) {
    leaveProgress();
  } else if (account.status().state != AccountState::SignedIn) {
    openAccount(false);
  } else {
    openSkinScreen();
  }
}

// Back on Progress: a running job is cancelled and Home comes back.
void App::leaveProgress() {
  if (installer.status().phase == upd::InstallPhase::Done) {
    return;  // the finished run moves on by itself
  }
  if (installer.busy()) {
    installer.cancel();
    installCancelled = true;
  }
  cancelPlay();
  playBack();
  goHome();
}

void App::followGame(bool running) {
  if (screen == Launch) {
    if (time - launchStarted > kLaunchSplashSeconds) {
      if (running && closeOnLaunch()) {
        quitRequested = true;
      } else if (running) {
        goHome();
      } else {
        goHome();
        showMessage(tr(kGameClosedTitle), gameClosedMessage());
        gameLaunched = false;
        (void)loadGameSettings(gameConfig, gameConfigPath);  // the game may have changed it
      }
    }
  } else if (gameLaunched && !running) {
    gameLaunched = false;
    (void)loadGameSettings(gameConfig, gameConfigPath);  // the game may have changed it
  }
}

void App::followSignIn() {
  if (screen != Account) {
    return;
  }
  AccountStatus s = account.status();
  int state = int(s.state);
  if (!accountSeen || state != accountSeenState || s.message != accountSeenMessage) {
    bool seenBefore = accountSeen;
    int previous = accountSeenState;
    buildAccount();
    bool justSignedIn = s.state == AccountState::SignedIn && previous != int(AccountState::SignedIn) && seenBefore;
    if (justSignedIn && playStep == PlayStep::SigningIn) {
      setPlayStep(PlayStep::FindingGame);
    }
  }
}

void App::followBuilder() {
  if (playStep != PlayStep::Building || screen != Files) {
    return;
  }
  mojang::BuilderStatus b = builder.status();
  if (b.phase == mojang::BuilderPhase::Done && !builder.running()) {
    setPlayStep(PlayStep::Starting);
  } else if (b.phase == mojang::BuilderPhase::Failed && !builder.running()) {
    setPlayStep(PlayStep::None);
    goHome();
    showMessage(tr("Couldn't Get Minecraft's Files"),
                b.message + "\n" + tr("Press Play to carry on: what already arrived is kept."));
  }
}

// A launcher update starts by itself on a quiet Home; an install (QM_LAUNCHER_SCREEN)
// or a repair asked for before the check was done starts once it is. None of them
// cuts in while Play looks at the disk on Home.
void App::startWaitingRequests(bool running) {
  if (playLooking()) {
    return;
  }
  upd::CheckStatus c = checker.status();
  if (!selfUpdateStarted && c.state == upd::CheckState::Finished && c.launcherUpdate && screen == Home &&
      !dialogOpen && !running) {
    selfUpdateStarted = true;
    startInstaller(upd::Installer::Launcher);
  }
  if (installRequested && c.state == upd::CheckState::Finished && screen == Home && !installer.busy()) {
    installRequested = false;
    if ((c.freshInstall && !c.gameVersion.empty()) || c.gameUpdate) {
      startInstaller(upd::Installer::Game);
    }
  }
  if (repairRequested && c.state != upd::CheckState::Checking && screen == Home && !installer.busy()) {
    repairRequested = false;
    openSettingsAtTop(*this);
    if (c.gameInstalled) {
      startInstaller(upd::Installer::Repair);
    }
  }
}

void App::followInstaller() {
  if (screen != Progress || installer.busy()) {
    return;
  }
  upd::InstallStatus s = installer.status();
  upd::Installer::Kind kind = installer.kind();
  if (s.phase == upd::InstallPhase::Done) {
    installerDone(s, kind);
  } else if (s.phase == upd::InstallPhase::Failed) {
    installerFailed(s, kind);
  }
}

// The full bar stays up a moment (1.2 s); then a new launcher is started in this
// one's place, a repair reports on Settings, and an installed game resumes Play.
void App::installerDone(const upd::InstallStatus& s, upd::Installer::Kind kind) {
  if (progressFinishedAt < 0) {
    progressFinishedAt = time;
  }
  if (time - progressFinishedAt < 1.2) {
    return;
  }
  if (kind == upd::Installer::Launcher) {
    relaunchRequested = true;
    relaunchProgram = s.program;
    quitRequested = true;
  } else if (kind == upd::Installer::Repair) {
    openSettingsAtTop(*this);
    if (s.neededFiles == 0) {
      showMessage(tr("Game Files Checked"), tr("Every file was fine."));
    } else {
      showMessage(tr("Game Files Checked"), formatText(trn("%d file was replaced. Your worlds and settings weren't touched.",
                                                               "%d files were replaced. Your worlds and settings weren't touched.",
                                                               s.neededFiles),
                                                           int(s.neededFiles)));
    }
  } else {
    checker.markInstalled();
    goHome();
    setPlayStep(account.isSignedIn() ? PlayStep::FindingGame : PlayStep::None);
  }
}

// Back where the job was started from, saying why unless the player cancelled it.
void App::installerFailed(const upd::InstallStatus& s, upd::Installer::Kind kind) {
  if (kind == upd::Installer::Repair) {
    openSettingsAtTop(*this);
  } else {
    goHome();
  }
  if (kind == upd::Installer::Game) {
    setPlayStep(PlayStep::None);
  }
  if (installCancelled) {
    return;
  }
  if (kind == upd::Installer::Launcher) {
    showMessage(tr("Couldn't Update the Launcher"), s.message + "\n" + tr("This launcher still works: carry on as normal."));
  } else if (kind == upd::Installer::Game) {
    showMessage(tr("Couldn't Update the Game"),
                s.message + "\n" + tr("Press the button again to carry on: what already arrived is kept."));
  } else {
    showMessage(tr("Couldn't Update the Game"), s.message);
  }
}

// The account's skin, followed every frame on every screen: a new one makes the
// badge's face and may become the Skin screen's picture, and goes into the game's
// skin pack.
void App::pollSkin() {
  SkinStatus s = account.skinStatus();
  if (s.skinVersion != seenSkinVersion) {
    takeAccountSkin(s);
  }
  updateGameSkinPack(s);
}

void App::takeAccountSkin(const SkinStatus& s) {
  seenSkinVersion = s.skinVersion;
  accountSkinPng = s.hasSkin ? account.skinPicture() : std::string();
  accountSkinSlim = s.slim;
  destroyTexture(accountHead);
  SkinPicture picture;
  std::string error;
  if (!accountSkinPng.empty() && loadSkinPicture(accountSkinPng, picture, error)) {
    accountSkinPicture = picture.height == 32 ? toSquareLayout(picture) : picture;
    accountHead = skinFaceTexture(draw, accountSkinPicture);
  } else {
    accountSkinPicture = SkinPicture{};
  }
  // Follow the account's skin when it is what the screen shows, or after the player's own change.
  if (showingAccountSkin || s.skinVersion == s.skinUserVersion) {
    pickAccountSkin();
  }
  gameSkinVersion = -1;
  // Signed in without a skin (another account, no Java profile): the old one mustn't stay in the game.
  gameSkinClear = accountSkinPng.empty() && account.isSignedIn();
}

namespace {

// What the skin pack's worker is handed: the game's paths are worked out on the
// main thread, so the worker reads no environment.
struct GameSkinJob {
  std::string exe;
  std::string folder;
  std::string png;  // "" clears the pack
  bool slim = false;
  bool force = false;
  int skinVersion = -1;
};

// On the skin pack's worker: nothing until the game is installed.
SkinPackResult writeGameSkinPack(const GameSkinJob& job) {
  SkinPackResult result;
  result.skinVersion = job.skinVersion;
  if (!fileExists(job.exe)) {
    return result;
  }
  result.tried = true;
  result.written = job.png.empty() ? clearGameSkin(job.folder, result.error)
                                   : writeGameSkin(job.folder, job.png, job.slim, job.force, result.error);
  return result;
}

}  // namespace

// The game's skin pack, written by a worker: tried once a second until the game
// is installed; a failed write waits for the next change of skin.
void App::updateGameSkinPack(const SkinStatus& s) {
  std::optional<SkinPackResult> done = gameSkinWriter.take();
  if (done && done->tried) {
    if (!done->written) {
      SDL_Log("game skin: %s", done->error.c_str());
    }
    gameSkinVersion = done->skinVersion;
  }
  bool wanted = (!accountSkinPng.empty() || gameSkinClear) && seenSkinVersion != gameSkinVersion;
  if (!wanted || time - gameSkinAttempt <= 1.0 || gameSkinWriter.running()) {
    return;
  }
  gameSkinAttempt = time;
  GameSkinJob job{gameExe(), gameFolder(), accountSkinPng, accountSkinSlim, s.skinVersion == s.skinUserVersion,
                  seenSkinVersion};
  gameSkinWriter.start([job] { return writeGameSkinPack(job); });
}

// A skin the game's pack doesn't hold yet, a write under way, or the skin of an
// account just signed in still on its way.
bool App::gameSkinPending() {
  bool wanted = (!accountSkinPng.empty() || gameSkinClear) && seenSkinVersion != gameSkinVersion;
  return wanted || gameSkinWriter.running() || account.skinStatus().arriving;
}

// ---------------------------------------------------------------------------
// [SECTION] Play flow

void App::play() { setPlayStep(PlayStep::FindingGame); }

void App::cancelPlay() { setPlayStep(PlayStep::None); }

void App::setPlayStep(PlayStep step) {
  playStep = step;
  playStepTime = time;
  ++playTicket;
  playScreen = screen;
}

void App::advancePlay() {
  if (playStep == PlayStep::FindingGame) {
    std::optional<bool> installed = lookForPlay([exe = gameExe()] { return fileExists(exe); });
    if (installed) {
      afterFindingGame(*installed);
    }
  } else if (playStep == PlayStep::CheckingFiles) {
    std::optional<bool> build = lookForPlay([folder = gameFolder()] { return mojang::needsBuild(folder); });
    if (build) {
      afterCheckingFiles(*build);
    }
  }
  if (playStep == PlayStep::Starting) {
    // The game reads its skin pack as it starts, and the pack's write follows the
    // game's install by up to a second (and a sign-in's skin arrives after it):
    // the skin goes in first, though a stuck disk or a slow line holds the game
    // back only a few seconds.
    if (gameSkinPending() && time - playStepTime < 5.0) {
      gameSkinAttempt = -10.0;  // now, not on the writer's next second
      return;
    }
    setPlayStep(PlayStep::None);
    startGame();
    if (screen == Files) {
      // The game couldn't start: show why on Home rather than retrying every frame.
      goHome();
    }
  }
}

// A look runs while the screen it started on stays up without a dialog over it:
// the player who moved on meanwhile didn't ask for what Play would do next.
std::optional<bool> App::lookForPlay(std::function<bool()> question) {
  if (screen != playScreen || dialogOpen) {
    setPlayStep(PlayStep::None);
    return std::nullopt;
  }
  // Asked before taking, so a look that ends in between is taken next frame
  // rather than asked again.
  bool running = playLook.running();
  std::optional<PlayLook> look = playLook.take();
  if (look && look->ticket == playTicket) {
    return look->yes;
  }
  // Nothing for this step and no look running (one answered for an earlier step,
  // a stale ticket, was dropped above): this step's is asked now.
  if (!running) {
    int ticket = playTicket;
    playLook.start([ticket, question] { return PlayLook{ticket, question()}; });
  }
  return std::nullopt;
}

// Not installed: wait for the check, or say where the game should be unless the
// check offers to install it. Then sign in, install or update, Minecraft's files.
void App::afterFindingGame(bool installed) {
  upd::CheckStatus c = checker.status();
  bool freshOffer = c.state == upd::CheckState::Finished && c.freshInstall && !c.gameVersion.empty();
  if (!installed && c.state == upd::CheckState::Checking) {
    setPlayStep(PlayStep::None);
    showMessage(tr("Just a Moment"), tr("The launcher is still checking the download site."));
  } else if (!installed && !freshOffer) {
    setPlayStep(PlayStep::None);
    showMessage(tr(kCantStartTitle), gameMissingMessage());
  } else if (!account.isSignedIn()) {
    setPlayStep(PlayStep::SigningIn);
    openAccount(true);
  } else if (c.state == upd::CheckState::Finished && (freshOffer || c.gameUpdate)) {
    setPlayStep(PlayStep::Installing);
    startInstaller(upd::Installer::Game);
  } else {
    setPlayStep(PlayStep::CheckingFiles);
  }
}

void App::afterCheckingFiles(bool needsBuild) {
  if (needsBuild) {
    startBuilder();
  } else {
    setPlayStep(PlayStep::Starting);
  }
}

void App::startGame() {
  GameStart result = ::startGame(launcherConfig);
  if (!result.started) {
    showMessage(result.title.empty() ? std::string(tr(kCantStartTitle)) : result.title, result.message);
    return;
  }
  (void)loadGameSettings(gameConfig, gameConfigPath);  // it may just have been made
  launchPathTracing = gameConfig.getInt("enabled", 0) != 0;
  gameLaunched = true;
  launchStarted = time;
  openScreen(Launch, 0.0f);
}

void App::startInstaller(upd::Installer::Kind kind) {
  installer.start(kind, checker);
  installCancelled = false;
  progressStarted = time;
  progressFinishedAt = -1;
  openScreen(Progress, 0.0f);
}

void App::startBuilder() {
  builder.start(gameFolder(), prefsFolder() + "mojang-cache/");
  openScreen(Files, 0.0f);
  setPlayStep(PlayStep::Building);
}
