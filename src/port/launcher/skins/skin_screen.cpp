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
// The list sits in a window 264..628 high; rows are 40 high, 44 apart. A row is
// clickable only while it is wholly inside that window.

namespace {

constexpr float kListTop = 264;
constexpr float kRowStep = 44;
constexpr float kListHeight = 364;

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

  auto jobIdle = [this] { return !account.skinStatus().busy; };
  auto signedIn = [this] { return account.status().state == AccountState::SignedIn; };

  MenuItem slim;
  slim.kind = MenuItem::Toggle;
  slim.x = 96, slim.y = 484, slim.w = 368, slim.h = 40;
  slim.label = [] { return std::string("Slim Arms"); };
  slim.checked = [this] { return pickedSlim; };
  slim.enabled = [this, jobIdle] { return isSkinSize(pickedPicture) && jobIdle(); };
  slim.action = [this] {
    pickedSlim = !pickedSlim;
    account.clearSkinMessage();
  };
  slim.adjust = [](int) {};  // left and right move between the panels instead
  list.push_back(slim);

  MenuItem upload;
  upload.x = 90, upload.y = 530, upload.w = 380, upload.h = 40;
  upload.label = [] { return std::string("Upload to Java"); };
  upload.enabled = [this, jobIdle, signedIn] {
    return signedIn() && jobIdle() && isSkinSize(pickedPicture) &&
           (pickedPng != accountSkinPng || pickedSlim != accountSkinSlim);
  };
  upload.action = [this] {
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
    SkinDialog dialog = pickSkinFileDialog(nativeWindowHandle(window));
    if (!dialog.available) {
      showMessage(dialog.title, dialog.message);
    } else if (!dialog.path.empty()) {
      pickSkinFile(dialog.path);
    }
  };
  list.push_back(browse);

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
    entry.x = 540, entry.y = -100, entry.w = 644, entry.h = 0;  // placed by updateSkinScreen
    std::string name = file.name;
    std::string path = file.path;
    entry.label = [name] { return name; };
    entry.action = [this, path, name] { choosePicture(path, name); };
    list.push_back(entry);
  }
  skinRowY.assign(skinFiles.size(), -100.0f);
  focus[Skin] = skinFiles.empty() ? 3 : 4;
  skinListFocus = focus[Skin];
  skinScroll = 0;
  skinScrollTarget = 0;
  skinLastFocus = -1;
}

void App::updateSkinScreen(float dt) {
  std::vector<MenuItem>& list = items[Skin];
  int n = int(list.size());
  int rows = std::max(0, n - 4);
  float maxScroll = std::max(0.0f, float(rows) * kRowStep - 4.0f - kListHeight);
  int f = focus[Skin];
  // A newly focused row is scrolled fully into view; the wheel alone moves freely.
  if (f >= 2 && f != skinLastFocus) {
    skinLastFocus = f;
    if (f >= 4) {
      float top = float(f - 4) * kRowStep;
      skinScrollTarget = std::min(skinScrollTarget, top);
      if (top + 40.0f > skinScrollTarget + kListHeight) {
        skinScrollTarget = top + 40.0f - kListHeight;
      }
    }
  }
  // Slim Arms or Upload can turn off under the focus (a new picture, a finished upload).
  if ((f == 0 || f == 1) && f < n && list[f].enabled && !list[f].isEnabled() && !account.skinStatus().busy) {
    focus[Skin] = (n > 2 && list[2].isEnabled()) ? 2 : 3;
    skinLastFocus = focus[Skin];
  }
  skinScrollTarget = std::clamp(skinScrollTarget, 0.0f, maxScroll);
  skinScroll += (skinScrollTarget - skinScroll) * (1.0f - std::exp(-16.0f * dt));
  skinRowY.resize(size_t(rows));
  for (int i = 0; i < rows; i++) {
    float top = kListTop + kRowStep * float(i) - skinScroll;
    skinRowY[size_t(i)] = top;
    MenuItem& item = list[size_t(4 + i)];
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
// [SECTION] Drawing

namespace {

constexpr uint32_t kBody = 0xff303030;
constexpr uint32_t kSecondary = 0xff505050;
constexpr uint32_t kError = 0xff1e28aa;
constexpr uint32_t kSuccess = 0xff287828;

}  // namespace

void App::drawSkinScreen() {
  AccountStatus a = account.status();
  SkinStatus skin = account.skinStatus();
  bool signedIn = a.state == AccountState::SignedIn;
  std::vector<MenuItem>& list = items[Skin];

  // Left panel: who, the figure, the message, the three items.
  draw.panel(60, 96, 440, 548);
  std::string title = signedIn && !a.name.empty() ? draw.fitText(a.name, 400, 30, false) : std::string("Your Skin");
  draw.text(title, 280, 116, 30, colour::Text, 1, false);
  std::string second;
  if (showingAccountSkin) {
    second = accountSkinPng.empty() ? "No skin yet" : "Your Java skin";
  } else {
    second = draw.fitText(pickedName, 380, 20, false);
    if (pickedPng == accountSkinPng && pickedSlim == accountSkinSlim) {
      second += " (your Java skin)";
    }
  }
  draw.text(second, 280, 154, 20, kSecondary, 1, false);
  draw.insetBox(90, 180, 380, 224, 0xff887c70);
  if (pickedTexture) {
    drawSkinPreview(pickedTexture, pickedSlim, false, 163, 188, 6.5f);
    drawSkinPreview(pickedTexture, pickedSlim, true, 293, 188, 6.5f);
  } else if (skin.busy || !signedIn) {
    drawSpinner(280, 292);
  }
  std::string message = skin.message;
  uint32_t messageColour = skin.failed ? kError : skin.busy ? kBody : kSuccess;
  if (message.empty()) {
    messageColour = kBody;
    if (!signedIn) {
      message = "Sign in to change your Java skin.";
    } else if (isSkinSize(pickedPicture)) {
      if (pickedPng != accountSkinPng) {
        message = "Upload to make this your skin.";
      } else if (pickedSlim != accountSkinSlim) {
        message = "Arm shape changed. Upload to use it.";
      }
    }
  }
  if (!message.empty()) {
    std::vector<std::string> lines = draw.wrap(message, 20, 390);
    for (size_t k = 0; k < lines.size(); k++) {
      draw.text(lines[k], 280, 412 + 23.0f * float(k), 20, messageColour, 1, false);
    }
  }
  for (size_t i = 0; i < list.size() && i < 3; i++) {
    drawItem(list[i]);
  }

  // Right panel: Browse and the pictures found.
  draw.panel(520, 96, 700, 548);
  draw.text("Pick a Picture", 870, 116, 30, colour::Text, 1, false);
  std::vector<std::string> intro = draw.wrap(
      "Skin pictures from your Downloads, Desktop and Pictures, newest first. You can also drop one on this window.",
      20, 640);
  for (size_t k = 0; k < intro.size(); k++) {
    draw.text(intro[k], 870, 154 + 23.0f * float(k), 20, kSecondary, 1, false);
  }
  if (list.size() > 3) {
    drawItem(list[3]);
  }
  int rows = std::max(0, int(list.size()) - 4);
  if (rows == 0) {
    std::vector<std::string> empty =
        draw.wrap("No skin pictures here yet. Download one (64 by 64 pixels), or use Browse.", 20, 600);
    for (size_t k = 0; k < empty.size(); k++) {
      draw.text(empty[k], 870, 324 + 23.0f * float(k), 20, kBody, 1, false);
    }
  }
  draw.setClip(520, 262, 700, 368);
  for (int j = 0; j < rows && j < int(skinRowY.size()); j++) {
    float t = skinRowY[size_t(j)];
    if (t > 628 || t + 40 < 264) {
      continue;
    }
    const MenuItem& item = list[size_t(4 + j)];
    draw.button(540, t, 644, 40, "", item.glow, true, 20, nullptr);
    if (size_t(j) < skinFaces.size() && skinFaces[size_t(j)]) {
      draw.fillRect(548, t + 6, 28, 28, 0xff000000);
      draw.image(skinFaces[size_t(j)], 549, t + 7, 26, 26, 1.0f, colour::White);
    }
    const SkinFile& file = skinFiles[size_t(j)];
    uint32_t nameColour = blendColour(colour::LabelText, colour::FocusText, item.glow);
    draw.text(draw.fitText(file.name, 400, 20, false), 588, t + 11.8f, 20, nameColour, 0, true);
    if (!showingAccountSkin && file.path == pickedPath) {
      draw.text("Picked", 1172, t + 11.8f, 20, colour::Green, 2, true);
    } else {
      draw.text(draw.fitText(file.folder, 170, 20, false), 1172, t + 11.8f, 20, withAlpha(colour::LabelText, 191), 2,
                true);
    }
  }
  draw.clearClip();
  float content = float(rows) * kRowStep - 4.0f;
  if (content > kListHeight) {
    draw.scrollbar(1196, kListTop, kListHeight, kListHeight / content, skinScroll / (content - kListHeight));
  }
}
