// Writing sounds: the game's two formats, LCES (raw 16-bit mono) and IMA
// ADPCM WAVE, written as the frames arrive (sound_stream.h), and the
// whole-sound encoders of sound.h that feed them once.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "mojang/sound.h"
#include "mojang/sound_stream.h"
#include "util/bytes.h"

namespace mojang {

namespace {

void setU32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
  }
}

// The published IMA ADPCM tables (89 step sizes; index moves per nibble).
const int16_t kStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Branch-free: noisy sounds make every comparison a coin toss for the
// processor's predictor. Each step is the usual one, with the condition
// turned into a mask.
inline unsigned encodeNibble(int& predictorState, int& indexState, int sample) {
  int diff = sample - predictorState;
  const int negative = diff < 0;
  diff = negative ? -diff : diff;
  const int step = kStepTable[indexState];
  int delta = step >> 3;
  unsigned nibble = unsigned(negative) << 3;

  int take = diff >= step;
  nibble |= unsigned(take) << 2;
  diff -= step & -take;
  delta += step & -take;
  take = diff >= (step >> 1);
  nibble |= unsigned(take) << 1;
  diff -= (step >> 1) & -take;
  delta += (step >> 1) & -take;
  take = diff >= (step >> 2);
  nibble |= unsigned(take);
  delta += (step >> 2) & -take;

  int predictor = negative ? predictorState - delta : predictorState + delta;
  predictorState = std::clamp(predictor, -32768, 32767);
  indexState = std::clamp(indexState + kIndexTable[nibble], 0, 88);
  return nibble;
}

const uint32_t kAdpcmBlockAlign = 2048;

}  // namespace

void LcesWriter::begin(std::string& out, int rate) {
  start_ = out.size();
  out.append("LCES", 4);
  util::putU32(out, uint32_t(rate));
  util::putU32(out, 0);  // the byte length, set by end()
  bytes_ = 0;
}

void LcesWriter::add(std::string& out, const int16_t* samples, size_t frames) {
  const size_t at = out.size();
  out.resize(at + frames * 2);
  bytes_ += frames * 2;
  char* dst = out.data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dst, samples, frames * 2);
  } else {
    for (size_t i = 0; i < frames; ++i) {
      uint16_t v = uint16_t(samples[i]);
      dst[2 * i] = char(v & 0xff);
      dst[2 * i + 1] = char(v >> 8);
    }
  }
}

void LcesWriter::end(std::string& out) { setU32(out, start_ + 8, uint32_t(bytes_)); }

void AdpcmWriter::begin(std::string& out, int channels, int rate) {
  channels_ = channels == 2 ? 2 : 1;
  perBlock_ = uint32_t((512 - channels_) * 32 / (4 * channels_) + 1);  // 4089 or 2041
  frames_ = 0;
  blocks_ = 0;
  filled_ = 0;
  block_.assign(size_t(perBlock_) * size_t(channels_), 0);
  state_[0] = Channel();
  state_[1] = Channel();
  start_ = out.size();
  out.append("RIFF", 4);
  util::putU32(out, 0);  // set by end()
  out.append("WAVEfmt ", 8);
  util::putU32(out, 20);
  util::putU16(out, 0x0011);
  util::putU16(out, uint32_t(channels_));
  util::putU32(out, uint32_t(rate));
  util::putU32(out, uint32_t(uint64_t(uint32_t(rate)) * kAdpcmBlockAlign / perBlock_));
  util::putU16(out, kAdpcmBlockAlign);
  util::putU16(out, 4);
  util::putU16(out, 2);
  util::putU16(out, perBlock_);
  out.append("fact", 4);
  util::putU32(out, 0);  // set by end()
  util::putU32(out, 0);
  out.append("data", 4);
  util::putU32(out, 0);  // set by end()
  setU32(out, start_ + 44, 4);
}

void AdpcmWriter::add(std::string& out, const int16_t* samples, size_t frames) {
  frames_ += frames;
  const size_t channels = size_t(channels_);
  while (frames > 0) {
    size_t take = std::min(frames, size_t(perBlock_) - filled_);
    std::memcpy(block_.data() + filled_ * channels, samples, take * channels * sizeof(int16_t));
    filled_ += take;
    samples += take * channels;
    frames -= take;
    if (filled_ == perBlock_) {
      encodeBlock(out);
    }
  }
}

// A block's groups after its header: for each group of 8 frames, 4 bytes per
// channel. The channels' states are locals (the bytes written could otherwise
// alias them, and every nibble would store and reload them), and a stereo
// block's two channels run side by side: each nibble waits for the one before
// it in its own channel only.
namespace {

template <int kChannels>
void encodeGroups(const int16_t* in, uint32_t groups, unsigned char* dst, AdpcmWriter::Channel* state) {
  int predictor[kChannels];
  int index[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    predictor[c] = state[c].predictor;
    index[c] = state[c].index;
  }
  for (uint32_t g = 0; g < groups; ++g) {
    const int16_t* frames = in + (1 + 8 * size_t(g)) * kChannels;
    for (int k = 0; k < 4; ++k) {
      unsigned lo[kChannels];
      unsigned hi[kChannels];
      for (int c = 0; c < kChannels; ++c) {
        lo[c] = encodeNibble(predictor[c], index[c], frames[(2 * k) * kChannels + c]);
      }
      for (int c = 0; c < kChannels; ++c) {
        hi[c] = encodeNibble(predictor[c], index[c], frames[(2 * k + 1) * kChannels + c]);
      }
      for (int c = 0; c < kChannels; ++c) {
        dst[4 * c + k] = uint8_t(lo[c] | (hi[c] << 4));
      }
    }
    dst += 4 * kChannels;
  }
  for (int c = 0; c < kChannels; ++c) {
    state[c].predictor = predictor[c];
    state[c].index = index[c];
  }
}

}  // namespace

// The block in block_: frames past the end of the sound were set to 0.
void AdpcmWriter::encodeBlock(std::string& out) {
  const size_t at = out.size();
  out.resize(at + kAdpcmBlockAlign);
  unsigned char* dst = reinterpret_cast<unsigned char*>(out.data() + at);
  const int16_t* in = block_.data();
  const int channels = channels_;
  for (int c = 0; c < channels; ++c) {
    int first = in[c];
    uint16_t v = uint16_t(int16_t(first));
    *dst++ = uint8_t(v & 0xff);
    *dst++ = uint8_t(v >> 8);
    *dst++ = uint8_t(state_[c].index);
    *dst++ = 0;
    state_[c].predictor = first;
  }
  const uint32_t groups = (perBlock_ - 1) / 8;
  if (channels == 2) {
    encodeGroups<2>(in, groups, dst, state_);
  } else {
    encodeGroups<1>(in, groups, dst, state_);
  }
  ++blocks_;
  filled_ = 0;
}

void AdpcmWriter::end(std::string& out) {
  if (filled_ > 0) {
    std::fill(block_.begin() + long(filled_ * size_t(channels_)), block_.end(), int16_t(0));
    encodeBlock(out);
  }
  setU32(out, start_ + 4, uint32_t(blocks_ * kAdpcmBlockAlign + 52));
  setU32(out, start_ + 48, uint32_t(frames_));
  setU32(out, start_ + 56, uint32_t(blocks_ * kAdpcmBlockAlign));
}

std::string encodeLces(const Sound& sound) {
  std::string out;
  out.reserve(12 + sound.samples.size() * 2);
  LcesWriter writer;
  writer.begin(out, sound.rate);
  writer.add(out, sound.samples.data(), sound.samples.size());
  writer.end(out);
  return out;
}

std::string encodeImaAdpcmWave(const Sound& sound) {
  const size_t channels = sound.channels == 2 ? 2 : 1;
  const uint64_t frames = sound.samples.size() / channels;
  std::string out;
  out.reserve(size_t(60 + (frames / (channels == 2 ? 2041 : 4089) + 1) * kAdpcmBlockAlign));
  AdpcmWriter writer;
  writer.begin(out, int(channels), sound.rate);
  writer.add(out, sound.samples.data(), size_t(frames));
  writer.end(out);
  return out;
}

}  // namespace mojang
