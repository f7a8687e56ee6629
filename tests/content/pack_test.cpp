// The content pack that ships in launcher-data/: every file the launcher asks for is there
// and decodes, and the font draws every character the launcher's text can hold.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_truetype.h>

#include <cstring>

#include "content/content.h"
#include "storage/paths.h"
#include "util/text.h"

using namespace content;

namespace {

const std::string kPack = std::string(QM_SOURCE_DIR) + "/launcher-data/";

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// Decodes the way the launcher does: stb_image to 8-bit RGBA.
bool decode(const std::string& path, Picture& out) {
  std::string bytes;
  if (!readFile(path, bytes, 256 * kFileMiB) || bytes.empty()) {
    return false;
  }
  int channels = 0;
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                int(bytes.size()), &out.width, &out.height, &channels, 4);
  if (pixels == nullptr) {
    return false;
  }
  out.rgba.assign(pixels, pixels + size_t(out.width) * out.height * 4);
  stbi_image_free(pixels);
  return out.width > 0 && out.height > 0;
}

// True when some pixel is neither fully transparent nor the same as the first: a picture
// that decodes to one flat colour is as good as missing.
bool hasContent(const Picture& p) {
  for (size_t i = 4; i + 3 < p.rgba.size(); i += 4) {
    if (p.rgba[i + 3] != 0 && std::memcmp(&p.rgba[i], &p.rgba[0], 4) != 0) {
      return true;
    }
  }
  return false;
}

uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

struct Wav {
  int format = 0;
  int channels = 0;
  int rate = 0;
  int bits = 0;
  size_t dataBytes = 0;
};

// Walks the RIFF chunks of a WAV file.
bool readWav(const std::string& path, Wav& wav) {
  std::string b;
  if (!readFile(path, b, 256 * kFileMiB) || b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  for (size_t at = 12; at + 8 <= b.size();) {
    std::string id = b.substr(at, 4);
    size_t size = le32(b, at + 4);
    if (at + 8 + size > b.size()) {
      return false;
    }
    if (id == "fmt " && size >= 16) {
      wav.format = le16(b, at + 8);
      wav.channels = le16(b, at + 10);
      wav.rate = int(le32(b, at + 12));
      wav.bits = le16(b, at + 22);
    } else if (id == "data") {
      wav.dataBytes = size;
    }
    at += 8 + size + (size & 1);
  }
  return wav.format != 0 && wav.dataBytes > 0;
}

}  // namespace

TEST(Pack, EveryNamedPictureDecodes) {
  std::vector<std::string> pictures = {kLogoFile, kIconFile};
  pictures.insert(pictures.end(), kPadGlyphFiles.begin(), kPadGlyphFiles.end());
  pictures.insert(pictures.end(), kKeyGlyphFiles.begin(), kKeyGlyphFiles.end());
  pictures.insert(pictures.end(), kModIconFiles.begin(), kModIconFiles.end());
  for (const std::string& name : pictures) {
    Picture p;
    ASSERT_TRUE(decode(kPack + name, p)) << name;
    EXPECT_TRUE(hasContent(p)) << name;
  }
}

TEST(Pack, PixelArtScalesByWholeNumbers) {
  // Key prompts are drawn 30 pixels high (the arrow keys 30 x 30) with nearest filtering,
  // mod icons 64 x 64: their sizes divide those evenly so no pixel comes out wider than another.
  for (const char* name : kKeyGlyphFiles) {
    Picture p;
    ASSERT_TRUE(decode(kPack + name, p)) << name;
    EXPECT_EQ(30 % p.height, 0) << name << " is " << p.height << " high";
  }
  for (int i : {3, 4}) {
    Picture p;
    ASSERT_TRUE(decode(kPack + kKeyGlyphFiles[i], p));
    EXPECT_EQ(p.width, p.height) << kKeyGlyphFiles[i];
  }
  for (const char* name : kModIconFiles) {
    Picture p;
    ASSERT_TRUE(decode(kPack + name, p)) << name;
    EXPECT_EQ(64 % p.width, 0) << name;
    EXPECT_EQ(p.width, p.height) << name;
  }
}

TEST(Pack, LogoIsWideAndSeeThrough) {
  Picture logo;
  ASSERT_TRUE(decode(kPack + kLogoFile, logo));
  // The top bar draws it 50 high; the tabs after it must still fit in 1280.
  float barWidth = logo.width * 50.0f / logo.height;
  EXPECT_GT(barWidth, 150);
  EXPECT_LT(barWidth, 320);
  EXPECT_EQ(logo.rgba[3], 0) << "the corner should be transparent";
}

TEST(Pack, BackgroundsAllLoadWithCaptions) {
  std::vector<BackgroundFile> backgrounds = readBackgrounds(kPack);
  ASSERT_GE(backgrounds.size(), 3u);
  for (const BackgroundFile& bg : backgrounds) {
    Picture p;
    ASSERT_TRUE(decode(bg.path, p)) << bg.path;
    EXPECT_GE(p.width, 1280) << bg.path;
    EXPECT_EQ(p.width * 9, p.height * 16) << bg.path;
    EXPECT_TRUE(hasContent(p)) << bg.path;
    EXPECT_FALSE(bg.caption.empty()) << bg.path;
  }
}

TEST(Pack, ArticlesHaveTitlesBodiesPicturesAndCaptions) {
  std::vector<ArticleFile> articles = readArticles(kPack);
  ASSERT_GE(articles.size(), 3u);  // the home screen shows three cards
  for (size_t i = 0; i < articles.size(); ++i) {
    const ArticleFile& a = articles[i];
    EXPECT_FALSE(a.title.empty()) << a.name;
    EXPECT_NE(a.body.find("\n- "), std::string::npos) << a.name << " has no bullet items for its card";
    Picture p;
    EXPECT_TRUE(decode(a.picturePath, p)) << a.picturePath;
    EXPECT_FALSE(a.caption.empty()) << a.name;
    if (i > 0) {
      EXPECT_LT(versionCompare(a.name, articles[i - 1].name), 0) << "two articles share version " << a.name;
    }
  }
}

TEST(Pack, TaglinesAreThere) {
  std::string text;
  ASSERT_TRUE(readFile(kPack + "splashes.txt", text, kFileMiB));
  std::vector<std::string> taglines = parseTaglines(text);
  EXPECT_GE(taglines.size(), 5u);
  for (const std::string& t : taglines) {
    EXPECT_EQ(t.find('\r'), std::string::npos);
    EXPECT_LT(t.size(), 40u) << t;
  }
}

TEST(Pack, SoundsArePlainPcmWav) {
  for (const char* name : {kClickSoundFile, kBackSoundFile}) {
    Wav wav;
    ASSERT_TRUE(readWav(kPack + name, wav)) << name;
    EXPECT_EQ(wav.format, 1) << name;  // PCM, which every audio library loads
    EXPECT_EQ(wav.bits, 16) << name;
    EXPECT_EQ(wav.rate, 44100) << name;
    EXPECT_GE(wav.channels, 1);
    // Short enough that a new click can cut the previous one off without anyone noticing.
    double seconds = double(wav.dataBytes) / (wav.channels * 2) / wav.rate;
    EXPECT_GT(seconds, 0.02) << name;
    EXPECT_LT(seconds, 0.3) << name;
  }
}

TEST(Pack, FontCoversTheThreeGlyphTables) {
  std::string font;
  ASSERT_TRUE(readFile(kPack + kFontFile, font, 64 * kFileMiB));
  auto data = reinterpret_cast<const unsigned char*>(font.data());
  stbtt_fontinfo info;
  ASSERT_NE(stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0)), 0);
  std::vector<int> codePoints;
  for (int c = 32; c <= 126; ++c) {
    codePoints.push_back(c);
  }
  for (int c = 160; c <= 255; ++c) {
    codePoints.push_back(c);
  }
  codePoints.insert(codePoints.end(), kExtraCodePoints.begin(), kExtraCodePoints.end());
  ASSERT_EQ(codePoints.size(), 95u + 96u + 11u);
  for (int c : codePoints) {
    EXPECT_NE(stbtt_FindGlyphIndex(&info, c), 0) << "no glyph for U+" << std::hex << c;
  }
  EXPECT_TRUE(fileExists(kPack + "font-LICENSE.txt"));
}

TEST(Pack, StaysSmall) {
  size_t total = 0;
  std::vector<std::string> folders = {""};
  for (size_t i = 0; i < folders.size(); ++i) {
    for (const std::string& name : listFolder(kPack + folders[i])) {
      std::string relative = folders[i] + name;
      if (folderExists(kPack + relative)) {
        folders.push_back(relative + "/");
        continue;
      }
      std::string bytes;
      ASSERT_TRUE(readFile(kPack + relative, bytes, 256 * kFileMiB)) << relative;
      if (relative == "font-fallback.ttf") {
        // The font for Japanese and Chinese is Debian's, whole, so that any name
        // a player's folders or account carry can be drawn: about 4 MB of its own.
        EXPECT_LT(bytes.size(), 4608u * 1024) << relative;
        continue;
      }
      total += bytes.size();
    }
  }
  EXPECT_LT(total, 5u * 1024 * 1024);
}
