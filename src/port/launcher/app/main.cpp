// quillmark-launcher: the launcher window's entry point and frame loop.
//
// Start-up prepares SDL, opens the window and its renderer, creates the App and
// loads what the first frame needs, in a fixed order; then the developer
// overrides (QM_LAUNCHER_*) are applied and the loop runs until the App asks to
// quit. After a self-update the new launcher is started once SDL is down.
//
// Index of this file
// [SECTION] Helpers: the old executable, relaunch, icon, screenshot, renderer choice, waiting
// [SECTION] Start-up
// [SECTION] Frame loop
#include <SDL.h>
#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/sdl_memory.h"
#include "app/tour.h"
#include "app/frame_pacing.h"
#include "app/startup_trace.h"
#include "content/content.h"
#include "platform/installed_entry.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "storage/paths.h"

namespace {

// ---------------------------------------------------------------------------
// [SECTION] Helpers: the old executable, relaunch, icon, screenshot, renderer choice, waiting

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

// SDL's offscreen and dummy drivers show nothing: there an "accelerated" renderer
// is OpenGL on a software rasterizer behind a pixel buffer that is never swapped, so
// the rasterizer queues every frame's work without end (the process grew to 2 GB in
// a minute) and keeps its threads busy.
bool windowIsVirtual() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
}

// OpenGL on a software rasterizer (what a machine without a GPU, or a virtual X
// display, gets) costs more than SDL's own software renderer, which draws straight
// into the window's framebuffer and takes the launcher's kept layers as plain copies.
bool rasterizesInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || SDL_strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString || !SDL_GL_GetCurrentContext()) {
    return false;
  }
  const unsigned int kRendererName = 0x1F01;  // GL_RENDERER
  const char* name = reinterpret_cast<const char*>(getString(kRendererName));
  if (!name) {
    return false;
  }
  std::string lower(name);
  for (char& ch : lower) {
    ch = char(std::tolower(static_cast<unsigned char>(ch)));
  }
  return lower.find("llvmpipe") != std::string::npos || lower.find("softpipe") != std::string::npos ||
         lower.find("software rasterizer") != std::string::npos || lower.find("swrast") != std::string::npos;
}

// Probing OpenGL on a machine without a GPU loads a software rasterizer only to turn
// it down (a fifth of a second under Xvfb). Once found, that is remembered (the time
// it was found, in the preferences folder) and later starts go straight to SDL's
// software renderer; after a week the probe is made again, in case a driver arrived.
constexpr long long kSoftwareMarkSeconds = 7LL * 24 * 3600;

std::string softwareMarkPath() { return prefsFolder() + "software-renderer"; }

bool softwareRemembered() {
  std::string text;
  if (!readFile(softwareMarkPath(), text, 64)) {
    return false;
  }
  long long found = std::atoll(text.c_str());
  long long now = static_cast<long long>(std::time(nullptr));
  return found > 0 && now >= found && now - found < kSoftwareMarkSeconds;
}

void rememberSoftware() {
  (void)makeFolders(prefsFolder());
  (void)writeFileAtomic(softwareMarkPath(), std::to_string(static_cast<long long>(std::time(nullptr))) + "\n");
}

// While hidden or minimized the loop wakes this often (seconds) to keep jobs and
// timers going; the shortest timer that matters (1.2 s) stays close enough.
constexpr double kHiddenPoll = 0.25;

double displayRefresh(SDL_Window* window) {
  SDL_DisplayMode mode;
  int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) {
    return 0.0;  // unknown: the pacer takes 60 Hz
  }
  return double(mode.refresh_rate);
}

// Drivers with a real event source sleep in the system until input arrives; SDL's
// offscreen and dummy drivers have none, and SDL's own wait then polls every
// millisecond (3% of a core doing nothing).
bool driverWaitsForInput() { return !windowIsVirtual(); }

// Waits up to `seconds` for an event; true when one is waiting.
bool waitForInput(double seconds, bool driverWaits) {
  if (seconds <= 0.0) {
    return false;
  }
  Uint32 ms = Uint32(std::ceil(seconds * 1000.0));
  if (driverWaits) {
    return SDL_WaitEventTimeout(nullptr, int(ms)) == 1;
  }
  Uint32 start = SDL_GetTicks();
  while (true) {
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
      return true;
    }
    Uint32 spent = SDL_GetTicks() - start;
    if (spent >= ms) {
      return false;
    }
    SDL_Delay(std::min<Uint32>(ms - spent, 50));
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Start-up

// SDL with video and game controllers; sound is set up after the first frame
// (App::loadSounds), and without it the launcher runs silent.
bool startSdl() {
  SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
  // As the programs' manifest says: Windows never stretches the window as a bitmap on a
  // scaled screen; the window's sizes and the mouse are in the monitor's pixels
  // (SDL's own DPI scaling stays off) and openWindow scales the window itself.
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    SDL_Log("SDL_Init: %s", SDL_GetError());
    return false;
  }
  return true;
}

// The scale of the screen the window opens on: Windows' display scale (its DPI over
// 96: 1.25 to 2 on most laptops), where window sizes are the monitor's pixels. 1
// elsewhere: X11 has no such convention, and the systems that have one (Wayland,
// macOS) take sizes in points and hand SDL_WINDOW_ALLOW_HIGHDPI windows their pixels.
float screenScale([[maybe_unused]] int display) {
#ifdef _WIN32
  float dpi = 0.0f;
  if (SDL_GetDisplayDPI(display, nullptr, &dpi, nullptr) == 0 && dpi >= 96.0f && dpi <= 96.0f * 8.0f) {
    return dpi / 96.0f;
  }
#endif
  return 1.0f;
}

// A logical size (the canvas' 1280 x 720, or a developer's QM_LAUNCHER_SIZE) in the
// screen's pixels, kept whole within the part of the screen windows may use (the
// aspect kept); a screen too small for it gets the largest that fits.
void scaleToScreen(int display, int& width, int& height) {
  float scale = screenScale(display);
  width = int(std::lround(float(width) * scale));
  height = int(std::lround(float(height) * scale));
  SDL_Rect usable{};
  if (scale > 1.0f && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
      (width > usable.w || height > usable.h)) {
    float fit = std::min(float(usable.w) / float(width), float(usable.h) / float(height));
    width = int(float(width) * fit);
    height = int(float(height) * fit);
  }
}

// 1280 x 720 unless QM_LAUNCHER_SIZE says "WxH", times the screen's scale; null (logged)
// when it can't be made.
SDL_Window* openWindow() {
  int width = 1280;
  int height = 720;
  std::string size = platform::getEnv("QM_LAUNCHER_SIZE");
  if (!size.empty()) {
    (void)std::sscanf(size.c_str(), "%dx%d", &width, &height);  // what doesn't parse keeps its default
  }
  scaleToScreen(0, width, height);  // a centred window opens on the first display
  SDL_Window* window = SDL_CreateWindow("Quillmark Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                        height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    SDL_Log("window: %s", SDL_GetError());
    return nullptr;
  }
  int minWidth = 960;
  int minHeight = 540;
  scaleToScreen(0, minWidth, minHeight);
  SDL_SetWindowMinimumSize(window, minWidth, minHeight);
  return window;
}

// An accelerated renderer with vsync where it really is one; SDL's software renderer
// where the window shows nothing or OpenGL would rasterize in software. Null (logged)
// when neither can be made.
SDL_Renderer* openRenderer(SDL_Window* window) {
  // A software renderer draws into the window's own framebuffer. Left to itself, SDL
  // would back that framebuffer with a texture of a second, OpenGL renderer: loading a
  // GL driver costs start-up time and every frame pays an extra upload.
  const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (driver && SDL_strcasecmp(driver, "software") == 0) {
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  }
  SDL_Renderer* renderer = nullptr;
  if (!windowIsVirtual() && !softwareRemembered()) {
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer && rasterizesInSoftware(renderer)) {
      SDL_DestroyRenderer(renderer);
      renderer = nullptr;
      rememberSoftware();
    }
  }
  if (!renderer) {
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!renderer) {
    SDL_Log("renderer: %s", SDL_GetError());
  }
  return renderer;
}

// The App with what the first frame needs, loaded in a fixed order. Null, after a
// message box, when the launcher's font is missing.
std::unique_ptr<App> loadApp(SDL_Window* window, SDL_Renderer* renderer) {
  auto app = std::make_unique<App>(window, renderer);
  app->startContent();  // the pictures decode while the rest gets ready
  std::string data = launcherDataFolder();
  if (!app->draw.loadFont(renderer, data + content::kFontFile)) {
    std::string text = "The launcher's files are missing.\nLooked in " + data;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillmark Launcher", text.c_str(), window);
    return nullptr;
  }
  app->draw.setFallbackFont(data + content::kFallbackFontFile);
  traceStartup("font file");
  app->prepareFirstText();
  setWindowIcon(window, data + content::kIconFile);
  traceStartup("window icon");
  app->loadSettings();
  app->account.loadStored();
  traceStartup("settings and account");
  app->loadContent();
  traceStartup("content (pictures, news)");
  app->buildHome();
  app->buildSettings();
  traceStartup("items");
  return app;
}

// What the developer overrides ask of the frame loop; the rest goes to the App.
struct LoopOverrides {
  bool shooting = false;  // QM_LAUNCHER_SHOT: save the frame at shotAt seconds, then quit
  std::string shotPath;
  double shotAt = 3.0;
  bool hideAfterFirstFrame = false;  // QM_LAUNCHER_HIDDEN: what a hidden launcher costs
};

// The developer overrides (QM_LAUNCHER_*), in a fixed order.
LoopOverrides applyOverrides(App& app, SDL_Window* window) {
  bool isSet = false;
  std::string value = platform::getEnv("QM_LAUNCHER_SLIDE", &isSet);
  if (isSet) {
    app.slide = std::atoi(value.c_str());
  }
  value = platform::getEnv("QM_LAUNCHER_SCREEN", &isSet);
  if (isSet) {
    app.applyStartScreen(value);
  }
  value = platform::getEnv("QM_LAUNCHER_FOCUS", &isSet);
  if (isSet) {
    app.focus[app.screen] = std::atoi(value.c_str());
  }
  value = platform::getEnv("QM_LAUNCHER_NEWS", &isSet);
  if (isSet) {
    app.newsIndex = std::atoi(value.c_str());
  }
  value = platform::getEnv("QM_LAUNCHER_SCROLL", &isSet);
  if (isSet) {
    app.newsScroll = float(std::atof(value.c_str()));
    app.newsScrollTarget = app.newsScroll;
  }
  LoopOverrides loop;
  loop.shotPath = platform::getEnv("QM_LAUNCHER_SHOT", &isSet);
  loop.shooting = isSet && !loop.shotPath.empty();
  value = platform::getEnv("QM_LAUNCHER_SHOT_AT", &isSet);
  if (isSet) {
    loop.shotAt = std::atof(value.c_str());
  }
  platform::getEnv("QM_LAUNCHER_HIDDEN", &isSet);
  loop.hideAfterFirstFrame = isSet;
  platform::getEnv("QM_LAUNCHER_FULLSCREEN", &isSet);
  if (isSet) {
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  return loop;
}

// ---------------------------------------------------------------------------
// [SECTION] Frame loop
//
// It never draws faster than the display refreshes: vsync paces it where the
// renderer honours it, and sleeping does where it doesn't. With nothing moving it
// waits for input, waking only when the next animation step or job poll is due,
// and draws only frames that differ from the one on screen. Hidden or minimized it
// draws nothing and only keeps the jobs and timers going. The screenshot mode (and
// the tour) draws every frame, so its pictures are timed the same. A slow frame
// advances animations and timers by at most a tenth of a second.

class FrameLoop {
 public:
  FrameLoop(App& app, SDL_Window* window, SDL_Renderer* renderer, LoopOverrides overrides, bool startupTrace)
      : app_(app),
        window_(window),
        renderer_(renderer),
        overrides_(std::move(overrides)),
        startupTrace_(startupTrace),
        tour_(Tour::fromEnvironment()),  // the demo's scripted walk; null normally
        // The tour acts on every frame, so it keeps the loop from resting, as the screenshot mode does.
        everyFrame_(overrides_.shooting || tour_ != nullptr),
        pacer_(displayRefresh(window)),
        waitsForInput_(driverWaitsForInput()),
        previousCounter_(SDL_GetPerformanceCounter()),
        frequency_(double(SDL_GetPerformanceFrequency())) {
    paceAt_ = seconds();
    dueAt_ = paceAt_;
  }

  void run() {
    while (!app_.quitRequested) {
      rest();
      double workStart = seconds();
      toolSeconds_ = 0;
      takeEvents();
      double frameStart = seconds();
      advance();
      if (minimized_ || hidden_) {
        // Jobs and timers go on; nothing is drawn.
        dueAt_ = frameStart + kHiddenPoll;
        paceAt_ = frameStart;
        measureFrame(workStart);
        continue;
      }
      drawAndPresent(frameStart);
      startAfterFirstFrame();
      measureFrame(workStart);
    }
  }

 private:
  double seconds() const { return double(SDL_GetPerformanceCounter()) / frequency_; }

  // 1. Waits for input until the next frame is due. After a rest, time catches up
  // with the clock before any input is handled, so the slideshow keeps its pace and
  // an animation that input starts begins from its first step. The clamp still keeps
  // a frame that was slow (rather than resting) from jumping ahead.
  void rest() {
    double waitFrom = seconds();
    double wakeAt = everyFrame_ ? paceAt_ : std::max(paceAt_, dueAt_);
    if (waitForInput(wakeAt - waitFrom, waitsForInput_)) {
      double left = paceAt_ - seconds();
      if (left > 0) {
        SDL_Delay(Uint32(left * 1000.0));  // input is answered at the next refresh, not sooner
      }
    }
    Uint64 woke = SDL_GetPerformanceCounter();
    double rested = double(woke - previousCounter_) / frequency_;
    if (!everyFrame_ && rested > 2.0 * pacer_.period()) {
      double allowed = 0.1 + std::max(0.0, wakeAt - waitFrom);
      float catchUp = float(std::min(rested, allowed));
      time_ += catchUp;
      app_.time = time_;
      app_.update(catchUp);
      previousCounter_ = woke;
    }
  }

  // 2. Every waiting event to the App; the window's own tell the loop whether to draw.
  void takeEvents() {
    if (tour_) {
      tour_->beforeEvents(app_, time_);
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_WINDOWEVENT) {
        windowEvent(event.window);
      }
      app_.handleEvent(event);
    }
  }

  void windowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
      case SDL_WINDOWEVENT_MINIMIZED:
        minimized_ = true;
        break;
      case SDL_WINDOWEVENT_RESTORED:
        minimized_ = false;
        redraw_ = true;
        break;
      case SDL_WINDOWEVENT_HIDDEN:
        hidden_ = true;
        break;
      case SDL_WINDOWEVENT_SHOWN:
        hidden_ = false;
        redraw_ = true;
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        redraw_ = true;
        break;
      case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        pacer_.setRefresh(displayRefresh(window_));
        break;
      default:
        break;
    }
  }

  // 3. The frame step, clamped to a tenth of a second, and the App's update.
  void advance() {
    Uint64 now = SDL_GetPerformanceCounter();
    float dt = float(double(now - previousCounter_) / frequency_);
    if (dt > 0.1f) {
      dt = 0.1f;
    }
    time_ += dt;
    app_.time = time_;
    app_.update(dt);
    previousCounter_ = now;
  }

  // 4. The frame, presented when it differs; then when the next one may start and
  // when, with nothing happening, it is due.
  void drawAndPresent(double frameStart) {
    // The first frame, the screenshot's and one the window system asks for are drawn in full.
    bool drawn = app_.drawFrame(!everyFrame_ && presentedOnce_ && !redraw_);
    redraw_ = false;
    double toolStart = seconds();
    if (tour_) {
      tour_->afterDraw(app_, renderer_, time_);
    }
    if (startupTrace_) {
      traceStartup("first frame drawn");
    }
    if (overrides_.shooting && time_ >= overrides_.shotAt) {
      saveScreenshot(renderer_, overrides_.shotPath.c_str());
      app_.quitRequested = true;
    }
    toolSeconds_ += seconds() - toolStart;
    if (drawn) {
      double presentBegin = seconds();
      SDL_RenderPresent(renderer_);
      bool first = !presentedOnce_;
      presentedOnce_ = true;
      paceAt_ = pacer_.framePresented(frameStart, presentBegin, seconds());
      if (!first && !keptLayersPrepared_) {
        keptLayersPrepared_ = app_.draw.prepareKeptLayers();
      }
      if (overrides_.hideAfterFirstFrame) {
        overrides_.hideAfterFirstFrame = false;
        SDL_HideWindow(window_);
      }
    } else {
      paceAt_ = frameStart + pacer_.period();
    }
    dueAt_ = frameStart + app_.nextFrameIn();
    if (startupTrace_) {
      startupTrace_ = false;
      traceStartup("first frame presented");
      printStartupTrace();
    }
  }

  // 5. What waits for the first frame to be up. The update check's first request
  // loads the web library (thirty-odd shared libraries), which start-up would
  // otherwise wait on for the processor; until then Home shows the check as under
  // way. Opening a sound device can take longer than a frame.
  void startAfterFirstFrame() {
    if (presentedOnce_ && !checkStarted_ && !app_.quitRequested) {
      checkStarted_ = true;
      app_.checker.start();
    }
    if (presentedOnce_ && !soundsLoaded_ && !app_.quitRequested) {
      soundsLoaded_ = true;
      app_.loadSounds();
    }
  }

  // 6. What the main thread spent on the frame: its events, the update, drawing and
  // presenting, not the rest before it nor the tour's or the screenshot's own
  // reading back and saving of pictures. The tour reports the longest of every
  // frame but the first (which builds what later frames keep) with each step.
  void measureFrame(double workStart) {
    double spent = seconds() - workStart - toolSeconds_;
    if (framesMeasured_++ > 0 && tour_) {
      tour_->frameTook(spent);
    }
  }

  App& app_;
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  LoopOverrides overrides_;
  bool startupTrace_;
  std::unique_ptr<Tour> tour_;
  const bool everyFrame_;
  FramePacer pacer_;
  const bool waitsForInput_;
  bool minimized_ = false;
  bool hidden_ = false;
  Uint64 previousCounter_;
  const double frequency_;
  double paceAt_ = 0;  // the next frame starts no earlier
  double dueAt_ = 0;   // and, with nothing happening, no earlier than this either
  bool presentedOnce_ = false;
  bool soundsLoaded_ = false;
  bool checkStarted_ = false;
  bool keptLayersPrepared_ = false;  // draw.prepareKeptLayers, a piece after each early frame
  double time_ = 0;
  bool redraw_ = false;  // the window needs a full frame (shown again, exposed)
  double toolSeconds_ = 0;  // this frame's time in the tour's and the screenshot's own work
  long long framesMeasured_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  routeSdlMemory();  // before any other SDL call
  bool startupTrace = startupTraceWanted();
  traceStartup("entry");
  platform::markRunning();  // the setup asks the player to close the launcher first
  deleteOldLauncher();
  std::srand(unsigned(std::time(nullptr)));
  if (!startSdl()) {
    return 1;
  }
  traceStartup("SDL_Init");
  SDL_Window* window = openWindow();
  if (!window) {
    return 1;
  }
  traceStartup("window");
  SDL_Renderer* renderer = openRenderer(window);
  if (!renderer) {
    return 1;
  }
  traceStartup("renderer");
  std::unique_ptr<App> app = loadApp(window, renderer);
  if (!app) {
    return 1;
  }
  FrameLoop loop(*app, window, renderer, applyOverrides(*app, window), startupTrace);
  loop.run();

  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  if (app->relaunchRequested) {
    relaunchLauncher(argc, argv, app->relaunchProgram);
  }
  app.reset();
  return 0;
}
