// Sound conversion: channels, the resampler's exact results, lengths, and the
// two output formats read back (LCES by hand, IMA ADPCM by SDL's WAV loader).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include "mojang/sound.h"
#include "mojang/sound_stream.h"
#include "ogg_fixture.h"
#include "support/media.h"

// The reference below must round exactly as written.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

using mojang::Sound;

namespace {

// ---------------------------------------------------------------------------
// The resampling rule, one output frame and one tap at a time, written from
// the rule's text and nothing else.
std::vector<float> referenceTable() {
  std::vector<float> table(12290);
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 12290; ++i) {
    double x = i / 512.0;
    double sinc = i == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
    double window = x < 24 ? 0.42 + 0.5 * std::cos(pi * x / 24) + 0.08 * std::cos(2 * pi * x / 24) : 0.0;
    table[size_t(i)] = float(window * sinc);
  }
  return table;
}

std::vector<int16_t> referenceResample(const std::vector<int16_t>& in, int channels, int src, int dst) {
  static const std::vector<float> table = referenceTable();
  const int64_t frames = int64_t(in.size()) / channels;
  const double ratio = double(dst) / double(src);
  double cutoff = 0.97;
  double halfWidth = 24.742268041237114;
  if (ratio < 1) {
    cutoff = 0.97 * ratio;
    halfWidth = 24 / cutoff;
  }
  const int64_t outFrames = (frames * dst + src - 1) / src;
  std::vector<int16_t> out(size_t(outFrames * channels));
  for (int64_t i = 0; i < outFrames; ++i) {
    double centre = double(i) / ratio;
    int64_t first = std::max<int64_t>(0, int64_t(std::ceil(centre - halfWidth)));
    int64_t last = std::min<int64_t>(frames - 1, int64_t(std::floor(centre + halfWidth)));
    for (int c = 0; c < channels; ++c) {
      double acc = 0;
      for (int64_t j = first; j <= last; ++j) {
        double t = std::fabs((centre - double(j)) * cutoff) * 512;
        int64_t k = int64_t(t);
        float weight = 0;
        if (k <= 12287) {
          float frac = float(t - double(k));
          weight = table[size_t(k)] + (table[size_t(k) + 1] - table[size_t(k)]) * frac;
        }
        float product = float(in[size_t(j * channels + c)]) * weight;
        acc += product;
      }
      double v = std::floor(acc * cutoff + 0.5);
      v = std::min(32767.0, std::max(-32768.0, v));
      out[size_t(i * channels + c)] = int16_t(v);
    }
  }
  return out;
}

Sound makeSound(std::vector<int16_t> samples, int channels, int rate) {
  Sound s;
  s.samples = std::move(samples);
  s.channels = channels;
  s.rate = rate;
  return s;
}

// Whatever a test changes, the vector lanes are allowed again afterwards.
struct SimdScope {
  explicit SimdScope(bool allowed) { mojang::setResampleSimdForTesting(allowed); }
  ~SimdScope() { mojang::setResampleSimdForTesting(true); }
};

// The decoder the game's files are checked with: SDL's WAV loader, which reads
// IMA ADPCM. "truncate" makes it honour the fact chunk's frame count.
struct DecodedWave {
  bool ok = false;
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> samples;
};

DecodedWave decodeWithSdl(const std::string& wave, bool honourFact) {
  SDL_SetHint(SDL_HINT_WAVE_FACT_CHUNK, honourFact ? "truncate" : "ignore");
  DecodedWave d;
  SDL_AudioSpec audio;
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  SDL_RWops* rw = SDL_RWFromConstMem(wave.data(), int(wave.size()));
  if (SDL_LoadWAV_RW(rw, 1, &audio, &buffer, &length) == nullptr) {
    ADD_FAILURE() << "SDL couldn't read the wave: " << SDL_GetError();
    return d;
  }
  EXPECT_EQ(audio.format, AUDIO_S16SYS);
  d.ok = true;
  d.channels = audio.channels;
  d.rate = audio.freq;
  const int16_t* s = reinterpret_cast<const int16_t*>(buffer);
  d.samples.assign(s, s + length / 2);
  SDL_FreeWAV(buffer);
  return d;
}

std::vector<int16_t> stbDecode(const std::string& ogg, int& channels, int& rate) {
  short* raw = nullptr;
  int frames = stb_vorbis_decode_memory(reinterpret_cast<const unsigned char*>(ogg.data()), int(ogg.size()), &channels,
                                        &rate, &raw);
  EXPECT_GT(frames, 0);
  std::vector<int16_t> out(raw, raw + size_t(frames) * size_t(channels));
  std::free(raw);
  return out;
}

double rmsDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) {
    double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  return std::sqrt(sum / double(to - from));
}

}  // namespace

// ---------------------------------------------------------------------------
// The resampler

TEST(ResampleTable, MatchesTheWindowedSinc) {
  const float* table = mojang::resampleTable();
  std::vector<float> expected = referenceTable();
  for (int i = 0; i < mojang::kResampleTableSize; ++i) {
    ASSERT_EQ(table[i], expected[size_t(i)]) << "entry " << i;
  }
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_NEAR(table[512], 0.0f, 1e-7f);  // a zero crossing of the sinc
  EXPECT_EQ(table[12288], 0.0f);         // the window ends at 24 crossings
  EXPECT_EQ(table[12289], 0.0f);
}

struct ResampleCase {
  const char* name;
  int from;
  int to;
  int channels;
  int frames;
};

class ResampleExact : public ::testing::TestWithParam<ResampleCase> {};

// Every path (vector lanes, shared weight rows, the edges, the portable lanes)
// must give the same bits as the plain rule, on a signal that clips.
TEST_P(ResampleExact, SameBitsAsThePlainRule) {
  const ResampleCase& c = GetParam();
  std::vector<int16_t> input = harshNoise(c.frames, c.channels, uint32_t(c.from + c.to + c.frames));
  std::vector<int16_t> expected = referenceResample(input, c.channels, c.from, c.to);
  for (bool simd : {true, false}) {
    SimdScope scope(simd);
    Sound s = makeSound(input, c.channels, c.from);
    mojang::resampleSound(s, c.to);
    EXPECT_EQ(s.rate, c.to);
    EXPECT_EQ(s.channels, c.channels);
    ASSERT_EQ(s.samples.size(), expected.size()) << (simd ? "vector" : "portable");
    size_t firstDifference = s.samples.size();
    for (size_t i = 0; i < s.samples.size(); ++i) {
      if (s.samples[i] != expected[i]) {
        firstDifference = i;
        break;
      }
    }
    EXPECT_EQ(firstDifference, s.samples.size())
        << (simd ? "vector" : "portable") << " lanes differ at sample " << firstDifference;

    // Fed as the decoder feeds it, in packets of uneven sizes (a single frame
    // among them), the output is the same.
    mojang::Resampler r(c.channels, c.from, c.to);
    std::vector<int16_t> pieces;
    const size_t sizes[] = {1, 64, 1024, 7, 513, 2048, 3};
    size_t at = 0;
    for (size_t k = 0; at < size_t(c.frames); ++k) {
      size_t n = std::min(sizes[k % 7], size_t(c.frames) - at);
      r.push(input.data() + at * size_t(c.channels), n);
      at += n;
      pieces.insert(pieces.end(), r.output().begin(), r.output().end());
      r.output().clear();
    }
    r.finish();
    pieces.insert(pieces.end(), r.output().begin(), r.output().end());
    EXPECT_TRUE(pieces == expected) << (simd ? "vector" : "portable") << " lanes fed in pieces differ";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, ResampleExact,
    ::testing::Values(
        ResampleCase{"half_stereo", 44100, 22050, 2, 5003}, ResampleCase{"half_mono", 44100, 22050, 1, 4999},
        ResampleCase{"quarter_stereo", 44100, 11025, 2, 6001}, ResampleCase{"from48k_mono", 48000, 22050, 1, 4000},
        ResampleCase{"from48k_stereo", 48000, 44100, 2, 3001}, ResampleCase{"double_stereo", 22050, 44100, 2, 3000},
        ResampleCase{"up_mono", 32000, 44100, 1, 2999}, ResampleCase{"far_up", 11025, 48000, 1, 500},
        ResampleCase{"nearly_one", 44100, 44099, 1, 3000}, ResampleCase{"tiny", 44100, 22050, 1, 3},
        ResampleCase{"one_frame", 8000, 44100, 2, 1}, ResampleCase{"wider_than_sound", 44100, 1000, 1, 3000}),
    [](const ::testing::TestParamInfo<ResampleCase>& info) { return std::string(info.param.name); });

TEST(Resample, KeepsATonePassesItAndRemovesOneAboveTheNewLimit) {
  // 1 kHz passes at full strength and in phase...
  Sound low = makeSound(sineWave(44100, 1, 44100, 1000.0, 10000.0), 1, 44100);
  mojang::resampleSound(low, 22050);
  ASSERT_EQ(low.samples.size(), 22050u);
  std::vector<int16_t> ideal = sineWave(22050, 1, 22050, 1000.0, 10000.0);
  EXPECT_LT(rmsDifference(low.samples, ideal, 200, 21850), 30.0);

  // ...15 kHz is above the new limit (11,025 Hz) and is gone.
  Sound high = makeSound(sineWave(44100, 1, 44100, 15000.0, 10000.0), 1, 44100);
  mojang::resampleSound(high, 22050);
  std::vector<int16_t> silence(high.samples.size(), 0);
  EXPECT_LT(rmsDifference(high.samples, silence, 200, high.samples.size() - 200), 10.0);

  // Going up keeps the tone too.
  Sound up = makeSound(sineWave(22050, 2, 22050, 1000.0, 10000.0), 2, 22050);
  mojang::resampleSound(up, 44100);
  std::vector<int16_t> idealUp = sineWave(44100, 2, 44100, 1000.0, 10000.0);
  EXPECT_LT(rmsDifference(up.samples, idealUp, 400, 87800), 30.0);
}

TEST(Resample, FrameCountsRoundUp) {
  struct Case {
    int frames, from, to;
    size_t expected;
  } cases[] = {{1001, 44100, 22050, 501}, {1000, 44100, 48000, 1089}, {1, 22050, 44100, 2}, {7, 48000, 22050, 4}};
  for (const Case& c : cases) {
    Sound s = makeSound(std::vector<int16_t>(size_t(c.frames), 100), 1, c.from);
    mojang::resampleSound(s, c.to);
    EXPECT_EQ(s.samples.size(), c.expected) << c.frames << " frames " << c.from << " -> " << c.to;
  }
}

TEST(Resample, RateZeroNegativeOrEqualLeavesTheSoundAlone) {
  std::vector<int16_t> samples = harshNoise(300, 2, 7);
  for (int rate : {0, -22050, 44100}) {
    Sound s = makeSound(samples, 2, 44100);
    mojang::resampleSound(s, rate);
    EXPECT_EQ(s.rate, 44100);
    EXPECT_EQ(s.samples, samples);
  }
  Sound empty = makeSound({}, 1, 44100);
  mojang::resampleSound(empty, 22050);
  EXPECT_TRUE(empty.samples.empty());
}

// ---------------------------------------------------------------------------
// Channels and length

TEST(Channels, MonoByTruncatedAverageStereoByDoublingOrKeepingTwo) {
  Sound s = makeSound({3, -4, -3, -4, 32767, 32767, -32768, -32767, 5, 6}, 2, 44100);
  mojang::convertChannels(s, 1);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.samples, (std::vector<int16_t>{0, -3, 32767, -32767, 5}));

  Sound three = makeSound({1, 2, 9, 4, 5, 9}, 3, 44100);
  Sound threeToMono = three;
  mojang::convertChannels(threeToMono, 1);
  EXPECT_EQ(threeToMono.samples, (std::vector<int16_t>{4, 6}));
  mojang::convertChannels(three, 2);
  EXPECT_EQ(three.samples, (std::vector<int16_t>{1, 2, 4, 5}));

  Sound mono = makeSound({7, -8, 9}, 1, 22050);
  mojang::convertChannels(mono, 2);
  EXPECT_EQ(mono.channels, 2);
  EXPECT_EQ(mono.samples, (std::vector<int16_t>{7, 7, -8, -8, 9, 9}));
}

TEST(Length, PadsCutsOrKeeps) {
  struct Case {
    uint64_t frames;
    std::vector<int16_t> expected;
  } cases[] = {{0, {1, 2, 3, 4, 5, 6}},
               {2, {1, 2, 3, 4}},
               {5, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0}},
               {2147483648ull, {1, 2, 3, 4, 5, 6}}};
  for (const Case& c : cases) {
    Sound s = makeSound({1, 2, 3, 4, 5, 6}, 2, 22050);
    mojang::fitLength(s, c.frames);
    EXPECT_EQ(s.samples, c.expected) << c.frames;
  }
}

// ---------------------------------------------------------------------------
// The two formats

TEST(Lces, HeaderAndLittleEndianSamples) {
  Sound s = makeSound({0, 1, -2, 32767, -32768}, 1, 22050);
  std::string file = mojang::encodeLces(s);
  ASSERT_EQ(file.size(), 12u + 10u);
  EXPECT_EQ(file.substr(0, 4), "LCES");
  EXPECT_EQ(media::getU32(file, 4), 22050u);
  EXPECT_EQ(media::getU32(file, 8), 10u);
  EXPECT_EQ(file.substr(12), std::string("\x00\x00\x01\x00\xfe\xff\xff\x7f\x00\x80", 10));
}

struct WaveCase {
  int channels;
  int frames;
  uint32_t blocks;
};

class AdpcmLayout : public ::testing::TestWithParam<WaveCase> {};

TEST_P(AdpcmLayout, HeaderBlocksAndTrueFrameCount) {
  const WaveCase& c = GetParam();
  Sound s = makeSound(sineWave(c.frames, c.channels, 22050, 440.0, 9000.0), c.channels, 22050);
  std::string w = mojang::encodeImaAdpcmWave(s);
  const uint32_t perBlock = c.channels == 1 ? 4089 : 2041;
  ASSERT_EQ(w.size(), 60u + c.blocks * 2048u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(media::getU32(w, 4), c.blocks * 2048u + 52u);
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(media::getU32(w, 16), 20u);
  EXPECT_EQ(media::getU16(w, 20), 0x11u);
  EXPECT_EQ(media::getU16(w, 22), uint32_t(c.channels));
  EXPECT_EQ(media::getU32(w, 24), 22050u);
  EXPECT_EQ(media::getU32(w, 28), 22050u * 2048u / perBlock);
  EXPECT_EQ(media::getU16(w, 32), 2048u);
  EXPECT_EQ(media::getU16(w, 34), 4u);
  EXPECT_EQ(media::getU16(w, 36), 2u);
  EXPECT_EQ(media::getU16(w, 38), perBlock);
  EXPECT_EQ(w.substr(40, 4), "fact");
  EXPECT_EQ(media::getU32(w, 44), 4u);
  EXPECT_EQ(media::getU32(w, 48), uint32_t(c.frames));
  EXPECT_EQ(w.substr(52, 4), "data");
  EXPECT_EQ(media::getU32(w, 56), c.blocks * 2048u);

  // Each block opens with the exact first sample of every channel and the step
  // index the previous block ended with (0 for the first block).
  for (uint32_t b = 0; b < c.blocks; ++b) {
    for (int ch = 0; ch < c.channels; ++ch) {
      size_t at = 60 + b * 2048 + size_t(ch) * 4;
      int16_t first = int16_t(media::getU16(w, at));
      EXPECT_EQ(first, s.samples[size_t(b) * perBlock * size_t(c.channels) + size_t(ch)]) << "block " << b;
      if (b == 0) {
        EXPECT_EQ(w[at + 2], 0);
      } else {
        EXPECT_LE(uint8_t(w[at + 2]), 88);
        EXPECT_NE(w[at + 2], 0) << "the index carries over from the last block";
      }
      EXPECT_EQ(w[at + 3], 0);
    }
  }

  // SDL reads it; with the fact chunk honoured the length is the true one,
  // without it the padding of the last block shows.
  DecodedWave exact = decodeWithSdl(w, true);
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.channels, c.channels);
  EXPECT_EQ(exact.rate, 22050);
  EXPECT_EQ(exact.samples.size(), size_t(c.frames) * size_t(c.channels));
  DecodedWave padded = decodeWithSdl(w, false);
  EXPECT_EQ(padded.samples.size(), size_t(c.blocks) * perBlock * size_t(c.channels));
  EXPECT_LT(rmsDifference(exact.samples, s.samples, 0, s.samples.size()), 9000.0 * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AdpcmLayout,
                         ::testing::Values(WaveCase{1, 4089, 1}, WaveCase{1, 4090, 2}, WaveCase{2, 2041, 1},
                                           WaveCase{2, 2042, 2}, WaveCase{2, 9000, 5}));

TEST(Adpcm, SecondBlockOfOneFrameHoldsZeros) {
  Sound s = makeSound(std::vector<int16_t>(4090, 1234), 1, 22050);
  std::string w = mojang::encodeImaAdpcmWave(s);
  ASSERT_EQ(w.size(), 60u + 2 * 2048u);
  EXPECT_EQ(int16_t(media::getU16(w, 60 + 2048)), 1234);
  DecodedWave padded = decodeWithSdl(w, false);
  ASSERT_EQ(padded.samples.size(), 2u * 4089u);
  // After the one real frame the block heads for silence.
  EXPECT_EQ(padded.samples[4089], 1234);
  EXPECT_LT(std::abs(padded.samples.back()), 64);
}

TEST(Adpcm, NoiseSurvivesTheRoundTrip) {
  // Loud noise is the hardest input; IMA ADPCM follows it only roughly, but a
  // broken nibble order or index would leave nothing alike.
  Sound s = makeSound(sineWave(6000, 2, 22050, 3000.0, 12000.0), 2, 22050);
  for (size_t i = 0; i < s.samples.size(); i += 2) {
    s.samples[i + 1] = int16_t(s.samples[i + 1] / 3);
  }
  DecodedWave d = decodeWithSdl(mojang::encodeImaAdpcmWave(s), true);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.samples.size(), s.samples.size());
  EXPECT_LT(rmsDifference(d.samples, s.samples, 0, s.samples.size()), 12000.0 * 0.05);
}

// ---------------------------------------------------------------------------
// The whole conversion from a real Ogg Vorbis file

TEST(ConvertSound, StereoOggToMonoLcesAtHalfRate) {
  std::vector<int16_t> music = sineWave(44100, 2, 44100, 440.0, 12000.0);
  std::string ogg = encodeOggVorbis(music, 2, 44100);
  mojang::AssetEntry e;
  e.kind = "pcm";
  e.rate = 22050;
  std::string file;
  ASSERT_TRUE(mojang::convertSoundBytes(ogg, e, file));

  // What it must be: stb_vorbis's samples, averaged, resampled by the rule.
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> decoded = stbDecode(ogg, channels, rate);
  ASSERT_EQ(channels, 2);
  std::vector<int16_t> mono(decoded.size() / 2);
  for (size_t f = 0; f < mono.size(); ++f) {
    mono[f] = int16_t((decoded[2 * f] + decoded[2 * f + 1]) / 2);
  }
  std::vector<int16_t> expected = referenceResample(mono, 1, 44100, 22050);

  ASSERT_EQ(file.size(), 12 + expected.size() * 2);
  EXPECT_EQ(file.substr(0, 4), "LCES");
  EXPECT_EQ(media::getU32(file, 4), 22050u);
  EXPECT_EQ(media::getU32(file, 8), expected.size() * 2);
  std::vector<int16_t> got(expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    got[i] = int16_t(media::getU16(file, 12 + 2 * i));
  }
  EXPECT_EQ(got, expected);
  // And it still sounds like the tone: left and right are a quarter turn apart,
  // so their average is a 440 Hz sine of amplitude 12000 / sqrt(2).
  std::vector<int16_t> ideal(got.size());
  for (size_t i = 0; i < ideal.size(); ++i) {
    ideal[i] =
        int16_t(std::lround(12000.0 / std::sqrt(2.0) *
                            std::sin(2 * 3.14159265358979 * 440.0 * double(i) / 22050.0 + 3.14159265358979 / 4)));
  }
  EXPECT_LT(rmsDifference(got, ideal, 500, got.size() - 500), 200.0);
}

TEST(ConvertSound, StereoOggToStereoAdpcmMatchesTheResampledSignal) {
  std::vector<int16_t> music = sineWave(30000, 2, 44100, 523.25, 10000.0);
  std::string ogg = encodeOggVorbis(music, 2, 44100);
  mojang::AssetEntry e;
  e.kind = "adpcm";
  e.channels = 2;
  e.rate = 22050;
  std::string file;
  ASSERT_TRUE(mojang::convertSoundBytes(ogg, e, file));

  int channels = 0;
  int rate = 0;
  std::vector<int16_t> resampled = referenceResample(stbDecode(ogg, channels, rate), 2, 44100, 22050);
  DecodedWave d = decodeWithSdl(file, true);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.rate, 22050);
  ASSERT_EQ(d.samples.size(), resampled.size());
  // IMA ADPCM keeps about 35 dB of signal to noise on a tone.
  EXPECT_LT(rmsDifference(d.samples, resampled, 0, resampled.size()), 10000.0 * 0.02);
}

TEST(ConvertSound, MonoOggToStereoAdpcmKeepsItsRateAndPads) {
  std::vector<int16_t> voice = sineWave(11025, 1, 22050, 300.0, 8000.0);
  std::string ogg = encodeOggVorbis(voice, 1, 22050);
  mojang::AssetEntry e;
  e.kind = "adpcm";
  e.channels = 2;
  e.frames = 15000;
  std::string file;
  ASSERT_TRUE(mojang::convertSoundBytes(ogg, e, file));
  EXPECT_EQ(media::getU32(file, 24), 22050u);
  EXPECT_EQ(media::getU32(file, 48), 15000u);
  DecodedWave d = decodeWithSdl(file, true);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.samples.size(), 30000u);
  for (size_t f = 0; f < 15000; ++f) {
    ASSERT_EQ(d.samples[2 * f], d.samples[2 * f + 1]) << "frame " << f;
  }
  EXPECT_LT(std::abs(d.samples[2 * 14999]), 64);  // the padding is silence
}

TEST(ConvertSound, PcmIsMonoEvenWhenTheEntryAsksForTwoChannels) {
  std::string ogg = encodeOggVorbis(sineWave(4000, 2, 16000, 200.0, 5000.0), 2, 16000);
  mojang::AssetEntry e;
  e.kind = "pcm";
  e.channels = 2;
  e.frames = 1000;
  std::string file;
  ASSERT_TRUE(mojang::convertSoundBytes(ogg, e, file));
  EXPECT_EQ(media::getU32(file, 4), 16000u);
  EXPECT_EQ(media::getU32(file, 8), 2000u);
  EXPECT_EQ(file.size(), 12u + 2000u);
}

TEST(ConvertSound, NotOggIsUnreadable) {
  mojang::AssetEntry e;
  e.kind = "pcm";
  std::string file;
  EXPECT_FALSE(mojang::convertSoundBytes("", e, file));
  EXPECT_FALSE(mojang::convertSoundBytes("OggS but not really a stream at all", e, file));
  std::string ogg = encodeOggVorbis(sineWave(4000, 1, 22050, 200.0, 5000.0), 1, 22050);
  EXPECT_FALSE(mojang::convertSoundBytes(ogg.substr(0, 40), e, file));
}

namespace {

// What an entry of a group asks for, and the entries and group it makes.
struct Want {
  const char* kind;
  int32_t rate;
  int32_t channels;
  uint64_t frames;
};

std::vector<mojang::AssetEntry> entriesFor(const std::vector<Want>& wants) {
  std::vector<mojang::AssetEntry> entries;
  for (const Want& w : wants) {
    mojang::AssetEntry e;
    e.kind = w.kind;
    e.rate = w.rate;
    e.channels = w.channels;
    e.frames = w.frames;
    entries.push_back(e);
  }
  return entries;
}

std::vector<const mojang::AssetEntry*> groupOf(const std::vector<mojang::AssetEntry>& entries) {
  std::vector<const mojang::AssetEntry*> group;
  for (const mojang::AssetEntry& e : entries) {
    group.push_back(&e);
  }
  return group;
}

}  // namespace

// One decoding makes every file asked of an object; each is the same bytes as
// the whole-sound steps (decode, channels, resample, length, encode) give for
// its entry alone.
TEST(ConvertSound, OneDecodingForSeveralEntriesGivesEachEntrysOwnFile) {
  struct Source {
    int channels;
    int rate;
    int frames;
  } sources[] = {{2, 44100, 30011}, {1, 48000, 9000}, {2, 22050, 4500}};
  const std::vector<Want> wants = {{"pcm", 22050, 1, 0},  {"adpcm", 22050, 2, 0},  {"adpcm", 22050, 1, 0},
                                   {"pcm", 0, 0, 0},      {"adpcm", 0, 2, 5000},   {"pcm", 11025, 0, 7000},
                                   {"pcm", 44100, 0, 0},  {"adpcm", 32000, 2, 100}};
  for (const Source& src : sources) {
    SCOPED_TRACE(std::to_string(src.channels) + " channels at " + std::to_string(src.rate));
    std::string ogg = encodeOggVorbis(harshNoise(src.frames, src.channels, uint32_t(src.frames)), src.channels,
                                      src.rate, 0.4f);
    std::vector<mojang::AssetEntry> entries = entriesFor(wants);
    std::vector<const mojang::AssetEntry*> group = groupOf(entries);
    std::vector<std::string> files;
    ASSERT_TRUE(mojang::convertSoundGroup(ogg, group, files));
    ASSERT_EQ(files.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const mojang::AssetEntry& e = entries[i];
      SCOPED_TRACE(std::string(e.kind) + " at " + std::to_string(e.rate) + ", " + std::to_string(e.frames) + " frames");
      Sound s;
      ASSERT_TRUE(mojang::decodeOgg(ogg, s));
      mojang::convertChannels(s, e.kind == "adpcm" && e.channels >= 2 ? 2 : 1);
      mojang::resampleSound(s, e.rate);
      mojang::fitLength(s, e.frames);
      std::string expected = e.kind == "adpcm" ? mojang::encodeImaAdpcmWave(s) : mojang::encodeLces(s);
      EXPECT_TRUE(files[i] == expected) << "sizes " << files[i].size() << " and " << expected.size();
    }
  }
}

namespace {

// A spill that keeps each file's spilled bytes in a string, and refuses
// (as a full disk would) every write for one entry.
struct SpillToStrings : mojang::SoundSpill {
  SpillToStrings(uint64_t above, size_t count) : SoundSpill(above), files(count), calls(count) {}

  bool write(size_t index, const char* data, size_t size) override {
    EXPECT_LT(index, files.size());
    EXPECT_GT(size, 0u);
    if (index == refused) {
      return false;
    }
    files[index].append(data, size);
    ++calls[index];
    return true;
  }

  std::vector<std::string> files;
  std::vector<size_t> calls;
  size_t refused = SIZE_MAX;
};

}  // namespace

// A file that spills leaves memory as it grows: the spilled bytes, with the
// header left in memory written over their start, are the file the
// conversion makes in memory, whatever the spill size. A steep rise of the
// rate (its output made a few input frames at a time) and a long padding are
// among the entries.
TEST(ConvertSound, SpilledFilesAreTheSameBytesAsWholeOnes) {
  std::string ogg = encodeOggVorbis(harshNoise(30011, 2, 7), 2, 44100, 0.4f);
  const std::vector<Want> wants = {{"pcm", 22050, 1, 0}, {"adpcm", 22050, 2, 0},  {"adpcm", 0, 1, 0},
                                   {"pcm", 0, 0, 200000}, {"pcm", 2000000, 0, 0}, {"adpcm", 48000, 2, 100}};
  std::vector<mojang::AssetEntry> entries = entriesFor(wants);
  std::vector<const mojang::AssetEntry*> group = groupOf(entries);
  std::vector<std::string> whole;
  ASSERT_TRUE(mojang::convertSoundGroup(ogg, group, whole));
  size_t spilledFiles = 0;

  for (uint64_t spillAbove : {uint64_t(1), uint64_t(100), uint64_t(4096), uint64_t(300000), uint64_t(1) << 40}) {
    SCOPED_TRACE("spill above " + std::to_string(spillAbove));
    SpillToStrings spill(spillAbove, entries.size());
    std::vector<std::string>& spilled = spill.files;
    const std::vector<size_t>& calls = spill.calls;
    std::vector<std::string> files;
    ASSERT_TRUE(mojang::convertSoundGroup(ogg, group, files, mojang::DecodeLimits(), spill));
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(i);
      if (calls[i] == 0) {
        // Only the end (an IMA ADPCM file's last block) took it past spillAbove.
        EXPECT_LT(whole[i].size(), spillAbove + 2048 + 60);
        EXPECT_TRUE(files[i] == whole[i]);
        continue;
      }
      ++spilledFiles;
      ASSERT_LT(files[i].size(), 100u) << "only the header stays";
      ASSERT_EQ(spilled[i].size(), whole[i].size());
      spilled[i].replace(0, files[i].size(), files[i]);
      EXPECT_TRUE(spilled[i] == whole[i]);
      // Memory held: never much more than spillAbove.
      EXPECT_LE(files[i].capacity(), mojang::soundGroupFileBytes(spillAbove) + 64);
    }
  }

  EXPECT_EQ(spilledFiles, 18u) << "every file of the first spill sizes, then fewer; none at the last";

  // A spill refused (a full disk) ends the conversion at that entry's file.
  for (size_t refused : {size_t(0), size_t(3), size_t(4)}) {
    SCOPED_TRACE("refused for entry " + std::to_string(refused));
    SpillToStrings spill(4096, entries.size());
    spill.refused = refused;
    std::vector<std::string> files;
    size_t failed = 99;
    EXPECT_FALSE(mojang::convertSoundGroup(ogg, group, files, mojang::DecodeLimits(), spill, &failed));
    EXPECT_EQ(failed, refused);
  }
}
