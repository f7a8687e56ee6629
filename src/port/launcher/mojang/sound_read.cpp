// Reading sounds: the Ogg Vorbis decoder (stb_vorbis in a memory block of
// ours, within the caps of DecodeLimits), its floats to 16-bit samples, and
// decodeOgg, the whole sound at once.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "mojang/ogg_reader.h"
#include "mojang/ogg_vorbis.h"
#include "mojang/sound.h"
#include "mojang/sound_stream.h"
#include "util/kept_pool.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QM_HAVE_SSE2 1
#endif

namespace mojang {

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

// Real files need a few hundred kilobytes (their codebooks); the block grows
// only when the decoder says it ran out. A larger cap would let a damaged
// setup header spend a second building tables.
const int kDecoderFirstBlock = 512 * 1024;

// Blocks are kept for the next sounds (util/kept_pool.h): taking fresh pages of half
// a megabyte for every short sound cost more than decoding it. A block is never
// cleared; the decoder sets what it uses, as with a new one.
//
// Larger set-ups (rare) aren't kept: the copy would weigh as much as the block.
const int kMostKeptState = kDecoderFirstBlock;
using BlockPool = util::KeptPool<DecoderBlock, 4>;  // one per conversion worker, and a spare

BlockPool& keptBlocks() {
  static BlockPool pool;
  return pool;
}

}  // namespace

OggReader::~OggReader() {
  if (decoder_ != nullptr) {
    stb_vorbis_close(decoder_);
  }
  if (block_.memory != nullptr) {
    keptBlocks().give(std::move(block_));
  }
}

bool OggReader::open(const std::string& bytes, int largestBlock) {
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

size_t OggReader::next() {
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

namespace {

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

}  // namespace mojang
