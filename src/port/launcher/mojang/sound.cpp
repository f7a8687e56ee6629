#include "mojang/sound.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mojang/ogg_vorbis.h"

namespace mojang {

namespace {

void putU16(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char((v >> 8) & 0xff));
}

void putU32(std::string& out, uint32_t v) {
  putU16(out, v & 0xffff);
  putU16(out, v >> 16);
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

struct AdpcmChannel {
  int predictor = 0;
  int index = 0;
};

// Branch-free: noisy sounds make every comparison a coin toss for the
// processor's predictor. Each step is the usual one, with the condition
// turned into a mask.
inline unsigned encodeNibble(AdpcmChannel& ch, int sample) {
  int diff = sample - ch.predictor;
  const int negative = diff < 0;
  diff = negative ? -diff : diff;
  const int step = kStepTable[ch.index];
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

  int predictor = negative ? ch.predictor - delta : ch.predictor + delta;
  ch.predictor = std::clamp(predictor, -32768, 32767);
  ch.index = std::clamp(ch.index + kIndexTable[nibble], 0, 88);
  return nibble;
}

// The decoder takes all its memory from one block of ours: a damaged stream
// can't make it allocate more than the block, and nothing of it leaks when the
// stream is refused half way. Real files need a few hundred kilobytes (their
// codebooks); the block grows only when the decoder says it ran out. A larger
// cap would let a damaged setup header spend a second building tables.
const int kDecoderFirstBlock = 512 * 1024;
const int kDecoderLargestBlock = 8 * 1024 * 1024;

struct DecoderBlock {
  std::unique_ptr<char[]> memory;  // not cleared: the decoder sets what it uses
  stb_vorbis* decoder = nullptr;
  ~DecoderBlock() {
    if (decoder != nullptr) {
      stb_vorbis_close(decoder);
    }
  }
};

bool openDecoder(const std::string& bytes, DecoderBlock& block) {
  for (int size = kDecoderFirstBlock; size <= kDecoderLargestBlock; size *= 4) {
    block.memory.reset(new char[size_t(size)]);
    stb_vorbis_alloc alloc{block.memory.get(), size};
    int error = 0;
    block.decoder = stb_vorbis_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                                           &error, &alloc);
    if (block.decoder != nullptr) {
      return true;
    }
    if (error != VORBIS_outofmem) {
      return false;
    }
  }
  return false;
}

}  // namespace

bool decodeOgg(const std::string& bytes, Sound& out, const DecodeLimits& limits) {
  out = Sound();
  if (bytes.empty() || bytes.size() > size_t(INT_MAX)) {
    return false;
  }
  DecoderBlock block;
  if (!openDecoder(bytes, block)) {
    return false;
  }
  stb_vorbis_info info = stb_vorbis_get_info(block.decoder);
  if (info.channels <= 0 || info.sample_rate == 0 || info.sample_rate > unsigned(INT_MAX)) {
    return false;
  }
  const size_t channels = size_t(info.channels);
  // One packet gives at most half the long block (4,096 frames). The samples
  // gather in chunks that are never cleared or moved, then are copied once
  // into the result: growing one vector cleared and copied each sample about
  // three times, which doubled the time of a whole decode.
  const size_t packetRoom = 4096 * channels;
  const uint64_t maxSamples = limits.maxBytes / sizeof(int16_t);
  const size_t chunkSamples = std::max<size_t>(size_t(std::min<uint64_t>(uint64_t(1) << 15, maxSamples)), packetRoom);
  const uint64_t largeSamples = limits.largeAbove / sizeof(int16_t);
  struct Chunk {
    std::unique_ptr<int16_t[]> samples;
    size_t used = 0;
  };
  std::vector<Chunk> chunks;
  uint64_t total = 0;
  uint64_t room = 0;  // samples the chunks can hold
  bool toldLarge = false;
  for (;;) {
    if (chunks.empty() || chunkSamples - chunks.back().used < packetRoom) {
      if (room + chunkSamples > maxSamples) {
        return false;  // longer than any sound the game needs: refused, not decoded further
      }
      if (!toldLarge && room + chunkSamples > largeSamples) {
        toldLarge = true;
        if (limits.onLarge) {
          limits.onLarge();  // may wait (for a large-entry slot) before the memory is taken
        }
      }
      chunks.push_back(Chunk{std::unique_ptr<int16_t[]>(new int16_t[chunkSamples]), 0});
      room += chunkSamples;
    }
    Chunk& chunk = chunks.back();
    int frames = stb_vorbis_get_frame_short_interleaved(block.decoder, info.channels, chunk.samples.get() + chunk.used,
                                                        int(chunkSamples - chunk.used));
    if (frames <= 0) {
      break;
    }
    chunk.used += size_t(frames) * channels;
    total += uint64_t(frames) * channels;
  }
  if (total == 0) {
    return false;
  }
  out.samples.reserve(size_t(total));
  for (const Chunk& chunk : chunks) {
    out.samples.insert(out.samples.end(), chunk.samples.get(), chunk.samples.get() + chunk.used);
  }
  out.channels = info.channels;
  out.rate = int(info.sample_rate);
  return true;
}

void convertChannels(Sound& sound, int targetChannels) {
  int from = sound.channels;
  if (from <= 0 || from == targetChannels) {
    return;
  }
  size_t frames = sound.samples.size() / size_t(from);
  std::vector<int16_t> out;
  if (targetChannels == 1) {
    out.resize(frames);
    const int16_t* in = sound.samples.data();
    for (size_t f = 0; f < frames; ++f) {
      int sum = 0;
      for (int c = 0; c < from; ++c) {
        sum += in[f * size_t(from) + size_t(c)];
      }
      out[f] = int16_t(sum / from);  // truncates toward zero, as the game's tools did
    }
  } else {
    out.resize(frames * 2);
    const int16_t* in = sound.samples.data();
    for (size_t f = 0; f < frames; ++f) {
      if (from == 1) {
        out[2 * f] = in[f];
        out[2 * f + 1] = in[f];
      } else {
        out[2 * f] = in[f * size_t(from)];
        out[2 * f + 1] = in[f * size_t(from) + 1];
      }
    }
  }
  sound.samples.swap(out);
  sound.channels = targetChannels;
}

void fitLength(Sound& sound, uint64_t frames) {
  if (frames < 1 || frames > 2147483647u || sound.channels <= 0) {
    return;
  }
  sound.samples.resize(size_t(frames) * size_t(sound.channels), 0);
}

std::string encodeLces(const Sound& sound) {
  std::string out;
  out.reserve(12 + sound.samples.size() * 2);
  out.append("LCES", 4);
  putU32(out, uint32_t(sound.rate));
  putU32(out, uint32_t(sound.samples.size() * 2));
  size_t at = out.size();
  out.resize(at + sound.samples.size() * 2);
  char* dst = out.data() + at;
  for (size_t i = 0; i < sound.samples.size(); ++i) {
    uint16_t v = uint16_t(sound.samples[i]);
    dst[2 * i] = char(v & 0xff);
    dst[2 * i + 1] = char(v >> 8);
  }
  return out;
}

std::string encodeImaAdpcmWave(const Sound& sound) {
  const int channels = sound.channels == 2 ? 2 : 1;
  const uint32_t blockAlign = 2048;
  const uint32_t samplesPerBlock = uint32_t((512 - channels) * 32 / (4 * channels) + 1);  // 4089 or 2041
  const uint64_t frames = sound.samples.size() / size_t(channels);
  const uint64_t blocks = (frames + samplesPerBlock - 1) / samplesPerBlock;

  std::string out;
  out.reserve(size_t(60 + blocks * blockAlign));
  out.append("RIFF", 4);
  putU32(out, uint32_t(blocks * blockAlign + 52));
  out.append("WAVEfmt ", 8);
  putU32(out, 20);
  putU16(out, 0x0011);
  putU16(out, uint32_t(channels));
  putU32(out, uint32_t(sound.rate));
  putU32(out, uint32_t(uint64_t(uint32_t(sound.rate)) * blockAlign / samplesPerBlock));
  putU16(out, blockAlign);
  putU16(out, 4);
  putU16(out, 2);
  putU16(out, samplesPerBlock);
  out.append("fact", 4);
  putU32(out, 4);
  putU32(out, uint32_t(frames));
  out.append("data", 4);
  putU32(out, uint32_t(blocks * blockAlign));

  size_t at = out.size();
  out.resize(at + size_t(blocks * blockAlign));
  unsigned char* dst = reinterpret_cast<unsigned char*>(out.data() + at);
  const int16_t* in = sound.samples.data();
  AdpcmChannel state[2];
  // Frames past the end encode silence so the last block is whole.
  auto sampleAt = [&](uint64_t frame, int c) -> int { return frame < frames ? in[frame * channels + c] : 0; };

  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t s = b * samplesPerBlock;
    for (int c = 0; c < channels; ++c) {
      int first = sampleAt(s, c);
      uint16_t v = uint16_t(int16_t(first));
      *dst++ = uint8_t(v & 0xff);
      *dst++ = uint8_t(v >> 8);
      *dst++ = uint8_t(state[c].index);
      *dst++ = 0;
      state[c].predictor = first;
    }
    const uint32_t groups = (samplesPerBlock - 1) / 8;
    const bool whole = s + samplesPerBlock <= frames;
    for (uint32_t g = 0; g < groups; ++g) {
      const uint64_t base = s + 1 + 8 * uint64_t(g);
      for (int c = 0; c < channels; ++c) {
        AdpcmChannel& ch = state[c];
        for (int k = 0; k < 4; ++k) {
          uint64_t f = base + 2 * uint64_t(k);
          int a = whole ? in[f * channels + c] : sampleAt(f, c);
          int bsample = whole ? in[(f + 1) * channels + c] : sampleAt(f + 1, c);
          unsigned lo = encodeNibble(ch, a);
          unsigned hi = encodeNibble(ch, bsample);
          *dst++ = uint8_t(lo | (hi << 4));
        }
      }
    }
  }
  return out;
}

bool convertSoundBytes(const std::string& ogg, const AssetEntry& entry, std::string& out,
                       const DecodeLimits& limits) {
  Sound sound;
  if (!decodeOgg(ogg, sound, limits)) {
    return false;
  }
  const bool adpcm = entry.kind == "adpcm";
  convertChannels(sound, adpcm && entry.channels >= 2 ? 2 : 1);
  // The list sets the output's rate and length: a rate of two billion, or
  // frames near 2^31, would ask for gigabytes. Both are checked before the
  // memory is taken.
  const uint64_t maxSamples = limits.maxBytes / sizeof(int16_t);
  uint64_t frames = sound.frames();
  if (entry.rate > 0 && entry.rate != sound.rate && frames > 0) {
    frames = (frames * uint64_t(entry.rate) + uint64_t(sound.rate) - 1) / uint64_t(sound.rate);
  }
  const uint64_t channels = uint64_t(sound.channels);
  if (frames > maxSamples / channels) {
    return false;
  }
  if (entry.frames >= 1 && entry.frames <= 2147483647u && entry.frames > maxSamples / channels) {
    return false;
  }
  resampleSound(sound, entry.rate);
  fitLength(sound, entry.frames);
  out = adpcm ? encodeImaAdpcmWave(sound) : encodeLces(sound);
  return true;
}

}  // namespace mojang
