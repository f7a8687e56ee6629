// What the launcher's window benchmarks (bench/launcher_*.cpp) share: SDL's
// offscreen video driver with its software renderer, the way the launcher runs
// there, and a window with an App loaded on it the way the entry point loads one.
#pragma once

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "storage/paths.h"

namespace launcher_bench {

// SDL's offscreen video driver (unless one is chosen already) with its software
// renderer, no sound device, and the preferences and game folders in `folder`; then
// SDL itself. Once per process.
inline void startSdl(const std::string& folder) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);  // as the launcher sets it for this renderer
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("QM_LAUNCHER_PREFS", (folder + "prefs/").c_str(), 1);
  setenv("QM_GAME_RUN", (folder + "game/").c_str(), 1);
  SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
}

// A window with its software renderer and an App on it, loaded from the launcher's
// data folder (QM_LAUNCHER_DATA): settings, content, Home's and Settings' items,
// and every picture decoded.
struct LauncherWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::unique_ptr<App> app;
  std::string error;  // why open() failed

  LauncherWindow() = default;
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;
  ~LauncherWindow() { close(); }

  // False, with no App, when the window or its renderer can't be made or no font
  // loads; fallbackFont (when given) is tried after the data folder's own.
  bool open(int width, int height, const char* fallbackFont = nullptr) {
    window = SDL_CreateWindow("bench", 0, 0, width, height, 0);
    renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!renderer) {
      error = SDL_GetError();
      return false;
    }
    app = std::make_unique<App>(window, renderer);
    bool font = app->draw.loadFont(renderer, launcherDataFolder() + "font.ttf") ||
                (fallbackFont && app->draw.loadFont(renderer, fallbackFont));
    if (!font) {
      error = "no font";
      app.reset();
      return false;
    }
    app->loadSettings();
    app->loadContent();
    app->buildHome();
    app->buildSettings();
    app->finishPictures();
    return true;
  }

  void close() {
    app.reset();
    if (renderer) {
      SDL_DestroyRenderer(renderer);
      renderer = nullptr;
    }
    if (window) {
      SDL_DestroyWindow(window);
      window = nullptr;
    }
  }
};

}  // namespace launcher_bench
