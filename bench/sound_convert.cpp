// The sound converter's stages on their own, 10 s of 44.1 kHz stereo noise:
// resampling to 22,050 Hz (mono and stereo, the shared-weights path), to
// 22,050 Hz from 48 kHz (every frame computes its weights), with and without
// the vector lanes, and the two encoders. Frames per second are output frames.
// The whole conversion against sox is bench/sound_vs_sox.sh.
//
// Decoding: decodeOgg (our build of stb_vorbis, all its memory in one block of
// ours) against the packaged stb_vorbis_decode_memory, on 10 s of 44.1 kHz
// stereo noise encoded by sox and oggenc at quality 5 (skipped without them).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>  // the packaged decoder

#include "mojang/sound.h"

namespace {

mojang::Sound noise(int channels, int rate, int seconds) {
  std::mt19937 random(7);
  std::normal_distribution<double> value(0.0, 6000.0);
  mojang::Sound s;
  s.channels = channels;
  s.rate = rate;
  s.samples.resize(size_t(rate) * size_t(seconds) * size_t(channels));
  for (int16_t& v : s.samples) {
    v = int16_t(std::max(-32768.0, std::min(32767.0, value(random))));
  }
  return s;
}

void resample(benchmark::State& state, int channels, int from, bool simd) {
  mojang::setResampleSimdForTesting(simd);
  const mojang::Sound input = noise(channels, from, 10);
  int64_t frames = 0;
  for (auto _ : state) {
    mojang::Sound s = input;
    mojang::resampleSound(s, 22050);
    frames += int64_t(s.frames());
    benchmark::DoNotOptimize(s.samples.data());
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  mojang::setResampleSimdForTesting(true);
}

void BM_AdpcmStereo(benchmark::State& state) {
  const mojang::Sound input = noise(2, 22050, 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mojang::encodeImaAdpcmWave(input));
  }
  state.counters["frames/s"] =
      benchmark::Counter(double(input.frames()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LcesMono(benchmark::State& state) {
  const mojang::Sound input = noise(1, 22050, 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mojang::encodeLces(input));
  }
  state.counters["frames/s"] =
      benchmark::Counter(double(input.frames()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The Ogg file, made once per process; empty when sox or oggenc is missing.
const std::string& noiseOgg() {
  static const std::string ogg = [] {
    std::string command =
        "sox -q -n -r 44100 -c 2 -b 16 -t wav - synth 10 whitenoise vol 0.3 2>/dev/null | oggenc -Q -q 5 -o - - "
        "2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[65536];
    size_t n = 0;
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
      out.append(buffer, n);
    }
    return out;
  }();
  return ogg;
}

// Decodes the Ogg file over and over with `decode`, which returns the frames it
// made (negative when it couldn't); counts frames per second.
void decodeNoiseOgg(benchmark::State& state, int64_t (*decode)(const std::string& ogg)) {
  const std::string& ogg = noiseOgg();
  if (ogg.empty()) {
    state.SkipWithError("sox and oggenc are needed");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    int64_t n = decode(ogg);
    if (n < 0) {
      state.SkipWithError("not decoded");
      return;
    }
    frames += n;
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_DecodeOggOurs(benchmark::State& state) {
  decodeNoiseOgg(state, [](const std::string& ogg) -> int64_t {
    mojang::Sound s;
    return mojang::decodeOgg(ogg, s) ? int64_t(s.frames()) : -1;
  });
}

void BM_DecodeOggPackaged(benchmark::State& state) {
  decodeNoiseOgg(state, [](const std::string& ogg) -> int64_t {
    int channels = 0;
    int rate = 0;
    short* raw = nullptr;
    int n = stb_vorbis_decode_memory(reinterpret_cast<const unsigned char*>(ogg.data()), int(ogg.size()), &channels,
                                     &rate, &raw);
    std::free(raw);
    return n;
  });
}

}  // namespace

BENCHMARK_CAPTURE(resample, mono_44k_vector, 1, 44100, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, stereo_44k_vector, 2, 44100, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, stereo_44k_portable, 2, 44100, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, stereo_48k_vector, 2, 48000, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdpcmStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LcesMono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOggOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOggPackaged)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
