// Downloading Minecraft's objects: the asset builder's 16 download workers
// against `curl --parallel --parallel-max 16`, both fetching the same 2,000
// small objects from one loopback server in this process.
//
// Ours is timed from Builder::start until the download phase ends (every
// object fetched, checked against its SHA-1 and stored in the cache); the
// objects are random bytes, so the conversions that follow are not part of it.
// curl is timed as a whole process writing the same objects to files.
// Each side runs RUNS times (default 5, environment); the best time counts.
// Goal: ratio (ours / curl) <= 1.0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mojang/builder.h"
#include "storage/paths.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "util/sha1.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kObjects = 2000;
const int kSmallest = 4 * 1024;
const int kLargest = 40 * 1024;

struct Object {
  std::string sha1;
  std::string bytes;
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One run of ours; the download time in seconds, or a negative number on failure.
double runOurs(const std::string& game, const std::string& cache, uint64_t expectedBytes) {
  mojang::Builder builder;
  Clock::time_point start = Clock::now();
  builder.start(game, cache);
  double seconds = -1;
  for (;;) {
    mojang::BuilderStatus s = builder.status();
    if (s.phase != mojang::Downloading) {
      seconds = since(start);
      if (s.phase == mojang::Failed && s.message.find("download") != std::string::npos) {
        std::fprintf(stderr, "bench: the download failed: %s\n", s.message.c_str());
        seconds = -1;
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  builder.stop();
  while (builder.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (seconds > 0 && builder.status().bytesTotal != expectedBytes) {
    std::fprintf(stderr, "bench: expected %llu bytes to download\n", (unsigned long long)expectedBytes);
    return -1;
  }
  return seconds;
}

}  // namespace

int main() {
  int runs = 5;
  if (const char* r = std::getenv("RUNS")) {
    runs = std::max(1, std::atoi(r));
  }
  TempDir work("qm-download-bench");
  HttpServer server;

  // The objects: random bytes of random sizes, the way Mojang's sound objects vary.
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> size(kSmallest, kLargest);
  std::vector<Object> objects(kObjects);
  uint64_t totalBytes = 0;
  std::string list = "{\"objects\": \"" + server.baseUrl() + "/objects/\", \"files\": [";
  std::string curlConfig;
  for (int i = 0; i < kObjects; ++i) {
    Object& o = objects[size_t(i)];
    o.bytes.resize(size_t(size(random)));
    for (char& c : o.bytes) {
      c = char(random());
    }
    o.sha1 = sha1Hex(o.bytes);
    std::string path = "/objects/" + o.sha1.substr(0, 2) + "/" + o.sha1;
    server.addFile(path, o.bytes);
    totalBytes += o.bytes.size();
    list += (i ? "," : "") + std::string("{\"kind\":\"pcm\",\"path\":\"s/") + std::to_string(i) +
            ".lces\",\"sha1\":\"" + o.sha1 + "\",\"size\":" + std::to_string(o.bytes.size()) + "}";
    curlConfig += "url = \"" + server.url(path) + "\"\noutput = \"" + o.sha1 + "\"\n";
  }
  list += "]}";
  std::string game = work.path() + "game/";
  fs::create_directories(game);
  writeFileAtomic(game + "mojang-files.json", list);
  writeFileAtomic(work.path() + "curl.cfg", curlConfig);

  double ours = 1e9;
  for (int r = 0; r < runs; ++r) {
    std::string cache = work.path() + "cache" + std::to_string(r) + "/";
    double t = runOurs(game, cache, totalBytes);
    if (t < 0) {
      return 1;
    }
    ours = std::min(ours, t);
    removeTree(cache);
  }

  double curl = 1e9;
  for (int r = 0; r < runs; ++r) {
    std::string out = work.path() + "curl" + std::to_string(r) + "/";
    fs::create_directories(out);
    std::string command = "cd '" + out +
                          "' && curl --silent --no-progress-meter --show-error --fail --parallel --parallel-max 16 "
                          "-K '" +
                          work.path() + "curl.cfg'";
    Clock::time_point start = Clock::now();
    int status = std::system(command.c_str());
    double t = since(start);
    if (status != 0) {
      std::fprintf(stderr, "bench: curl failed (%d)\n", status);
      return 1;
    }
    size_t files = size_t(std::distance(fs::directory_iterator(out), fs::directory_iterator()));
    if (files != size_t(kObjects)) {
      std::fprintf(stderr, "bench: curl wrote %zu files\n", files);
      return 1;
    }
    curl = std::min(curl, t);
    removeTree(out);
  }

  double megabytes = double(totalBytes) / (1024.0 * 1024.0);
  std::printf("Downloading %d objects (%.1f MB, %d to %d KiB each) from a loopback server, best of %d:\n", kObjects,
              megabytes, kSmallest / 1024, kLargest / 1024, runs);
  std::printf("  asset builder, 16 workers:           %6.3f s  (%6.0f objects/s, %6.1f MB/s)\n", ours, kObjects / ours,
              megabytes / ours);
  std::printf("  curl --parallel --parallel-max 16:   %6.3f s  (%6.0f objects/s, %6.1f MB/s)\n", curl, kObjects / curl,
              megabytes / curl);
  std::printf("  ratio (ours/curl): %.2f (goal <= 1.00)\n", ours / curl);
  return 0;
}
