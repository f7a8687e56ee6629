// The screens whose own drawing has not been built yet (News, Mods, Progress,
// Account, Files, Skin), and the App operations that feed them.
//
// The operations here are complete: the Account buttons, the skin poll with the
// account's face and the game's skin pack, choosing a skin picture, and the Skin
// items with their confirmations. The draw* functions are plain stand-in panels
// showing the same state; each one is replaced by its screen's own file.
//
// Index of this file
// [SECTION] Account
// [SECTION] Skin
// [SECTION] Stand-in drawing
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "skins/skin_pack.h"
#include "skins/skin_picker.h"
#include "storage/paths.h"
#include "util/text.h"

// ---------------------------------------------------------------------------
// [SECTION] Account

namespace {

// The label is captured as a bare pointer, so it must outlive the item; the callers here pass
// string literals.
MenuItem accountButton(const char* label, std::function<void()> action) {
  MenuItem item;
  item.label = [label] { return std::string(label); };
  item.action = std::move(action);
  return item;
}

}  // namespace

// A new sign-in starts from SignedOut alone. After a failure, or with one already under way, the
// screen just opens on the current state.
void App::openAccount(bool startSignIn) {
  if (startSignIn && account.status().state == AccountState::SignedOut) {
    account.signInNew();
  }
  buildAccount();
  openScreen(Account, 0.0f);
}

// Builds the buttons from a single status snapshot and records the state and message they belong
// to. Each rebuild replaces the whole list, so the focus goes back to the first button.
void App::buildAccount() {
  AccountStatus s = account.status();
  accountSeenState = int(s.state);
  accountSeenMessage = s.message;
  accountSeen = true;
  std::vector<MenuItem>& list = items[Account];
  list.clear();
  switch (s.state) {
    case AccountState::SignedOut:
      list.push_back(accountButton("Sign In with Microsoft", [this] { account.signInNew(); }));
      list.push_back(accountButton("Back", [this] { back(); }));
      break;
    case AccountState::Failed:
      list.push_back(accountButton("Sign In with Microsoft", [this] { account.signInNew(); }));
      if (account.hasStoredAccount()) {
        list.push_back(accountButton("Try Again", [this] { account.signIn(); }));
      }
      list.push_back(accountButton("Back", [this] { back(); }));
      break;
    case AccountState::ShowingCode:
      list.push_back(accountButton("Open the Website", [this] {
        // The address is read when the button is pressed, not when the list was built; an empty
        // one falls back to the default page.
        std::string page = account.status().verificationUri;
        if (page.empty()) {
          page = defaultAccountServices().verificationPage;
        }
        (void)SDL_OpenURL(page.c_str());  // without a browser the address stays on screen
      }));
      list.push_back(accountButton("Copy the Code", [this] {
        (void)SDL_SetClipboardText(account.status().code.c_str());  // the code stays on screen either way
        codeCopiedAt = time;
      }));
      list.push_back(accountButton("Cancel", [this] { account.cancel(); }));
      break;
    case AccountState::SignedIn:
      list.push_back(accountButton("Change Skin", [this] { openSkinScreen(); }));
      list.push_back(accountButton("Done", [this] { back(); }));
      list.push_back(accountButton("Sign Out", [this] { account.signOut(); }));
      break;
    // States still in progress, such as Refreshing, RequestingCode and Working, can only be
    // cancelled.
    default:
      list.push_back(accountButton("Cancel", [this] { account.cancel(); }));
      break;
  }
  int n = int(list.size());
  for (int i = 0; i < n; i++) {
    list[i].x = 440;
    // The stack is anchored at the bottom: the last button sits at 556 however many there are.
    // Three buttons land at 456, 506 and 556.
    list[i].y = 606.0f - 50.0f * float(n) + 50.0f * float(i);
    list[i].w = 400;
    list[i].h = 40;
  }
  focus[Account] = 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Skin

namespace {

// The 8 x 8 face of a 64 x 64 skin with the hat layer blended over it.
std::vector<uint8_t> facePixels(const SkinPicture& p) {
  // The face is at columns 8 to 15 and the hat at columns 40 to 47, both in rows 8 to 15. The
  // picture must be RGBA and reach at least that far, since nothing here checks its size.
  std::vector<uint8_t> out(8 * 8 * 4);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      // For a picture 64 wide, the first face pixel is number 8 * 64 + 8 = 520, at byte 2080; the
      // hat pixel over it is 32 pixels further on.
      const uint8_t* f = &p.pixels[size_t((8 + y) * p.width + 8 + x) * 4];
      const uint8_t* h = &p.pixels[size_t((8 + y) * p.width + 40 + x) * 4];
      uint8_t* o = &out[size_t(y * 8 + x) * 4];
      for (int c = 0; c < 3; c++) {
        // Hat alpha 0 leaves the face and 255 replaces it. A hat value of 200 at alpha 128 over a
        // face value of 100 gives (25600 + 12700) / 255 = 150.
        o[c] = uint8_t((h[c] * h[3] + f[c] * (255 - h[3])) / 255);
      }
      o[3] = 255;
    }
  }
  return out;
}

// The buffer size is checked as well, because callers pass the raw pixels on as a 64 x 64 texture.
// A picture without pixels fails, and then no preview is made.
bool isSquareSkin(const SkinPicture& p) { return p.width == 64 && p.height == 64 && p.pixels.size() == 64 * 64 * 4; }
// Looser than isSquareSkin: a 64 x 32 picture passes, so it can be uploaded although it gets no
// preview texture unless converted first.
bool isSkinSize(const SkinPicture& p) { return p.width == 64 && (p.height == 32 || p.height == 64); }

}  // namespace

// Works in two steps. A changed skin version refreshes the account's face and perhaps the picked
// skin; then the game's copy is brought up to the same version, which may take later calls, so
// this has to be called repeatedly.
void App::pollSkin() {
  SkinStatus s = account.skinStatus();
  if (s.skinVersion != seenSkinVersion) {
    seenSkinVersion = s.skinVersion;
    accountSkinPng = s.hasSkin ? account.skinPicture() : std::string();
    accountSkinSlim = s.slim;
    // Dropped before the new picture is tried, so a skin that is missing or won't load doesn't
    // leave the previous face showing.
    destroyTexture(accountHead);
    SkinPicture picture;
    std::string error;
    if (!accountSkinPng.empty() && loadSkinPicture(accountSkinPng, picture, error)) {
      // Only the decoded picture is converted, for the face and the preview. accountSkinPng keeps
      // the original bytes, which are what the game's pack is written from.
      accountSkinPicture = picture.height == 32 ? toSquareLayout(picture) : picture;
      std::vector<uint8_t> face = facePixels(accountSkinPicture);
      accountHead = draw.textureFromPixels(face.data(), 8, 8, false);
    } else {
      accountSkinPicture = SkinPicture{};
    }
    if (showingAccountSkin || s.skinVersion == s.skinUserVersion) {
      // Follow the account's skin when it is what the screen shows, or after the player's own change.
      destroyTexture(pickedTexture);
      pickedName.clear();
      pickedPath.clear();
      pickedPng = accountSkinPng;
      pickedPicture = accountSkinPicture;
      pickedSlim = accountSkinSlim;
      showingAccountSkin = true;
      if (isSquareSkin(pickedPicture)) {
        pickedTexture = draw.textureFromPixels(pickedPicture.pixels.data(), 64, 64, false);
      }
    }
    // Marks the game's copy as out of date, so the block below runs for the new version.
    gameSkinVersion = -1;
    // Signed in without a skin (another account, no Java profile): the old one mustn't stay in the game.
    gameSkinClear = accountSkinPng.empty() && account.isSignedIn();
  }
  // The game's skin pack: retried once a second until the game is installed.
  if ((!accountSkinPng.empty() || gameSkinClear) && seenSkinVersion != gameSkinVersion &&
      time - gameSkinAttempt > 1.0) {
    gameSkinAttempt = time;
    if (fileExists(gameExe())) {
      std::string error;
      // Forced only when the current version came from the player's own change.
      bool force = s.skinVersion == s.skinUserVersion;
      bool done = accountSkinPng.empty() ? clearGameSkin(gameFolder(), error)
                                         : writeGameSkin(gameFolder(), accountSkinPng, accountSkinSlim, force, error);
      if (!done) {
        SDL_Log("game skin: %s", error.c_str());
      }
      // Recorded after a failure too: the error is logged once and the write isn't repeated until
      // the skin changes again. Only a missing game leaves the version unset and leads to another
      // attempt.
      gameSkinVersion = seenSkinVersion;
    }
  }
}

// The file is judged before anything is replaced, so a refused picture leaves the previous pick
// and its texture in place.
void App::pickSkinFile(const std::string& path) {
  SkinChoice choice = chooseSkinPicture(path, skinDisplayName(path));
  if (!choice.ok) {
    showMessage(choice.title, choice.message);
    return;
  }
  destroyTexture(pickedTexture);
  pickedPath = choice.path;
  pickedName = choice.name;
  pickedPng = choice.png;
  pickedPicture = choice.picture;
  pickedSlim = choice.slim;
  // From here pollSkin() leaves the pick alone, unless the new skin version is the player's own
  // change.
  showingAccountSkin = false;
  if (isSquareSkin(pickedPicture)) {
    pickedTexture = draw.textureFromPixels(pickedPicture.pixels.data(), 64, 64, false);
  }
  account.clearSkinMessage();
}

// Builds the list in a fixed order that updateSkinScreen() and drawSkinScreen() rely on by index:
// 0 Slim Arms, 1 Upload, 2 Reset, 3 Browse, then one row per file from 4 on. A button added among
// the first four means changing those numbers everywhere.
void App::openSkinScreen() {
  // The account's own skin is what the screen starts with.
  destroyTexture(pickedTexture);
  pickedName.clear();
  pickedPath.clear();
  pickedPng = accountSkinPng;
  pickedPicture = accountSkinPicture;
  pickedSlim = accountSkinSlim;
  showingAccountSkin = true;
  if (isSquareSkin(pickedPicture)) {
    pickedTexture = draw.textureFromPixels(pickedPicture.pixels.data(), 64, 64, false);
  }
  account.clearSkinMessage();

  std::vector<MenuItem>& list = items[Skin];
  list.clear();
  for (Texture& t : skinFaces) {
    destroyTexture(t);
  }
  skinFaces.clear();
  // These are asked anew whenever an item's enabled state is, so the buttons follow a running job
  // or a sign-out without the list being rebuilt.
  auto jobIdle = [this] { return !account.skinStatus().busy; };
  auto signedIn = [this] { return account.status().state == AccountState::SignedIn; };

  MenuItem slim;
  slim.kind = MenuItem::Toggle;
  slim.x = 96, slim.y = 484, slim.w = 368, slim.h = 40;
  slim.label = [] { return std::string("Slim Arms"); };
  slim.checked = [this] { return pickedSlim; };
  slim.enabled = [this, jobIdle] { return isSkinSize(pickedPicture) && jobIdle(); };
  slim.action = [this] {
    // Changing the arms alone is enough to enable the upload, which compares this flag as well as
    // the picture.
    pickedSlim = !pickedSlim;
    account.clearSkinMessage();
  };
  slim.adjust = [](int) {};
  list.push_back(slim);

  MenuItem upload;
  upload.x = 90, upload.y = 530, upload.w = 380, upload.h = 40;
  upload.label = [] { return std::string("Upload to Java"); };
  // Uploading is offered only when it would change something: a different picture, or the same one
  // with the other arm width.
  upload.enabled = [this, jobIdle, signedIn] {
    return signedIn() && jobIdle() && isSkinSize(pickedPicture) &&
           (pickedPng != accountSkinPng || pickedSlim != accountSkinSlim);
  };
  upload.action = [this] {
    // The inner lambda captures this, not the skin, so what gets uploaded is the pick at the
    // moment of confirming.
    confirm("Change Your Java Skin?",
            "Your skin changes on your Minecraft: Java Edition account: on Java servers, in Java Edition and here in "
            "Quillmark.",
            "Change It", [this] { account.uploadSkin(pickedPng, pickedSlim); });
  };
  list.push_back(upload);

  MenuItem reset;
  reset.x = 90, reset.y = 576, reset.w = 380, reset.h = 40;
  reset.label = [] { return std::string("Reset to Default"); };
  reset.enabled = [jobIdle, signedIn] { return signedIn() && jobIdle(); };
  reset.action = [this] {
    confirm("Reset Your Java Skin?", "Your Java skin goes back to one of Minecraft's own default skins.", "Reset",
            [this] { account.resetSkin(); });
  };
  list.push_back(reset);

  MenuItem browse;
  browse.x = 540, browse.y = 210, browse.w = 660, browse.h = 40;
  browse.label = [] { return std::string("Browse…"); };
  browse.action = [this] {
    // The handle is 0 when the window system is neither X11 nor Windows, so the dialog must cope
    // without a parent window.
    SkinDialog dialog = pickSkinFileDialog(nativeWindowHandle(window));
    if (!dialog.available) {
      showMessage(dialog.title, dialog.message);
    } else if (!dialog.path.empty()) {
      pickSkinFile(dialog.path);
    }
  };
  list.push_back(browse);

  std::vector<SkinFile> files = scanSkinPictures(kSkinListLength);
  for (const SkinFile& file : files) {
    MenuItem entry;
    // Rows start off screen with no height; updateSkinScreen() gives the visible ones their place.
    entry.x = 540, entry.y = -100, entry.w = 644, entry.h = 0;
    // Copied for the lambdas, which outlive the local file list.
    std::string name = file.name;
    std::string path = file.path;
    entry.label = [name] { return name; };
    entry.action = [this, path] { pickSkinFile(path); };
    list.push_back(entry);
    // One empty slot per file, in the same order as the rows.
    skinFaces.push_back(Texture{});
  }
  skinRowY.assign(files.size(), 0.0f);
  // Starts on the first file, or on Browse when there are none.
  focus[Skin] = files.empty() ? 3 : 4;
  skinListFocus = focus[Skin];
  skinScroll = 0;
  skinScrollTarget = 0;
  // Matches no item, so the next update treats the focus as new and scrolls to it.
  skinLastFocus = -1;
  openScreen(Skin, 0.0f);
}

// Keeps the focused file in view, eases the scroll and places the rows. Rows are 40 high at a
// pitch of 44, in a view 364 high that starts at 264.
void App::updateSkinScreen(float dt) {
  std::vector<MenuItem>& list = items[Skin];
  int n = int(list.size());
  int rows = std::max(0, n - 4);
  // The last row has no gap after it, hence the 4. Ten rows give 440 - 4 - 364 = 72; eight fit
  // whole and give 0.
  float maxScroll = std::max(0.0f, float(rows) * 44.0f - 4.0f - 364.0f);
  int f = focus[Skin];
  // The target follows the focus only when it moves, so it isn't pulled back on each call. Items 0
  // and 1 aren't remembered: going from a row to one of them and back to the same row doesn't
  // scroll.
  if (f >= 2 && f != skinLastFocus) {
    skinLastFocus = f;
    if (f >= 4) {
      float top = float(f - 4) * 44.0f;
      skinScrollTarget = std::min(skinScrollTarget, top);
      // Scrolls just far enough to show the row's bottom edge. The tenth row has its top at 396,
      // so the target becomes 436 - 364 = 72.
      if (top + 40.0f > skinScrollTarget + 364.0f) {
        skinScrollTarget = top + 40.0f - 364.0f;
      }
    }
  }
  // Moves the focus off a button that has become disabled, to Reset if possible and otherwise to
  // Browse. During a job it stays, since the buttons are disabled then anyway and may come back.
  if ((f == 0 || f == 1) && f < n && !list[f].isEnabled() && !account.skinStatus().busy) {
    focus[Skin] = (n > 2 && list[2].isEnabled()) ? 2 : 3;
    skinLastFocus = focus[Skin];
  }
  skinScrollTarget = std::clamp(skinScrollTarget, 0.0f, maxScroll);
  // The exponential makes the speed independent of the frame rate: one step of 1/30 s covers about
  // 41% of the distance, the same as two steps of 1/60 s at 23% each.
  skinScroll += (skinScrollTarget - skinScroll) * (1.0f - std::exp(-16.0f * dt));
  skinRowY.resize(size_t(rows));
  for (int i = 0; i < rows; i++) {
    float top = 264.0f + 44.0f * float(i) - skinScroll;
    skinRowY[i] = top;
    MenuItem& item = list[4 + i];
    // Only rows wholly inside the view are shown, with one unit of slack at each end because the
    // eased scroll stops slightly short of its target.
    if (top >= 263.0f && top + 40.0f <= 629.0f) {
      item.y = top;
      item.h = 40;
    } else {
      item.y = -100;
      item.h = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Stand-in drawing

namespace {

constexpr uint32_t kBody = 0xff303030;
constexpr uint32_t kSecondary = 0xff505050;

}  // namespace

void App::drawNews() {
  draw.card(190, 86, 900, 576, 0.86f);
  if (news.empty()) {
    draw.text("No news yet", 640, 320, 20, colour::Grey, 1, true);
    return;
  }
  // The index may be left over from a longer list. The empty case has returned above, so the upper
  // bound is at least 0.
  newsIndex = std::max(0, std::min(newsIndex, int(news.size()) - 1));
  const NewsArticle& a = news[newsIndex];
  draw.text(a.title, 640, 106, 30, colour::White, 1, true);
  draw.fillRect(214, 148, 852, 2, 0xc8787878);
  std::vector<std::string> lines = draw.wrap(a.body, 20, 800);
  float y = 164;
  for (const std::string& line : lines) {
    // Cuts off a long article: the 21st line, at 624, is the last one drawn.
    if (y > 630) {
      break;
    }
    draw.text(line, 230, y, 20, 0xffd0d0d0, 0, true);
    y += 23;
  }
}

void App::drawMods() {
  draw.card(190, 86, 900, 576, 0.86f);
  draw.text("Mods", 640, 106, 30, colour::White, 1, true);
  draw.fillRect(214, 148, 852, 2, 0xc8787878);
  draw.text("Mods aren't in Quillmark yet.", 230, 162, 20, 0xffd0d0d0, 0, true);
}

void App::drawProgress() {
  upd::InstallStatus s = installer.status();
  draw.panel(290, 200, 700, 300);
  const char* title = installer.kind() == upd::Installer::Launcher ? "Updating the Launcher"
                      : installer.kind() == upd::Installer::Repair ? "Checking Game Files"
                                                                   : "Installing the Game";
  draw.text(title, 640, 222, 30, colour::Text, 1, false);
  float fraction = 0;
  std::string line;
  // Each phase measures its own fraction, so the bar starts over between phases. A total still at
  // zero gives an empty bar instead of a division by zero.
  switch (s.phase) {
    case upd::InstallPhase::Comparing:
      line = formatText("Checking files: %d of %d", int(s.filesDone), int(s.filesTotal));
      fraction = s.filesTotal > 0 ? float(s.filesDone) / float(s.filesTotal) : 0.0f;
      break;
    case upd::InstallPhase::Downloading:
      line = formatText("%.1f MB of %.1f MB", double(s.bytesDone) / 1048576.0, double(s.bytesTotal) / 1048576.0);
      // Divided as doubles, since a float can't hold large byte counts exactly.
      fraction = s.bytesTotal > 0 ? float(double(s.bytesDone) / double(s.bytesTotal)) : 0.0f;
      break;
    case upd::InstallPhase::Placing:
      line = formatText("Putting files in place: %d of %d", int(s.filesDone), int(s.filesTotal));
      fraction = s.filesTotal > 0 ? float(s.filesDone) / float(s.filesTotal) : 0.0f;
      break;
    case upd::InstallPhase::Done:
      line = "Done";
      fraction = 1;
      break;
    case upd::InstallPhase::Failed:
      // The fraction stays 0 here, so a failure shows its message over an empty bar.
      line = s.message;
      break;
    default:
      line = "Starting…";
      break;
  }
  draw.text(line, 640, 300, 20, kBody, 1, false);
  draw.progressBar(340, 360, 600, 24, fraction, 0.7 * time);
}

void App::drawAccountScreen() {
  AccountStatus s = account.status();
  draw.panel(290, 110, 700, 520);
  const char* title = "Sign In";
  if (s.state == AccountState::SignedIn) {
    title = "Signed In";
  } else if (s.state == AccountState::Refreshing) {
    title = "Checking Your Account";
  } else if (s.state == AccountState::RequestingCode || s.state == AccountState::Working) {
    title = "Signing In";
  }
  draw.text(title, 640, 132, 30, colour::Text, 1, false);
  float y = 184;
  // Captures y by reference and moves it down 23 per wrapped line, so whatever is drawn next lands
  // below the text.
  auto paragraph = [this, &y](const std::string& text, uint32_t c) {
    for (const std::string& line : draw.wrap(text, 20, 580)) {
      draw.text(line, 640, y, 20, c, 1, false);
      y += 23;
    }
  };
  switch (s.state) {
    case AccountState::ShowingCode: {
      // The same fallback as the Open the Website button, so the address shown and the one opened
      // agree.
      std::string page = s.verificationUri.empty() ? defaultAccountServices().verificationPage : s.verificationUri;
      paragraph("On your phone or computer, go to", kBody);
      draw.text(page, 640, y, 30, 0xffaa5a1e, 1, false);
      y += 44;
      paragraph("and type this code:", kBody);
      draw.insetBox(490, y + 6, 300, 76, colour::CheckFill);
      draw.text(s.code, 640, y + 20, 48, colour::White, 1, true);
      break;
    }
    case AccountState::SignedIn:
      draw.text(s.name.empty() ? std::string("Minecraft player") : s.name, 640, 190, 30, 0xff287828, 1, false);
      break;
    case AccountState::SignedOut:
    case AccountState::Failed:
      paragraph("You sign in on Microsoft's own website, on this computer or your phone; the launcher never sees "
                "your password.",
                kBody);
      // Failed shows the sign-in text as well, with the reason below it when there is one.
      if (s.state == AccountState::Failed && !s.message.empty()) {
        y += 14;
        paragraph(s.message, 0xff1e28aa);
      }
      break;
    default:
      drawSpinner(640, 280);
      y = 332;
      paragraph(s.message, kBody);
      break;
  }
  // These are the buttons of the last buildAccount(), while the text above follows the status read
  // just now.
  for (const MenuItem& item : items[Account]) {
    drawItem(item);
  }
}

void App::drawFiles() {
  mojang::BuilderStatus s = builder.status();
  draw.panel(290, 200, 700, 300);
  draw.text("Getting Minecraft's Files", 640, 222, 30, colour::Text, 1, false);
  float fraction = 0;
  // Phases without a branch below keep this line and an empty bar.
  std::string line = "Starting…";
  if (s.phase == mojang::BuilderPhase::Downloading) {
    line = formatText("%.1f MB of %.1f MB", double(s.bytesDone) / 1048576.0, double(s.bytesTotal) / 1048576.0);
    fraction = s.bytesTotal > 0 ? float(double(s.bytesDone) / double(s.bytesTotal)) : 0.0f;
  } else if (s.phase == mojang::BuilderPhase::SettingUp) {
    line = formatText("Setting up: %d of %d files", int(s.filesDone), int(s.filesTotal));
    // The bar follows work done, not the file count in the line above, so the two needn't advance
    // together.
    fraction = s.workTotal > 0 ? float(double(s.workDone) / double(s.workTotal)) : 0.0f;
  } else if (s.phase == mojang::BuilderPhase::Done) {
    line = "Done";
    fraction = 1;
  }
  draw.text(line, 640, 300, 20, kBody, 1, false);
  draw.progressBar(340, 360, 600, 24, fraction, 0.7 * time);
}

void App::drawSkinScreen() {
  draw.panel(60, 96, 440, 548);
  AccountStatus a = account.status();
  std::string title = a.state == AccountState::SignedIn && !a.name.empty() ? a.name : std::string("Your Skin");
  draw.text(title, 280, 116, 30, colour::Text, 1, false);
  // A picked file shows its name; the account's own skin shows a fixed text, depending on whether
  // there is one.
  std::string second = showingAccountSkin ? (accountSkinPng.empty() ? "No skin yet" : "Your Java skin") : pickedName;
  draw.text(second, 280, 154, 20, kSecondary, 1, false);
  draw.insetBox(90, 180, 380, 224, 0xff887c70);
  // Without a texture, as when the pick isn't 64 x 64, the box stays empty.
  if (pickedTexture) {
    draw.image(pickedTexture, 184, 196, 192, 192, 1.0f, colour::White);
  }
  SkinStatus skin = account.skinStatus();
  if (!skin.message.empty()) {
    draw.text(skin.message, 280, 412, 20, skin.failed ? 0xff1e28aa : kBody, 1, false);
  }
  std::vector<MenuItem>& list = items[Skin];
  for (int i = 0; i < int(list.size()) && i < 3; i++) {
    drawItem(list[i]);
  }
  draw.panel(520, 96, 700, 548);
  draw.text("Pick a Picture", 870, 116, 30, colour::Text, 1, false);
  if (list.size() > 3) {
    drawItem(list[3]);
  }
  // The clip runs from 262 to 630, two units beyond the row view on each side.
  draw.setClip(520, 262, 700, 368);
  for (int i = 4; i < int(list.size()); i++) {
    // Skips the rows that updateSkinScreen() has hidden by setting their height to 0.
    if (list[i].h > 0) {
      drawItem(list[i]);
    }
  }
  draw.clearClip();
}
