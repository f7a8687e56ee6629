// The fixed stream kinds of fuzz_ogg_packets: each is the header pages of a
// real stream (identification, comment and setup, made with the tests'
// reference encoder) for one channel count, rate and quality, so the block
// sizes, floors, residues and codebooks differ from kind to kind. The seed
// maker writes each kind's audio pages as that target's seeds; the target puts
// a kind's header pages in front of the audio pages it is given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ogg_fixture.h"

namespace fuzz {

struct OggKind {
  int channels;
  int rate;
  float quality;
};

inline const std::vector<OggKind>& oggKinds() {
  static const std::vector<OggKind> kinds{
      {1, 22050, 0.0f}, {2, 44100, 0.0f}, {1, 8000, -0.1f}, {2, 48000, 0.9f}, {3, 16000, 0.0f},
  };
  return kinds;
}

// A short stream of the kind: a sine on every channel, noise in the middle.
inline std::string oggStreamOf(const OggKind& kind, int frames) {
  std::vector<int16_t> samples = sineWave(frames, kind.channels, kind.rate, 440.0, 9000.0);
  std::vector<int16_t> noise = harshNoise(frames / 4, kind.channels, 5);
  std::copy(noise.begin(), noise.end(), samples.begin() + samples.size() / 2 - noise.size() / 2);
  return encodeOggVorbis(samples, kind.channels, kind.rate, kind.quality);
}

// Where a stream's header pages end: the first page whose granule position
// isn't 0 starts the audio (the encoder flushes its headers onto pages of
// their own). 0 when the stream has no audio page.
inline size_t oggHeaderLength(const std::string& ogg) {
  size_t at = 0;
  while (at + 27 <= ogg.size() && ogg.compare(at, 4, "OggS") == 0) {
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) {
      granule = granule << 8 | uint8_t(ogg[at + 6 + size_t(i)]);
    }
    if (granule != 0) {
      return at;
    }
    const size_t segments = uint8_t(ogg[at + 26]);
    size_t payload = 0;
    for (size_t i = 0; i < segments && at + 27 + i < ogg.size(); ++i) {
      payload += uint8_t(ogg[at + 27 + i]);
    }
    at += 27 + segments + payload;
  }
  return 0;
}

}  // namespace fuzz
