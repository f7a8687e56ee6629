#include "sounds.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "canvas.h"

namespace {

const int kRate = 44100;

// One ringing mode of a struck wooden object: a sine whose pitch may glide and whose
// loudness dies away exponentially.
struct Mode {
  float frequency;  // Hz at the strike
  float glide;      // frequency multiplier reached after one decay time
  float decay;      // seconds to fall to 1/e
  float gain;
};

std::vector<float> strike(const std::vector<Mode>& modes, float seconds, float noiseGain, float noiseDecay,
                          uint32_t seed) {
  int n = int(seconds * kRate);
  std::vector<float> out(size_t(n), 0.0f);
  const float twoPi = 6.28318531f;
  for (const Mode& m : modes) {
    float phase = 0;
    for (int i = 0; i < n; ++i) {
      float t = float(i) / kRate;
      float f = m.frequency * (1 + (m.glide - 1) * (1 - std::exp(-t / m.decay)));
      phase += twoPi * f / kRate;
      out[i] += m.gain * std::exp(-t / m.decay) * std::sin(phase);
    }
  }
  // The tap itself: a very short burst of noise, smoothed so it clicks without hiss.
  float smooth = 0;
  for (int i = 0; i < n; ++i) {
    float t = float(i) / kRate;
    float noise = hashUnit(seed, uint32_t(i)) * 2 - 1;
    smooth += (noise - smooth) * 0.35f;
    out[i] += noiseGain * std::exp(-t / noiseDecay) * smooth;
  }
  // A 1 ms fade-in and 5 ms fade-out so neither end pops.
  for (int i = 0; i < n; ++i) {
    float in = std::min(1.0f, i / (0.001f * kRate));
    float outFade = std::min(1.0f, (n - 1 - i) / (0.005f * kRate));
    out[i] *= in * outFade;
  }
  return out;
}

void put16(std::string& bytes, uint16_t v) {
  bytes += char(v & 0xff);
  bytes += char(v >> 8);
}

void put32(std::string& bytes, uint32_t v) {
  put16(bytes, uint16_t(v & 0xffff));
  put16(bytes, uint16_t(v >> 16));
}

// 16-bit PCM, mono, 44,100 Hz, normalised to the given peak.
bool writeWav(const std::string& path, std::vector<float> samples, float peak) {
  float most = 0;
  for (float s : samples) {
    most = std::max(most, std::fabs(s));
  }
  std::string data;
  for (float s : samples) {
    float v = most > 0 ? s / most * peak : 0;
    put16(data, uint16_t(int16_t(std::lround(v * 32767))));
  }
  std::string bytes = "RIFF";
  put32(bytes, uint32_t(36 + data.size()));
  bytes += "WAVEfmt ";
  put32(bytes, 16);
  put16(bytes, 1);  // PCM
  put16(bytes, 1);  // mono
  put32(bytes, kRate);
  put32(bytes, kRate * 2);
  put16(bytes, 2);
  put16(bytes, 16);
  bytes += "data";
  put32(bytes, uint32_t(data.size()));
  bytes += data;
  return writeText(path, bytes);
}

}  // namespace

bool makeSounds(const std::string& folder) {
  // Click: a light, bright wooden tap.
  std::vector<float> click = strike({{1480, 0.97f, 0.018f, 1.0f}, {3350, 0.98f, 0.008f, 0.45f},
                                     {720, 0.95f, 0.03f, 0.35f}},
                                    0.09f, 0.5f, 0.0025f, 1);
  // Back: lower and softer, falling a little in pitch, so it feels like stepping away.
  std::vector<float> back = strike({{820, 0.86f, 0.035f, 1.0f}, {1900, 0.9f, 0.014f, 0.3f},
                                    {410, 0.9f, 0.05f, 0.4f}},
                                   0.14f, 0.3f, 0.003f, 2);
  bool ok = writeWav(folder + "sounds/click.wav", click, 0.5f);
  ok = writeWav(folder + "sounds/back.wav", back, 0.45f) && ok;
  return ok;
}
