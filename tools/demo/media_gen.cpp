// The demo's generated media: Ogg Vorbis sounds and music made with libvorbisenc
// (the tests' shared encoder, support/ogg_encoder.h), pictures in the three PNG
// colour types the builder meets (palette, grey with alpha, RGBA), a client jar
// holding them, the game's own pack, and the list that names it all. Every byte
// is made here; no game content from anyone else.
#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "demo.h"
#include "support/media.h"
#include "support/ogg_encoder.h"
#include "util/sha1.h"
#include "util/stb_extra.h"

namespace demo {

namespace {

using Json = nlohmann::ordered_json;

const int kRate = 44100;
const double kTwoPi = 6.283185307179586;

struct Rng {
  uint32_t state;
  float next() {  // -1..1
    state = state * 1664525u + 1013904223u;
    return float(int32_t(state)) / 2147483648.0f;
  }
};

// A tone with a soft start and an exponential ring-out, on every channel.
std::vector<float> tone(double seconds, int channels, double frequency, double decay) {
  size_t n = size_t(seconds * kRate);
  std::vector<float> out(n * size_t(channels));
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / kRate;
    double attack = std::min(1.0, t / 0.01);
    float v = float(0.5 * attack * std::exp(-t / decay) * std::sin(kTwoPi * frequency * t));
    for (int c = 0; c < channels; ++c) {
      out[i * size_t(channels) + size_t(c)] = v;
    }
  }
  return out;
}

// Filtered noise that swells and fades: wind, rain, a crowd far away.
std::vector<float> noise(double seconds, int channels, double smoothing, uint32_t seed) {
  size_t n = size_t(seconds * kRate);
  std::vector<float> out(n * size_t(channels));
  Rng rng{seed};
  std::vector<float> low(size_t(channels), 0.0f);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / double(n);
    float swell = float(0.6 * std::sin(kTwoPi * 0.5 * t));
    for (int c = 0; c < channels; ++c) {
      low[size_t(c)] += float(smoothing) * (rng.next() - low[size_t(c)]);
      out[i * size_t(channels) + size_t(c)] = 0.8f * swell * low[size_t(c)] / float(std::sqrt(smoothing));
    }
  }
  return out;
}

// A short melody in C major on a plucked, slightly detuned pair of sines; the two
// channels pan the notes left and right so stereo is audible.
std::vector<float> melody(int repeats) {
  const int notes[] = {60, 64, 67, 72, 71, 67, 64, 65, 69, 72, 77, 76, 72, 67, 64, 60};
  const double step = 0.25;
  const size_t count = std::size(notes) * size_t(repeats);
  size_t n = size_t((double(count) * step + 1.0) * kRate);
  std::vector<float> out(n * 2, 0.0f);
  for (size_t k = 0; k < count; ++k) {
    // Every second time round the tune goes up a fourth.
    int note = notes[k % std::size(notes)] + ((k / std::size(notes)) % 2 == 1 ? 5 : 0);
    double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    size_t start = size_t(double(k) * step * kRate);
    float pan = (k % 2 == 0) ? 0.3f : 0.7f;
    for (size_t i = 0; start + i < n && i < size_t(1.2 * kRate); ++i) {
      double t = double(i) / kRate;
      double env = std::min(1.0, t / 0.005) * std::exp(-t / 0.35);
      float v = float(0.28 * env * (std::sin(kTwoPi * f * t) + 0.5 * std::sin(kTwoPi * f * 2.003 * t)));
      out[(start + i) * 2] += v * (1 - pan);
      out[(start + i) * 2 + 1] += v * pan;
    }
  }
  return out;
}

std::string rgbaPng(int width, int height, const std::vector<unsigned char>& pixels) {
  int length = 0;
  std::unique_ptr<unsigned char, decltype(&std::free)> bytes(
      stbi_write_png_to_mem(pixels.data(), width * 4, width, height, 4, &length), &std::free);
  if (!bytes) {
    throw std::runtime_error("PNG encoding failed");
  }
  return std::string(reinterpret_cast<const char*>(bytes.get()), size_t(length));
}

// 16 x 16 stone in four greys, as an indexed-colour picture.
std::string stonePng() {
  std::vector<uint32_t> palette = {0xff7d7d7d, 0xff8f8f8f, 0xff6b6b6b, 0xffa0a0a0};
  std::vector<uint8_t> indices(256);
  Rng rng{7};
  for (uint8_t& i : indices) {
    i = uint8_t((rng.state = rng.state * 1103515245u + 12345u) >> 30);
  }
  return media::palettePng(16, 16, palette, indices);
}

// 16 x 16 glass: a grey frame with see-through middle (grey + alpha).
std::string glassPng() {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      bool edge = x == 0 || y == 0 || x == 15 || y == 15;
      bool glint = (x + y == 10 || x + y == 12) && x > 2 && y > 2;
      pixels.push_back(edge ? 200 : glint ? 255 : 230);
      pixels.push_back(edge ? 255 : glint ? 160 : 40);
    }
  }
  return media::greyPng(16, 16, 2, pixels);
}

// 16 x 16 grass side: green top, soil below, as RGBA.
std::string grassPng() {
  std::vector<unsigned char> pixels;
  Rng rng{11};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      int jitter = int((rng.state = rng.state * 1103515245u + 12345u) >> 28);
      bool green = y < 4 || (y == 4 && x % 3 == 0);
      pixels.push_back(green ? 70 + jitter : 120 + jitter);
      pixels.push_back(green ? 150 + jitter * 2 : 85 + jitter);
      pixels.push_back(green ? 50 : 55);
      pixels.push_back(255);
    }
  }
  return rgbaPng(16, 16, pixels);
}

// 32 x 32 sun with soft alpha edges (RGBA).
std::string sunPng() {
  std::vector<unsigned char> pixels;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double d = std::hypot(x - 15.5, y - 15.5);
      double a = std::clamp((14.0 - d) / 3.0, 0.0, 1.0);
      pixels.push_back(255);
      pixels.push_back((unsigned char)(220 - d * 3));
      pixels.push_back(90);
      pixels.push_back((unsigned char)(a * 255));
    }
  }
  return rgbaPng(32, 32, pixels);
}

}  // namespace

std::string noiseBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 24);
  }
  return out;
}

std::string demoSkinPng(uint32_t shirt, uint32_t trousers) {
  // The classic 64 x 64 layout: head 0..32 x 0..16, body and arms and legs below.
  std::vector<unsigned char> pixels(64 * 64 * 4, 0);
  auto fill = [&](int x0, int y0, int w, int h, uint32_t rgb) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) {
        unsigned char* p = &pixels[size_t((y * 64 + x) * 4)];
        int shade = ((x + y) % 4 == 0) ? -12 : 0;
        p[0] = (unsigned char)std::clamp(int((rgb >> 16) & 255) + shade, 0, 255);
        p[1] = (unsigned char)std::clamp(int((rgb >> 8) & 255) + shade, 0, 255);
        p[2] = (unsigned char)std::clamp(int(rgb & 255) + shade, 0, 255);
        p[3] = 255;
      }
    }
  };
  const uint32_t skin = 0xe0a878;
  const uint32_t hair = 0x5a3a1e;
  fill(0, 0, 32, 16, skin);       // head, every side
  fill(0, 0, 32, 10, skin);
  fill(8, 0, 8, 8, hair);         // top of the head
  fill(0, 8, 32, 2, hair);        // hair line all round
  fill(9, 12, 2, 1, 0x2040c0);    // eyes on the face (8..16 x 8..16)
  fill(13, 12, 2, 1, 0x2040c0);
  fill(10, 14, 4, 1, 0x803020);   // mouth
  fill(16, 16, 24, 16, shirt);    // body
  fill(40, 16, 16, 16, shirt);    // right arm
  fill(44, 28, 4, 4, skin);       // hand
  fill(32, 48, 16, 16, shirt);    // left arm
  fill(36, 60, 4, 4, skin);
  fill(0, 16, 16, 16, trousers);  // right leg
  fill(16, 48, 16, 16, trousers); // left leg
  fill(4, 28, 4, 4, 0x303030);    // shoes
  fill(20, 60, 4, 4, 0x303030);
  return rgbaPng(64, 64, pixels);
}

MojangSet makeMojangSet(const std::string& objectsBase, const std::string& jarUrl) {
  MojangSet set;
  Json files = Json::array();

  struct Sound {
    const char* kind;
    const char* path;
    std::vector<float> samples;
    int channels;
    int rate;
  };
  std::vector<Sound> sounds;
  sounds.push_back({"pcm", "Windows64Media/Sound/demo/chime.lces", tone(0.6, 1, 880.0, 0.18), 1, 22050});
  sounds.push_back({"pcm", "Windows64Media/Sound/demo/bell.lces", tone(1.2, 1, 523.25, 0.45), 1, 22050});
  sounds.push_back({"pcm", "Windows64Media/Sound/demo/click.lces", tone(0.12, 1, 1760.0, 0.03), 1, 44100});
  sounds.push_back({"adpcm", "Windows64Media/Sound/demo/wind.wav", noise(2.0, 2, 0.02, 3), 2, 22050});
  sounds.push_back({"adpcm", "Windows64Media/Sound/demo/rain.wav", noise(1.5, 1, 0.3, 5), 1, 22050});
  sounds.push_back({"adpcm", "Windows64Media/Music/demo-melody.wav", melody(1), 2, 44100});
  // The longest object: long enough that fetching it shows on the Files screen.
  sounds.push_back({"adpcm", "Windows64Media/Music/demo-theme.wav", melody(6), 2, 44100});
  for (Sound& s : sounds) {
    std::string ogg = media::oggVorbis(s.samples, s.channels, kRate, 0.3f, "quillmark-demo", 0x0de70);
    std::string sha1 = sha1Hex(ogg);
    set.objects.push_back({sha1.substr(0, 2) + "/" + sha1, ogg});
    Json entry = {{"kind", s.kind}, {"path", s.path}, {"sha1", sha1}, {"size", ogg.size()}, {"rate", s.rate}};
    if (std::string(s.kind) == "adpcm") {
      entry["channels"] = s.channels;
    }
    files.push_back(entry);
  }

  struct Picture {
    const char* entry;
    const char* path;
    std::string png;
  };
  std::vector<Picture> pictures = {
      {"assets/minecraft/textures/block/stone.png", "Windows64Media/Textures/block/stone.png", stonePng()},
      {"assets/minecraft/textures/block/glass.png", "Windows64Media/Textures/block/glass.png", glassPng()},
      {"assets/minecraft/textures/block/grass_block_side.png", "Windows64Media/Textures/block/grass_side.png",
       grassPng()},
      {"assets/minecraft/textures/environment/sun.png", "Windows64Media/Textures/environment/sun.png", sunPng()},
  };
  std::vector<media::ZipItem> jarItems;
  jarItems.push_back({"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nCreated-By: quillmark-demo\r\n\r\n", 8, 0});
  for (const Picture& p : pictures) {
    jarItems.push_back({p.entry, p.png, 8, 0});
    files.push_back({{"kind", "png"}, {"path", p.path}, {"entry", p.entry}});
  }
  jarItems.push_back({"assets/minecraft/lang/en_us.json", R"({"block.minecraft.stone": "Stone"})", 8, 0});
  set.jar = media::zipArchive(jarItems);
  set.jarSha1 = sha1Hex(set.jar);

  set.pack = media::hbpkPack({
      {"demo/readme.txt", "A pack the demo game ships; the launcher unpacks it next to the game.\n"},
      {"demo/banner.png", sunPng()},
      {"demo/colours.txt", "sky=87ceeb\ngrass=5a9a32\nstone=7d7d7d\n"},
  });
  files.push_back({{"kind", "unpack"}, {"path", "packs/demo.hbpk"}, {"to", "Windows64Media/DLC/Demo/"}});

  Json list = {{"objects", objectsBase},
               {"jar", {{"sha1", set.jarSha1}, {"url", jarUrl}, {"size", set.jar.size()}}},
               {"files", files}};
  set.listJson = list.dump(1) + "\n";
  return set;
}

}  // namespace demo
