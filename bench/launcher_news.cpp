// What long news articles cost the window, with SDL's software renderer in an
// offscreen window at 1280 x 720, figures side by side:
//   - a Home frame with the shipped articles, and with a newest article whose body
//     is one 100 KB paragraph (its card's texts are fitted once per article, so the
//     two should cost the same);
//   - opening the News screen on a 2 MB article: the layout, made once, and the
//     frames after it, against a News frame on a shipped article;
//   - fitting one 25 KB line to a card: the running-width cut against cutting one
//     character at a time and measuring again (how the cut used to be found).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "launcher_bench.h"
#include "storage/paths.h"
#include "support/temp_dir.h"

namespace {

// One long paragraph of ordinary words, bytes long.
std::string paragraph(size_t bytes) {
  static const char* const words[] = {"the",   "launcher", "fetches",  "Minecraft's", "own",  "sounds,",
                                      "music", "and",      "textures", "straight",    "from", "Mojang"};
  std::string out;
  for (size_t i = 0; out.size() < bytes; i++) {
    out += words[i % 12];
    out += ' ';
  }
  out.resize(bytes);
  return out;
}

struct Setup {
  Setup() {
    launcher_bench::startSdl(dir.path());
    // The shipped content, and two copies with one long article added as the newest.
    shipped = QM_SOURCE_DIR "/launcher-data/";
    longHome = withArticle("home-100k", "Long\n" + paragraph(100 * 1024));
    longNews = withArticle("news-2m", "Long\n" + paragraph(2 * 1024 * 1024));
  }
  std::string withArticle(const std::string& name, const std::string& text) {
    std::string data = dir.path() + name + "/";
    std::filesystem::copy(shipped, data, std::filesystem::copy_options::recursive);
    (void)writeFileAtomic(data + "news/9.9.9.txt", text);
    return data;
  }
  TempDir dir{"qm-bench-news"};
  std::string shipped;
  std::string longHome;
  std::string longNews;
};

Setup& setup() {
  static Setup s;
  return s;
}

// A 1280 x 720 window with an App on the given data, settled on a screen.
struct Window {
  launcher_bench::LauncherWindow view;
  App* app = nullptr;  // null when the window couldn't be had

  Window(const std::string& data, int screen) {
    setenv("QM_LAUNCHER_DATA", data.c_str(), 1);
    if (!view.open(1280, 720)) {
      return;
    }
    app = view.app.get();
    app->openScreen(screen, 1.0f);
    app->time = 3.0;
  }
  void frame() {
    app->time += 1.0 / 60;
    app->update(1.0f / 60);
    app->drawFrame();
    SDL_RenderFlush(view.renderer);
  }
};

void homeFrame(benchmark::State& state, const std::string& data) {
  Window w(data, App::Home);
  if (!w.app) {
    state.SkipWithError("no window");
    return;
  }
  w.frame();  // the first frame fits the cards' texts
  for (int i = 0; i < 30; i++) {
    w.frame();
  }
  for (auto _ : state) {
    w.frame();
  }
  state.counters["first_article_bytes"] = double(w.app->news.empty() ? 0 : w.app->news[0].body.size());
}

void BM_HomeFrameShipped(benchmark::State& state) { homeFrame(state, setup().shipped); }
void BM_HomeFrame100KBParagraph(benchmark::State& state) { homeFrame(state, setup().longHome); }

// The first Home frame on the long article: where the old character-by-character cut
// took over a minute; now the one-time fitting of its card.
void BM_HomeFirstFrame100KBParagraph(benchmark::State& state) {
  Window w(setup().longHome, App::Home);
  if (!w.app) {
    state.SkipWithError("no window");
    return;
  }
  for (auto _ : state) {
    for (NewsArticle& a : w.app->news) {
      a.cardWidth = -1;  // forget the fitted texts, as on the first frame
    }
    w.frame();
  }
}

void newsFrame(benchmark::State& state, const std::string& data) {
  Window w(data, App::News);
  if (!w.app) {
    state.SkipWithError("no window");
    return;
  }
  w.frame();  // lays the article out
  w.app->newsScroll = w.app->newsScrollTarget = w.app->news[0].contentHeight / 2;
  for (int i = 0; i < 30; i++) {
    w.frame();
  }
  for (auto _ : state) {
    w.frame();
  }
  state.counters["lines"] = double(w.app->news[0].lines.size());
}

void BM_NewsFrameShipped(benchmark::State& state) { newsFrame(state, setup().shipped); }
void BM_NewsFrame2MBArticle(benchmark::State& state) { newsFrame(state, setup().longNews); }

void BM_NewsLayout2MBArticle(benchmark::State& state) {
  Window w(setup().longNews, App::News);
  if (!w.app) {
    state.SkipWithError("no window");
    return;
  }
  for (auto _ : state) {
    layoutArticle(w.app->draw, w.app->news[0]);
  }
  state.counters["lines"] = double(w.app->news[0].lines.size());
}

// Fitting a 25 KB line into a card 336 wide.
void BM_FitText25KBRunningWidths(benchmark::State& state) {
  Window w(setup().shipped, App::Home);
  if (!w.app) {
    state.SkipWithError("no window");
    return;
  }
  std::string line = paragraph(25 * 1024);
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.app->fitText(line, 336));
  }
}

void BM_FitText25KBOneCharacterAtATime(benchmark::State& state) {
  Window w(setup().shipped, App::Home);
  if (!w.app) {
    state.SkipWithError("no window");
    return;
  }
  DrawContext& draw = w.app->draw;
  std::string line = paragraph(25 * 1024);
  for (auto _ : state) {
    std::string cut = line;
    while (cut.size() > 1 && draw.measure(cut + "...", 20) > 336) {
      popCharacter(cut);
    }
    benchmark::DoNotOptimize(cut);
  }
}

}  // namespace

BENCHMARK(BM_HomeFrameShipped)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(200);
BENCHMARK(BM_HomeFrame100KBParagraph)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(200);
BENCHMARK(BM_HomeFirstFrame100KBParagraph)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(20);
BENCHMARK(BM_NewsFrameShipped)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(200);
BENCHMARK(BM_NewsFrame2MBArticle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(200);
BENCHMARK(BM_NewsLayout2MBArticle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_FitText25KBRunningWidths)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->Iterations(200);
BENCHMARK(BM_FitText25KBOneCharacterAtATime)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(2);

BENCHMARK_MAIN();
