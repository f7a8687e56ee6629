// Sound conversion: the decoder, the channels, the two formats, and the
// conversion that runs them as one stream.
//
// Index of this file:
// [SECTION] Decoding (stb_vorbis in our memory block)
// [SECTION] Channels and length (whole sounds)
// [SECTION] The formats
// [SECTION] The conversion: one decoding, every entry's file
#include "mojang/sound.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mojang/ogg_vorbis.h"
#include "mojang/sound_stream.h"
#include "util/kept_pool.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QM_HAVE_SSE2 1
#endif

namespace mojang {

//-----------------------------------------------------------------------------
// [SECTION] Decoding (stb_vorbis in our memory block)
//-----------------------------------------------------------------------------

namespace {

// stb_vorbis's float-to-integer trick: adding 384 puts x * 32768, rounded to
// nearest, in the low bits of the float; the bits of 384 are then taken away.
// Its constant is written as stb_vorbis writes it (it rounds to 384 in float).
constexpr float kMagic = 1.5f * (1 << (23 - 15)) + 0.5f / (1 << 15);
constexpr uint32_t kAddend = ((150u - 15u) << 23) + (1u << 22);

inline int16_t floatToShort(float x) {
  float sum = x + kMagic;
  uint32_t bits;
  std::memcpy(&bits, &sum, sizeof bits);
  int v = int(bits - kAddend);
  if (uint32_t(v) + 32768u > 65535u) {
    v = v < 0 ? -32768 : 32767;
  }
  return int16_t(v);
}

}  // namespace

namespace {
std::atomic<uint64_t> gReusedSetups{0};  // see reusedDecoderSetups()
std::atomic<bool> gReuseAllowed{true};
}  // namespace

uint64_t reusedDecoderSetups() { return gReusedSetups.load(); }
void setDecoderReuseForTesting(bool allowed) { gReuseAllowed.store(allowed); }

void floatsToShorts(const float* in, int16_t* out, size_t count) {
  size_t i = 0;
#ifdef QM_HAVE_SSE2
  // The same addition and subtraction, four at a time; the saturating pack
  // is the clamp (a value below -32768 becomes -32768, above 32767 32767).
  const __m128 magic = _mm_set1_ps(kMagic);
  const __m128i addend = _mm_set1_epi32(int(kAddend));
  for (; i + 8 <= count; i += 8) {
    __m128i a = _mm_sub_epi32(_mm_castps_si128(_mm_add_ps(_mm_loadu_ps(in + i), magic)), addend);
    __m128i b = _mm_sub_epi32(_mm_castps_si128(_mm_add_ps(_mm_loadu_ps(in + i + 4), magic)), addend);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
  }
#endif
  for (; i < count; ++i) {
    out[i] = floatToShort(in[i]);
  }
}

namespace {

// The decoder takes all its memory from one block of ours: a damaged stream
// can't make it allocate more than the block, and nothing of it leaks when the
// stream is refused half way. Real files need a few hundred kilobytes (their
// codebooks); the block grows only when the decoder says it ran out. A larger
// cap would let a damaged setup header spend a second building tables.
const int kDecoderFirstBlock = 512 * 1024;

// Blocks are kept for the next sounds (util/kept_pool.h): taking fresh pages of half
// a megabyte for every short sound cost more than decoding it. A block is never
// cleared; the decoder sets what it uses, as with a new one.
//
// A block also keeps the decoder as the headers of its last stream set it up:
// sounds made by one encoder with the same settings share their setup header,
// and a stream that begins with the same header bytes starts from a copy of
// that state instead of building the same tables again. The copy is the
// decoder exactly as a fresh open in this block leaves it, so both roads
// decode alike (tests/mojang/ogg_decode_test.cpp compares them).
struct DecoderBlock {
  std::unique_ptr<char[]> memory;
  int size = 0;
  std::vector<char> state;  // the block's first bytes after reading the headers
  std::string headers;      // the stream bytes those headers were
  stb_vorbis* decoder = nullptr;  // inside the block; valid once state is copied back

  void forget() {
    state.clear();
    headers.clear();
    decoder = nullptr;
  }
};
// Larger set-ups (rare) aren't kept: the copy would weigh as much as the block.
const int kMostKeptState = kDecoderFirstBlock;
using BlockPool = util::KeptPool<DecoderBlock, 4>;  // one per conversion worker, and a spare

BlockPool& keptBlocks() {
  static BlockPool pool;
  return pool;
}

// One Ogg Vorbis stream, a packet at a time, as 16-bit samples per channel.
class OggReader {
 public:
  ~OggReader() {
    if (decoder_ != nullptr) {
      stb_vorbis_close(decoder_);
    }
    if (block_.memory != nullptr) {
      keptBlocks().give(std::move(block_));
    }
  }

  // False when the bytes are not an Ogg Vorbis stream the decoder can open
  // within blocks of at most largestBlock bytes.
  bool open(const std::string& bytes, int largestBlock) {
    if (bytes.empty() || bytes.size() > size_t(INT_MAX) || largestBlock <= 0) {
      return false;
    }
    block_ = keptBlocks().take();
    if (block_.size > largestBlock) {
      block_ = DecoderBlock();
    }
    int size = std::max(block_.size, std::min(kDecoderFirstBlock, largestBlock));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (block_.decoder != nullptr && block_.size == size && gReuseAllowed.load(std::memory_order_relaxed) &&
        bytes.compare(0, block_.headers.size(), block_.headers) == 0) {
      gReusedSetups.fetch_add(1, std::memory_order_relaxed);
      std::memcpy(block_.memory.get(), block_.state.data(), block_.state.size());
      decoder_ = block_.decoder;
      qm_vorbis_rebind(decoder_, data, int(bytes.size()));
    } else {
      block_.forget();
      for (;;) {
        if (block_.size != size) {
          block_.memory.reset();
          block_.memory.reset(new char[size_t(size)]);  // not cleared: the decoder sets what it uses
          block_.size = size;
        }
        stb_vorbis_alloc alloc{block_.memory.get(), size};
        int error = 0;
        decoder_ = qm_vorbis_open_headers(data, int(bytes.size()), &error, &alloc);
        if (decoder_ != nullptr) {
          break;
        }
        if (error != VORBIS_outofmem || size >= largestBlock) {
          return false;
        }
        size = std::min(size * 4, largestBlock);
      }
      const int stateBytes = qm_vorbis_state_bytes(decoder_);
      const int headerBytes = qm_vorbis_header_bytes(decoder_);
      if (headerBytes > 0 && stateBytes > 0 && stateBytes <= kMostKeptState) {
        block_.state.assign(block_.memory.get(), block_.memory.get() + stateBytes);
        block_.headers.assign(bytes, 0, size_t(headerBytes));
        block_.decoder = decoder_;
      }
    }
    qm_vorbis_start(decoder_);
    stb_vorbis_info info = stb_vorbis_get_info(decoder_);
    if (info.channels <= 0 || info.sample_rate == 0 || info.sample_rate > unsigned(INT_MAX)) {
      return false;
    }
    channels_ = info.channels;
    rate_ = int(info.sample_rate);
    planes_.resize(size_t(channels_));
    return true;
  }

  int channels() const { return channels_; }
  int rate() const { return rate_; }

  // The next packet's frames (0 at the end of the stream, or where it breaks
  // off); plane(c) holds channel c's samples until the next call.
  size_t next() {
    float** output = nullptr;
    int frames = stb_vorbis_get_frame_float(decoder_, nullptr, &output);
    if (frames <= 0) {
      return 0;
    }
    for (int c = 0; c < channels_; ++c) {
      std::vector<int16_t>& plane = planes_[size_t(c)];
      plane.resize(size_t(frames));
      floatsToShorts(output[c], plane.data(), size_t(frames));
    }
    return size_t(frames);
  }
  const int16_t* plane(int c) const { return planes_[size_t(c)].data(); }

 private:
  DecoderBlock block_;
  stb_vorbis* decoder_ = nullptr;
  int channels_ = 0;
  int rate_ = 0;
  std::vector<std::vector<int16_t>> planes_;
};

// The frames a stream's last page says it holds: a hint for reserving the
// files' memory and for refusing early a sound that would pass the cap (its
// frames are still counted as they arrive). The page must end the file
// exactly and belong to the stream the file starts; 0 when there is none.
uint64_t lastGranule(const std::string& ogg) {
  auto byteAt = [&ogg](size_t at) { return uint8_t(ogg[at]); };
  auto number = [&byteAt](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
      v = v << 8 | byteAt(at + size_t(i));
    }
    return v;
  };
  const size_t kHeader = 27;  // then the segment table, then the payload
  if (ogg.size() < kHeader || ogg.compare(0, 4, "OggS") != 0) {
    return 0;
  }
  const size_t lowest = ogg.size() > 65536 + kHeader ? ogg.size() - 65536 - kHeader : 0;
  for (size_t at = ogg.size() - kHeader + 1; at-- > lowest;) {
    if (ogg.compare(at, 4, "OggS") != 0) {
      continue;
    }
    const size_t segments = byteAt(at + 26);
    if (at + kHeader + segments > ogg.size()) {
      continue;
    }
    size_t payload = 0;
    for (size_t i = 0; i < segments; ++i) {
      payload += byteAt(at + kHeader + i);
    }
    if (at + kHeader + segments + payload != ogg.size() || number(at + 14, 4) != number(14, 4)) {
      continue;
    }
    const uint64_t granule = number(at + 6, 8);
    return granule >= (uint64_t(1) << 62) ? 0 : granule;
  }
  return 0;
}

// The frames of every channel, interleaved, appended to out.
void interleave(const OggReader& reader, size_t frames, std::vector<int16_t>& out) {
  const size_t channels = size_t(reader.channels());
  const size_t at = out.size();
  out.resize(at + frames * channels);
  int16_t* dst = out.data() + at;
  for (size_t c = 0; c < channels; ++c) {
    const int16_t* src = reader.plane(int(c));
    for (size_t f = 0; f < frames; ++f) {
      dst[f * channels + c] = src[f];
    }
  }
}

}  // namespace

bool decodeOgg(const std::string& bytes, Sound& out, const DecodeLimits& limits) {
  out = Sound();
  OggReader reader;
  if (!reader.open(bytes, limits.decoderMemory)) {
    return false;
  }
  const uint64_t channels = uint64_t(reader.channels());
  const uint64_t maxSamples = limits.maxBytes / sizeof(int16_t);
  std::vector<int16_t> samples;
  // The stream's last page sizes the samples once: growing them as they came
  // copied each sample about twice and doubled the time of a whole decode. A
  // claim past the cap is refused at once, as it would be once decoded; a
  // claim too short or too long costs only a regrowth or idle room.
  const uint64_t claimed = lastGranule(bytes);
  if (claimed > maxSamples / channels) {
    return false;
  }
  const uint64_t room = std::min<uint64_t>(claimed * channels, uint64_t(bytes.size()) * 64);
  samples.reserve(size_t(room));
  for (;;) {
    size_t frames = reader.next();
    if (frames == 0) {
      break;
    }
    const uint64_t total = uint64_t(samples.size()) + frames * channels;
    if (total > maxSamples) {
      return false;  // longer than any sound the game needs: refused, not decoded further
    }
    interleave(reader, frames, samples);
  }
  if (samples.empty()) {
    return false;
  }
  out.samples.swap(samples);
  out.channels = reader.channels();
  out.rate = reader.rate();
  return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Channels and length (whole sounds)
//-----------------------------------------------------------------------------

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

//-----------------------------------------------------------------------------
// [SECTION] The formats
//-----------------------------------------------------------------------------

namespace {

void putU16(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char((v >> 8) & 0xff));
}

void putU32(std::string& out, uint32_t v) {
  putU16(out, v & 0xffff);
  putU16(out, v >> 16);
}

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
  putU32(out, uint32_t(rate));
  putU32(out, 0);  // the byte length, set by end()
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
  putU32(out, 0);  // set by end()
  out.append("WAVEfmt ", 8);
  putU32(out, 20);
  putU16(out, 0x0011);
  putU16(out, uint32_t(channels_));
  putU32(out, uint32_t(rate));
  putU32(out, uint32_t(uint64_t(uint32_t(rate)) * kAdpcmBlockAlign / perBlock_));
  putU16(out, kAdpcmBlockAlign);
  putU16(out, 4);
  putU16(out, 2);
  putU16(out, perBlock_);
  out.append("fact", 4);
  putU32(out, 0);  // set by end()
  putU32(out, 0);
  out.append("data", 4);
  putU32(out, 0);  // set by end()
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

//-----------------------------------------------------------------------------
// [SECTION] The conversion: one decoding, every entry's file
//-----------------------------------------------------------------------------

namespace {


// One entry's file, made as the decoded frames arrive: its channels, then the
// resampler (when the rate changes), then the cut or the padding of its length,
// then the encoder.
class Output {
 public:
  Output(const AssetEntry& entry, std::string& file, size_t index, const DecodeLimits& limits)
      : entry_(entry), file_(file), index_(index), limits_(limits) {
    adpcm_ = entry.kind == "adpcm";
    channels_ = adpcm_ && entry.channels >= 2 ? 2 : 1;
    if (entry.frames >= 1 && entry.frames <= 2147483647u) {
      cut_ = entry.frames;
    }
  }

  int channels() const { return channels_; }

  // After the stream is open; framesHint is the length its last page claims.
  // False when the entry's length passes the cap, or the claimed length would
  // make more frames than the cap allows: an undamaged stream's claim is its
  // length, and refusing a damaged one is no loss. A claim that is too short
  // is caught by add() as the frames arrive.
  bool begin(int sourceRate, uint64_t maxSamples, uint64_t framesHint, size_t sizeCap) {
    maxFrames_ = maxSamples / uint64_t(channels_);
    if (cut_ > maxFrames_) {
      return false;
    }
    sourceRate_ = sourceRate;
    rate_ = sourceRate;
    if (entry_.rate > 0 && entry_.rate != sourceRate) {
      rate_ = entry_.rate;
      resampler_ = std::make_unique<Resampler>(channels_, sourceRate, entry_.rate);
      if (cut_ > 0) {
        resampler_->limitOutput(cut_);
      }
    }
    const uint64_t claimed = framesHint > maxSamples ? UINT64_MAX : Resampler::outputFrames(framesHint, sourceRate, rate_);
    if (claimed > maxFrames_) {
      return false;
    }
    uint64_t frames = cut_ > 0 ? cut_ : claimed;
    uint64_t bytes = frames * uint64_t(channels_) * (adpcm_ ? 1 : 4) / 2 + 4096;
    file_.clear();
    file_.reserve(size_t(std::min<uint64_t>(bytes, sizeCap)));
    if (adpcm_) {
      adpcm_writer_.begin(file_, channels_, rate_);
    } else {
      lces_.begin(file_, rate_);
    }
    header_ = file_.size();
    return true;
  }

  // Frames of this entry's channel count. False when the file would pass the
  // cap (the length the whole input so far makes, before any cut, counts), or
  // its bytes couldn't be spilled.
  bool add(const int16_t* samples, size_t frames) {
    received_ += frames;
    uint64_t made = resampler_ ? Resampler::outputFrames(received_, sourceRate_, rate_) : received_;
    if (made > maxFrames_) {
      return false;
    }
    if (resampler_) {
      // A few input frames at a time when the rate rises steeply, so that one
      // push never makes more than kMostFramesPerPush frames (the list's rate
      // could otherwise make a packet hundreds of megabytes at once).
      const size_t step = size_t(std::max<uint64_t>(1, kMostFramesPerPush * uint64_t(sourceRate_) / uint64_t(rate_)));
      for (size_t at = 0; at < frames && !spillFailed_; at += step) {
        resampler_->push(samples + at * size_t(channels_), std::min(step, frames - at));
        takeResampled();
      }
    } else {
      write(samples, frames);
    }
    return !spillFailed_;
  }

  // False when the file's last bytes couldn't be spilled.
  bool end() {
    if (resampler_) {
      resampler_->finish();
      takeResampled();
    }
    // Padding to the entry's length: silence.
    static const int16_t kSilence[2 * 1024] = {};
    while (cut_ > 0 && written_ < cut_ && !spillFailed_) {
      size_t n = size_t(std::min<uint64_t>(1024, cut_ - written_));
      encode(kSilence, n);
    }
    if (adpcm_) {
      adpcm_writer_.end(file_);
    } else {
      lces_.end(file_);
    }
    if (spilled_) {
      spill(header_);
    }
    return !spillFailed_;
  }

  // Output frames one push of the resampler makes at most: 256 KiB of stereo.
  static constexpr uint64_t kMostFramesPerPush = 65536;

 private:
  void takeResampled() {
    std::vector<int16_t>& made = resampler_->output();
    write(made.data(), made.size() / size_t(channels_));
    made.clear();
  }

  void write(const int16_t* samples, size_t frames) {
    if (cut_ > 0) {
      frames = size_t(std::min<uint64_t>(frames, cut_ - std::min(cut_, written_)));
    }
    if (frames > 0) {
      encode(samples, frames);
    }
  }

  void encode(const int16_t* samples, size_t frames) {
    if (spillFailed_) {
      return;
    }
    if (adpcm_) {
      adpcm_writer_.add(file_, samples, frames);
    } else {
      lces_.add(file_, samples, frames);
    }
    written_ += frames;
    if (limits_.spill && file_.size() >= limits_.spillAbove) {
      spill(spilled_ ? header_ : 0);
    }
  }

  // The file's bytes from `from` on leave memory; the header stays, as the
  // writers set it at the end. The first spill takes the header too, as it
  // reads now, so the spilled bytes are the whole file in order.
  void spill(size_t from) {
    if (file_.size() > from && !limits_.spill(index_, file_.data() + from, file_.size() - from)) {
      spillFailed_ = true;
    }
    spilled_ = true;
    file_.resize(header_);
  }

  const AssetEntry& entry_;
  std::string& file_;
  const size_t index_;
  const DecodeLimits& limits_;
  size_t header_ = 0;         // bytes of the file's header
  bool spilled_ = false;      // the file's bytes went to limits_.spill
  bool spillFailed_ = false;  // limits_.spill refused them
  bool adpcm_ = false;
  int channels_ = 1;
  uint64_t cut_ = 0;  // the entry's length, 0 when it keeps the sound's
  uint64_t maxFrames_ = 0;
  int sourceRate_ = 0;
  int rate_ = 0;
  std::unique_ptr<Resampler> resampler_;
  uint64_t received_ = 0;  // input frames
  uint64_t written_ = 0;   // frames encoded
  LcesWriter lces_;
  AdpcmWriter adpcm_writer_;
};

// A packet's frames in the two layouts the entries may want: mono (the frame's
// samples summed and divided by the channel count, truncating toward zero) and
// stereo (a mono sound doubled, or the first two channels kept).
void toMono(const OggReader& reader, size_t frames, std::vector<int16_t>& out) {
  const int channels = reader.channels();
  out.resize(frames);
  if (channels == 1) {
    std::memcpy(out.data(), reader.plane(0), frames * sizeof(int16_t));
    return;
  }
  if (channels == 2) {
    const int16_t* left = reader.plane(0);
    const int16_t* right = reader.plane(1);
    for (size_t f = 0; f < frames; ++f) {
      out[f] = int16_t((int(left[f]) + int(right[f])) / 2);
    }
    return;
  }
  for (size_t f = 0; f < frames; ++f) {
    int sum = 0;
    for (int c = 0; c < channels; ++c) {
      sum += reader.plane(c)[f];
    }
    out[f] = int16_t(sum / channels);
  }
}

void toStereo(const OggReader& reader, size_t frames, std::vector<int16_t>& out) {
  const int16_t* left = reader.plane(0);
  const int16_t* right = reader.plane(reader.channels() == 1 ? 0 : 1);
  out.resize(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    out[2 * f] = left[f];
    out[2 * f + 1] = right[f];
  }
}

}  // namespace

bool convertSoundGroup(const std::string& ogg, const std::vector<const AssetEntry*>& entries,
                       std::vector<std::string>& out, const DecodeLimits& limits, size_t* failed) {
  size_t failedAt = 0;
  if (failed == nullptr) {
    failed = &failedAt;
  }
  *failed = 0;
  out.resize(entries.size());
  OggReader reader;
  if (entries.empty() || !reader.open(ogg, limits.decoderMemory)) {
    return false;
  }
  // The list sets each output's rate and length: a rate of two billion, or
  // frames near 2^31, would ask for gigabytes. Both are refused before the
  // memory is taken: the length at once, the rate as soon as the input
  // decoded so far would make too many frames.
  const uint64_t maxSamples = limits.maxBytes / sizeof(int16_t);
  const uint64_t hint = lastGranule(ogg);
  uint64_t reserveCap = std::min<uint64_t>(uint64_t(ogg.size()) * 32, limits.maxBytes);
  if (limits.spill) {
    reserveCap = std::min(reserveCap, soundGroupFileBytes(limits.spillAbove));
  }
  std::vector<Output> outputs;
  outputs.reserve(entries.size());
  bool wantMono = false;
  bool wantStereo = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    outputs.emplace_back(*entries[i], out[i], i, limits);
    if (!outputs.back().begin(reader.rate(), maxSamples, hint, size_t(reserveCap))) {
      *failed = i;
      return false;
    }
    wantMono = wantMono || outputs.back().channels() == 1;
    wantStereo = wantStereo || outputs.back().channels() == 2;
  }

  const uint64_t channels = uint64_t(reader.channels());
  uint64_t decoded = 0;
  std::vector<int16_t> mono;
  std::vector<int16_t> stereo;
  for (;;) {
    size_t frames = reader.next();
    if (frames == 0) {
      break;
    }
    decoded += frames * channels;
    if (decoded > maxSamples) {
      return false;  // longer than any sound the game needs: refused, not decoded further
    }
    if (wantMono) {
      toMono(reader, frames, mono);
    }
    if (wantStereo) {
      toStereo(reader, frames, stereo);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
      const std::vector<int16_t>& samples = outputs[i].channels() == 1 ? mono : stereo;
      if (!outputs[i].add(samples.data(), frames)) {
        *failed = i;
        return false;
      }
    }
  }
  if (decoded == 0) {
    return false;
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i].end()) {
      *failed = i;
      return false;
    }
  }
  return true;
}

uint64_t soundGroupFileBytes(uint64_t spillAbove) {
  // The packet that passes spillAbove: at most one push of the resampler, a
  // packet of the decoder (4,096 frames), or the padding's 1,024 frames, as
  // stereo 16-bit samples; or an IMA ADPCM block. Twice that: a string that
  // outgrows its room doubles it.
  return 2 * (spillAbove + Output::kMostFramesPerPush * 4 + 2048);
}

bool convertSoundBytes(const std::string& ogg, const AssetEntry& entry, std::string& out, const DecodeLimits& limits) {
  std::vector<std::string> files;
  if (!convertSoundGroup(ogg, {&entry}, files, limits)) {
    return false;
  }
  out.swap(files[0]);
  return true;
}

}  // namespace mojang
