// The backdrop compositor against the same arithmetic done plainly in floating
// point: bilinear scaling (pixel centres to pixel centres, clamped at the edges),
// cross-fades, the fill where no picture lies, and the layer or shade over it all.
// Window widths are odd so the pixels past the vector loops are covered too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "app/compose.h"

namespace {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

Picture randomPicture(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  Picture p{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
  for (uint32_t& pixel : p.pixels) {
    pixel = 0xff000000u | (random() & 0xffffffu);
  }
  return p;
}

double channel(uint32_t pixel, int shift) { return double(pixel >> shift & 255); }

// One channel of a picture where window pixel (x, y) samples it.
double sample(const ComposePicture& c, int x, int y, int shift) {
  auto axis = [](int position, int start, int length, int size, int& index, double& weight) {
    double u = (double(position - start) + 0.5) * double(size) / double(length) - 0.5;
    u = std::clamp(u, 0.0, double(size - 1));
    index = std::min(int(u), size - 1);
    weight = index == size - 1 ? 0.0 : u - double(index);
  };
  int i = 0;
  int j = 0;
  double fx = 0;
  double fy = 0;
  axis(x, c.place.x, c.place.w, c.width, i, fx);
  axis(y, c.place.y, c.place.h, c.height, j, fy);
  auto at = [&](int px, int py) {
    return channel(c.pixels[size_t(std::min(py, c.height - 1)) * size_t(c.pitch) + size_t(std::min(px, c.width - 1))],
                   shift);
  };
  double top = at(i, j) * (1 - fx) + at(i + 1, j) * fx;
  double bottom = at(i, j + 1) * (1 - fx) + at(i + 1, j + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

std::vector<uint32_t> reference(int width, int height, uint32_t fill, const std::vector<ComposePicture>& pictures,
                                const ComposeOverlay& overlay) {
  std::vector<uint32_t> out(size_t(width) * size_t(height));
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      uint32_t pixel = 0xff000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        double value = channel(fill, shift);
        for (const ComposePicture& c : pictures) {
          if (c.alpha == 0 || x < c.place.x || x >= c.place.x + c.place.w || y < c.place.y ||
              y >= c.place.y + c.place.h) {
            continue;
          }
          double a = c.alpha / 255.0;
          value = value * (1 - a) + sample(c, x, y, shift) * a;
        }
        if (overlay.layer) {
          uint32_t l = overlay.layer[size_t(y) * size_t(overlay.layerPitch) + size_t(x)];
          value = channel(l, shift) + value * (255 - double(l >> 24)) / 255.0;
        } else if (overlay.rowAlpha) {
          value = value * (255 - double(overlay.rowAlpha[y])) / 255.0;
        }
        pixel |= uint32_t(std::clamp(std::lround(value), 0L, 255L)) << shift;
      }
      out[size_t(y) * size_t(width) + size_t(x)] = pixel;
    }
  }
  return out;
}

ComposePicture over(const Picture& p, ComposeRect place, uint8_t alpha = 255) {
  return ComposePicture{p.pixels.data(), p.width, p.width, p.height, place, alpha};
}

struct Case {
  const char* what;
  int width;
  int height;
  std::vector<ComposePicture> pictures;
  bool layer = false;
  bool shade = false;
};

TEST(Compose, MatchesThePlainArithmetic) {
  Picture large = randomPicture(53, 31, 1);
  Picture other = randomPicture(40, 27, 2);
  Picture two = randomPicture(2, 1, 3);
  Picture column = randomPicture(1, 9, 4);
  std::vector<Case> cases = {
      {"shrunk, reaching past every edge (a drift)", 37, 19, {over(large, {-6, -3, 47, 27})}},
      {"enlarged from two pixels", 29, 13, {over(two, {-2, 0, 33, 13})}},
      {"a picture one pixel wide", 11, 9, {over(column, {0, 0, 11, 9})}},
      {"not covering the window: the fill around it", 21, 11, {over(other, {5, 3, 9, 5})}},
      {"a cross-fade", 37, 19, {over(large, {-6, -3, 47, 27}), over(other, {-1, -2, 40, 24}, 100)}},
      {"a cross-fade with the layer over it", 37, 19, {over(large, {0, 0, 37, 19}), over(other, {-9, 0, 48, 19}, 200)}, true},
      {"the shade over it", 37, 19, {over(large, {-6, -3, 47, 27})}, false, true},
      {"no pictures: the fill and the shade", 19, 7, {}, false, true},
      {"a picture drawn at no strength is left out", 19, 7, {over(large, {0, 0, 19, 7}, 0)}, true},
      {"a picture entirely outside the window", 19, 7, {over(large, {19, 0, 10, 7}), over(other, {0, -9, 19, 9})}},
  };
  std::mt19937 random(5);
  for (bool wideVectors : {true, false}) {
  composeAllowWideVectors(wideVectors);
  for (const Case& c : cases) {
    // A layer of premultiplied colours: clear, opaque and in between.
    std::vector<uint32_t> layer(size_t(c.width) * size_t(c.height));
    for (uint32_t& pixel : layer) {
      uint32_t a = std::vector<uint32_t>{0, 255, 40, 128, 250}[random() % 5];
      pixel = a << 24;
      for (int shift = 0; shift < 24; shift += 8) {
        pixel |= (a == 0 ? 0 : random() % (a + 1)) << shift;
      }
    }
    std::vector<uint8_t> rows(size_t(c.height));
    for (int y = 0; y < c.height; y++) {
      rows[size_t(y)] = uint8_t(y * 255 / std::max(1, c.height - 1));
    }
    ComposeOverlay overlay;
    if (c.layer) {
      overlay.layer = layer.data();
      overlay.layerPitch = c.width;
    } else if (c.shade) {
      overlay.rowAlpha = rows.data();
    }
    const uint32_t fill = 0xff30a050;
    // Written with a wider pitch: nothing past each row's width is touched.
    int pitch = c.width + 3;
    std::vector<uint32_t> out(size_t(pitch) * size_t(c.height), 0x12345678u);
    composeBackdrop(out.data(), pitch, c.width, c.height, fill, c.pictures, overlay);
    std::vector<uint32_t> expected = reference(c.width, c.height, fill, c.pictures, overlay);
    int worst = 0;
    for (int y = 0; y < c.height; y++) {
      for (int x = 0; x < pitch; x++) {
        uint32_t got = out[size_t(y) * size_t(pitch) + size_t(x)];
        if (x >= c.width) {
          ASSERT_EQ(got, 0x12345678u) << c.what;
          continue;
        }
        uint32_t want = expected[size_t(y) * size_t(c.width) + size_t(x)];
        ASSERT_EQ(got >> 24, 255u) << c.what;
        for (int shift = 0; shift < 24; shift += 8) {
          worst = std::max(worst, std::abs(int(got >> shift & 255) - int(want >> shift & 255)));
        }
      }
    }
    // The weights are kept to 1/256 and each step rounds to whole steps of colour.
    EXPECT_LE(worst, 2) << c.what << (wideVectors ? "" : ", 128-bit vectors");
  }
  }
  composeAllowWideVectors(true);
}

TEST(Compose, WideAndNarrowVectorsGiveTheSameBits) {
  // A window wide enough for many 256-bit steps and a leftover: a drift under a
  // fading picture with the layer over both, then the shade instead of the layer.
  const int width = 203;
  const int height = 17;
  Picture large = randomPicture(260, 30, 9);
  Picture other = randomPicture(190, 20, 10);
  std::vector<ComposePicture> pictures = {over(large, {-31, -5, 250, 27}), over(other, {-2, -1, 230, 19}, 77)};
  std::mt19937 random(11);
  std::vector<uint32_t> layer(size_t(width) * size_t(height));
  for (uint32_t& pixel : layer) {
    uint32_t a = random() % 256;
    pixel = a << 24 | (random() % (a + 1)) << 16 | (random() % (a + 1)) << 8 | (random() % (a + 1));
  }
  std::vector<uint8_t> rows(static_cast<size_t>(height));
  for (uint8_t& alpha : rows) {
    alpha = uint8_t(random() % 256);
  }
  std::vector<ComposeOverlay> overlays = {{layer.data(), width, nullptr}, {nullptr, 0, rows.data()}};
  for (const ComposeOverlay& overlay : overlays) {
    std::vector<uint32_t> wideOut(layer.size());
    std::vector<uint32_t> narrowOut(layer.size());
    composeAllowWideVectors(true);
    composeBackdrop(wideOut.data(), width, width, height, 0xff102030, pictures, overlay);
    composeAllowWideVectors(false);
    composeBackdrop(narrowOut.data(), width, width, height, 0xff102030, pictures, overlay);
    EXPECT_EQ(wideOut, narrowOut) << (overlay.layer ? "with the layer" : "with the shade");
  }
  composeAllowWideVectors(true);
}

TEST(Compose, WholeSizedPicturesAreCopiedExactly) {
  // A picture the window's own size, at full strength, under a clear layer: the very
  // same pixels (with 255 on top), the vector loops and the rest alike.
  Picture p = randomPicture(23, 5, 6);
  std::vector<uint32_t> layer(23 * 5, 0);
  ComposeOverlay overlay{layer.data(), 23, nullptr};
  std::vector<uint32_t> out(23 * 5);
  std::vector<ComposePicture> pictures = {over(p, {0, 0, 23, 5})};
  composeBackdrop(out.data(), 23, 23, 5, 0, pictures, overlay);
  EXPECT_EQ(out, p.pixels);
}

}  // namespace
