// Menu items and click areas: what every screen is made of.
//
// A screen is a list of MenuItems whose texts and states are callbacks over live
// state, so an item never holds a copy of a setting. HitRects are the clickable
// prompts (hint bar, top bar tabs, account badge) rebuilt by the drawing every
// frame. Main thread only.
#pragma once

#include <functional>
#include <string>

struct Texture;

struct MenuItem {
  enum Kind { Button = 0, Toggle = 1, Slider = 2 };

  int kind = Button;
  float x = 0, y = 0, w = 0, h = 40;
  std::function<std::string()> label;
  std::function<std::string()> detail;
  std::function<bool()> enabled;  // empty: always enabled
  std::function<void()> action;
  std::function<void(int)> adjust;
  std::function<float()> value;
  std::function<void(float)> setValue;
  std::function<bool()> checked;
  Texture* icon = nullptr;
  float glow = 0;

  // True when there is no predicate or it says yes.
  bool isEnabled() const { return !enabled || enabled(); }
  // Left and top edges inclusive, right and bottom exclusive.
  bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  std::string labelText() const { return label ? label() : std::string(); }
};

// The actions behind prompts and click areas.
enum HintAction {
  HintSelect = 1,
  HintBack = 2,
  HintLeft = 3,
  HintRight = 4,
  HintNone = 5,  // a label-only prompt such as "Scroll"
  HintAccount = 6,
  HintHomeTab = 7,
  HintNewsTab = 8,
  HintSettingsTab = 9,
  HintNothing = 10,
};

struct HitRect {
  float x = 0, y = 0, w = 0, h = 0;
  int action = HintNothing;
  bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Where the items of the screens that input moves through by position stand in
// their lists. The building code (home.cpp, settings.cpp, skins/skin_screen.cpp)
// pushes them in this order; input.cpp moves between them by these names.
enum HomeItem {
  HomePlay = 0,
  HomeFirstCard = 1,  // the news cards follow the play button
};

enum SettingsItem {
  SettingsUpscaler = 0,
  SettingsRenderScale = 1,
  SettingsBrightness = 2,
  SettingsDepthOfField = 3,
  SettingsDisplay = 4,
  SettingsCloseOnLaunch = 5,
  SettingsLanguage = 6,
  SettingsGameFolder = 7,  // shares a line with the file check
  SettingsCheckFiles = 8,
  SettingsDone = 9,
};

enum SkinItem {
  SkinSlimArms = 0,
  SkinUpload = 1,
  SkinReset = 2,  // the last of the left panel's items
  SkinBrowse = 3,
  SkinFirstRow = 4,  // one row per picture found from here on
};
