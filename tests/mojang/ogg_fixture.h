// Ogg Vorbis fixtures for the asset builder's tests, made with libvorbisenc
// (the reference encoder), and signals that make a wrong answer visible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodes interleaved 16-bit samples as an Ogg Vorbis file (VBR, quality -0.1 to 1)
// with the shared encoder of support/ogg_encoder.h.
std::string encodeOggVorbis(const std::vector<int16_t>& samples, int channels, int rate, float quality = 0.5f);

// A sine of `frequency` Hz and `amplitude` on every channel; channel c is shifted
// by c quarter turns so that channels differ.
std::vector<int16_t> sineWave(int frames, int channels, int rate, double frequency, double amplitude);

// Seeded white noise over the full 16-bit range, with runs of the extreme values
// so that sums overshoot and the output must be clamped.
std::vector<int16_t> harshNoise(int frames, int channels, uint32_t seed);
