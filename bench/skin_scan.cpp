// The skin picker's scan of a crowded Downloads folder: 4,000 files, 300 of
// them skins, plus screenshots and oversized pictures that share the .png
// extension. Also counts the bytes read per scan (Linux /proc/self/io), which
// must stay within 24 per file opened. Run by bench/skin_scan_vs_ls.sh, which
// times `ls -l` of the same folder; QM_BENCH_SKIN_FOLDER keeps the folder there.
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "skins/skin_picker.h"
#include "storage/paths.h"
#include "support/bytes_read.h"
#include "support/temp_dir.h"
#include "util/stb_extra.h"

namespace {

constexpr int kFiles = 4000;
constexpr int kSkins = 300;
constexpr int kScreenshots = 250;  // .png, but 1920 x 1080
constexpr int kOversized = 50;     // .png skins over 256 KiB

std::string skinPng(int seed, int height) {
  std::vector<unsigned char> pixels(size_t(64 * height * 4));
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = (unsigned char)((i * 31 + size_t(seed) * 7) & 0xff);
  }
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(pixels.data(), 64 * 4, 64, height, 4, &length);
  std::string bytes(reinterpret_cast<char*>(png), size_t(length));
  std::free(png);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Fills the folder once; a folder that already holds the files is reused.
int fillDownloads(const std::string& folder) {
  makeFolders(folder);
  if (listFolder(folder).size() == size_t(kFiles)) {
    return kSkins + kScreenshots + kOversized;
  }
  std::string screenshot = skinPng(0, 64);
  // Same bytes with the size fields of a screenshot and a realistic weight.
  screenshot[16 + 2] = char(1920 >> 8);
  screenshot[16 + 3] = char(1920 & 0xff);
  screenshot[20 + 2] = char(1080 >> 8);
  screenshot[20 + 3] = char(1080 & 0xff);
  screenshot += std::string(150000, 's');
  const char* others[] = {".zip", ".pdf", ".jar", ".txt", ".jpg", ".mp4", ".deb", ".html"};
  int n = 0;
  for (int i = 0; i < kSkins; ++i, ++n) {
    writeFile(folder + "skin-" + std::to_string(i) + (i % 7 == 0 ? ".PNG" : ".png"), skinPng(i, i % 5 == 0 ? 32 : 64));
  }
  for (int i = 0; i < kScreenshots; ++i, ++n) {
    writeFile(folder + "Screenshot " + std::to_string(i) + ".png", screenshot);
  }
  std::string big = skinPng(1, 64) + std::string(300000, 'b');
  for (int i = 0; i < kOversized; ++i, ++n) {
    writeFile(folder + "huge-" + std::to_string(i) + ".png", big);
  }
  for (int i = 0; n < kFiles; ++i, ++n) {
    writeFile(folder + "file-" + std::to_string(i) + others[i % 8], std::string(size_t(1024 + (i % 16) * 1024), 'x'));
  }
  return kSkins + kScreenshots + kOversized;
}

void BM_ScanSkinPictures(benchmark::State& state) {
  const char* kept = std::getenv("QM_BENCH_SKIN_FOLDER");
  std::unique_ptr<TempDir> temp;
  std::string folder;
  if (kept != nullptr && kept[0] != '\0') {
    folder = normalizeFolder(kept);
  } else {
    temp = std::make_unique<TempDir>("qm-bench-downloads");
    folder = temp->path();
  }
  const int pngNamed = fillDownloads(folder);
  const std::vector<SkinFolder> folders = {{folder, "Downloads"}};

  size_t listed = 0;
  uint64_t readPerScan = 0;
  for (auto _ : state) {
    uint64_t a = 0, b = 0, c = 0;
    state.PauseTiming();
    bool counting = bytesRead(a) && bytesRead(b);
    state.ResumeTiming();
    std::vector<SkinFile> files = scanSkinPictures(folders, kSkinListLength);
    state.PauseTiming();
    if (counting && bytesRead(c)) {
      readPerScan = (c - b) - (b - a);
    }
    listed = files.size();
    benchmark::DoNotOptimize(files);
    state.ResumeTiming();
  }
  state.counters["listed"] = double(listed);
  state.counters["bytes_read"] = double(readPerScan);
  state.counters["bytes_per_png_file"] = double(readPerScan) / double(pngNamed);
  if (readPerScan > uint64_t(pngNamed) * kSkinHeaderBytes) {
    state.SkipWithError("the scan read more than 24 bytes per file");
  }
}
BENCHMARK(BM_ScanSkinPictures)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
