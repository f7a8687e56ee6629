// The Settings screen: path-tracing rows over pathtracing.ini, launcher rows over
// launcher.cfg, the game folder and the file check. Every row reads and writes the
// ConfigFiles through its callbacks, so what is shown is always what is stored.
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/app.h"
#include "i18n/i18n.h"
#include "storage/paths.h"
#include "storage/settings_values.h"
#include "util/text.h"

using i18n::tr;
using i18n::trf;
using i18n::N_;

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

// A text looked up as it is drawn, so a change of language shows at once.
std::function<std::string()> fixed(const char* text) {
  return [text] { return std::string(tr(text)); };
}

// The path-tracing rows: Upscaler, Render Scale, Brightness and Depth of Field, over
// pathtracing.ini. Every change starts from the file as it is now (the game may have
// changed it) and is saved at once; without a game folder to hold it, it is kept in
// memory for this run.
void addPathTracingRows(App& app, std::vector<MenuItem>& list, RowLayout& layout) {
  ConfigFile& game = app.gameConfig;
  auto change = [&app](const char* key, const std::function<std::string()>& value) {
    rereadGameSettings(app.gameConfig, app.gameConfigPath);
    app.gameConfig.set(key, value());
    if (folderExists(gameFolder())) {
      (void)app.gameConfig.save(app.gameConfigPath);  // a failed save keeps the value for this run
    }
  };
  auto upscaler = [&game] { return game.getInt("upscaler", kDefaultUpscaler); };
  auto renderScale = [&game] { return game.getFloat("scale", kDefaultScale); };
  auto exposure = [&game] { return game.getFloat("exposure", kDefaultExposure); };

  list.push_back(sliderRow(
      layout,
      [upscaler] {
        int u = upscaler();
        const char* name = u <= 0 ? tr("Built-in") : u == 1 ? tr("DLSS Super Resolution") : tr("DLSS Ray Reconstruction");
        return formatText(trf("Upscaler: %s"), name);
      },
      [upscaler] { return upscalerToSlider(upscaler()); },
      [change, upscaler](int step) { change("upscaler", [&] { return upscalerStep(upscaler(), step); }); },
      [change](float position) { change("upscaler", [&] { return upscalerFromSlider(position); }); },
      fixed(N_("How the path traced picture is cleaned up and made sharp. DLSS needs an NVIDIA RTX card; on other "
               "cards the game uses its own."))));

  list.push_back(sliderRow(
      layout, [renderScale] { return formatText(trf("Render Scale: %d%%"), scalePercent(renderScale())); },
      [renderScale] { return scaleToSlider(renderScale()); },
      [change, renderScale](int step) { change("scale", [&] { return scaleStep(renderScale(), step); }); },
      [change](float position) { change("scale", [&] { return scaleFromSlider(position); }); },
      fixed(N_("How much of the screen is traced before upscaling. Lower runs faster, higher looks sharper. 50% suits "
               "most RTX cards."))));

  list.push_back(sliderRow(
      layout,
      [exposure] {
        float e = exposure();
        return formatText(trf("Brightness: %s%.2g"), e > 0 ? "+" : "", double(e));
      },
      [exposure] { return exposureToSlider(exposure()); },
      [change, exposure](int step) { change("exposure", [&] { return exposureStep(exposure(), step); }); },
      [change](float position) { change("exposure", [&] { return exposureFromSlider(position); }); },
      fixed(N_("Brightens or darkens the path traced picture, in camera stops."))));

  list.push_back(toggleRow(
      layout, fixed(N_("Depth of Field")), [&game] { return game.getFloat("dof", kDefaultDof) > 0; },
      [change, &game] { change("dof", [&] { return toggleDof(game.getFloat("dof", kDefaultDof)); }); },
      fixed(N_("Softly blurs what is far from where you look, like a camera."))));
}

// The launcher's rows over launcher.cfg: Display and Close When the Game Starts.
void addLauncherRows(App& app, std::vector<MenuItem>& list, RowLayout& layout) {
  ConfigFile& config = app.launcherConfig;
  auto save = [&app] {
    (void)app.launcherConfig.save(app.launcherConfigPath);  // a failed save keeps the value for this run
  };
  auto display = [&config] { return config.getInt("display", kDefaultDisplay); };

  list.push_back(sliderRow(
      layout,
      [&config] {
        int mode = displayMode(config);
        const char* name = mode == 0 ? tr("Full Screen") : mode == 1 ? tr("Window 1280x720") : tr("Window 1920x1080");
        return formatText(trf("Display: %s"), name);
      },
      [display] { return displayToSlider(display()); },
      [&config, display, save](int step) {
        config.set("display", displayStep(display(), step));
        save();
      },
      [&config, save](float position) {
        config.set("display", displayFromSlider(position));
        save();
      },
      fixed(N_("Play in full screen or in a window."))));

  list.push_back(toggleRow(
      layout, fixed(N_("Close the Launcher When the Game Starts")), [&config] { return ::closeOnLaunch(config); },
      [&config, save] {
        config.set("closeOnLaunch", toggleCloseOnLaunch(config.getInt("closeOnLaunch", kDefaultCloseOnLaunch)));
        save();
      },
      fixed(N_("Off keeps the launcher open behind the game."))));

  // Language: the system's choice ("" in launcher.cfg) or one of the catalogues.
  // A change takes effect at the next frame: every text is looked up as it is drawn.
  auto choices = std::make_shared<std::vector<std::string>>(i18n::availableLanguages(i18n::catalogueFolder()));
  choices->insert(choices->begin(), std::string());
  auto index = [&config, choices] {
    auto it = std::find(choices->begin(), choices->end(), config.get("language", ""));
    return it == choices->end() ? 0 : int(it - choices->begin());
  };
  auto choose = [&app, choices, save](int i) {
    i = std::clamp(i, 0, int(choices->size()) - 1);
    app.launcherConfig.set("language", (*choices)[std::size_t(i)]);
    save();
    app.applyLanguage();
  };
  list.push_back(sliderRow(
      layout,
      [&config] {
        std::string chosen = config.get("language", "");
        std::string name = chosen.empty() ? formatText(trf("Automatic (%s)"),
                                                       i18n::languageName(i18n::currentLanguage()).c_str())
                                          : i18n::languageName(chosen);
        return formatText(trf("Language: %s"), name.c_str());
      },
      [index, choices] { return choices->size() < 2 ? 0.0f : float(index()) / float(choices->size() - 1); },
      [index, choose](int step) { choose(index() + step); },
      [choose, choices](float position) {
        choose(int(std::lround(position * float(choices->size() - 1))));
      },
      [] {
        return std::string(tr("The language of the launcher. Automatic follows your system's language."));
      }));
}

}  // namespace

void App::buildSettings() {
  std::vector<MenuItem>& list = items[Settings];
  list.clear();
  RowLayout layout;
  addPathTracingRows(*this, list, layout);
  addLauncherRows(*this, list, layout);

  // The game folder and the file check share a line.
  MenuItem folder = buttonRow(
      layout, fixed(N_("Open Game Folder")),
      [this] {
        std::string path = gameFolder();
        if (folderExists(path)) {
          openInShell(path);
        } else {
          showMessage(tr("Game Folder"), tr("There is no game folder yet. It will be at:") + std::string("\n") + path);
        }
      },
      fixed(N_("Your worlds, settings and path tracing file live here.")));
  folder.w = 255;
  list.push_back(folder);

  MenuItem repair = buttonRow(
      layout, fixed(N_("Check Game Files")), [this] { startInstaller(upd::Installer::Kind::Repair); },
      [this] {
        return std::string(checker.status().gameInstalled
                               ? tr("Checks every game file and downloads any that are missing or damaged. Worlds "
                                    "and settings are kept.")
                               : tr("Only for a game the launcher installed."));
      });
  repair.x = 645;
  repair.w = 255;
  repair.enabled = [this] { return checker.status().gameInstalled && !installer.busy() && !gameIsRunning(); };
  list.push_back(repair);

  list.push_back(buttonRow(layout, fixed(N_("Done")), [this] { back(); }, fixed(N_("Back to the main menu."))));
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
  draw.panel(340, 76, 600, 592);
  draw.text(tr("Settings"), 640, 90, 30, colour::Text, 1, false);
  draw.text(tr("Path Tracing"), 380, 124, 20, 0xff5a5a5a, 0, false);
  std::vector<MenuItem>& list = items[Settings];
  for (int i = 0; i < int(list.size()); i++) {
    int c = i <= SettingsGameFolder ? i : i - 1;  // the file check shares the game folder's line
    float y = 150.0f + 44.0f * float(c);
    if (c > SettingsDepthOfField) {
      y += 26;  // room for the Launcher heading
    }
    if (c > SettingsLanguage) {
      y += 6;
    }
    list[i].y = y;
    drawItem(list[i]);
  }
  draw.text(tr("Launcher"), 380, 328, 20, 0xff5a5a5a, 0, false);
  draw.insetBox(380, 580, 520, 82, colour::CheckFill);
  int f = focus[Settings];
  if (f >= 0 && f < int(list.size()) && list[f].detail) {
    draw.paragraph(list[f].detail(), 396, 586, 488, colour::White, 0, true);
  }
  if (!folderExists(gameFolder())) {
    // Beside the heading, smaller when a language makes it long.
    std::string note;
    float room = 520.0f - draw.measure(tr("Path Tracing"), 20) - 16.0f;
    float size = draw.fitSize(tr("Not saved: no game folder yet"), room, 20, note);
    draw.text(note, 900, 124 + 0.41f * (20 - size), size, colour::ErrorText, 2, false);
  }
}
