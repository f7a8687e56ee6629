// The frame and its chrome: background slideshow, hint bar, fades, the message
// dialog, the launch splash, and the Home screen itself.
//
// Index of this file
// [SECTION] Frame
// [SECTION] Background
// [SECTION] Hint bar
// [SECTION] Home items and drawing
// [SECTION] Dialog, job panel and launch splash
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "storage/paths.h"
#include "util/text.h"
#include "i18n/i18n.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;

namespace {

constexpr uint32_t kBlack = 0xff000000;
constexpr float kSlideSeconds = 11.0f;

// The installed version as the interface shows it.
std::string shownVersion(const upd::CheckStatus& c) {
  return c.installedVersion.empty() ? std::string("0.9.2") : c.installedVersion;
}

bool offersInstall(const upd::CheckStatus& c) {
  return c.state == upd::CheckState::Finished && c.freshInstall && !c.gameVersion.empty();
}

bool offersUpdate(const upd::CheckStatus& c) { return c.state == upd::CheckState::Finished && c.gameUpdate; }

// An update was cut off half way and the check offers what finishes it.
bool offersFinish(const upd::CheckStatus& c) { return offersUpdate(c) && c.updateInterrupted; }

constexpr uint32_t kQuietDot = 0xff969696;  // checking, offline
constexpr uint32_t kRefusedDot = 0xff3c9cff;  // orange: the site answered, and it was turned away
constexpr uint32_t kMissingDot = 0xff646eff;
constexpr uint32_t kDetailText = 0xffaaaaaa;

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Frame

bool App::drawFrame(bool onlyIfChanged) {
  draw.fitToRenderer();
  // Recorded first, drawn at the end (and not at all when it repeats the last frame).
  draw.beginFrame();
  drawBackground();
  hitRects.clear();
  switch (screen) {
    case Home:
      drawHome();
      break;
    case News:
      drawNews();
      break;
    case Mods:
      drawMods();
      break;
    case Settings:
      drawSettings();
      break;
    case Progress:
      drawProgress();
      break;
    case Launch:
      drawLaunch();
      break;
    case Account:
      drawAccountScreen();
      break;
    case Files:
      drawFilesScreen();
      break;
    case Skin:
      drawSkinScreen();
      break;
    default:
      break;
  }
  if (screen != Launch) {
    drawTopBar();
    // The hint bar starts its own list; the screen's and the top bar's areas follow its prompts.
    std::vector<HitRect> earlier = std::move(hitRects);
    drawHintBar();
    hitRects.insert(hitRects.end(), earlier.begin(), earlier.end());
  }
  drawDialog();
  firstFrameDrawn = true;
  if (transition < 1.0f) {
    int alphaValue = int((1.0f - transition) * 255.0f * 0.6f);
    int top = 0;
    if (screen == Home || screen == News || screen == Settings) {
      top = int(70.0f * draw.scale + draw.offsetY);  // the top bar stays unfaded
    }
    draw.fillRectPixels(SDL_Rect{0, top, draw.windowWidth, draw.windowHeight - top}, rgba(0, 0, 0, alphaValue));
  }
  DrawContext::FrameChange change = draw.endFrame(onlyIfChanged);
  // One change (the caption swapped with the slide, a glow come to rest) is just a
  // new picture; changes in frames running are something moving on its own, which
  // nextFrameIn then keeps drawing for a moment.
  if (change.layer && layerChangedLastFrame) {
    lastLayerChangeAt = time;
  }
  if (change.drawn) {
    layerChangedLastFrame = change.layer;
  }
  return change.drawn;
}

// ---------------------------------------------------------------------------
// [SECTION] Background
//
// Slideshow: each picture stands 11 s, drifting from one side to the other while
// zooming out slightly; for the first 2 s of a slide the previous picture, still
// moving, fades out on top of it.

namespace {

struct SlideMotion {
  float zoom;
  float panX;
  float panY;
};

SlideMotion slideMotion(int index, float m) {
  float panX = 1.4f * m - 0.7f;
  if (index % 2 == 0) {
    panX = -panX;
  }
  return SlideMotion{1.12f - 0.06f * m, panX, float(index % 3 - 1) * 0.3f * (1.0f - m)};
}

}  // namespace

std::vector<DrawContext::Cover> App::backgroundCovers(double t) {
  std::vector<DrawContext::Cover> covers;
  int n = int(backgrounds.size());
  if (n > 0) {
    if (slide >= 0) {
      int g = slide % n;
      SlideMotion motion = slideMotion(g, 7.0f / 13.0f);
      covers.push_back({&backgrounds[g].picture, motion.zoom, motion.panX, motion.panY, 1.0f});
    } else {
      float f = float(std::fmod(t, double(kSlideSeconds)));
      int g = int(t / kSlideSeconds) % n;
      SlideMotion motion = slideMotion(g, (2.0f + f) / 13.0f);
      covers.push_back({&backgrounds[g].picture, motion.zoom, motion.panX, motion.panY, 1.0f});
      if (f < 2.0f && n > 1) {
        int previous = (g - 1 + n) % n;
        SlideMotion before = slideMotion(previous, (f + 13.0f) / 13.0f);
        covers.push_back({&backgrounds[previous].picture, before.zoom, before.panX, before.panY, 1.0f - 0.5f * f});
      }
    }
  }
  auto addArticle = [&](int i) {
    NewsArticle& a = news[i];
    if (!a.picture || a.fade < 0.003f) {
      return;
    }
    float zoom = 1.04f + 0.01f * float(std::sin(0.07 * t + i));
    float panX = 0.15f * float(std::sin(2.0 * i + 0.05 * t));
    covers.push_back({&a.picture, zoom, panX, 0.0f, a.fade});
  };
  for (int i = 0; i < int(news.size()); i++) {
    if (i != shownArticle) {
      addArticle(i);
    }
  }
  if (shownArticle >= 0 && shownArticle < int(news.size())) {
    addArticle(shownArticle);
  }
  return covers;
}

void App::drawBackground() {
  // The slides about to be drawn must have their pictures; one still decoding is
  // waited for, and one that turns out unreadable leaves the slideshow.
  // While the slide fading out still hides nearly all (99%) of the one coming in,
  // the new one may still be on its way. (Start-up decodes both opening slides
  // before the first frame, so the first fade waits for neither.)
  bool ready = false;
  while (!ready && !backgrounds.empty()) {
    int count = int(backgrounds.size());
    int g = slide >= 0 ? slide % count : int(time / kSlideSeconds) % count;
    float f = float(std::fmod(time, double(kSlideSeconds)));
    bool fading = slide < 0 && f < 2.0f && count > 1;
    ready = fading ? awaitBackground(size_t((g - 1 + count) % count)) : true;
    if (ready && !(fading && 1.0f - 0.5f * f >= 0.99f && backgrounds[size_t(g)].pending >= 0)) {
      ready = awaitBackground(size_t(g));
    }
  }
  std::vector<DrawContext::Cover> covers = backgroundCovers(time);
  // Darker at the top and the bottom for the bars' text, and a tint that keeps the
  // other screens' panels readable.
  DrawContext::ShadeSpec shade;
  shade.topShare = 0.22f;
  shade.topAlpha = 110;
  shade.bottomStart = 0.72f;
  shade.bottomAlpha = 170;
  shade.tintAlpha = screen == Home ? 10 : 110;
  draw.backdrop(0xff1c1410, covers, shade);
}

double App::nextFrameIn() {
  // Jobs (the update check, a sign-in) change what is shown without any input;
  // their state is looked at this often when nothing else wakes the loop.
  const double kJobPoll = 0.25;
  // Screens with progress, spinners or a splash move all the time.
  if (screen != Home && screen != News && screen != Mods && screen != Settings) {
    return 0;
  }
  auto settling = [](float value, float target) { return std::fabs(value - target) > 0.002f; };
  if (transition < 1.0f || hoverPending || settling(dialogAnim, dialogOpen ? 1.0f : 0.0f) ||
      std::fabs(newsScroll - newsScrollTarget) > 0.05f) {
    return 0;
  }
  for (int s = 0; s < ScreenCount; s++) {
    for (int i = 0; i < int(items[s].size()); i++) {
      float target = (s == screen && i == focus[s] && !dialogOpen) ? 1.0f : 0.0f;
      if (settling(items[s][i].glow, target)) {
        return 0;
      }
    }
  }
  for (int i = 0; i < int(news.size()); i++) {
    if (settling(news[i].fade, i == shownArticle ? 1.0f : 0.0f)) {
      return 0;
    }
  }
  if (account.isBusy()) {
    return 0;  // the top bar's spinner
  }
  if (playLooking()) {
    return 0;  // Play moves on as soon as its worker answers
  }
  // Whatever else moves on its own (a screen's own animation) shows as frames that
  // keep differing; give it a moment before resting.
  if (time - lastLayerChangeAt < 0.25) {
    return 0;
  }
  double wait = kJobPoll;
  if (controller && stickDirection != 0) {
    wait = std::min(wait, std::max(0.0, stickRepeatAt - time));
  }
  for (const Background& b : backgrounds) {
    if (b.pending >= 0) {
      wait = std::min(wait, 0.05);  // pictures still arriving from the loader
    }
  }
  if (!backgrounds.empty() && slide < 0) {
    double f = std::fmod(time, double(kSlideSeconds));
    wait = std::min(wait, double(kSlideSeconds) - f);
  }
  // The backdrop: draw again once a picture has moved (or faded) by about a pixel,
  // but no more than 20 times a second: a cross-fade changes by six steps of 255
  // a frame then (a little over 2%, too little to see as a step under the shade),
  // and a software renderer blends the whole window for each.
  const double step = 0.05;
  const double fastest = 1.0 / 20.0;
  float moved = draw.coverShift(backgroundCovers(time), backgroundCovers(time + step));
  if (moved < 0) {
    return fastest;  // a slide changes within the step
  }
  if (moved > 0) {
    wait = std::min(wait, std::max(fastest, step / double(moved)));
  }
  return wait;
}

// ---------------------------------------------------------------------------
// [SECTION] Hint bar

float App::addPrompt(const Texture* picture, const std::string& label, float x, int action, float height) {
  float advance = draw.iconLabel(picture, label, x, 680, 20, height);
  hitRects.push_back(HitRect{x - 4, 672, advance - 18, 36, action});
  return x + advance;
}

namespace {

// A prompt's picture: which of App::keyGlyphs with a keyboard (or mouse), which of
// App::padGlyphs with a pad.
struct PromptGlyph {
  int key;
  int pad;
};
constexpr PromptGlyph kSelectPrompt{0, 0};   // Return, A
constexpr PromptGlyph kBackPrompt{1, 1};     // Esc, B
constexpr PromptGlyph kAccountPrompt{2, 3};  // Tab, Y
constexpr PromptGlyph kScrollPrompt{5, 6};   // mouse wheel, right stick

}  // namespace

void App::drawHintBar() {
  hitRects.clear();
  // The prompt pictures: keyboard or pad, as the last input came.
  auto prompt = [&](PromptGlyph glyph, const std::string& label, float x, int action) {
    const float keyHeight = 30.0f;
    const float padHeight = 1.45f * 20.0f;
    return keyboardHints ? addPrompt(&keyGlyphs[size_t(glyph.key)], label, x, action, keyHeight)
                         : addPrompt(&padGlyphs[size_t(glyph.pad)], label, x, action, padHeight);
  };
  float x = 48;
  if (dialogOpen) {
    x = prompt(kSelectPrompt, dialogAction ? dialogButton : std::string(tr("OK")), x, HintSelect);
    if (dialogAction) {
      x = prompt(kBackPrompt, tr("Cancel"), x, HintBack);
    }
  } else {
    switch (screen) {
      case Home:
        x = prompt(kSelectPrompt, focus[Home] >= HomeFirstCard ? tr("Read") : tr("Play"), x, HintSelect);
        x = prompt(kAccountPrompt, tr("Account"), x, HintAccount);
        x = prompt(kBackPrompt, tr("Quit"), x, HintBack);
        break;
      case News:
        x = prompt(kBackPrompt, tr("Back"), x, HintBack);
        x = prompt(kAccountPrompt, tr("Account"), x, HintAccount);
        x = prompt(kScrollPrompt, tr("Scroll"), x, HintNone);
        break;
      case Mods:
        x = prompt(kBackPrompt, tr("Back"), x, HintBack);
        x = prompt(kAccountPrompt, tr("Account"), x, HintAccount);
        break;
      case Settings:
      case Skin:
        x = prompt(kSelectPrompt, tr("Select"), x, HintSelect);
        x = prompt(kBackPrompt, tr("Back"), x, HintBack);
        x = prompt(kAccountPrompt, tr("Account"), x, HintAccount);
        break;
      case Progress:
        if (installer.busy()) {
          x = prompt(kBackPrompt, tr("Cancel"), x, HintBack);
        }
        break;
      case Account:
        x = prompt(kSelectPrompt, tr("Select"), x, HintSelect);
        x = prompt(kBackPrompt, tr("Back"), x, HintBack);
        break;
      case Files:
        x = prompt(kBackPrompt, tr("Cancel"), x, HintBack);
        break;
      default:
        break;
    }
  }
  if (!dialogOpen) {
    std::string line = "Quillmark " + shownVersion(checker.status()) + "  ·  " + tr("Windows Edition");
    draw.text(line, 1232, 682, 20, 0xffc8c8c8, 2, true);
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Home items and drawing

void App::buildHome() {
  std::vector<MenuItem>& list = items[Home];
  list.clear();
  MenuItem play;
  play.x = 470;
  play.y = 578;
  play.w = 340;
  play.h = 72;
  play.label = [this] {
    if (gameIsRunning()) {
      return std::string(tr("PLAYING"));
    }
    upd::CheckStatus c = checker.status();
    if (offersInstall(c)) {
      return std::string(tr("INSTALL"));
    }
    if (offersFinish(c)) {
      return std::string(tr("FINISH UPDATE"));
    }
    return std::string(offersUpdate(c) ? tr("UPDATE") : tr("PLAY"));
  };
  play.enabled = [this] { return !gameIsRunning(); };
  play.action = [this] { this->play(); };
  list.push_back(play);
  int cards = homeCardCount(news.size());
  for (int i = 0; i < cards; i++) {
    MenuItem card;
    card.x = 48.0f + 400.0f * float(i);
    card.y = 414;
    card.w = 384;
    card.h = 128;
    card.action = [this, i] {
      newsIndex = i;
      newsScroll = 0;
      newsScrollTarget = 0;
      openScreen(News, 0.5f);
    };
    list.push_back(card);
  }
  focus[Home] = HomePlay;
}

std::string App::fitText(const std::string& text, float width) { return draw.fitText(text, width, 20, true); }

void App::drawHome() {
  // 1. The caption of what is shown behind: the slide, or an article picture that has taken over.
  std::string caption;
  if (!backgrounds.empty()) {
    int index = slide >= 0 ? slide : int(time / kSlideSeconds);
    caption = backgrounds[size_t(index) % backgrounds.size()].caption;
  }
  const NewsArticle* strongest = nullptr;
  for (const NewsArticle& a : news) {
    if (a.fade > 0.5f && (!strongest || a.fade > strongest->fade)) {
      strongest = &a;
    }
  }
  if (strongest && !strongest->caption.empty()) {
    caption = strongest->caption;
  }
  if (!caption.empty()) {
    draw.text(caption, 1232, 380, 20, 0xffe1e1e1, 2, true);
  }

  // 2. News cards.
  std::vector<MenuItem>& list = items[Home];
  int cards = std::min(homeCardCount(news.size()), int(list.size()) - HomeFirstCard);
  for (int i = 0; i < cards; i++) {
    drawNewsCard(list[size_t(HomeFirstCard + i)], news[size_t(i)], i == 0);
  }
  if (news.empty()) {
    draw.text(tr("No news yet"), 640, 470, 20, colour::Grey, 1, true);
  }

  // 3, 4. The band and the play button.
  draw.band(560, 200, true, false);
  if (int(list.size()) > HomePlay) {
    drawPlayButton(list[HomePlay]);
  }

  // 5. Status line.
  drawGameStatus();

  // 6. Path tracing, which only the game changes.
  bool tracing = gameConfig.getInt("enabled", 0) != 0;
  std::string line = tracing ? tr("Path Tracing On") : tr("Path Tracing Off");
  float width = draw.measure(line, 20);
  draw.fillRect(1232 - width - 16, 600, 8, 8, tracing ? colour::Green : 0xff969696);
  draw.text(line, 1232, 592, 20, colour::White, 2, true);
  draw.text(tr("Change it in the game"), 1232, 618, 20, 0xffaaaaaa, 2, true);
}

// What the game is at: running, ready to install or update (or to finish an update
// that was cut off), its version and whether it is up to date, or missing; with a
// dot in the colour of it. An answer of the site that was refused is not "offline":
// the line says so, and the reason goes under it.
HomeStatus App::homeStatus() {
  upd::CheckStatus c = checker.status();
  bool exeExists = fileExists(gameExe());
  std::string v = shownVersion(c);
  HomeStatus status;
  status.dot = colour::Green;
  if (gameIsRunning()) {
    status.text = tr("The game is running");
  } else if (offersInstall(c)) {
    status.text = formatText(trf("Ready to install %s"), c.gameVersion.c_str());
    status.dot = colour::Yellow;
  } else if (offersFinish(c)) {
    status.text = formatText(trf("Update %s needs finishing"), c.gameVersion.c_str());
    status.detail = tr("The last update was cut off before it was done.");
    status.dot = colour::Yellow;
  } else if (offersUpdate(c)) {
    status.text = formatText(trf("Update %s is ready"), c.gameVersion.c_str());
    status.dot = colour::Yellow;
  } else if (exeExists && c.updateInterrupted) {
    // Cut off half way, and nothing on offer (yet) to finish it with.
    status.text = tr("An update didn't finish");
    status.dot = colour::Yellow;
    if (c.state == upd::CheckState::Checking) {
      status.detail = tr("Checking for updates to finish it.");
    } else if (c.state == upd::CheckState::Failed && c.refused) {
      status.detail = c.refusal;
      status.dot = kRefusedDot;
    } else if (c.state == upd::CheckState::Failed) {
      status.detail = tr("The update site can't be reached to finish it.");
    } else {
      status.detail = tr("The update site has nothing to finish it with.");
    }
  } else if (exeExists && c.gameInstalled) {
    if (c.state == upd::CheckState::Checking) {
      status.text = formatText(trf("Version %s, checking for updates"), v.c_str());
      status.dot = kQuietDot;
    } else if (c.state == upd::CheckState::Failed && c.refused) {
      status.text = formatText(trf("Version %s, update refused"), v.c_str());
      status.detail = c.refusal;
      status.dot = kRefusedDot;
    } else if (c.state == upd::CheckState::Failed) {
      status.text = formatText(trf("Version %s (offline)"), v.c_str());
      status.dot = kQuietDot;
    } else {
      status.text = formatText(trf("Version %s, up to date"), v.c_str());
    }
  } else if (exeExists) {
    status.text = formatText(trf("Version %s"), v.c_str());
  } else if (c.state == upd::CheckState::Checking) {
    status.text = tr("Checking for the game…");
    status.dot = kQuietDot;
  } else {
    status.text = tr("Game files not found");
    status.dot = kMissingDot;
    if (c.refused) {
      status.detail = c.refusal;
    }
  }
  return status;
}

// The line left of the play button: alone on the button's middle, or with its
// reason under it, the pair then set as the path tracing lines on the right are.
void App::drawGameStatus() {
  HomeStatus status = homeStatus();
  if (status.detail.empty()) {
    draw.fillRect(48, 618, 8, 8, status.dot);
    draw.text(status.text, 64, 610, 20, colour::White, 0, true);
    return;
  }
  const float width = 470 - 24 - 64;  // up to the play button, with room for its glow
  // Two lines of reason at most (a longer one ends in "..."; none of the checker's
  // is); with two, the block rises so it stays clear of the hint bar.
  std::vector<std::string> lines = draw.wrap(status.detail, 20, width);
  if (lines.size() > 2) {
    lines[1] = fitText(lines[1] + " " + lines[2], width);
    lines.resize(2);
  }
  float y = lines.size() > 1 ? 584.0f : 592.0f;
  draw.fillRect(48, y + 8, 8, 8, status.dot);
  draw.text(fitText(status.text, width), 64, y, 20, colour::White, 0, true);
  for (size_t i = 0; i < lines.size(); i++) {
    draw.text(lines[i], 64, y + 24 + 22.0f * float(i), 20, kDetailText, 0, true);
  }
}

void App::drawNewsCard(const MenuItem& item, NewsArticle& article, bool first) {
  float x = item.x;
  float y = item.y;
  float w = item.w;
  float h = item.h;
  float glow = item.glow;
  if (glow > 0.01f) {
    draw.fillRect(x - 4, y - 4, w + 8, h + 8, withAlpha(colour::FocusLight, int(std::min(0.9f * glow, 1.0f) * 255.0f)));
  }
  draw.card(x, y, w, h, 0.78f + 0.1f * glow);
  draw.text(article.name, x + 16, y + 12, 20, colour::Yellow, 0, true);
  if (first) {
    draw.text(tr("Latest"), x + w - 16, y + 12, 20, colour::Green, 2, true);
  }

  // The summary is the first plain line; bullets are the first two "- " lines, cut at
  // their first clause so each fits on one line. Worked out once per article, card
  // width and scale: an article can be one enormous line.
  if (article.cardWidth != w || article.cardScale != draw.scale) {
    article.cardWidth = w;
    article.cardScale = draw.scale;
    article.cardBullets.clear();
    std::string summary;
    bool haveSummary = false;
    std::vector<std::string>& bullets = article.cardBullets;
    size_t start = 0;
    const std::string& body = article.body;
    while (start <= body.size() && bullets.size() < 2) {
      size_t end = body.find('\n', start);
      size_t stop = end == std::string::npos ? body.size() : end;
      while (stop > start && (body[stop - 1] == ' ' || body[stop - 1] == '\r')) {
        stop--;
      }
      if (body.compare(start, 2, "- ") == 0 && stop >= start + 2) {
        std::string text = body.substr(start + 2, stop - start - 2);
        size_t cut = text.find_first_of(":,(", 9);
        if (cut != std::string::npos) {
          text.resize(cut);
        }
        text = draw.fitText(text, w - 48, 20, true, false);  // the news' own words
        if (!(bullets.size() == 1 && bullets[0] == text)) {
          bullets.push_back(text);
        }
      } else if (!haveSummary && stop > start && body[stop - 1] != ':') {
        summary = body.substr(start, stop - start);
        haveSummary = true;
      }
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
    article.cardSummary = draw.fitText(haveSummary ? summary : article.title, w - 32, 20, true, false);
  }
  draw.text(article.cardSummary, x + 16, y + 40, 20, colour::White, 0, true);
  const std::vector<std::string>& bullets = article.cardBullets;
  for (size_t k = 0; k < bullets.size(); k++) {
    float ky = 24.0f * float(k);
    draw.fillRect(x + 18, y + 77 + ky, 6, 6, colour::Green);
    draw.text(bullets[k], x + 32, y + 70 + ky, 20, 0xffd0d0d0, 0, true);
  }
}

void App::drawPlayButton(const MenuItem& item) {
  float g = item.glow;
  bool enabled = item.isEnabled();
  uint32_t fill = 0xff5a5a5a;
  uint32_t light = 0xff6e6e6e;
  uint32_t dark = 0xff404040;
  if (enabled) {
    fill = blendColour(rgba(56, 128, 40), rgba(76, 168, 52), g);
    light = blendColour(rgba(96, 176, 72), rgba(140, 220, 110), g);
    dark = blendColour(rgba(30, 80, 22), rgba(40, 104, 30), g);
  }
  if (g > 0.01f) {
    draw.fillRect(item.x - 4, item.y - 4, item.w + 8, item.h + 8, rgba(255, 255, 255, int(std::min(0.85f * g, 1.0f) * 255.0f)));
  }
  draw.bevelBox(item.x, item.y, item.w, item.h, fill, light, dark, kBlack, true);
  draw.text(item.labelText(), item.x + item.w / 2, item.y + (item.h - 24.6f) / 2, 30,
            enabled ? colour::White : 0xffaaaaaa, 1, true);
}

// ---------------------------------------------------------------------------
// [SECTION] Dialog, job panel and launch splash

void App::drawDialog() {
  if (dialogAnim < 0.01f) {
    return;
  }
  draw.fillRectPixels(SDL_Rect{0, 0, draw.windowWidth, draw.windowHeight}, rgba(0, 0, 0, int(dialogAnim * 140.0f)));
  std::vector<std::string> lines;
  if (!dialogBody.empty()) {
    lines = draw.wrap(dialogBody, 20, 500);
  }
  float h = 130.0f + 23.0f * float(lines.size());
  float y = 360.0f - h / 2.0f;
  y -= (1.0f - dialogAnim) * 20.0f;  // slides down into place as it fades in
  draw.panel(350, y, 580, h);
  draw.text(dialogTitle, 640, y + 20, 30, colour::Text, 1, false);
  for (size_t i = 0; i < lines.size(); i++) {
    draw.text(lines[i], 640, y + 64 + 23.0f * float(i), 20, colour::BodyText, 1, false);
  }
  dialogButtonY = y + h - 56;
  if (dialogAction) {
    draw.button(460, dialogButtonY, 170, 40, dialogButton, 1.0f, true, 20, nullptr);
    draw.button(650, dialogButtonY, 170, 40, tr("Cancel"), 0.0f, true, 20, nullptr);
  } else {
    draw.button(560, dialogButtonY, 160, 40, tr("OK"), 1.0f, true, 20, nullptr);
  }
}

void App::drawJobPanel(const JobText& t, float barHeight) {
  draw.panel(320, 230, 640, 250);
  draw.text(t.title, 640, 252, 30, colour::Text, 1, false);
  draw.text(t.status, 640, 312, 20, colour::BodyText, 1, false);
  draw.progressBar(370, 350, 540, barHeight, t.fraction, 0.7 * time);
  draw.text(t.detail, 640, 396, 20, colour::SecondaryText, 1, false);
}

void App::drawLaunch() {
  double d = time - launchStarted;
  int shade = int(std::clamp(3.0 * d, 0.0, 1.0) * 200.0);
  draw.fillRectPixels(SDL_Rect{0, 0, draw.windowWidth, draw.windowHeight}, rgba(0, 0, 0, shade));
  if (logo && logo.width > 0) {
    draw.image(logo, 352, 170, 576, 576.0f * float(logo.height) / float(logo.width), 1.0f, colour::White);
  } else {
    draw.text("QUILLMARK", 640, 210, 60, colour::White, 1, true);
  }
  draw.text(launchPathTracing ? tr("Starting the game with path tracing") : tr("Starting the game"), 640, 380, 20,
            colour::White, 1, true);
  draw.progressBar(440, 418, 400, 20, float(std::clamp(d / 2.4, 0.0, 1.0)), 0.7 * time);
}

void App::prepareFirstText() {
  draw.fitToRenderer();
  // Home's and the top bar's text: 20 and 30, and the tagline's 0.8 x 20.
  draw.prepareTextSizes({20.0f, 30.0f, 16.0f});
}
