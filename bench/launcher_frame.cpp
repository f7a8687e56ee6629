// Steady frame cost of the launcher's screens with SDL's software renderer in a
// window of SDL's offscreen video driver, at 1280 x 720 and 1920 x 1080: update and
// drawing, the way the frame loop runs them. Presenting is the video driver's work
// and is measured on its own (BM_PresentOnly), so the two can be told apart.
//
// Content comes from launcher-data/ when it has its pictures (QM_LAUNCHER_DATA
// overrides); CPU time per frame is what matters (goal: under 4 ms for Home).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "launcher_bench.h"
#include "support/temp_dir.h"

namespace {

struct Setup {
  Setup() {
    launcher_bench::startSdl(dir.path());
    if (!getenv("QM_LAUNCHER_DATA")) {
      setenv("QM_LAUNCHER_DATA", QM_SOURCE_DIR "/launcher-data/", 1);
    }
  }
  TempDir dir{"qm-bench"};
};

Setup& setup() {
  static Setup s;
  return s;
}

void openForBench(App& app, int screen) {
  if (screen == App::Account) {
    app.openAccount(false);
  } else if (screen == App::Skin) {
    app.pollSkin();
    app.openSkinScreen();
  } else {
    app.openScreen(screen, 1.0f);
  }
  app.transition = 1.0f;
}

long residentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  long kib = -1;
  char line[256];
  while (f && std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) {
      break;
    }
  }
  if (f) {
    std::fclose(f);
  }
  return kib;
}

// Which part of the frame a benchmark draws.
enum Part { WholeFrame, BackgroundMoving, BackgroundOnly, TopBarOnly, HomeOnly, HintBarOnly, PresentOnly,
            RestingDrift, RestingCrossFade };

// One frame of the part measured, after the update it follows.
void drawPart(App& app, SDL_Renderer* renderer, Part part) {
  app.time += part == BackgroundMoving ? 0.3 : 1.0 / 60;
  if (part == BackgroundMoving && std::fmod(app.time, 11.0) < 2.0) {
    app.time += 2.0;  // past the cross-fade
  }
  app.update(1.0f / 60);
  switch (part) {
    case WholeFrame:
      app.drawFrame();
      break;
    case BackgroundOnly:
    case BackgroundMoving:
      app.drawBackground();
      break;
    case TopBarOnly:
      app.drawTopBar();
      break;
    case HomeOnly:
      app.drawHome();
      break;
    case HintBarOnly:
      app.drawHintBar();
      break;
    case PresentOnly:
      SDL_RenderPresent(renderer);
      break;
    case RestingDrift:
    case RestingCrossFade:
      break;  // restingFrame
  }
  SDL_RenderFlush(renderer);
}

// What a resting loop draws: the next frame that differs, at the pace it asks for,
// kept in the slideshow's drift (RestingDrift) or its cross-fade (RestingCrossFade).
// True when the frame was drawn.
bool restingFrame(App& app, SDL_Renderer* renderer, Part part) {
  app.time += std::max(app.nextFrameIn(), 1.0 / 60);
  double f = std::fmod(app.time, 11.0);
  if (part == RestingDrift && f < 2.0) {
    app.time += 2.0 - f;
  } else if (part == RestingCrossFade && f >= 2.0) {
    app.time += 11.0 - f;
  }
  app.update(1.0f / 60);
  bool drawn = app.drawFrame(true);
  SDL_RenderPresent(renderer);
  return drawn;
}

void frameCost(benchmark::State& state, int screen, Part part = WholeFrame) {
  setup();
  launcher_bench::LauncherWindow w;
  if (!w.open(int(state.range(0)), int(state.range(1)), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  App& app = *w.app;
  openForBench(app, screen);
  // Steady state: past the slideshow's cross-fade (its first 2 s), atlases baked, fades settled.
  app.time = 3.0;
  for (int i = 0; i < 30; i++) {
    app.time += 1.0 / 60;
    app.update(1.0f / 60);
    app.drawFrame();
  }
  bool resting = part == RestingDrift || part == RestingCrossFade;
  int layerChanges = 0;
  int drawn = 0;
  if (part == RestingCrossFade) {
    app.time = 11.0;
  }
  for (auto _ : state) {
    layerChanges += app.lastLayerChangeAt == app.time ? 1 : 0;
    if (resting) {
      drawn += restingFrame(app, w.renderer, part) ? 1 : 0;
    } else {
      drawPart(app, w.renderer, part);
    }
  }
  state.counters["layer_changes"] = double(layerChanges);
  if (resting) {
    state.counters["drawn"] = double(drawn);
  }
  state.counters["backgrounds"] = double(app.backgrounds.size());
  state.counters["articles"] = double(app.news.size());
}

void BM_HomeFrame(benchmark::State& state) { frameCost(state, App::Home); }
void BM_NewsFrame(benchmark::State& state) { frameCost(state, App::News); }
void BM_ModsFrame(benchmark::State& state) { frameCost(state, App::Mods); }
void BM_SettingsFrame(benchmark::State& state) { frameCost(state, App::Settings); }
void BM_ProgressFrame(benchmark::State& state) { frameCost(state, App::Progress); }
void BM_LaunchFrame(benchmark::State& state) { frameCost(state, App::Launch); }
void BM_AccountFrame(benchmark::State& state) { frameCost(state, App::Account); }
void BM_FilesFrame(benchmark::State& state) { frameCost(state, App::Files); }
void BM_SkinFrame(benchmark::State& state) { frameCost(state, App::Skin); }

// The floor: one opaque window-sized copy, what any frame of a window costs at least.
void BM_BareCopy(benchmark::State& state) {
  setup();
  int width = int(state.range(0));
  int height = int(state.range(1));
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, width, height, 0);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  SDL_Texture* frame =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height) : nullptr;
  if (!frame) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_SetTextureBlendMode(frame, SDL_BLENDMODE_NONE);
  for (auto _ : state) {
    SDL_RenderCopy(renderer, frame, nullptr, nullptr);
    SDL_RenderFlush(renderer);
  }
  SDL_DestroyTexture(frame);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
}

// Resident memory after every screen has been shown for a while, at 1920 x 1080.
void BM_EveryScreenMemory(benchmark::State& state) {
  setup();
  launcher_bench::LauncherWindow w;
  if (!w.open(1920, 1080)) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  App& app = *w.app;
  long before = residentKiB();
  for (auto _ : state) {
    for (int screen = 0; screen < App::ScreenCount; screen++) {
      openForBench(app, screen);
      for (int i = 0; i < 120; i++) {
        app.time += 1.0 / 60;
        app.update(1.0f / 60);
        app.drawFrame();
      }
    }
  }
  state.counters["rss_start_mib"] = double(before) / 1024.0;
  state.counters["rss_mib"] = double(residentKiB()) / 1024.0;
}

// Home's frame in parts, to see where its time goes.
void BM_HomeBackground(benchmark::State& state) { frameCost(state, App::Home, BackgroundOnly); }
void BM_HomeBackgroundMoving(benchmark::State& state) { frameCost(state, App::Home, BackgroundMoving); }
void BM_HomeTopBar(benchmark::State& state) { frameCost(state, App::Home, TopBarOnly); }
void BM_HomeContent(benchmark::State& state) { frameCost(state, App::Home, HomeOnly); }
void BM_HomeHintBar(benchmark::State& state) { frameCost(state, App::Home, HintBarOnly); }
void BM_PresentOnly(benchmark::State& state) { frameCost(state, App::Home, PresentOnly); }
// One frame of a resting Home as the loop draws it: the background moved by a pixel,
// or one step of the slideshow's cross-fade.
void BM_HomeRestingDrift(benchmark::State& state) { frameCost(state, App::Home, RestingDrift); }
void BM_HomeRestingCrossFade(benchmark::State& state) { frameCost(state, App::Home, RestingCrossFade); }

}  // namespace

BENCHMARK(BM_HomeFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_NewsFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_ModsFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_SettingsFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_ProgressFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_AccountFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_FilesFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_SkinFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_BareCopy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_EveryScreenMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HomeBackground)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_HomeBackgroundMoving)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(100);
BENCHMARK(BM_HomeTopBar)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_HomeContent)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_HomeHintBar)->Args({1280, 720})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);
BENCHMARK(BM_PresentOnly)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(100);
BENCHMARK(BM_HomeRestingDrift)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(100);
BENCHMARK(BM_HomeRestingCrossFade)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(100);
BENCHMARK(BM_LaunchFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(300);

BENCHMARK_MAIN();
