// The tour's contact sheet: every step's screenshot scaled into one grid picture,
// in step order, left to right and top to bottom.
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <memory>

#include "demo.h"

namespace demo {

namespace {

const int kCellWidth = 426;  // a third of 1280, so three columns show 720p shots at a third
const int kCellHeight = 240;
const int kGap = 8;
const int kColumns = 3;

}  // namespace

bool makeContactSheet(const std::vector<SheetPicture>& pictures, const std::string& outPath, std::string& error) {
  if (pictures.empty()) {
    error = "no pictures for the contact sheet";
    return false;
  }
  int rows = int((pictures.size() + kColumns - 1) / kColumns);
  int width = kGap + kColumns * (kCellWidth + kGap);
  int height = kGap + rows * (kCellHeight + kGap);
  std::vector<unsigned char> sheet(size_t(width) * size_t(height) * 3, 24);

  for (size_t i = 0; i < pictures.size(); ++i) {
    int w = 0;
    int h = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(pictures[i].path.c_str(), &w, &h, &channels, 3),
                                                     stbi_image_free);
    if (!pixels || w <= 0 || h <= 0) {
      error = "can't read " + pictures[i].path;
      return false;
    }
    int cellX = kGap + int(i % kColumns) * (kCellWidth + kGap);
    int cellY = kGap + int(i / kColumns) * (kCellHeight + kGap);
    // Box filter: every cell pixel averages the source pixels it covers.
    for (int y = 0; y < kCellHeight; ++y) {
      int y0 = y * h / kCellHeight;
      int y1 = std::max(y0 + 1, (y + 1) * h / kCellHeight);
      for (int x = 0; x < kCellWidth; ++x) {
        int x0 = x * w / kCellWidth;
        int x1 = std::max(x0 + 1, (x + 1) * w / kCellWidth);
        unsigned sum[3] = {0, 0, 0};
        unsigned count = 0;
        for (int sy = y0; sy < y1; ++sy) {
          for (int sx = x0; sx < x1; ++sx) {
            const stbi_uc* p = pixels.get() + (size_t(sy) * size_t(w) + size_t(sx)) * 3;
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
            ++count;
          }
        }
        unsigned char* out = &sheet[(size_t(cellY + y) * size_t(width) + size_t(cellX + x)) * 3];
        for (int c = 0; c < 3; ++c) {
          out[c] = (unsigned char)(sum[c] / count);
        }
      }
    }
  }
  if (stbi_write_png(outPath.c_str(), width, height, 3, sheet.data(), width * 3) == 0) {
    error = "can't write " + outPath;
    return false;
  }
  return true;
}

}  // namespace demo
