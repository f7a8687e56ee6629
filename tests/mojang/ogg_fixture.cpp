/*
 * Makes repeatable test signals as interleaved 16-bit samples and encodes such samples as Ogg
 * Vorbis held in a string.
 */
#include "ogg_fixture.h"

#include <cmath>
#include <cstdlib>
#include <random>

#include "support/ogg_encoder.h"

std::string encodeOggVorbis(const std::vector<int16_t>& samples, int channels, int rate, float quality) {
  std::vector<float> scaled(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Dividing by 32768 keeps every sample within -1 to just under 1: -32768 gives exactly -1.0.
    scaled[i] = float(samples[i]) / 32768.0f;
  }
  return media::oggVorbis(scaled, channels, rate, quality, "quillmark tests", 0x51a1);
}

std::vector<int16_t> sineWave(int frames, int channels, int rate, double frequency, double amplitude) {
  const double pi = 3.14159265358979323846;
  std::vector<int16_t> out(size_t(frames) * size_t(channels));
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      // Nothing clamps the value before it is narrowed, so `amplitude` must stay within 32767.
      double v = amplitude * std::sin(2.0 * pi * frequency * f / rate + c * pi / 2.0);
      out[size_t(f) * size_t(channels) + size_t(c)] = int16_t(std::lround(v));
    }
  }
  return out;
}

std::vector<int16_t> harshNoise(int frames, int channels, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-32768, 32767);
  std::vector<int16_t> out(size_t(frames) * size_t(channels));
  for (size_t i = 0; i < out.size(); ++i) {
    // Every so often a run at full scale, alternating sign per run.
    bool loud = (i / 37) % 5 == 0;
    // Samples 0 to 36 are -32768, 185 to 221 are 32767, and so on; `i` counts samples, not frames,
    // so a stereo run covers both channels.
    out[i] = loud ? int16_t(((i / 185) % 2) != 0 ? 32767 : -32768) : int16_t(value(random));
  }
  return out;
}
