// quillmark-launcher: the launcher window's entry point and frame loop.
//
// Start-up prepares SDL, opens the window and its renderer, creates the App and
// loads what the first frame needs, in a fixed order; then the developer
// overrides (QM_LAUNCHER_*) are applied and the loop runs until the App asks to
// quit. After a self-update the new launcher is started once SDL is down.
#include <SDL.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/tour.h"
#include "content/content.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "storage/paths.h"

namespace {

// A self-update moves the running executable aside as ".old"; it can go now.
void deleteOldLauncher() {
  std::string exe = ownExePath();
  if (exe.empty()) {
    return;
  }
  (void)platform::removeFile(exe + ".old");  // usually there is none
}

void relaunchLauncher(int argc, char** argv, const std::string& program) {
  std::string exe = program.empty() ? ownExePath() : program;
  if (exe.empty()) {
    return;
  }
  platform::ProcessOptions options;
  options.program = exe;
  for (int i = 1; i < argc; i++) {
    options.arguments.push_back(argv[i]);
  }
  platform::Process process;
  int error = 0;
  if (!platform::startProcess(options, process, error)) {
    SDL_Log("relaunch: %s", platform::systemErrorText(error).c_str());
    return;
  }
  process.release();  // the new launcher runs on its own
}

void setWindowIcon(SDL_Window* window, const std::string& path) {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &width, &height, &channels, 4),
                                                   stbi_image_free);
  if (!pixels) {
    return;  // a missing icon leaves the system's default
  }
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels.get(), width, height, 32, width * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!surface) {
    return;
  }
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

// The frame just drawn, before presenting, as a BMP.
void saveScreenshot(SDL_Renderer* renderer, const char* path) {
  int width = 0;
  int height = 0;
  if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) {
    return;
  }
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface(
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24), SDL_FreeSurface);
  if (!surface) {
    return;
  }
  if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, surface->pixels, surface->pitch) != 0) {
    return;
  }
  SDL_RWops* file = SDL_RWFromFile(path, "wb");
  if (!file) {
    return;
  }
  (void)SDL_SaveBMP_RW(surface.get(), file, 1);  // an unwritable path is ignored; the launcher still quits
}

}  // namespace

int main(int argc, char** argv) {
  deleteOldLauncher();
  std::srand(unsigned(std::time(nullptr)));
  SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
  if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    SDL_Log("SDL_Init: %s", SDL_GetError());
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
      return 1;
    }
  }

  int width = 1280;
  int height = 720;
  std::string size = platform::getEnv("QM_LAUNCHER_SIZE");
  if (!size.empty()) {
    (void)std::sscanf(size.c_str(), "%dx%d", &width, &height);  // what doesn't parse keeps its default
  }
  SDL_Window* window = SDL_CreateWindow("Quillmark Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                        height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    SDL_Log("window: %s", SDL_GetError());
    return 1;
  }
  SDL_SetWindowMinimumSize(window, 960, 540);
  // A software renderer draws into the window's own framebuffer. Left to itself, SDL
  // would back that framebuffer with a texture of a second, OpenGL renderer: loading a
  // GL driver costs start-up time and every frame pays an extra upload.
  const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (driver && SDL_strcasecmp(driver, "software") == 0) {
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer) {
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!renderer) {
    SDL_Log("renderer: %s", SDL_GetError());
    return 1;
  }

  auto app = std::make_unique<App>(window, renderer);
  std::string data = launcherDataFolder();
  if (!app->draw.loadFont(renderer, data + content::kFontFile)) {
    std::string text = "The launcher's files are missing.\nLooked in " + data;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillmark Launcher", text.c_str(), window);
    app.reset();
    return 1;
  }
  setWindowIcon(window, data + content::kIconFile);
  app->loadSettings();
  app->account.loadStored();
  app->loadContent();
  app->buildHome();
  app->buildSettings();
  app->checker.start();

  // Developer overrides, in a fixed order.
  bool isSet = false;
  std::string value = platform::getEnv("QM_LAUNCHER_SLIDE", &isSet);
  if (isSet) {
    app->slide = std::atoi(value.c_str());
  }
  value = platform::getEnv("QM_LAUNCHER_SCREEN", &isSet);
  if (isSet) {
    app->applyStartScreen(value);
  }
  value = platform::getEnv("QM_LAUNCHER_FOCUS", &isSet);
  if (isSet) {
    app->focus[app->screen] = std::atoi(value.c_str());
  }
  value = platform::getEnv("QM_LAUNCHER_NEWS", &isSet);
  if (isSet) {
    app->newsIndex = std::atoi(value.c_str());
  }
  value = platform::getEnv("QM_LAUNCHER_SCROLL", &isSet);
  if (isSet) {
    app->newsScroll = app->newsScrollTarget = float(std::atof(value.c_str()));
  }
  std::string shotPath = platform::getEnv("QM_LAUNCHER_SHOT", &isSet);
  bool shooting = isSet && !shotPath.empty();
  double shotAt = 3.0;
  value = platform::getEnv("QM_LAUNCHER_SHOT_AT", &isSet);
  if (isSet) {
    shotAt = std::atof(value.c_str());
  }
  platform::getEnv("QM_LAUNCHER_FULLSCREEN", &isSet);
  if (isSet) {
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  std::unique_ptr<Tour> tour = Tour::fromEnvironment();  // the demo's scripted walk; null normally

  // The frame loop, paced by vsync. A slow frame advances animations and timers by
  // at most a tenth of a second.
  bool minimized = false;
  Uint64 previousCounter = SDL_GetPerformanceCounter();
  double frequency = double(SDL_GetPerformanceFrequency());
  double time = 0;
  while (!app->quitRequested) {
    if (tour) {
      tour->beforeEvents(*app, time);
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_MINIMIZED) {
        minimized = true;
      } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_RESTORED) {
        minimized = false;
      }
      app->handleEvent(event);
    }
    Uint64 now = SDL_GetPerformanceCounter();
    float dt = float(double(now - previousCounter) / frequency);
    if (dt > 0.1f) {
      dt = 0.1f;
    }
    time += dt;
    app->time = time;
    app->update(dt);
    if (minimized) {
      SDL_Delay(100);
    } else {
      app->drawFrame();
      if (tour) {
        tour->afterDraw(*app, renderer, time);
      }
      if (shooting && time >= shotAt) {
        saveScreenshot(renderer, shotPath.c_str());
        app->quitRequested = true;
      }
      SDL_RenderPresent(renderer);
    }
    previousCounter = now;
  }

  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  if (app->relaunchRequested) {
    relaunchLauncher(argc, argv, app->relaunchProgram);
  }
  app.reset();
  return 0;
}
