// The web client under a downloader's load, against curl's own command line.
//
// A loopback server in this process serves 2,000 objects of 8 KiB and 20 of 8 MiB.
// 16 threads fetch the whole list with webRequest (as the asset builder's workers
// do); then `curl --parallel --parallel-max 16` fetches the same list from the same
// server. Each side runs five times; the best wall time of each is compared, and
// the TCP connections the server accepted during each side's first (cold) run are
// printed to show connection reuse.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/web.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

// Times two ways of fetching one list of objects from a server in this process and prints how they
// compare. main starts the server, then makeContent fills the shared list and curl's config file,
// and only then do the benchmarks run. Both go through runSide, which times a fetch of the whole
// list, checks it and passes the time to record. The two Side records outlive the repetitions, so
// main can work out the ratio afterwards.
extern char** environ;

namespace {

const int kSmallCount = 2000;
const std::size_t kSmallSize = 8 * 1024;
const int kLargeCount = 20;
const std::size_t kLargeSize = 8 * 1024 * 1024;
// The curl arguments spell this number out again, so the two must change together for a like
// comparison.
const int kThreads = 16;

struct Item {
  std::string url;
  std::size_t size;
};

struct Side {
  double bestSeconds = 0;
  // -1 means no run recorded yet, since 0 is a possible count.
  int coldConnections = -1;
  bool failed = false;
};

HttpServer* server = nullptr;
std::vector<Item> items;
std::string curlConfig;
std::uint64_t totalBytes = 0;
Side ours;
Side theirs;

std::string bytesFor(int index, std::size_t size) {
  std::string bytes(size, '\0');
  // The multiplier is odd and index + 1 is at least 1 here, so the start value is never zero; from
  // zero the shifts below would give only zeros.
  std::uint32_t x = 2654435761u * std::uint32_t(index + 1);
  for (std::size_t i = 0; i < size; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // A size that is no multiple of 4 ends in a short word: size 10 at i = 8 writes 2 bytes, not
    // 4.
    std::size_t n = std::min<std::size_t>(4, size - i);
    for (std::size_t k = 0; k < n; ++k) {
      bytes[i + k] = char(x >> (8 * k));
    }
  }
  return bytes;
}

// The large objects are spread through the list, as a real asset list mixes them.
void makeContent(HttpServer& host, const std::string& folder) {
  int large = 0;
  std::string config;
  for (int i = 0; i < kSmallCount + kLargeCount; ++i) {
    // The step is 2020 / 20 = 101, so the large objects fall at 50, 151 and so on up to 1969,
    // exactly 20. Counts that bring the step to 50 or less would pick none.
    bool isLarge = large < kLargeCount && i % ((kSmallCount + kLargeCount) / kLargeCount) == 50;
    std::size_t size = isLarge ? kLargeSize : kSmallSize;
    large += isLarge ? 1 : 0;
    std::string path = "/objects/" + std::to_string(i);
    host.addFile(path, bytesFor(i, size));
    items.push_back(Item{host.url(path), size});
    totalBytes += size;
    config += "url = \"" + host.url(path) + "\"\noutput = \"/dev/null\"\n";
  }
  curlConfig = folder + "curl-list.cfg";
  // The temporary stream closes at the end of this statement, so the list is flushed to the file
  // before curl reads it.
  std::ofstream(curlConfig) << config;
}

void record(Side& side, double seconds, int connections) {
  if (side.coldConnections < 0) {
    side.coldConnections = connections;
  }
  if (side.bestSeconds == 0 || seconds < side.bestSeconds) {
    side.bestSeconds = seconds;
  }
}

bool fetchAllWithWebRequest() {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> good{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // The shared counter hands each index to one thread, so a thread held up by a large object
      // leaves the rest to the others.
      for (std::size_t i = next++; i < items.size(); i = next++) {
        WebResponse r = webRequest("GET", items[i].url, {}, "", items[i].size, nullptr, WebProgress());
        if (r.status != 200 || r.body.size() != items[i].size) {
          good = false;
        }
      }
    });
  }
  // The threads use this function's locals by reference, so they must end before it returns.
  for (std::thread& thread : threads) {
    thread.join();
  }
  return good.load();
}

bool fetchAllWithCurl() {
  const char* argv[] = {"curl", "--silent", "--no-progress-meter", "--fail", "--parallel", "--parallel-max",
                        "16",   "--config", curlConfig.c_str(),    nullptr};
  pid_t child = 0;
  int spawned = posix_spawnp(&child, "curl", nullptr, nullptr, const_cast<char**>(argv), environ);
  if (spawned != 0) {
    return false;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <class Fetch>
void runSide(benchmark::State& state, Side& side, Fetch fetch) {
  for (auto _ : state) {
    server->resetCounts();
    auto start = std::chrono::steady_clock::now();
    bool ok = fetch();
    // Taken before the checks, so those cost neither side time; starting the threads or the curl
    // process is included.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    // The server must have counted exactly 2020 requests, so a repeated request fails the run even
    // when the fetch reports success.
    if (!ok || server->requestCount() != int(items.size())) {
      side.failed = true;
      state.SkipWithError("not every object arrived whole");
      return;
    }
    record(side, seconds, server->connectionCount());
    state.counters["connections"] = server->connectionCount();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(totalBytes));
}

void BM_WebRequest16Threads(benchmark::State& state) { runSide(state, ours, fetchAllWithWebRequest); }
void BM_CurlParallel16(benchmark::State& state) { runSide(state, theirs, fetchAllWithCurl); }

BENCHMARK(BM_WebRequest16Threads)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlParallel16)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TempDir folder("qm-web-bench");
  HttpServerOptions options;
  options.threads = 64;  // our pooled connections stay open while curl runs
  HttpServer host(options);
  // The benchmarks reach the server through this pointer, so host must live until they have run.
  server = &host;
  makeContent(host, folder.path());
  std::string error;
  if (!webStart(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // A best time still at 0 means no run was recorded, as when a command-line filter leaves that
  // side out; stopping here also avoids dividing by zero.
  if (ours.failed || theirs.failed || ours.bestSeconds == 0 || theirs.bestSeconds == 0) {
    std::printf("a side failed; no ratio\n");
    return 1;
  }
  double megabytes = double(totalBytes) / (1024.0 * 1024.0);
  std::printf("\n%d x 8 KiB + %d x 8 MiB (%.0f MiB), %d at a time, best of 5:\n", kSmallCount, kLargeCount, megabytes,
              kThreads);
  std::printf("  webRequest, 16 threads:              %7.3f s  %7.1f MiB/s  %4d TCP connections\n", ours.bestSeconds,
              megabytes / ours.bestSeconds, ours.coldConnections);
  std::printf("  curl --parallel --parallel-max 16:   %7.3f s  %7.1f MiB/s  %4d TCP connections\n", theirs.bestSeconds,
              megabytes / theirs.bestSeconds, theirs.coldConnections);
  std::printf("  ratio (webRequest / curl): %.2f (goal <= 1.00)\n", ours.bestSeconds / theirs.bestSeconds);
  return 0;
}
