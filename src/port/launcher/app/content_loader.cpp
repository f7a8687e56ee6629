// The window's half of the launcher content: pictures become textures, the two
// interface sounds become PCM in the audio device's format. The file names and
// the text files (captions, taglines, news) come from the content subsystem.
// Every file is optional; whatever is missing leaves its field empty.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/startup_trace.h"
#include "content/content.h"
#include "storage/paths.h"

namespace {

// A WAV converted to the device's format; empty when it can't be loaded or converted.
Sound loadSound(const std::string& path, const SDL_AudioSpec& device) {
  SDL_AudioSpec source;
  Uint8* data = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV(path.c_str(), &source, &data, &length)) {
    return Sound{};
  }
  std::unique_ptr<Uint8, void (*)(Uint8*)> wav(data, [](Uint8* p) { SDL_FreeWAV(p); });
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, source.format, source.channels, source.freq, device.format, device.channels, device.freq) <
      0) {
    return Sound{};
  }
  std::vector<uint8_t> buffer(size_t(length) * size_t(cvt.len_mult));
  std::memcpy(buffer.data(), wav.get(), length);
  cvt.buf = buffer.data();
  cvt.len = int(length);
  if (SDL_ConvertAudio(&cvt) != 0) {
    return Sound{};
  }
  buffer.resize(size_t(cvt.len_cvt));
  return Sound{std::move(buffer)};
}

// Decodes every picture file at once, on up to four threads: start-up waits for the
// slowest share instead of the sum. Results come back in the order of the paths; the
// work is taken from the end of the list, where the callers put the largest picture,
// so that it starts first and the small ones fill in beside it.
std::vector<DecodedPicture> decodeAll(const std::vector<std::string>& paths, bool bgra) {
  std::vector<DecodedPicture> out(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t taken = next++; taken < paths.size(); taken = next++) {
      size_t i = paths.size() - 1 - taken;
      out[i] = decodePicture(paths[i], bgra);
    }
  };
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> helpers;
  for (unsigned k = 1; k < count && k < paths.size(); k++) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there (and this one) do the rest
    }
  }
  work();
  for (std::thread& t : helpers) {
    t.join();
  }
  return out;
}

// The backgrounds the slideshow opens with: it fades from the last into the first.
// The first is on screen 20 ms into the fade, long before the picture loader (which
// starts after the first frame) would have it, and the frame would wait for it.
bool opensSlideshow(const content::ContentFiles& files, size_t i) {
  return !files.backgrounds.empty() && (i == 0 || i == files.backgrounds.size() - 1);
}

}  // namespace

void App::startContent() {
  if (contentStarted) {
    return;
  }
  contentStarted = true;
  std::string data = launcherDataFolder();
  contentFiles = content::readContent(data);
  traceStartup("  content: listings and texts");
  const content::ContentFiles& files = contentFiles;

  // What the first frames show is decoded first, together and on threads of its own
  // while the window gets ready: the prompt pictures, the logo, the icons and the
  // two backgrounds the slideshow opens with (it fades from the last picture into
  // the first). The other backgrounds and the articles' pictures follow on the
  // picture loader's thread.
  std::vector<std::string> paths;
  paths.push_back(data + content::kLogoFile);
  for (const char* file : content::kPadGlyphFiles) {
    paths.push_back(data + file);
  }
  for (const char* file : content::kKeyGlyphFiles) {
    paths.push_back(data + file);
  }
  for (const char* file : content::kModIconFiles) {
    paths.push_back(data + file);
  }
  for (size_t i = 0; i < files.backgrounds.size(); i++) {
    if (opensSlideshow(files, i)) {
      paths.push_back(files.backgrounds[i].path);
    }
  }
  bool bgra = draw.wantsBgra();
  try {
    firstPictures = std::async(std::launch::async, [paths, bgra] { return decodeAll(paths, bgra); });
  } catch (const std::system_error&) {
    std::promise<std::vector<DecodedPicture>> now;  // no thread to be had: decoded here and now
    now.set_value(decodeAll(paths, bgra));
    firstPictures = now.get_future();
  }
}

void App::loadContent() {
  startContent();
  std::vector<DecodedPicture> pictures = firstPictures.get();
  traceStartup("  content: " + std::to_string(pictures.size()) + " pictures decoded");
  content::ContentFiles files = std::move(contentFiles);
  auto decodedNow = [&](size_t i) { return opensSlideshow(files, i); };
  size_t k = 0;
  logo = draw.textureFromPicture(pictures[k++], true);
  for (Texture& t : padGlyphs) {
    t = draw.textureFromPicture(pictures[k++], true);
  }
  for (Texture& t : keyGlyphs) {
    t = draw.textureFromPicture(pictures[k++], false);
  }
  for (Texture& t : modIcons) {
    t = draw.textureFromPicture(pictures[k++], false);
  }

  std::vector<std::string> later;
  for (size_t i = 0; i < files.backgrounds.size(); i++) {
    Background background;
    background.caption = files.backgrounds[i].caption;
    if (decodedNow(i)) {
      background.picture = draw.textureFromPicture(pictures[k++], true);
      if (!background.picture) {
        continue;  // a picture that doesn't decode isn't part of the slideshow
      }
    } else {
      background.pending = int(later.size());
      later.push_back(files.backgrounds[i].path);
    }
    backgrounds.push_back(std::move(background));
  }
  splash = files.tagline;
  std::vector<NewsArticle> articles;
  for (const content::ArticleFile& file : files.articles) {
    NewsArticle article;
    article.name = file.name;
    article.title = file.title;
    article.body = file.body;
    article.caption = file.caption;
    // An article without a picture is normal, not a file to complain about.
    if (fileExists(file.picturePath)) {
      article.pendingPicture = int(later.size());
      later.push_back(file.picturePath);
    }
    articles.push_back(std::move(article));
  }
  news = std::move(articles);
  pictureLoader.prepare(std::move(later), draw.wantsBgra());
  traceStartup("  content: textures");
}

void App::loadSounds() {
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SDL_Log("SDL_Init: %s", SDL_GetError());
    return;  // no sound: the launcher runs silent
  }
  std::string data = launcherDataFolder();
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = 44100;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 1024;
  audioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &audioSpec, 0);
  if (audioDevice == 0) {
    return;  // no sound: the launcher runs silent
  }
  clickSound = loadSound(data + content::kClickSoundFile, audioSpec);
  backSound = loadSound(data + content::kBackSoundFile, audioSpec);
  SDL_PauseAudioDevice(audioDevice, 0);
}

void App::startPictureLoader() { pictureLoader.go(); }

void App::takePictures(size_t limit) {
  for (auto& [index, picture] : pictureLoader.takeFinished(limit)) {
    int id = int(index);
    for (size_t i = 0; i < backgrounds.size(); i++) {
      if (backgrounds[i].pending != id) {
        continue;
      }
      backgrounds[i].picture = draw.textureFromPicture(picture, true);
      backgrounds[i].pending = -1;
      if (!backgrounds[i].picture) {
        backgrounds.erase(backgrounds.begin() + ptrdiff_t(i));  // not part of the slideshow after all
      }
      break;
    }
    for (NewsArticle& article : news) {
      if (article.pendingPicture == id) {
        article.picture = draw.textureFromPicture(picture, true);
        article.pendingPicture = -1;
      }
    }
  }
}

void App::finishPictures() {
  startPictureLoader();
  pictureLoader.waitForAll();
  takePictures(SIZE_MAX);
}

bool App::awaitBackground(size_t index) {
  if (index < backgrounds.size() && backgrounds[index].pending >= 0) {
    startPictureLoader();
  }
  while (index < backgrounds.size() && backgrounds[index].pending >= 0) {
    int id = backgrounds[index].pending;
    pictureLoader.waitFor(size_t(id));
    size_t before = backgrounds.size();
    takePictures(SIZE_MAX);
    if (backgrounds.size() < before) {
      return false;
    }
  }
  return index < backgrounds.size();
}
