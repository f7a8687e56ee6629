// The Skin screen.
//
// The left panel shows the picked picture as a flat front and back figure, the
// skin job's message and the Slim Arms / Upload / Reset items; the right panel
// lists skin pictures found on the computer, with their faces, under a Browse
// button. (Following the account's skin every frame, and writing it into the
// game's skin pack, is the App's job: App::pollSkin in app/app.cpp.)
//
// Index of this file
// [SECTION] Face pictures and the figure
// [SECTION] Picked picture
// [SECTION] Items and scrolling
// [SECTION] Drawing
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "storage/paths.h"
#include "i18n/i18n.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;

// ---------------------------------------------------------------------------
// [SECTION] Face pictures and the figure

std::vector<uint8_t> skinFacePixels(const SkinPicture& p) {
  if (p.width != 64 || p.height != 64 || p.pixels.size() != size_t(64 * 64 * 4)) {
    return {};
  }
  std::vector<uint8_t> out(8 * 8 * 4);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      const uint8_t* f = &p.pixels[size_t((8 + y) * 64 + 8 + x) * 4];
      const uint8_t* h = &p.pixels[size_t((8 + y) * 64 + 40 + x) * 4];
      uint8_t* o = &out[size_t(y * 8 + x) * 4];
      for (int c = 0; c < 3; c++) {
        o[c] = uint8_t((h[c] * h[3] + f[c] * (255 - h[3])) / 255);
      }
      o[3] = 255;
    }
  }
  return out;
}

namespace {

// One piece of the flat figure: where it comes from in the skin (front and back
// view), its size, where it goes in the 16 x 32 figure, and how far an outer layer
// stands off the body. Widths of 0 mean the arm width (3 slim, 4 wide); the
// slimShift columns move by one for slim arms.
struct FigurePart {
  int frontX, frontY, backX, backY;
  int w, h;
  int placeFrontX, placeFrontY, placeBackX, placeBackY;
  float grow;
  int backShift;        // back source x moves left by this for slim arms
  int placeFrontShift;  // front place x is the slim offset
  int placeBackShift;   // back place x is the slim offset
};

//                        front     back    size   front   back   grow  slim shifts
const FigurePart kFigure[] = {
    {4, 20, 12, 20, 4, 12, 4, 20, 8, 20, 0.0f, 0, 0, 0},   // right leg
    {4, 36, 12, 36, 4, 12, 4, 20, 8, 20, 0.25f, 0, 0, 0},  // right leg, outer
    {20, 52, 28, 52, 4, 12, 8, 20, 4, 20, 0.0f, 0, 0, 0},  // left leg
    {4, 52, 12, 52, 4, 12, 8, 20, 4, 20, 0.25f, 0, 0, 0},  // left leg, outer
    {20, 20, 32, 20, 8, 12, 4, 8, 4, 8, 0.0f, 0, 0, 0},    // body
    {20, 36, 32, 36, 8, 12, 4, 8, 4, 8, 0.25f, 0, 0, 0},   // body, outer
    {44, 20, 52, 20, 0, 12, 0, 8, 12, 8, 0.0f, 1, 1, 0},   // right arm
    {44, 36, 52, 36, 0, 12, 0, 8, 12, 8, 0.25f, 1, 1, 0},  // right arm, outer
    {36, 52, 44, 52, 0, 12, 12, 8, 0, 8, 0.0f, 1, 0, 1},   // left arm
    {52, 52, 60, 52, 0, 12, 12, 8, 0, 8, 0.25f, 1, 0, 1},  // left arm, outer
    {8, 8, 24, 8, 8, 8, 4, 0, 4, 0, 0.0f, 0, 0, 0},        // head
    {40, 8, 56, 8, 8, 8, 4, 0, 4, 0, 0.5f, 0, 0, 0},       // hat
};

bool isSquareSkin(const SkinPicture& p) {
  return p.width == 64 && p.height == 64 && p.pixels.size() == size_t(64 * 64 * 4);
}
bool isSkinSize(const SkinPicture& p) { return p.width == 64 && (p.height == 32 || p.height == 64); }

}  // namespace

Texture skinFaceTexture(DrawContext& draw, const SkinPicture& picture) {
  SkinPicture square = picture.height == 32 ? toSquareLayout(picture) : picture;
  std::vector<uint8_t> face = skinFacePixels(square);
  if (face.empty()) {
    return Texture{};
  }
  return draw.textureFromPixels(face.data(), 8, 8, false);
}

void App::drawSkinPreview(const Texture& skin, bool slim, bool back, float x, float y, float scale) {
  int s = slim ? 1 : 0;
  int arm = slim ? 3 : 4;
  for (const FigurePart& part : kFigure) {
    int w = part.w > 0 ? part.w : arm;
    int sx = back ? part.backX - s * part.backShift : part.frontX;
    int sy = back ? part.backY : part.frontY;
    int px = back ? (part.placeBackShift ? s : part.placeBackX) : (part.placeFrontShift ? s : part.placeFrontX);
    int py = back ? part.placeBackY : part.placeFrontY;
    float g = part.grow;
    float lx = x + (float(px) - g) * scale;
    float ly = y + (float(py) - g) * scale;
    float lw = (float(w) + 2 * g) * scale;
    float lh = (float(part.h) + 2 * g) * scale;
    SDL_Rect source{sx, sy, w, part.h};
    SDL_FRect target{lx * draw.scale + draw.offsetX, ly * draw.scale + draw.offsetY, lw * draw.scale, lh * draw.scale};
    draw.imagePixels(skin, &source, target, 1.0f, 0.0);
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Picked picture

void App::pickAccountSkin() {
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

void App::pickSkinFile(const std::string& path) { choosePicture(path, skinDisplayName(path)); }

void App::choosePicture(const std::string& path, const std::string& name) {
  SkinChoice choice = chooseSkinPicture(path, name);
  if (!choice.ok) {
    showMessage(choice.title, choice.message);  // the picked picture stays as it was
    return;
  }
  destroyTexture(pickedTexture);
  pickedPath = choice.path;
  pickedName = choice.name;
  pickedPng = choice.png;
  pickedPicture = choice.picture;
  pickedSlim = choice.slim;
  showingAccountSkin = false;
  if (isSquareSkin(pickedPicture)) {
    pickedTexture = draw.textureFromPixels(pickedPicture.pixels.data(), 64, 64, false);
  }
  account.clearSkinMessage();
}

// ---------------------------------------------------------------------------
// [SECTION] Items and scrolling
//
// The items are Slim Arms, Upload, Reset and Browse, then one row per picture
// found (app/items.h names their places). The rows scroll in a window kListTop..kListBottom high; a row is
// clickable only while it is wholly inside that window (give or take a unit).

namespace {

constexpr float kListTop = 264;
constexpr float kListHeight = 364;
constexpr float kListBottom = kListTop + kListHeight;
constexpr float kRowX = 540;
constexpr float kRowWidth = 644;
constexpr float kRowHeight = 40;
constexpr float kRowStep = 44;

void placeItem(MenuItem& item, float x, float y, float w, float h) {
  item.x = x;
  item.y = y;
  item.w = w;
  item.h = h;
}

}  // namespace

void App::openSkinScreen() {
  pickAccountSkin();
  account.clearSkinMessage();
  buildSkin();
  openScreen(Skin, 0.0f);
}

void App::buildSkin() {
  std::vector<MenuItem>& list = items[Skin];
  list.clear();
  for (Texture& t : skinFaces) {
    destroyTexture(t);
  }
  skinFaces.clear();
  skinFiles = scanSkinPictures(kSkinListLength);
  addSkinButtons(list);
  addSkinRows(list);
  skinRowY.assign(skinFiles.size(), -100.0f);
  focus[Skin] = skinFiles.empty() ? SkinBrowse : SkinFirstRow;
  skinListFocus = focus[Skin];
  skinScroll = 0;
  skinScrollTarget = 0;
  skinLastFocus = -1;
}

// Slim Arms, Upload to Java and Reset to Default under the figure; Browse over the list.
void App::addSkinButtons(std::vector<MenuItem>& list) {
  auto jobIdle = [this] { return !account.skinStatus().busy; };
  auto signedIn = [this] { return account.status().state == AccountState::SignedIn; };

  MenuItem slim;
  slim.kind = MenuItem::Toggle;
  placeItem(slim, 96, 484, 368, 40);
  slim.label = [] { return std::string(tr("Slim Arms")); };
  slim.checked = [this] { return pickedSlim; };
  slim.enabled = [this, jobIdle] { return isSkinSize(pickedPicture) && jobIdle(); };
  slim.action = [this] {
    pickedSlim = !pickedSlim;
    account.clearSkinMessage();
  };
  slim.adjust = [](int) {};  // left and right move between the panels instead
  list.push_back(slim);

  MenuItem upload;
  placeItem(upload, 90, 530, 380, 40);
  upload.label = [] { return std::string(tr("Upload to Java")); };
  upload.enabled = [this, jobIdle, signedIn] {
    return signedIn() && jobIdle() && isSkinSize(pickedPicture) &&
           (pickedPng != accountSkinPng || pickedSlim != accountSkinSlim);
  };
  upload.action = [this] {
    confirm(tr("Change Your Java Skin?"),
            tr("Your skin changes on your Minecraft: Java Edition account: on Java servers, in Java Edition and here in "
            "Quillmark."),
            tr("Change It"), [this] { account.uploadSkin(pickedPng, pickedSlim); });
  };
  list.push_back(upload);

  MenuItem reset;
  placeItem(reset, 90, 576, 380, 40);
  reset.label = [] { return std::string(tr("Reset to Default")); };
  reset.enabled = [jobIdle, signedIn] { return signedIn() && jobIdle(); };
  reset.action = [this] {
    confirm(tr("Reset Your Java Skin?"), tr("Your Java skin goes back to one of Minecraft's own default skins."), tr("Reset"),
            [this] { account.resetSkin(); });
  };
  list.push_back(reset);

  MenuItem browse;
  placeItem(browse, kRowX, 210, 660, 40);
  browse.label = [] { return std::string(tr("Browse…")); };
  browse.action = [this] {
    SkinDialog dialog = pickSkinFileDialog(nativeWindowHandle(window));
    if (!dialog.available) {
      showMessage(dialog.title, dialog.message);
    } else if (!dialog.path.empty()) {
      pickSkinFile(dialog.path);
    }
  };
  list.push_back(browse);
}

// One row per picture found, with its face (when the picture reads as a skin).
void App::addSkinRows(std::vector<MenuItem>& list) {
  for (const SkinFile& file : skinFiles) {
    std::string bytes;
    SkinPicture picture;
    std::string error;
    Texture face;
    if (readSkinFile(file.path, bytes) && loadSkinPicture(bytes, picture, error)) {
      face = skinFaceTexture(draw, picture);
    }
    skinFaces.push_back(face);
    MenuItem entry;
    placeItem(entry, kRowX, -100, kRowWidth, 0);  // placed by updateSkinScreen
    std::string name = file.name;
    std::string path = file.path;
    entry.label = [name] { return name; };
    entry.action = [this, path, name] { choosePicture(path, name); };
    list.push_back(entry);
  }
}

void App::updateSkinScreen(float dt) {
  std::vector<MenuItem>& list = items[Skin];
  int n = int(list.size());
  int rows = std::max(0, n - SkinFirstRow);
  float maxScroll = std::max(0.0f, float(rows) * kRowStep - 4.0f - kListHeight);
  int f = focus[Skin];
  // A newly focused row is scrolled fully into view; the wheel alone moves freely.
  if (f >= SkinReset && f != skinLastFocus) {
    skinLastFocus = f;
    if (f >= SkinFirstRow) {
      float top = float(f - SkinFirstRow) * kRowStep;
      skinScrollTarget = std::min(skinScrollTarget, top);
      if (top + kRowHeight > skinScrollTarget + kListHeight) {
        skinScrollTarget = top + kRowHeight - kListHeight;
      }
    }
  }
  // Slim Arms or Upload can turn off under the focus (a new picture, a finished upload).
  bool turnsOff = f == SkinSlimArms || f == SkinUpload;
  if (turnsOff && f < n && list[f].enabled && !list[f].isEnabled() && !account.skinStatus().busy) {
    focus[Skin] = (n > SkinReset && list[SkinReset].isEnabled()) ? SkinReset : SkinBrowse;
    skinLastFocus = focus[Skin];
  }
  skinScrollTarget = std::clamp(skinScrollTarget, 0.0f, maxScroll);
  skinScroll += (skinScrollTarget - skinScroll) * (1.0f - std::exp(-16.0f * dt));
  skinRowY.resize(size_t(rows));
  for (int i = 0; i < rows; i++) {
    float top = kListTop + kRowStep * float(i) - skinScroll;
    skinRowY[size_t(i)] = top;
    MenuItem& item = list[size_t(SkinFirstRow + i)];
    if (top >= kListTop - 1 && top + kRowHeight <= kListBottom + 1) {
      item.y = top;
      item.h = kRowHeight;
    } else {
      item.y = -100;
      item.h = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Drawing

void App::drawSkinScreen() {
  drawSkinFigurePanel();
  drawSkinListPanel();
}

// Left panel: who, the figure, the message, the three items.
void App::drawSkinFigurePanel() {
  AccountStatus a = account.status();
  SkinStatus skin = account.skinStatus();
  bool signedIn = a.state == AccountState::SignedIn;
  draw.panel(60, 96, 440, 548);
  std::string title = signedIn && !a.name.empty() ? draw.fitText(a.name, 400, 30, false, false) : std::string(tr("Your Skin"));
  draw.text(title, 280, 116, 30, colour::Text, 1, false);
  std::string second;
  if (showingAccountSkin) {
    second = accountSkinPng.empty() ? tr("No skin yet") : tr("Your Java skin");
  } else {
    second = draw.fitText(pickedName, 380, 20, false, false);
    if (pickedPng == accountSkinPng && pickedSlim == accountSkinSlim) {
      second += tr(" (your Java skin)");
    }
  }
  draw.text(second, 280, 154, 20, colour::SecondaryText, 1, false);
  draw.insetBox(90, 180, 380, 224, 0xff887c70);
  if (pickedTexture) {
    drawSkinPreview(pickedTexture, pickedSlim, false, 163, 188, 6.5f);
    drawSkinPreview(pickedTexture, pickedSlim, true, 293, 188, 6.5f);
  } else if (skin.busy || !signedIn) {
    drawSpinner(280, 292);
  }
  std::string message = skin.message;
  uint32_t messageColour = skin.failed ? colour::ErrorText : skin.busy ? colour::BodyText : colour::SuccessText;
  if (message.empty()) {
    messageColour = colour::BodyText;
    if (!signedIn) {
      message = tr("Sign in to change your Java skin.");
    } else if (isSkinSize(pickedPicture)) {
      if (pickedPng != accountSkinPng) {
        message = tr("Upload to make this your skin.");
      } else if (pickedSlim != accountSkinSlim) {
        message = tr("Arm shape changed. Upload to use it.");
      }
    }
  }
  if (!message.empty()) {
    draw.paragraph(message, 280, 412, 390, messageColour, 1, false);
  }
  std::vector<MenuItem>& list = items[Skin];
  for (size_t i = 0; i < list.size() && i <= size_t(SkinReset); i++) {
    drawItem(list[i]);
  }
}

// Right panel: Browse and the pictures found, scrolled in their window.
void App::drawSkinListPanel() {
  std::vector<MenuItem>& list = items[Skin];
  draw.panel(520, 96, 700, 548);
  draw.text(tr("Pick a Picture"), 870, 116, 30, colour::Text, 1, false);
  // Two lines fit above Browse: a longer language gets a smaller size, down to 16.
  const std::string intro =
      tr("Skin pictures from your Downloads, Desktop and Pictures, newest first. You can also drop one on this window.");
  float size = 20;
  std::vector<std::string> lines = draw.wrap(intro, size, 640);
  while (lines.size() > 2 && size > 16) {
    size -= 1;
    lines = draw.wrap(intro, size, 640);
  }
  for (size_t k = 0; k < lines.size() && k < 2; k++) {
    draw.text(lines[k], 870, 154 + (size + 3) * float(k), size, colour::SecondaryText, 1, false);
  }
  if (lines.size() > 2) {
    (void)draw.fitText(intro, 0, size, true);  // what doesn't fit shows in the tour's report
  }
  if (list.size() > size_t(SkinBrowse)) {
    drawItem(list[SkinBrowse]);
  }
  int rows = std::max(0, int(list.size()) - SkinFirstRow);
  if (rows == 0) {
    draw.paragraph(tr("No skin pictures here yet. Download one (64 by 64 pixels), or use Browse."), 870, 324, 600,
                   colour::BodyText, 1, false);
  }
  // Two units spare above and below the list window, for a row's edge as it scrolls out.
  draw.setClip(520, kListTop - 2, 700, kListHeight + 4);
  for (int j = 0; j < rows && j < int(skinRowY.size()); j++) {
    float t = skinRowY[size_t(j)];
    if (t > kListBottom || t + kRowHeight < kListTop) {
      continue;
    }
    drawSkinRow(list[size_t(SkinFirstRow + j)], size_t(j), t);
  }
  draw.clearClip();
  float content = float(rows) * kRowStep - 4.0f;
  if (content > kListHeight) {
    draw.scrollbar(1196, kListTop, kListHeight, kListHeight / content, skinScroll / (content - kListHeight));
  }
}

// One picture's row at top t: its face, its name, and its folder (or "Picked").
void App::drawSkinRow(const MenuItem& item, size_t index, float t) {
  draw.button(kRowX, t, kRowWidth, kRowHeight, "", item.glow, true, 20, nullptr);
  if (index < skinFaces.size() && skinFaces[index]) {
    draw.fillRect(kRowX + 8, t + 6, 28, 28, 0xff000000);
    draw.image(skinFaces[index], kRowX + 9, t + 7, 26, 26, 1.0f, colour::White);
  }
  const SkinFile& file = skinFiles[index];
  float textRight = kRowX + kRowWidth - 12;
  uint32_t nameColour = blendColour(colour::LabelText, colour::FocusText, item.glow);
  draw.text(draw.fitText(file.name, 400, 20, false, false), kRowX + 48, t + 11.8f, 20, nameColour, 0, true);
  if (!showingAccountSkin && file.path == pickedPath) {
    draw.text(tr("Picked"), textRight, t + 11.8f, 20, colour::Green, 2, true);
  } else {
    draw.text(draw.fitText(file.folder, 170, 20, false, false), textRight, t + 11.8f, 20, withAlpha(colour::LabelText, 191), 2,
              true);
  }
}
