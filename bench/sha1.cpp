// SHA-1 throughput over a 1 GiB buffer in memory (run by bench/sha1_vs_openssl.sh).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "util/sha1.h"

static void BM_Sha1Hex1GiB(benchmark::State& state) {
  std::string data(size_t(1) << 30, '\0');
  std::mt19937_64 rng(1);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(sha1Hex(data));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha1Hex1GiB)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same 1 GiB as two messages of 512 MiB hashed side by side (how a repair
// hashes files two at a time on each core).
static void BM_Sha1Pair1GiB(benchmark::State& state) {
  const size_t half = size_t(1) << 29;
  std::string data(2 * half, '\0');
  std::mt19937_64 rng(2);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  for (auto _ : state) {
    Sha1 a;
    Sha1 b;
    Sha1::updatePair(a, data.data(), b, data.data() + half, half);
    benchmark::DoNotOptimize(a.finishHex());
    benchmark::DoNotOptimize(b.finishHex());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha1Pair1GiB)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
