// The stand-in game's window: shows the player what the launcher handed over
// (the display mode, path tracing settings, the converted sounds and pictures,
// and the Java skin from the skin pack drawn large), using the launcher's own
// drawing code and font. Only built where the launcher window is.
#include "window.h"

#if QM_STAND_IN_WINDOW

#include <SDL.h>
#include <stb_image.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/draw.h"
#include "game_files.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "util/text.h"

namespace {

// Everything drawWindow needs, gathered once before the first frame so that drawing reads no
// files. A change on disk while the window is open doesn't show.
struct Shown {
  std::vector<std::string> lines;
  std::vector<std::string> sounds;
  std::vector<std::pair<std::string, Texture>> pictures;
  Texture skin;
  bool slim = false;
};

// A failed read and an empty file look the same to gather, which reports both as missing.
std::string readAll(const std::string& path) {
  std::string bytes;
  (void)readFile(path, bytes, 64 * kFileMiB);  // a missing file shows as nothing
  return bytes;
}

// The list's sound and picture entries, each with whether its file is there.
void gather(DrawContext& draw, const std::string& folder, Shown& shown) {
  nlohmann::json list = nlohmann::json::parse(readAll(folder + "mojang-files.json"), nullptr, false);
  // A list that can't be used leaves sounds and pictures empty; the window still opens with the
  // report lines and the skin.
  if (!list.is_object() || !list.contains("files") || !list["files"].is_array()) {
    return;
  }
  for (const auto& entry : list["files"]) {
    if (!entry.is_object()) {
      continue;
    }
    std::string kind = entry.value("kind", "");
    std::string path = entry.value("path", "");
    if (path.empty() || path.find("..") != std::string::npos || path[0] == '/') {
      continue;
    }
    std::string bytes = readAll(folder + path);
    if (kind == "pcm" || kind == "adpcm") {
      // An empty problem means the sound passed, and its size is shown instead: 51200 bytes become
      // "(50 KB)".
      std::string problem = bytes.empty() ? "missing" : kind == "pcm" ? checkLces(bytes) : checkImaWave(bytes);
      shown.sounds.push_back(path + (problem.empty() ? formatText("  (%.0f KB)", double(bytes.size()) / 1024.0)
                                                     : "  " + problem));
    } else if (kind == "png" && shown.pictures.size() < 6) {
      // Six pictures fit left of the skin panel: the last box starts at 56 + 5 * 110 = 606 and
      // ends at 694, before 860. A missing picture still takes a place, with an empty texture.
      Texture t = bytes.empty() ? Texture{} : draw.loadTexture(folder + path, false);
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
      shown.pictures.push_back({path.substr(path.rfind('/') + 1), t});
    }
  }
}

// Lays out one frame in 1280 x 720 coordinates, the size runWindow asks for. The left side flows
// down through y, each section starting where the last one ended; the skin panel on the right has
// fixed places.
void drawWindow(DrawContext& draw, const Shown& shown) {
  draw.gradientPixels(0, 0, 1280, 720, 0xff3a2a1e, 0xff1a120c);
  draw.text("QUILLMARK  (stand-in game)", 40, 28, 30, 0xffffffff, 0, true);
  draw.text("What the launcher handed over", 40, 70, 20, 0xffa0c8e0, 0, false);
  float y = 116;
  for (const std::string& line : shown.lines) {
    draw.text(line, 40, y, 16, 0xffe0e0e0, 0, false);
    y += 22;
    // Keeps long reports from pushing the rest down: at 22 per line from 116, the fourteenth line
    // sits at 402 and is the last one drawn.
    if (y > 420) {
      break;
    }
  }
  // A short report still puts this heading at 300; five lines end at 226. A full one moves it to
  // 434.
  y = std::max(y + 10, 300.0f);
  draw.text(formatText("Sounds and music (%d)", int(shown.sounds.size())), 40, y, 20, 0xffa0c8e0, 0, false);
  y += 30;
  for (const std::string& s : shown.sounds) {
    draw.text(s, 56, y, 16, 0xffe0e0e0, 0, false);
    y += 22;
  }
  y += 10;
  draw.text("Pictures", 40, y, 20, 0xffa0c8e0, 0, false);
  y += 30;
  float x = 56;
  for (const auto& [name, texture] : shown.pictures) {
    // The picture is 80 wide in a box of 88, so 4 show on each side, and x + 44 is the middle of
    // the box for the name.
    draw.insetBox(x, y, 88, 88, 0xff505050);
    draw.image(texture, x + 4, y + 4, 80, 80, 1, 0xffffffff);
    draw.text(name, x + 44, y + 94, 14, 0xffd0d0d0, 1, false);
    x += 110;
  }

  // The panel's middle is 860 + 380 / 2 = 1050, the x its texts use; the skin box from 890 to 1210
  // has the same middle.
  draw.panel(860, 100, 380, 560);
  draw.text("Skin from the skin pack", 1050, 118, 20, 0xff303030, 1, false);
  if (shown.skin) {
    // The whole 64 x 64 picture at 5x, pixels kept square and sharp.
    draw.insetBox(890, 160, 320, 320, 0xff808080);
    draw.image(shown.skin, 890, 160, 320, 320, 1, 0xffffffff);
    draw.text(shown.slim ? "slim arms" : "wide arms", 1050, 500, 16, 0xff303030, 1, false);
  } else {
    draw.text("none", 1050, 300, 20, 0xff505050, 1, false);
  }
}

}  // namespace

bool haveDisplay() {
  std::string driver = platform::getEnv("SDL_VIDEODRIVER");
  // These drivers win over a set DISPLAY, so a test run that picks one gets no window and main
  // waits in its own loop.
  if (driver == "offscreen" || driver == "dummy") {
    return false;
  }
  return !platform::getEnv("DISPLAY").empty() || !platform::getEnv("WAYLAND_DISPLAY").empty();
}

// Returns true once the font has loaded and the loop has run, however the loop ended. main then
// asks keepRunning again: if it still says yes, the player closed the window. On false nothing
// stays open, and main does the waiting.
bool runWindow(const std::string& folder, const std::vector<std::string>& lines, const SkinPackReport& skin,
               const std::function<bool()>& keepRunning) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    return false;
  }
  std::string windowed = platform::getEnv("QM_WINDOWED");
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  // Any value that isn't empty gives a window, even "0".
  if (windowed.empty()) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;  // the game's own default: full screen
  }
  SDL_Window* window = SDL_CreateWindow("Quillmark (stand-in game)", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        1280, 720, flags);
  // No window means no renderer, so the one test below covers both failures.
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
  if (!renderer) {
    if (window) {
      SDL_DestroyWindow(window);
    }
    SDL_Quit();
    return false;
  }
  bool shownOk = false;
  {
    // The inner block ends the life of draw and shown before the renderer is destroyed; moved
    // outside it, they would outlive the renderer their textures were made with.
    DrawContext draw;
    std::string data = launcherDataFolder();
    if (draw.loadFont(renderer, data + "font.ttf")) {
      shownOk = true;
      Shown shown;
      shown.lines = lines;
      shown.slim = skin.slim;
      gather(draw, folder, shown);
      // A skin with a problem is left out, so the panel says "none" although png may hold bytes.
      if (!skin.png.empty() && skin.problem.empty()) {
        int w = 0;
        int h = 0;
        int n = 0;
        unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(skin.png.data()),
                                                      int(skin.png.size()), &w, &h, &n, 4);
        if (pixels != nullptr) {
          shown.skin = draw.textureFromPixels(pixels, w, h, false);
          stbi_image_free(pixels);
        }
      }
      // QM_STAND_IN_SHOT: a BMP of the first frame, to see the window where nobody watches it.
      std::string shot = platform::getEnv("QM_STAND_IN_SHOT");
      bool open = true;
      // keepRunning is asked before each frame, so a signal or the time limit ends the loop too.
      // With QM_STAND_IN_SECONDS at 0 no frame is drawn and no shot is saved.
      while (open && keepRunning()) {
        SDL_Event event;
        // Empties the whole queue before drawing, so input doesn't pile up behind the frame rate.
        while (SDL_PollEvent(&event)) {
          if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)) {
            open = false;
          }
        }
        int w = 0;
        int h = 0;
        // Asked anew for each frame because the window can be resized; on a high-DPI display this
        // is in pixels and can be larger than the window's own size.
        SDL_GetRendererOutputSize(renderer, &w, &h);
        draw.resize(w, h);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        drawWindow(draw, shown);
        // Must come before SDL_RenderPresent, after which the drawn frame can no longer be relied
        // on to be readable.
        if (!shot.empty()) {
          SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
          if (surface != nullptr) {
            if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, surface->pixels, surface->pitch) == 0) {
              (void)SDL_SaveBMP(surface, shot.c_str());  // a failed picture doesn't stop the game
            }
            SDL_FreeSurface(surface);
          }
          // Cleared whether or not the save worked, so only the first frame is tried.
          shot.clear();
        }
        SDL_RenderPresent(renderer);
        // Holds the loop to about 60 frames a second even where the renderer doesn't wait for the
        // display.
        SDL_Delay(16);
      }
    }
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return shownOk;
}

#else

// Where the window isn't built, this answer keeps main from calling runWindow, and it waits for
// the signal or time limit itself.
bool haveDisplay() { return false; }
bool runWindow(const std::string&, const std::vector<std::string>&, const SkinPackReport&,
               const std::function<bool()>&) {
  return false;
}

#endif
