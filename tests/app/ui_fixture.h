// Shared set-up of the window tests: a software renderer drawing into an SDL
// surface (no window, no display), the test font, and process-wide folders.
//
// The preferences folder is fixed on its first use in a process, so every test
// of this program shares one (testEnvironment() sets it before anything asks).
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "support/temp_dir.h"

// DejaVu Sans from Debian's fonts-dejavu-core: covers the three glyph tables.
inline const char* testFontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

// The process-wide folders and SDL, set up once: headless video and silent audio.
inline TempDir& testEnvironment() {
  static TempDir* dir = [] {
    auto* d = new TempDir("qm-app");
    setenv("QM_LAUNCHER_PREFS", (d->path() + "prefs/").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) != 0) {
      ADD_FAILURE() << "SDL_Init: " << SDL_GetError();
    }
    return d;
  }();
  return *dir;
}

// A renderer into a surface whose pixels the test reads back.
struct Canvas {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;

  Canvas(int width, int height) {
    testEnvironment();
    surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    renderer = SDL_CreateSoftwareRenderer(surface);
    clear(0xff000000);
  }
  ~Canvas() {
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void clear(uint32_t abgr) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, abgr & 255, abgr >> 8 & 255, abgr >> 16 & 255, abgr >> 24 & 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  }
  // The pixel as 0xAABBGGRR, like the launcher's colours (alpha forced to 255: the
  // surface's alpha says nothing about what is seen).
  uint32_t at(int x, int y) const {
    const uint8_t* p = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xff000000u;
  }
  // Pixels in the rectangle that differ from colour.
  int countOther(int x, int y, int w, int h, uint32_t colour) const {
    int n = 0;
    for (int j = y; j < y + h; j++) {
      for (int i = x; i < x + w; i++) {
        n += at(i, j) != colour ? 1 : 0;
      }
    }
    return n;
  }
  void savePng(const std::string& path) const;
};

// Polls condition every 5 ms for up to `seconds`; true once it holds.
inline bool waitFor(const std::function<bool()>& condition, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
