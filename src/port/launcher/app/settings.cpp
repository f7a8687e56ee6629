// The Settings screen: path-tracing rows over pathtracing.ini, launcher rows over
// launcher.cfg, the game folder and the file check. Every row reads and writes the
// ConfigFiles through its callbacks, so what is shown is always what is stored.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "storage/paths.h"
#include "storage/settings_values.h"
#include "util/text.h"

namespace {

// Running layout of the rows while building; the drawing places them again every frame.
struct RowLayout {
  float x = 380;
  float y = 168;
  float width = 520;
};

MenuItem row(RowLayout& layout, int kind) {
  MenuItem item;
  item.kind = kind;
  item.x = layout.x;
  item.y = layout.y;
  item.w = layout.width;
  item.h = 40;
  layout.y += 50;
  return item;
}

MenuItem sliderRow(RowLayout& layout, std::function<std::string()> label, std::function<float()> value,
                   std::function<void(int)> adjust, std::function<void(float)> setValue,
                   std::function<std::string()> detail) {
  MenuItem item = row(layout, MenuItem::Slider);
  item.label = std::move(label);
  item.value = std::move(value);
  item.adjust = std::move(adjust);
  item.setValue = std::move(setValue);
  item.detail = std::move(detail);
  return item;
}

MenuItem toggleRow(RowLayout& layout, std::function<std::string()> label, std::function<bool()> checked,
                   std::function<void()> action, std::function<std::string()> detail) {
  MenuItem item = row(layout, MenuItem::Toggle);
  item.label = std::move(label);
  item.checked = std::move(checked);
  item.action = action;
  // Left and right flip a toggle too.
  item.adjust = [action](int) { action(); };
  item.detail = std::move(detail);
  return item;
}

MenuItem buttonRow(RowLayout& layout, std::function<std::string()> label, std::function<void()> action,
                   std::function<std::string()> detail) {
  MenuItem item = row(layout, MenuItem::Button);
  item.label = std::move(label);
  item.action = std::move(action);
  item.detail = std::move(detail);
  return item;
}

std::function<std::string()> fixed(const char* text) {
  return [text] { return std::string(text); };
}

}  // namespace

void App::buildSettings() {
  std::vector<MenuItem>& list = items[Settings];
  list.clear();
  RowLayout layout;

  // Path tracing changes are kept in memory when there is no game folder to hold them.
  auto saveGame = [this] {
    if (folderExists(gameFolder())) {
      (void)gameConfig.save(gameConfigPath);  // a failed save keeps the value for this run
    }
  };
  // Every change starts from the file as it is now, which the game may have changed.
  auto rereadGame = [this] { rereadGameSettings(gameConfig, gameConfigPath); };
  auto saveLauncher = [this] {
    (void)launcherConfig.save(launcherConfigPath);  // a failed save keeps the value for this run
  };
  auto upscaler = [this] { return gameConfig.getInt("upscaler", kDefaultUpscaler); };
  auto renderScale = [this] { return gameConfig.getFloat("scale", kDefaultScale); };
  auto exposure = [this] { return gameConfig.getFloat("exposure", kDefaultExposure); };
  auto display = [this] { return launcherConfig.getInt("display", kDefaultDisplay); };

  list.push_back(sliderRow(
      layout,
      [upscaler] {
        int u = upscaler();
        const char* name = u <= 0 ? "Built-in" : u == 1 ? "DLSS Super Resolution" : "DLSS Ray Reconstruction";
        return std::string("Upscaler: ") + name;
      },
      [upscaler] { return upscalerToSlider(upscaler()); },
      [this, upscaler, saveGame, rereadGame](int step) {
        rereadGame();
        gameConfig.set("upscaler", upscalerStep(upscaler(), step));
        saveGame();
      },
      [this, saveGame, rereadGame](float position) {
        rereadGame();
        gameConfig.set("upscaler", upscalerFromSlider(position));
        saveGame();
      },
      fixed("How the path traced picture is cleaned up and made sharp. DLSS needs an NVIDIA RTX card; on other "
            "cards the game uses its own.")));

  list.push_back(sliderRow(
      layout, [renderScale] { return formatText("Render Scale: %d%%", scalePercent(renderScale())); },
      [renderScale] { return scaleToSlider(renderScale()); },
      [this, renderScale, saveGame, rereadGame](int step) {
        rereadGame();
        gameConfig.set("scale", scaleStep(renderScale(), step));
        saveGame();
      },
      [this, saveGame, rereadGame](float position) {
        rereadGame();
        gameConfig.set("scale", scaleFromSlider(position));
        saveGame();
      },
      fixed("How much of the screen is traced before upscaling. Lower runs faster, higher looks sharper. 50% suits "
            "most RTX cards.")));

  list.push_back(sliderRow(
      layout,
      [exposure] {
        float e = exposure();
        return formatText("Brightness: %s%.2g", e > 0 ? "+" : "", double(e));
      },
      [exposure] { return exposureToSlider(exposure()); },
      [this, exposure, saveGame, rereadGame](int step) {
        rereadGame();
        gameConfig.set("exposure", exposureStep(exposure(), step));
        saveGame();
      },
      [this, saveGame, rereadGame](float position) {
        rereadGame();
        gameConfig.set("exposure", exposureFromSlider(position));
        saveGame();
      },
      fixed("Brightens or darkens the path traced picture, in camera stops.")));

  list.push_back(toggleRow(
      layout, fixed("Depth of Field"), [this] { return gameConfig.getFloat("dof", kDefaultDof) > 0; },
      [this, saveGame, rereadGame] {
        rereadGame();
        gameConfig.set("dof", toggleDof(gameConfig.getFloat("dof", kDefaultDof)));
        saveGame();
      },
      fixed("Softly blurs what is far from where you look, like a camera.")));

  list.push_back(sliderRow(
      layout,
      [this] {
        int mode = displayMode(launcherConfig);
        const char* name = mode == 0 ? "Full Screen" : mode == 1 ? "Window 1280x720" : "Window 1920x1080";
        return std::string("Display: ") + name;
      },
      [display] { return displayToSlider(display()); },
      [this, display, saveLauncher](int step) {
        launcherConfig.set("display", displayStep(display(), step));
        saveLauncher();
      },
      [this, saveLauncher](float position) {
        launcherConfig.set("display", displayFromSlider(position));
        saveLauncher();
      },
      fixed("Play in full screen or in a window.")));

  list.push_back(toggleRow(
      layout, fixed("Close the Launcher When the Game Starts"), [this] { return ::closeOnLaunch(launcherConfig); },
      [this, saveLauncher] {
        launcherConfig.set("closeOnLaunch",
                           toggleCloseOnLaunch(launcherConfig.getInt("closeOnLaunch", kDefaultCloseOnLaunch)));
        saveLauncher();
      },
      fixed("Off keeps the launcher open behind the game.")));

  MenuItem folder = buttonRow(
      layout, fixed("Open Game Folder"),
      [this] {
        std::string path = gameFolder();
        if (folderExists(path)) {
          openInShell(path);
        } else {
          showMessage("Game Folder", "There is no game folder yet. It will be at:\n" + path);
        }
      },
      fixed("Your worlds, settings and path tracing file live here."));
  folder.w = 255;
  list.push_back(folder);

  MenuItem repair = buttonRow(
      layout, fixed("Check Game Files"), [this] { startInstaller(upd::Installer::Kind::Repair); },
      [this] {
        return std::string(checker.status().gameInstalled
                               ? "Checks every game file and downloads any that are missing or damaged. Worlds and "
                                 "settings are kept."
                               : "Only for a game the launcher installed.");
      });
  repair.x = 645;
  repair.w = 255;
  repair.enabled = [this] { return checker.status().gameInstalled && !installer.busy() && !gameIsRunning(); };
  list.push_back(repair);

  list.push_back(buttonRow(layout, fixed("Done"), [this] { back(); }, fixed("Back to the main menu.")));
}

void App::drawItem(const MenuItem& item) {
  float g = item.glow;
  std::string label = item.labelText();
  switch (item.kind) {
    case MenuItem::Toggle: {
      if (g > 0.01f) {
        draw.fillRect(item.x - 6, item.y + 2, item.w + 12, item.h - 4,
                      withAlpha(colour::FocusFill, int(std::min(0.55f * g, 1.0f) * 255.0f)));
      }
      draw.checkbox(item.x, item.y + 4, 32, item.checked && item.checked(), g);
      uint32_t c = withAlpha(blendColour(colour::Text, rgba(30, 30, 30), g), 255);
      draw.text(label, item.x + 46, item.y + (item.h - 16.4f) / 2, 20, c, 0, true);
      return;
    }
    case MenuItem::Slider:
      draw.slider(item.x, item.y, item.w, item.h, item.value ? item.value() : 0.0f, label, g);
      return;
    default:
      draw.button(item.x, item.y, item.w, item.h, label, g, item.isEnabled(), 20, item.icon);
      return;
  }
}

void App::drawSettings() {
  draw.panel(340, 84, 600, 584);
  draw.text("Settings", 640, 102, 30, colour::Text, 1, false);
  draw.text("Path Tracing", 380, 142, 20, 0xff5a5a5a, 0, false);
  std::vector<MenuItem>& list = items[Settings];
  for (int i = 0; i < int(list.size()); i++) {
    int c = i <= 6 ? i : i - 1;  // row 7 shares row 6's line
    float y = 168.0f + 45.0f * float(c);
    if (c > 3) {
      y += 32;
    }
    if (c > 5) {
      y += 6;
    }
    list[i].y = y;
    drawItem(list[i]);
  }
  draw.text("Launcher", 380, 352, 20, 0xff5a5a5a, 0, false);
  draw.insetBox(380, 572, 520, 84, colour::CheckFill);
  int f = focus[Settings];
  if (f >= 0 && f < int(list.size()) && list[f].detail) {
    draw.paragraph(list[f].detail(), 396, 580, 488, colour::White, 0, true);
  }
  if (!folderExists(gameFolder())) {
    draw.text("Not saved: no game folder yet", 900, 142, 20, colour::ErrorText, 2, false);
  }
}
