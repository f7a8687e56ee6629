// Input: SDL events to the App's few operations, focus movement, and sounds.
//
// Index of this file
// [SECTION] Sounds
// [SECTION] Event dispatch
// [SECTION] Focus, Select, Back, tabs
// [SECTION] Pointer
// [SECTION] Controller sticks
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "i18n/i18n.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;

// ---------------------------------------------------------------------------
// [SECTION] Sounds

namespace {

// A new sound cuts the previous one off, so rapid clicks never pile up.
void playSound(SDL_AudioDeviceID device, const Sound& sound) {
  if (device == 0 || sound.bytes.empty()) {
    return;
  }
  SDL_ClearQueuedAudio(device);
  if (SDL_QueueAudio(device, sound.bytes.data(), Uint32(sound.bytes.size())) != 0) {
    return;  // a sound that can't be queued is simply not heard
  }
}

int tabOf(int screen) {
  switch (screen) {
    case App::Home:
      return 0;
    case App::News:
      return 1;
    case App::Settings:
      return 2;
    default:
      return -1;
  }
}

const int kTabScreens[3] = {App::Home, App::News, App::Settings};

}  // namespace

void App::playClick() { playSound(audioDevice, clickSound); }
void App::playBack() { playSound(audioDevice, backSound); }

// ---------------------------------------------------------------------------
// [SECTION] Event dispatch

void App::handleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      quitRequested = true;
      return;
    case SDL_KEYDOWN:
      keyPressed(event.key);
      return;
    case SDL_MOUSEMOTION:
      mouseMoved(event.motion);
      return;
    case SDL_MOUSEBUTTONDOWN:
      mousePressed(event.button);
      return;
    case SDL_MOUSEWHEEL:
      wheelTurned(event.wheel);
      return;
    case SDL_CONTROLLERBUTTONDOWN:
      padPressed(event.cbutton);
      return;
    case SDL_CONTROLLERDEVICEADDED:
      controllerAdded(event.cdevice);
      return;
    case SDL_CONTROLLERDEVICEREMOVED:
      controllerRemoved(event.cdevice);
      return;
    case SDL_DROPFILE:
      fileDropped(event.drop);
      return;
    case SDL_DROPTEXT:
      SDL_free(event.drop.file);  // dragged text means nothing here, but SDL hands it over to free
      return;
    default:
      return;
  }
}

// Back, the account and Select act once per press; moves and adjustments repeat
// while the key is held.
void App::keyPressed(const SDL_KeyboardEvent& event) {
  bool first = event.repeat == 0;
  switch (event.keysym.sym) {
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE:
      if (first) {
        back();
      }
      break;
    case SDLK_TAB:
      if (first) {
        hintAction(HintAccount);
      }
      break;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
      if (first) {
        activate();
      }
      break;
    case SDLK_LEFT:
    case SDLK_a:
      adjust(-1);
      break;
    case SDLK_RIGHT:
    case SDLK_d:
      adjust(1);
      break;
    case SDLK_UP:
    case SDLK_w:
      moveFocus(-1);
      break;
    case SDLK_DOWN:
    case SDLK_s:
      moveFocus(1);
      break;
    case SDLK_q:
      switchTab(-1);
      break;
    case SDLK_e:
      switchTab(1);
      break;
    case SDLK_F11:
      toggleFullscreen();
      break;
    case SDLK_HOME:
      newsScrollTarget = 0;
      break;
    case SDLK_PAGEUP:
      if (screen == News && !news.empty()) {
        newsScrollTarget -= 300;
      }
      break;
    case SDLK_PAGEDOWN:
      if (screen == News && !news.empty()) {
        newsScrollTarget += 300;
      }
      break;
    default:
      break;
  }
  keyboardHints = true;
  mouseX = -1;
}

void App::toggleFullscreen() {
  if (!window) {
    return;
  }
  Uint32 flags = SDL_GetWindowFlags(window);
  bool full = (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void App::padPressed(const SDL_ControllerButtonEvent& event) {
  switch (event.button) {
    case SDL_CONTROLLER_BUTTON_A:
      activate();
      break;
    case SDL_CONTROLLER_BUTTON_B:
      back();
      break;
    case SDL_CONTROLLER_BUTTON_Y:
      hintAction(HintAccount);
      break;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      switchTab(-1);
      break;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      switchTab(1);
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      moveFocus(-1);
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      moveFocus(1);
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      adjust(-1);
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      adjust(1);
      break;
    default:
      break;
  }
  keyboardHints = false;
  mouseX = -1;
}

// Only the first controller is used; another waits until it is removed.
void App::controllerAdded(const SDL_ControllerDeviceEvent& event) {
  if (!controller) {
    controller = SDL_GameControllerOpen(event.which);
    if (!controller) {
      return;
    }
  }
  keyboardHints = false;
}

void App::controllerRemoved(const SDL_ControllerDeviceEvent& event) {
  if (controller && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) == SDL_JoystickID(event.which)) {
    SDL_GameControllerClose(controller);
    controller = nullptr;
    keyboardHints = true;
  }
}

// A skin picture dropped on the window opens the Skin screen with it, unless a
// dialog or a job's screen is up.
void App::fileDropped(const SDL_DropEvent& event) {
  std::string path = event.file ? event.file : "";
  SDL_free(event.file);
  if (path.empty() || dialogOpen) {
    return;
  }
  if (screen == Progress || screen == Launch || screen == Files) {
    return;
  }
  if (screen != Skin) {
    openSkinScreen();
  }
  pickSkinFile(path);
}

// ---------------------------------------------------------------------------
// [SECTION] Focus, Select, Back, tabs

void App::moveFocus(int step) {
  if (screen == News) {
    // Scrolling the article works even under a dialog: it moves nothing the dialog owns.
    if (!news.empty()) {
      newsScrollTarget += 60.0f * float(step);
    }
    return;
  }
  if (dialogOpen) {
    return;
  }
  std::vector<MenuItem>& list = items[screen];
  int& f = focus[screen];
  int n = int(list.size());
  if (screen == Home) {
    int cards = homeCardCount(news.size());
    if (f >= HomeFirstCard) {
      if (step > 0) {
        lastHomeFocus = f;
        f = HomePlay;
        playClick();
      }
    } else if (step < 0 && cards > 0) {
      f = std::clamp(lastHomeFocus, int(HomeFirstCard), HomeFirstCard + cards - 1);
      playClick();
    }
    return;
  }
  if (screen == Skin) {
    // Two panels: the buttons under the figure and the picture list with Browse;
    // focus stays inside its panel.
    bool leftPanel = f <= SkinReset;
    int low = leftPanel ? SkinSlimArms : SkinBrowse;
    int high = leftPanel ? std::min(int(SkinReset), n - 1) : n - 1;
    for (int i = f + step; i >= low && i <= high; i += step) {
      if (list[i].isEnabled()) {
        f = i;
        playClick();
        return;
      }
    }
    return;
  }
  if (screen == Settings) {
    // The game folder and the file check share a line between the close toggle and Done.
    int target = -1;
    if ((f == SettingsGameFolder || f == SettingsCheckFiles) && step > 0) {
      target = SettingsDone;
    } else if (f == SettingsCheckFiles && step < 0) {
      target = SettingsLanguage;
    } else if (f == SettingsDone && step < 0) {
      target = SettingsGameFolder;
    }
    if (target >= 0 && target < n) {
      f = target;
      playClick();
      return;
    }
  }
  for (int tries = 1, i = f + step; tries <= n && i >= 0 && i < n; tries++, i += step) {
    if (list[i].isEnabled()) {
      f = i;
      return;
    }
  }
}

void App::adjust(int step) {
  if (dialogOpen) {
    return;
  }
  std::vector<MenuItem>& list = items[screen];
  int& f = focus[screen];
  int n = int(list.size());
  if (screen == News) {
    if (news.empty()) {
      return;
    }
    int target = std::clamp(newsIndex + step, 0, int(news.size()) - 1);
    if (target != newsIndex) {
      newsIndex = target;
      newsScroll = 0;
      newsScrollTarget = 0;
      playClick();
    }
    return;
  }
  if (screen == Skin) {
    if (step < 0 && f >= SkinBrowse) {
      const int order[3] = {SkinUpload, SkinSlimArms, SkinReset};
      for (int i : order) {
        if (i < n && list[i].isEnabled()) {
          skinListFocus = f;
          f = i;
          playClick();
          return;
        }
      }
    } else if (step > 0 && f <= SkinReset && n > SkinBrowse) {
      f = std::min(skinListFocus, n - 1);
      playClick();
    }
    return;
  }
  if (screen == Home && f >= HomeFirstCard) {
    int lastCard = HomeFirstCard + std::max(1, homeCardCount(news.size())) - 1;
    int target = std::clamp(f + step, int(HomeFirstCard), lastCard);
    if (target != f) {
      f = target;
      lastHomeFocus = target;
      playClick();
    }
    return;
  }
  if (screen == Settings && (f == SettingsGameFolder || f == SettingsCheckFiles)) {
    int target = step < 0 ? SettingsGameFolder : SettingsCheckFiles;
    if (target != f && target < n && list[target].isEnabled()) {
      f = target;
      playClick();
    }
    return;
  }
  if (f < 0 || f >= n) {
    return;
  }
  MenuItem& item = list[f];
  if (!item.adjust || !item.isEnabled()) {
    return;
  }
  item.adjust(step);
  playClick();
}

void App::activate() {
  if (dialogOpen) {
    dialogOpen = false;
    playClick();
    std::function<void()> action = std::move(dialogAction);
    dialogAction = nullptr;
    if (action) {
      action();
    }
    return;
  }
  std::vector<MenuItem>& list = items[screen];
  int f = focus[screen];
  if (f < 0 || f >= int(list.size())) {
    return;
  }
  // A copy: the action may rebuild this very list.
  std::function<void()> action = list[f].action;
  if (!list[f].isEnabled() || !action) {
    return;
  }
  playClick();
  action();
}

void App::back() {
  if (dialogOpen) {
    dialogOpen = false;
    dialogAction = nullptr;
    playBack();
    return;
  }
  switch (screen) {
    case Home:
      playBack();
      confirm(tr("Quit the Launcher?"), "", "Quit", [this] { quitRequested = true; });
      return;
    case News:
    case Mods:
    case Settings:
      playBack();
      openScreen(Home, 0.5f);
      return;
    case Progress:
      request(ScreenRequest::LeaveProgress);  // unless the run is done by then (App::update)
      return;
    case Account:
      cancelPlay();
      if (account.isBusy()) {
        account.cancel();
      }
      playBack();
      goHome();
      return;
    case Files:
      builder.stop();
      cancelPlay();
      playBack();
      goHome();
      return;
    case Skin:
      playBack();
      goHome();
      return;
    default:
      return;  // Launch: the game is on its way
  }
}

void App::switchTab(int step) {
  int current = tabOf(screen);
  if (current < 0 || dialogOpen) {
    return;
  }
  int target = current + step;
  if (target < 0 || target > 2) {
    return;
  }
  int targetScreen = kTabScreens[target];
  if (targetScreen == screen) {
    return;
  }
  playClick();
  openScreen(targetScreen, 0.5f);
  if (targetScreen == News) {
    newsScroll = 0;
    newsScrollTarget = 0;
  } else if (targetScreen == Settings) {
    focus[Settings] = SettingsUpscaler;
  }
}

void App::hintAction(int action) {
  switch (action) {
    case HintSelect:
      activate();
      return;
    case HintBack:
      back();
      return;
    case HintLeft:
      adjust(-1);
      return;
    case HintRight:
      adjust(1);
      return;
    case HintAccount:
      if (dialogOpen) {
        return;
      }
      if (tabOf(screen) >= 0) {
        playClick();
        request(ScreenRequest::AccountPrompt);  // Account or Skin, as the sign-in stands (App::update)
      } else if (screen == Skin) {
        playClick();
        buildAccount();
        openScreen(Account, 0.0f);
      }
      return;
    case HintHomeTab:
    case HintNewsTab:
    case HintSettingsTab: {
      int current = tabOf(screen);
      if (current < 0) {
        return;
      }
      switchTab(action - HintHomeTab - current);
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Pointer

// Hover follows the pointer only once it has really moved (App::update).
void App::mouseMoved(const SDL_MouseMotionEvent& event) {
  int x = event.x;
  int y = event.y;
  if (mouseSeen && (x != rawMouseX || y != rawMouseY)) {
    keyboardHints = true;
    hoverPending = true;
  }
  mouseSeen = true;
  rawMouseX = x;
  rawMouseY = y;
  mouseX = (float(x) - draw.offsetX) / draw.scale;
  mouseY = (float(y) - draw.offsetY) / draw.scale;
}

void App::mousePressed(const SDL_MouseButtonEvent& event) {
  if (event.button == SDL_BUTTON_LEFT) {
    keyboardHints = true;
    clickAt((float(event.x) - draw.offsetX) / draw.scale, (float(event.y) - draw.offsetY) / draw.scale);
  } else if (event.button == SDL_BUTTON_RIGHT || event.button == SDL_BUTTON_X1) {
    keyboardHints = true;
    back();
  }
}

void App::wheelTurned(const SDL_MouseWheelEvent& event) {
  keyboardHints = true;
  if (screen == News && !news.empty()) {
    newsScrollTarget -= 60.0f * event.preciseY;
  } else if (screen == Skin) {
    skinScrollTarget -= 60.0f * event.preciseY;
  }
}

void App::clickAt(float x, float y) {
  for (const HitRect& r : hitRects) {
    if (r.contains(x, y)) {
      hintAction(r.action);
      return;
    }
  }
  if (dialogOpen) {
    bool onButtonRow = y >= dialogButtonY && y < dialogButtonY + 40;
    if (!onButtonRow) {
      return;
    }
    if (dialogAction) {
      if (x >= 460 && x < 630) {
        activate();
      } else if (x >= 650 && x < 820) {
        back();
      }
    } else if (x >= 560 && x < 720) {
      activate();
    }
    return;
  }
  std::vector<MenuItem>& list = items[screen];
  for (size_t i = 0; i < list.size(); i++) {
    MenuItem& item = list[i];
    if (!item.contains(x, y)) {
      continue;
    }
    if (!item.isEnabled()) {
      return;
    }
    focus[screen] = int(i);
    if (item.kind == MenuItem::Slider && item.setValue) {
      // The track keeps a 10-unit margin at each end, so both ends stay reachable.
      item.setValue(std::clamp((x - item.x - 10.0f) / (item.w - 20.0f), 0.0f, 1.0f));
      playClick();
    } else {
      activate();
    }
    return;
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Controller sticks
//
// A held left stick repeats like a held key:
//   time 0      first move, at once
//   0.4 s       second move
//   then        one move every 0.12 s while held
// Returning inside the dead zone re-arms the immediate first move.

void App::updateSticks(float dt) {
  if (!controller) {
    return;
  }
  int x = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
  int y = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
  int rightY = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY);
  const int deadZone = 20000;
  int direction = 0;
  if (std::abs(y) > deadZone && std::abs(x) < std::abs(y)) {
    direction = y < 0 ? -2 : 2;
  } else if (std::abs(x) > deadZone) {
    direction = x < 0 ? -1 : 1;
  }
  if (direction == 0) {
    stickDirection = 0;
    stickRepeatAt = time;
  } else {
    // The first move belongs to the frame the direction was taken up; comparing clock
    // values instead could mistake an exact repeat time for a fresh push.
    bool engaged = direction != stickDirection;
    if (engaged) {
      stickDirection = direction;
      stickRepeatAt = time;
    }
    keyboardHints = false;
    if (time >= stickRepeatAt) {
      bool firstMove = engaged;
      if (direction == -2 || direction == 2) {
        moveFocus(direction / 2);
      } else {
        adjust(direction);
      }
      stickRepeatAt = time + (firstMove ? 0.4 : 0.12);
    }
  }
  if (std::abs(rightY) > 8000) {
    if (screen == News && !news.empty()) {
      newsScrollTarget += float(rightY) / 32767.0f * 900.0f * dt;
    }
    keyboardHints = false;
  }
}
