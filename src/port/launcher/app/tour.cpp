// The scripted tour: see tour.h. The steps are a table; each names the state it
// waits for (read from the App and its jobs' snapshots), whether its frame is
// kept as a picture, and the input a player would give next.
#include "app/tour.h"

#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "game/game_launch.h"
#include "i18n/i18n.h"
#include "platform/platform.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Step {
  const char* name;
  bool picture;     // kept for the contact sheet
  double hold;      // seconds of App time the state must last first (fades settle)
  double timeout;   // wall-clock seconds allowed since the previous step
  std::function<bool(App&)> reached;
  std::function<void(App&)> act;  // the player's next input, queued once the step is reached
};

// ---------------------------------------------------------------------------
// [SECTION] Input as a player gives it

void pushKey(SDL_Keycode key) {
  SDL_Event down{};
  down.type = SDL_KEYDOWN;
  down.key.state = SDL_PRESSED;
  down.key.keysym.sym = key;
  down.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  SDL_Event up = down;
  up.type = SDL_KEYUP;
  up.key.state = SDL_RELEASED;
  SDL_PushEvent(&down);
  SDL_PushEvent(&up);
}

// A move to the point and a left click there; (x, y) are canvas coordinates,
// turned into window pixels the way the window maps the canvas.
void pushClick(App& app, float x, float y) {
  int wx = int(x * app.draw.scale + app.draw.offsetX);
  int wy = int(y * app.draw.scale + app.draw.offsetY);
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = wx;
  move.motion.y = wy;
  SDL_PushEvent(&move);
  SDL_Event down{};
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_LEFT;
  down.button.state = SDL_PRESSED;
  down.button.clicks = 1;
  down.button.x = wx;
  down.button.y = wy;
  SDL_Event up = down;
  up.type = SDL_MOUSEBUTTONUP;
  up.button.state = SDL_RELEASED;
  SDL_PushEvent(&down);
  SDL_PushEvent(&up);
}

// A file dragged from the desktop onto the window; the App frees the copy.
void pushDrop(const std::string& path) {
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = SDL_strdup(path.c_str());
  SDL_PushEvent(&drop);
}

void pushQuit() {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
}

// The item of a screen whose label is `label`; null when the screen has none.
const MenuItem* findItem(App& app, int screen, const std::string& label) {
  for (const MenuItem& item : app.items[size_t(screen)]) {
    if (item.label && item.label() == label) {
      return &item;
    }
  }
  return nullptr;
}

bool clickItem(App& app, int screen, const std::string& label) {
  const MenuItem* item = findItem(app, screen, label);
  if (item == nullptr) {
    return false;
  }
  pushClick(app, item->x + item->w / 2, item->y + item->h / 2);
  return true;
}

// ---------------------------------------------------------------------------
// [SECTION] What the window shows

bool settled(App& app) { return app.transition >= 1.0f && !app.dialogOpen && app.dialogAnim < 0.02f; }

bool onScreen(App& app, int screen) { return app.screen == screen && settled(app); }

AccountState accountState(App& app) { return app.account.status().state; }

bool dialogShown(App& app, const char* title) {
  return app.dialogOpen && app.dialogTitle == title && app.dialogAnim > 0.95f;
}

std::vector<Step> firstPart(const std::string& skinPath) {
  const double wait = 45.0;
  return {
      {"home-install", true, 0.5, wait,
       [](App& a) {
         upd::CheckStatus c = a.checker.status();
         return onScreen(a, App::Home) && c.state == upd::CheckState::Finished && c.freshInstall &&
                !c.gameVersion.empty();
       },
       [](App&) { pushKey(SDLK_TAB); }},  // the account prompt
      {"account-open", false, 0.3, wait,
       [](App& a) {
         return onScreen(a, App::Account) && accountState(a) == AccountState::SignedOut &&
                findItem(a, App::Account, i18n::tr("Sign In with Microsoft")) != nullptr;
       },
       [](App& a) { (void)clickItem(a, App::Account, i18n::tr("Sign In with Microsoft")); }},
      // The player now approves on the web page (the demo's auto-approve plays that part).
      {"account-code", true, 0.5, wait,
       [](App& a) { return onScreen(a, App::Account) && accountState(a) == AccountState::ShowingCode; },
       [](App&) {}},
      {"signed-in", true, 0.5, wait,
       [](App& a) { return onScreen(a, App::Account) && accountState(a) == AccountState::SignedIn; },
       [](App&) { pushKey(SDLK_ESCAPE); }},
      {"home-signed-in", false, 0.3, wait, [](App& a) { return onScreen(a, App::Home); },
       [](App& a) {
         const MenuItem& play = a.items[App::Home].front();  // the big play button comes first
         pushClick(a, play.x + play.w / 2, play.y + play.h / 2);
       }},
      {"progress", true, 0.4, wait, [](App& a) { return onScreen(a, App::Progress); }, [](App&) {}},
      // Taken as soon as the screen is in, while the files still arrive.
      {"files", true, 0.0, wait,
       [](App& a) {
         return a.screen == App::Files && a.transition >= 0.6f && !a.dialogOpen && a.builder.running();
       },
       [](App&) {}},
      {"launch", true, 0.0, wait,
       [](App& a) {
         return a.screen == App::Launch && a.gameLaunched && a.time - a.launchStarted > 0.6 && gameRunning();
       },
       [](App&) {}},
      // The stand-in game closes by itself before the splash ends, so the launcher says so.
      {"game-closed", true, 0.0, wait, [](App& a) { return dialogShown(a, i18n::tr(kGameClosedTitle)); },
       [](App&) { pushKey(SDLK_RETURN); }},
      {"home-after-game", false, 0.3, wait, [](App& a) { return onScreen(a, App::Home); },
       [skinPath](App&) { pushDrop(skinPath); }},
      {"skin-picked", false, 0.3, wait,
       [](App& a) {
         const MenuItem* upload = findItem(a, App::Skin, i18n::tr("Upload to Java"));
         return onScreen(a, App::Skin) && upload != nullptr && upload->isEnabled();
       },
       [](App& a) { (void)clickItem(a, App::Skin, i18n::tr("Upload to Java")); }},
      {"skin-confirm", false, 0.0, wait, [](App& a) { return dialogShown(a, i18n::tr("Change Your Java Skin?")); },
       [](App&) { pushKey(SDLK_RETURN); }},
      {"skin", true, 0.5, wait,
       [](App& a) {
         SkinStatus s = a.account.skinStatus();
         return onScreen(a, App::Skin) && !s.busy && s.hasSkin && s.skinVersion == s.skinUserVersion &&
                a.showingAccountSkin;
       },
       [](App&) { pushQuit(); }},
  };
}

// The newer release is offered, then installed: the progress screen shows how
// little of it comes over the network (chunks and a patch), and the run ends there.
std::vector<Step> updatePart() {
  return {
      {"home-update", true, 0.5, 30.0,
       [](App& a) {
         upd::CheckStatus c = a.checker.status();
         // Signed in again from the stored account, so Play goes straight to the update.
         return onScreen(a, App::Home) && c.state == upd::CheckState::Finished && c.gameUpdate &&
                a.account.isSignedIn();
       },
       [](App& a) {
         const MenuItem& play = a.items[App::Home].front();  // the big play button comes first
         pushClick(a, play.x + play.w / 2, play.y + play.h / 2);
       }},
      // Taken while the download is under way, with its figures on the card. The
      // update is small and a loopback socket takes it whole at once (the site's
      // rate limit only holds back what doesn't fit in the socket's buffer), so
      // on a busy machine the download may be over before a frame looks: the
      // card then shows the later phase, which is taken instead.
      {"update-progress", true, 0.0, 30.0,
       [](App& a) {
         upd::InstallStatus s = a.installer.status();
         bool downloading = s.phase == upd::InstallPhase::Downloading && s.bytesDone > 0;
         bool past = s.phase == upd::InstallPhase::Placing || s.phase == upd::InstallPhase::Done;
         return onScreen(a, App::Progress) && (downloading || past);
       },
       [](App&) {}},
      {"updated", true, 0.0, 30.0,
       [](App& a) { return a.screen == App::Progress && a.installer.status().phase == upd::InstallPhase::Done; },
       [](App&) { pushQuit(); }},
  };
}

class ScriptedTour : public Tour {
 public:
  ScriptedTour(std::string folder, std::string part, std::vector<Step> steps)
      : folder_(std::move(folder)), part_(std::move(part)), steps_(std::move(steps)), start_(Clock::now()),
        stepStart_(start_) {
    log_ = platform::openFile(folder_ + "tour-" + part_ + ".log", "w");
  }
  ~ScriptedTour() override {
    if (log_ != nullptr) {
      std::fclose(log_);
    }
  }

  void beforeEvents(App& app, double) override {
    if (pending_ != nullptr) {
      const Step* step = pending_;
      pending_ = nullptr;
      step->act(app);
    }
  }

  void afterDraw(App& app, SDL_Renderer* renderer, double time) override {
    if (done_ || pending_ != nullptr) {
      return;
    }
    const Step& step = steps_[next_];
    double waited = seconds(stepStart_);
    if (!step.reached(app)) {
      heldSince_ = -1;
      if (waited > step.timeout) {
        line("FAIL %s not reached in %.0f s (screen %d)", step.name, step.timeout, app.screen);
        done_ = true;
        pushQuit();
      }
      return;
    }
    if (heldSince_ < 0) {
      heldSince_ = time;
    }
    if (time - heldSince_ < step.hold) {
      return;
    }
    std::string picture = "-";
    if (step.picture) {
      picture = folder_ + formatText("%02d-%s.png", ++pictures_ + (part_ == "first" ? 0 : 50), step.name);
      if (!savePicture(renderer, picture)) {
        line("FAIL %s picture %s couldn't be written", step.name, picture.c_str());
        done_ = true;
        pushQuit();
        return;
      }
    }
    line("STEP %s %.2f %s %.1f", step.name, seconds(start_), picture.c_str(), 1000.0 * longestFrame_);
    // Every text that had to be cut to fit since the step before (a longer language).
    for (const std::string& cut : app.draw.takeCutTexts()) {
      line("CUT %s %s", step.name, cut.c_str());
    }
    longestFrame_ = 0;
    pending_ = &step;
    heldSince_ = -1;
    stepStart_ = Clock::now();
    if (++next_ == steps_.size()) {
      done_ = true;  // the last step's input closes the window
    }
  }

  void frameTook(double seconds) override { longestFrame_ = std::max(longestFrame_, seconds); }

 private:
  static double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  }

  template <typename... Args>
  void line(const char* format, Args... args) {
    std::string text = formatText(format, args...);
    if (log_ != nullptr) {
      std::fprintf(log_, "%s\n", text.c_str());
      std::fflush(log_);
    }
    SDL_Log("tour: %s", text.c_str());
  }

  // The frame just drawn (not yet presented), as the screenshot mode reads it.
  static bool savePicture(SDL_Renderer* renderer, const std::string& path) {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) {
      return false;
    }
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 3);
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, pixels.data(), width * 3) != 0) {
      return false;
    }
    return stbi_write_png(path.c_str(), width, height, 3, pixels.data(), width * 3) != 0;
  }

  std::string folder_;
  std::string part_;
  std::vector<Step> steps_;
  std::FILE* log_ = nullptr;
  Clock::time_point start_;
  Clock::time_point stepStart_;
  size_t next_ = 0;
  const Step* pending_ = nullptr;
  double heldSince_ = -1;
  double longestFrame_ = 0;  // seconds, since the last step
  int pictures_ = 0;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<Tour> Tour::fromEnvironment() {
  std::string folder = platform::getEnv("QM_LAUNCHER_TOUR");
  if (folder.empty()) {
    return nullptr;
  }
  if (folder.back() != '/') {
    folder += '/';
  }
  std::string part = platform::getEnv("QM_LAUNCHER_TOUR_PART");
  if (part == "update") {
    return std::make_unique<ScriptedTour>(folder, part, updatePart());
  }
  return std::make_unique<ScriptedTour>(folder, "first", firstPart(platform::getEnv("QM_LAUNCHER_TOUR_SKIN")));
}
