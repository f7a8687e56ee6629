// The top bar above the main screens: brand, tabs with their shoulder prompts, and
// the account badge at its right end. Also the small spinner of waiting screens.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "i18n/i18n.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;

namespace {

// The badge's stand-in face, 8 x 8 cells.
const char* const kFace[8] = {"HHHHHHHH", "HHHHHHHH", "HSSSSSSH", "SSSSSSSS",
                              "SWESSEWS", "SSSNNSSS", "SSMSSMSS", "SSMMMMSS"};

struct Rgb {
  int r;
  int g;
  int b;
};

Rgb faceCell(char cell) {
  switch (cell) {
    case 'H':
      return {47, 31, 15};  // hair
    case 'W':
      return {255, 255, 255};  // the whites of the eyes
    case 'E':
      return {73, 63, 140};  // eyes
    case 'N':
      return {148, 98, 72};  // nose
    case 'M':
      return {106, 64, 48};  // mouth
    default:
      return {184, 132, 104};  // skin
  }
}

// In colour when signed in, else in grey.
uint32_t faceColour(char cell, bool inColour) {
  Rgb c = faceCell(cell);
  if (inColour) {
    return rgba(c.r, c.g, c.b);
  }
  int grey = (c.b + 3 * c.r + 6 * c.g) / 10;
  return rgba(grey, grey, grey);
}

bool isBusy(AccountState s) {
  return s == AccountState::Refreshing || s == AccountState::RequestingCode || s == AccountState::ShowingCode ||
         s == AccountState::Working;
}

}  // namespace

void App::drawSpinner(float cx, float cy) {
  for (int i = 0; i < 8; i++) {
    double phase = time * 1.6 - i * 0.125 + 8.0;
    double f = phase - std::floor(phase);
    int a = std::clamp(int(((1.0 - f) * 0.75 + 0.25) * 255.0), 0, 255);
    double angle = i * 3.14159265358979 / 4.0;
    draw.fillRect(cx + 20.0f * float(std::cos(angle)) - 4, cy + 20.0f * float(std::sin(angle)) - 4, 8, 8,
                  rgba(0x3c, 0x3c, 0x3c, a));
  }
}

// Brand, tabs and account badge; on Home, News and Settings the tabs and the badge
// are click areas too.
void App::drawTopBar() {
  bool clickable = (screen == Home || screen == News || screen == Settings) && !dialogOpen;
  draw.band(-20, 90, false, true);
  float x = drawBrand();
  drawTabs(x, clickable);
  drawAccountBadge(clickable);
}

// The logo (or the name) at the left; returns where the tabs start.
float App::drawBrand() {
  if (logo && logo.height > 0) {
    float w = float(logo.width) * 50.0f / float(logo.height);
    draw.image(logo, 24, 9, w, 50, 1.0f, colour::White);
    return 24 + w + 34;
  }
  draw.text("QUILLMARK", 24, 22, 30, colour::White, 0, true);
  return 258;
}

// Play, What's New and Settings between the L1 and R1 prompts; each shoulder is lit
// while it has a tab to go to.
void App::drawTabs(float x, bool clickable) {
  int selected = screen == Home ? 0 : screen == News ? 1 : screen == Settings ? 2 : -1;
  auto shoulder = [this](const char* name, float gx, bool active) {
    int a = active ? 255 : 0x59;
    draw.fillRect(gx, 21, 40, 26, withAlpha(0xc8c8c8, a));
    draw.fillRect(gx + 2, 23, 36, 22, withAlpha(0x282828, a));
    draw.text(name, gx + 20, 25, 20, withAlpha(colour::White, active ? 255 : 89), 1, false);
  };
  shoulder("L1", x, clickable && (selected == 1 || selected == 2));
  x += 54;

  const char* const labels[3] = {tr("Play"), tr("What's New"), tr("Settings")};
  for (int i = 0; i < 3; i++) {
    float w = draw.measure(labels[i], 20) + 36;
    bool isSelected = selected == i;
    bool hovered = clickable && !isSelected && mouseX >= x && mouseX < x + w && mouseY >= 0 && mouseY < 68;
    uint32_t c = clickable ? 0xffaaaaaa : 0x7faaaaaa;
    if (isSelected) {
      draw.fillRect(x, 0, w, 68, 0x16ffffff);
      c = colour::White;
    } else if (hovered) {
      c = colour::FocusText;
    }
    draw.text(labels[i], x + 18, 24, 20, c, 0, true);
    if (isSelected) {
      draw.fillRect(x + 8, 62, w - 16, 6, colour::Green);
    }
    if (clickable) {
      hitRects.push_back(HitRect{x, 0, w, 68, HintHomeTab + i});
    }
    x += w;
  }
  shoulder("R1", x + 10, clickable && (selected == 0 || selected == 1));
}

// The account badge at the right end: the skin's face (or a stand-in), a status dot,
// the name and what it is.
void App::drawAccountBadge(bool clickable) {
  AccountStatus s = account.status();
  std::string line1;
  std::string line2;
  uint32_t dot = colour::Grey;
  if (s.state == AccountState::SignedIn) {
    line1 = s.name.empty() ? std::string(tr("Signed in")) : s.name;
    line2 = s.offline ? tr("Offline") : tr("Minecraft: Java Edition");
    dot = s.offline ? colour::Yellow : colour::Green;
  } else if (s.state == AccountState::Failed) {
    line1 = account.hasStoredAccount() ? tr("Not checked") : tr("Not signed in");
    line2 = tr("Sign in to play");
    dot = 0xff646eff;
  } else if (isBusy(s.state)) {
    line1 = tr("Signing in…");
    line2 = tr("Microsoft account");
    dot = colour::Yellow;
  } else {
    line1 = tr("Not signed in");
    line2 = tr("Sign in to play");
  }
  while (line1.size() > 1 && draw.measure(line1, 20) > 190) {
    popCharacter(line1);
  }
  float w1 = draw.measure(line1, 20);
  float w2 = draw.measure(line2, 20);
  float d = 1232 - std::max(0.8f * w2, w1) - 50;
  bool accountScreen = screen == Account || screen == Skin;
  bool hovered = clickable && mouseX >= d - 10 && mouseX < 1256 && mouseY >= 0 && mouseY < 68;
  if (hovered) {
    draw.fillRect(d - 12, 0, 1256 - (d - 12), 68, accountScreen ? 0x16ffffff : 0x0effffff);
  } else if (accountScreen) {
    draw.fillRect(d - 12, 0, 1256 - (d - 12), 68, 0x16ffffff);
  }
  draw.fillRect(d - 2, 14, 40, 40, 0xc8000000);
  bool signedIn = s.state == AccountState::SignedIn;
  if (signedIn && accountHead) {
    draw.image(accountHead, d, 16, 36, 36, 1.0f, colour::White);
  } else {
    for (int j = 0; j < 8; j++) {
      for (int k = 0; k < 8; k++) {
        draw.fillRect(d + 4.5f * float(k), 16 + 4.5f * float(j), 5, 5, faceColour(kFace[j][k], signedIn));
      }
    }
  }
  draw.fillRect(d + 30, 46, 10, 10, 0xff000000);
  draw.fillRect(d + 32, 48, 6, 6, dot);
  draw.text(line1, 1232, 12, 20, hovered ? colour::FocusText : colour::White, 2, true);
  draw.textRotated(line2, 1232 - 0.4f * w2, 46, 20, 0xffaaaaaa, 0, 0.8f);
  if (clickable) {
    hitRects.push_back(HitRect{d - 12, 0, 1256 - (d - 12), 68, HintAccount});
  }
}
